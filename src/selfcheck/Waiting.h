#pragma once

#include <QCoroTask>

#include <chrono>
#include <functional>

namespace tondra {

// The self-check's waits: tests the condition first, then sleeps one period between tests, and gives
// up after the last of `sleeps` sleeps; the check that follows then reads whatever is there.
QCoro::Task<> waitUntil(std::function<bool()> condition, std::chrono::milliseconds period, int sleeps);

} // namespace tondra
