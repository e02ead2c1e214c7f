#pragma once

#include "host/EngineProcesses.h"
#include "core/Cancellation.h"
#include "platform/Paths.h"

#include <QCoroTask>
#include <QList>
#include <QMap>
#include <QMetaType>
#include <QObject>
#include <QProcessEnvironment>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>

namespace tondra {

class EngineClient;

// Intervals and limits of the supervision. Tests shorten them and drive the clock.
struct EngineTiming {
    std::chrono::milliseconds healthInterval{300};
    std::chrono::milliseconds readinessLimit{60'000};
    std::chrono::milliseconds monitorInterval{2'000};
    std::chrono::milliseconds grace{5'000};
    std::chrono::milliseconds leftoverPause{1'000};
    double requestTimeout = 10;
    std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
};

// The engine's status as the whole window shows it. Equal when the same case with the same text.
class EngineState
{
    Q_GADGET
public:
    enum class Kind { ready, failed, starting };
    Q_ENUM(Kind)

    EngineState() = default;
    static EngineState ready(QString build) { return EngineState(Kind::ready, std::move(build)); }
    static EngineState failed(QString message) { return EngineState(Kind::failed, std::move(message)); }
    static EngineState starting() { return EngineState(); }

    Kind kind() const { return m_kind; }
    bool isReady() const { return m_kind == Kind::ready; }
    bool isFailed() const { return m_kind == Kind::failed; }
    bool isStarting() const { return m_kind == Kind::starting; }
    QString build() const { return m_kind == Kind::ready ? m_text : QString(); }
    QString message() const { return m_kind == Kind::failed ? m_text : QString(); }

    friend bool operator==(const EngineState &, const EngineState &) = default;

private:
    EngineState(Kind kind, QString text) : m_kind(kind), m_text(std::move(text)) {}
    Kind m_kind = Kind::starting;
    QString m_text;
};

// The engine host: owns the data and log folders, the single-instance lock, the engine's socket path,
// the engine's two processes with their supervision, and the one EngineClient. Main thread only.
class EngineController : public QObject
{
    Q_OBJECT
    Q_PROPERTY(tondra::EngineState state READ state NOTIFY stateChanged)
    Q_PROPERTY(QString log READ log NOTIFY logChanged)

public:
    using State = EngineState;

    using Clock = std::chrono::steady_clock;

    using Timing = EngineTiming;

    // Stops that end the supervision: this many within the window.
    static constexpr int maxStops = 5;
    static constexpr std::chrono::seconds stopWindow{600};

    explicit EngineController(platform::Paths paths = platform::Paths::system(), Timing timing = {},
                              QObject *parent = nullptr);
    ~EngineController() override;

    State state() const { return m_state; }
    QString log() const { return m_log; }
    QString socketPath() const { return m_socketPath; }
    const platform::Paths &paths() const { return m_paths; }
    // The one engine client, made on first use; it always talks to the socket path of the moment.
    EngineClient *client();

    // Moves the older application's folders, makes the folders, takes the lock, prepares the socket
    // folder and starts the supervision. Never waits; the outcome arrives through `state`.
    void start();
    // Stops the supervision and both processes (blocking, up to the grace period), then removes the
    // socket and the pid file. Leaves `state` and the lock as they are.
    void shutdown();

    // The restart policy: drops stops that lie a whole window or more before `now`, records `now`
    // and tells whether the stops in the window have reached the limit.
    static bool recordStop(QList<Clock::time_point> &stops, Clock::time_point now);

    // Steps of start() that use no state of the controller.
    static std::optional<QString> moveOldDataFolder(const platform::Paths &paths);

    // The pid file's ids, in order: decimal 32-bit integers (a sign is accepted) between blanks.
    static QList<qint32> parsePidFile(const QByteArray &text);
    // Sends SIGTERM to each id whose process is one of this engine folder's (its command line holds
    // the folder's path and "childwrap.py"), never to ids of 1 or less or to this process, and returns
    // the ids it signalled. Blocking.
    static QList<qint32> stopLeftoversBlocking(QList<qint32> ids, QString engineFolder);

signals:
    void stateChanged(tondra::EngineState state);
    void logChanged(const QString &log);

private:
    void setState(State state);
    void append(const QString &line);
    bool isCurrent(qint64 generation, const CancelHandle &task) const;

    void createBaseFolders();
    void prepareRunFolder();

    QCoro::Task<> supervise(qint64 generation, CancelHandle task);
    QCoro::Task<> stopLeftovers();
    QCoro::Task<> spawn();
    std::shared_ptr<EngineProcess> make(const QStringList &arguments, const QString &logName,
                                        const QProcessEnvironment &environment);
    QProcessEnvironment environment();
    QCoro::Task<QString> fetchBuild();
    QCoro::Task<> stopProcsAsync();
    // Clears the socket's path for the API server: a socket is removed, and so is anything else of
    // ours that is empty; returns the sentence that names what stays in the way.
    std::optional<QString> clearSocketPath();
    void removeSocket();

    platform::Paths m_paths;
    Timing m_timing;

    State m_state;
    QString m_log;
    QString m_socketPath;
    ProcessHandles m_procs;
    QList<Clock::time_point> m_restarts;
    int m_lockFD = -1;
    bool m_stopping = false;
    qint64 m_generation = 0;
    std::optional<CancelHandle> m_watcher;
    EngineClient *m_client = nullptr;
};

} // namespace tondra

Q_DECLARE_METATYPE(tondra::EngineState)
