/*
 * Polls a condition in a coroutine, suspending between tests instead of blocking, and does not
 * report the outcome.
 */
#include "selfcheck/Waiting.h"

#include "core/Cancellation.h"

namespace tondra {

QCoro::Task<> waitUntil(std::function<bool()> condition, std::chrono::milliseconds period, int sleeps)
{
    for (int i = 0; i < sleeps && !condition(); ++i) {
        const CancelHandle never;
        co_await sleepFor(period, never);
    }
}

} // namespace tondra
