#pragma once

#include <QCoroTask>
#include <QList>
#include <QProcess>

#include <chrono>
#include <memory>
#include <vector>

namespace tondra {

// One engine process, with the id it had at launch (QProcess forgets it once the process ends).
// Lives on the main thread.
class EngineProcess
{
public:
    EngineProcess(std::unique_ptr<QProcess> process, qint64 pid);
    ~EngineProcess();
    EngineProcess(const EngineProcess &) = delete;
    EngineProcess &operator=(const EngineProcess &) = delete;

    bool isRunning() const;
    qint64 pid() const { return m_pid; }
    // Exit code, or the signal number for a process that a signal ended.
    int terminationStatus() const;

    void terminate();
    void kill();
    // Waits on the calling thread until the process ends, at most `limit`.
    void waitBlocking(std::chrono::milliseconds limit);

private:
    std::unique_ptr<QProcess> m_process;
    qint64 m_pid;
};

using ProcessHandles = std::vector<std::shared_ptr<EngineProcess>>;

// The two ways of stopping processes: SIGTERM to every one still running, then one shared grace
// period, polled every `poll`; whatever still runs at its end gets SIGKILL.
namespace EngineStop {

// Waits on the main thread's event loop; other main-thread work goes on meanwhile.
QCoro::Task<> terminateAndWait(ProcessHandles procs, std::chrono::milliseconds grace,
                               std::chrono::milliseconds poll = std::chrono::milliseconds(50));
// Blocks the calling thread for the grace period at most.
void terminateAndWaitBlocking(ProcessHandles procs, std::chrono::milliseconds grace,
                              std::chrono::milliseconds poll = std::chrono::milliseconds(50));

} // namespace EngineStop

} // namespace tondra
