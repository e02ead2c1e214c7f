#pragma once

#include <QObject>
#include <QCoroTask>

#include <chrono>
#include <memory>

namespace tondra {

// Emits cancelled() once, when its handle is cancelled. Lives on the main thread.
class CancelNotifier : public QObject
{
    Q_OBJECT
signals:
    void cancelled();
};

// A cancellation handle shared by copy: cancel it once, and every copy sees it cancelled.
// Coroutines ask isCancelled() after each suspension, or await wait() to learn of it.
class CancelHandle
{
public:
    CancelHandle();

    void cancel() const;
    bool isCancelled() const;

    // Resumes when the handle is cancelled (at once when it already is).
    QCoro::Task<> wait() const;

    // For connecting to the moment of cancellation; owned by the handle's shared state.
    CancelNotifier *notifier() const;

private:
    struct State;
    std::shared_ptr<State> d;
};

// Sleeps for the given time on the main thread's event loop. Ends early when `handle` is cancelled.
// Returns true when the whole time passed, false when the sleep was cut short (or never began).
QCoro::Task<bool> sleepFor(std::chrono::milliseconds duration, CancelHandle handle = {});

} // namespace tondra
