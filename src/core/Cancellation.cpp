#include "core/Cancellation.h"

#include <QCoroSignal>
#include <QPointer>
#include <QTimer>

namespace tondra {

struct CancelHandle::State {
    bool cancelled = false;
    CancelNotifier notifier;
};

CancelHandle::CancelHandle()
    : d(std::make_shared<State>())
{
}

void CancelHandle::cancel() const
{
    if (d->cancelled)
        return;
    d->cancelled = true;
    emit d->notifier.cancelled();
}

bool CancelHandle::isCancelled() const
{
    return d->cancelled;
}

CancelNotifier *CancelHandle::notifier() const
{
    return &d->notifier;
}

QCoro::Task<> CancelHandle::wait() const
{
    auto keep = d; // the state must outlive the suspension
    if (keep->cancelled)
        co_return;
    co_await qCoro(&keep->notifier, &CancelNotifier::cancelled);
}

QCoro::Task<bool> sleepFor(std::chrono::milliseconds duration, CancelHandle handle)
{
    if (handle.isCancelled())
        co_return false;

    // One signal for either way the sleep ends: the time is up, or the handle was cancelled.
    CancelNotifier wake;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &wake, &CancelNotifier::cancelled);
    QObject::connect(handle.notifier(), &CancelNotifier::cancelled, &wake, &CancelNotifier::cancelled);
    timer.start(duration);
    co_await qCoro(&wake, &CancelNotifier::cancelled);
    co_return !handle.isCancelled();
}

} // namespace tondra
