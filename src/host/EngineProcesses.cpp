/*
 * Wraps one QProcess per engine process and stops a group of them in two phases, a polite signal
 * first and a forced kill at a common deadline. Signals and waits do nothing once a process has
 * ended, so the stop functions can call them on the whole group.
 */
#include "host/EngineProcesses.h"

#include "core/Cancellation.h"


namespace tondra {

EngineProcess::EngineProcess(std::unique_ptr<QProcess> process, qint64 pid)
    : m_process(std::move(process))
    , m_pid(pid)
{
}

EngineProcess::~EngineProcess()
{
    // QProcess would kill and reap a process that still runs; reap it without the console warning.
    if (isRunning()) {
        m_process->kill();
        m_process->waitForFinished(1000);
    }
}

bool EngineProcess::isRunning() const
{
    return m_process->state() != QProcess::NotRunning;
}

int EngineProcess::terminationStatus() const
{
    return m_process->exitCode();
}

void EngineProcess::terminate()
{
    if (isRunning())
        m_process->terminate();
}

void EngineProcess::kill()
{
    if (isRunning())
        m_process->kill();
}

void EngineProcess::waitBlocking(std::chrono::milliseconds limit)
{
    if (isRunning())
        m_process->waitForFinished(int(limit.count()));
}

namespace EngineStop {

// The handles come by value, so the processes stay alive while the coroutine is suspended.
QCoro::Task<> terminateAndWait(ProcessHandles procs, std::chrono::milliseconds grace,
                               std::chrono::milliseconds poll)
{
    using Clock = std::chrono::steady_clock;
    for (const auto &p : procs)
        p->terminate();
    // One deadline covers the group: with a grace of 5 s, two stuck processes take about 5 s
    // together, not 10.
    const auto deadline = Clock::now() + grace;
    const CancelHandle uncancelled; // named: GCC 12 destroys temporaries inside a co_await twice
    for (const auto &p : procs) {
        while (p->isRunning() && Clock::now() < deadline)
            co_await sleepFor(poll, uncancelled);
        p->kill();
    }
}

void terminateAndWaitBlocking(ProcessHandles procs, std::chrono::milliseconds grace,
                              std::chrono::milliseconds poll)
{
    using Clock = std::chrono::steady_clock;
    for (const auto &p : procs)
        p->terminate();
    const auto deadline = Clock::now() + grace;
    for (const auto &p : procs) {
        // QProcess notices an exit inside waitForFinished, so this loop works without a running
        // event loop.
        while (p->isRunning() && Clock::now() < deadline)
            p->waitBlocking(poll);
        p->kill();
    }
}

} // namespace EngineStop

} // namespace tondra
