#pragma once

#include <QCoroTask> // brings <coroutine> in a form moc can read
#include <deque>

namespace tondra {

// At most `places` holders at a time; callers that find no free slot wait and get one, oldest first,
// as holders give theirs back. A slot passes straight from the leaver to the next waiter. Waiting
// is not cut short by cancellation: a cancelled waiter takes its slot and hands it on. Main thread.
class Gate
{
public:
    explicit Gate(int places = 4) : m_free(places) {}
    Gate(const Gate &) = delete;
    Gate &operator=(const Gate &) = delete;

    struct Entry {
        Gate &gate;
        bool await_ready() const noexcept { return gate.tryTake(); }
        void await_suspend(std::coroutine_handle<> caller) { gate.m_waiting.push_back(caller); }
        void await_resume() const noexcept {}
    };

    // `co_await gate.enter()` returns once the caller holds a slot.
    Entry enter() { return Entry{*this}; }
    // Gives a slot back: to the oldest waiter when there is one, else to the free ones.
    void leave();

    int free() const { return m_free; }
    int waiting() const { return int(m_waiting.size()); }

private:
    bool tryTake();

    int m_free;
    std::deque<std::coroutine_handle<>> m_waiting; // non-empty only while m_free is 0
};

} // namespace tondra
