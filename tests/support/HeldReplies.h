#pragma once

#include "support/FakeEngine.h"

#include <atomic>
#include <chrono>
#include <limits>
#include <memory>
#include <thread>
#include <utility>

namespace tondra::test {

// Replies held back until the test lets them go, one at a time in the order the requests came, or all
// at once; so that "still on its way" never depends on the machine's speed. A request waits a minute
// at most, so that a test that fails before letting its reply go still ends.
class HeldReplies
{
public:
    // Every request gets this reply.
    FakeEngine::Handler operator()(FakeReply reply) const
    {
        return (*this)([reply](const FakeRequest &) { return reply; });
    }
    // Every request gets the reply the handler makes for it.
    FakeEngine::Handler operator()(FakeEngine::Handler make) const
    {
        return [open = m_open, calls = m_calls, make = std::move(make)](const FakeRequest &request) {
            const long mine = (*calls)++;
            const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(1);
            while (*open <= mine && std::chrono::steady_clock::now() < limit)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            return make(request);
        };
    }
    void letOneGo() const { ++*m_open; }
    void release() const { *m_open = std::numeric_limits<long>::max(); }

private:
    std::shared_ptr<std::atomic<long>> m_open = std::make_shared<std::atomic<long>>(0);
    std::shared_ptr<std::atomic<long>> m_calls = std::make_shared<std::atomic<long>>(0);
};

} // namespace tondra::test
