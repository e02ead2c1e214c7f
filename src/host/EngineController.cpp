/*
 * Runs the converter's two helper processes, a worker and an HTTP api on a Unix socket, and
 * restarts them when one exits. start() prepares the folders, the lock and the socket path in a
 * fixed order, then launches the supervise() coroutine, which spawns the pair, polls until the api
 * answers, and watches both. Every start() has its own generation and cancel handle; the coroutine
 * checks them after its waits, so an older run ends by itself. m_procs holds the current helpers,
 * and m_lockFD, once set, marks this copy as the owner of the data folder.
 */
#include "host/EngineController.h"

#include "host/EngineClient.h"
#include "host/UnixHTTP.h"
#include "core/OffMainPool.h"
#include "platform/FileSystem.h"
#include "platform/PrivateFolder.h"
#include "platform/ProcessTable.h"

#include <QCoroFuture>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QSaveFile>
#include <QThread>
#include <QtConcurrent>

#include <cerrno>
#include <signal.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

// Every co_await below takes named values only: GCC 12 destroys temporaries inside a co_await twice.

namespace tondra {

namespace {

const QString alreadyOpen = QStringLiteral(
    "Tondra Converter is already open (another window or another user session holds it).");
const QString couldNotStart = QStringLiteral("Could not start the converter: ");

std::runtime_error failure(const QString &text)
{
    // The text travels as UTF-8 and textOf() reads it back the same way, so paths with accents
    // survive the trip through the exception.
    return std::runtime_error(text.toStdString());
}

QString textOf(const std::exception &e)
{
    return QString::fromUtf8(e.what());
}

bool existsAt(const QString &path)
{
    return QFileInfo::exists(path); // follows links
}

QByteArray encoded(const QString &path)
{
    return QFile::encodeName(path);
}

// The user's alone: the engine's data and logs hold report texts and photo folder paths.
constexpr QFileDevice::Permissions privateFile = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

// Folders 0700 and files 0600: one that an older version left readable by others is narrowed.
void narrow(const QString &path, mode_t allowed)
{
    platform::narrowMode(path, allowed);
}

// The text form of a reply value: a string as it is, a number in decimal.
QString textForm(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::String:
        return value.toString();
    case QJsonValue::Double: {
        // A JSON number arrives as a double: 12.0 is written as "12", while 1.5 goes on to the
        // shortest form that reads back as the same value.
        const double d = value.toDouble();
        if (d == double(qint64(d)))
            return QString::number(qint64(d));
        return QString::number(d, 'g', QLocale::FloatingPointShortest);
    }
    case QJsonValue::Bool:
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Array:
        return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    case QJsonValue::Object:
        return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
    default:
        return QStringLiteral("null");
    }
}

} // namespace

EngineController::EngineController(platform::Paths paths, Timing timing, QObject *parent)
    : QObject(parent)
    , m_paths(std::move(paths))
    , m_timing(std::move(timing))
{
    qRegisterMetaType<State>();
}

EngineController::~EngineController()
{
    // The coroutine is cancelled first so that it does not treat the end of the helpers as a
    // crash. The lock is given up last, after this object has let go of its helpers.
    if (m_watcher)
        m_watcher->cancel();
    m_procs.clear(); // the handles kill what still runs
    if (m_lockFD >= 0)
        ::close(m_lockFD);
}

EngineClient *EngineController::client()
{
    if (!m_client) {
        // The client asks for the path at each request instead of keeping a copy, since start()
        // sets it anew. Before the first start the path is empty.
        QPointer<EngineController> self(this);
        m_client = new EngineClient([self] { return self ? self->m_socketPath : QString(); }, this);
    }
    return m_client;
}

void EngineController::setState(State state)
{
    // Setting an equal state again emits nothing, so the supervision loop may set "starting" on
    // each round without notifying anyone twice.
    if (state == m_state)
        return;
    m_state = std::move(state);
    // The window points to the log folder for details, so the reason must be there too; only the copy
    // that holds the lock writes there (a second copy's refusal is not the first one's news).
    if (m_state.isFailed() && m_lockFD >= 0)
        append(QStringLiteral("gave up: ") + m_state.message());
    emit stateChanged(m_state);
}

void EngineController::append(const QString &line)
{
    const QString text = QDateTime::currentDateTimeUtc().toString(Qt::ISODate) + u' ' + line + u'\n';
    m_log += text;
    emit logChanged(m_log);
    // The file is opened for each line and nothing is kept open. When it cannot be opened, the
    // line is still in m_log and has been announced.
    QFile file(m_paths.logs + QStringLiteral("/app.log"));
    if (file.open(QIODevice::WriteOnly | QIODevice::Append, privateFile))
        file.write(text.toUtf8());
}

bool EngineController::isCurrent(qint64 generation, const CancelHandle &task) const
{
    // The generation rules out a run that a later start() replaced, the handle one that was
    // cancelled, and m_stopping one that shutdown() ended.
    return generation == m_generation && !task.isCancelled() && !m_stopping;
}

// ---- start ------------------------------------------------------------------------------------

void EngineController::start()
{
    // This can be called again after a failure. The old run is cancelled, m_stopping is taken back
    // and the counted stops are forgotten, so that a new try gets the full number of restarts.
    if (m_watcher)
        m_watcher->cancel();
    m_stopping = false;
    setState(State::starting());
    ++m_generation;
    m_restarts.clear();

    // This must come before createBaseFolders(): once the new data folder exists beside the old
    // one, the move is refused with the message about two folders.
    if (const std::optional<QString> message = moveOldDataFolder(m_paths)) {
        setState(State::failed(*message));
        return;
    }
    try {
        createBaseFolders();
    } catch (const std::exception &e) {
        setState(State::failed(couldNotStart + textOf(e)));
        return;
    }
    // The lock file lies in the data folder, so the folder has to exist by now. A lock won by an
    // earlier start() is kept and not taken again. From here on no other copy holds this folder,
    // which is why the socket path may be cleared only after this step.
    if (m_lockFD < 0) {
        const platform::LockAttempt lock = platform::openAndLock(m_paths.data + QStringLiteral("/.lock"));
        if (lock.fd < 0) {
            setState(State::failed(alreadyOpen));
            return;
        }
        m_lockFD = lock.fd;
    }
    try {
        prepareRunFolder();
    } catch (const std::exception &e) {
        setState(State::failed(couldNotStart + textOf(e)));
        return;
    }
    CancelHandle task;
    m_watcher = task;
    supervise(m_generation, task); // runs on by itself; the handle in m_watcher ends it
}

void EngineController::createBaseFolders()
{
    for (const QString &folder : {m_paths.data, m_paths.logs}) {
        // Missing folders are made 0700, parents included, as the XDG rule for data folders asks.
        if (const int error = platform::makeFolders(folder, 0700))
            throw failure(QStringLiteral("cannot create the folder %1: %2").arg(folder, platform::errorText(error)));
        narrow(folder, 0700);
        const QDir::Filters entries = QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System;
        // Only the direct entries of the two folders are visited; what lies deeper keeps its mode.
        for (const QFileInfo &entry : QDir(folder).entryInfoList(entries))
            narrow(entry.filePath(), entry.isDir() && !entry.isSymLink() ? 0700 : 0600);
    }
}

void EngineController::prepareRunFolder()
{
    const QString run = m_paths.data + QStringLiteral("/run");
    QString folder;
    // A Unix socket address has room for a short path only. The 12 is the length of
    // "/engine.sock", so the full path may have at most 100 bytes: a data folder of 84 bytes gives
    // 84 + 4 + 12 = 100 and is used, one of 85 bytes takes the other branch.
    if (run.toUtf8().size() + 12 < 101) {
        const QByteArray path = encoded(run);
        if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST)
            throw failure(QStringLiteral("cannot create the folder %1: %2").arg(run, platform::errorText(errno)));
        // Needed even after mkdir: a folder that already existed keeps its old mode, and the umask
        // can take bits away from a new one.
        if (::chmod(path.constData(), 0700) != 0)
            throw failure(QStringLiteral("cannot set the permissions of %1: %2").arg(run, platform::errorText(errno)));
        folder = run;
    } else {
        // A fixed name in the shared temporary folder could be taken by anyone first, or by another copy
        // with a long data folder: a private folder of a name nobody foresees, one per data folder, kept
        // in the user's cache for the next start.
        const QString record = m_paths.cache + QStringLiteral("/socket-") + platform::folderDigest(m_paths.data);
        const QString prefix = m_paths.tempRoot + QStringLiteral("/tondra-converter-") + QString::number(::geteuid());
        QString problem;
        folder = platform::keptPrivateFolder(record, prefix, problem);
        if (folder.isEmpty())
            throw failure(problem);
    }
    m_socketPath = folder + QStringLiteral("/engine.sock");
    // A run that ended abruptly can leave its socket behind. Whatever cannot be removed stops the
    // start here, with a message that names the path.
    if (const std::optional<QString> inTheWay = clearSocketPath())
        throw failure(*inTheWay);
}

std::optional<QString> EngineController::clearSocketPath()
{
    if (m_socketPath.isEmpty())
        return std::nullopt;
    const QByteArray name = encoded(m_socketPath);
    // The link itself is examined, not its target, so a link of ours is removed and the file it
    // points to stays untouched.
    struct stat info {};
    if (::lstat(name.constData(), &info) != 0)
        return std::nullopt; // nothing there
    const bool ours = info.st_uid == ::getuid();
    // Three things are unlinked: a socket, an empty file of ours, and a link of ours. A file of
    // ours with content is kept, because it may be something the user wants.
    if (S_ISSOCK(info.st_mode) || (ours && !S_ISDIR(info.st_mode) && info.st_size == 0)
        || (ours && S_ISLNK(info.st_mode))) {
        ::unlink(name.constData());
    } else if (S_ISDIR(info.st_mode) && ours) {
        ::rmdir(name.constData()); // only when empty
    }
    // The results of unlink and rmdir are not looked at; a second look at the path decides. If the
    // name is gone the path is free, otherwise the message says what is there.
    if (::lstat(name.constData(), &info) != 0)
        return std::nullopt;
    return m_socketPath + QStringLiteral(" is in the way of the converter's socket: it is ")
        + (S_ISDIR(info.st_mode) ? QStringLiteral("a folder that is not empty") : QStringLiteral("a file that is not empty"))
        + (ours ? QString() : QStringLiteral(" and belongs to another user"))
        + QStringLiteral(". Move it away, then choose Try again.");
}

void EngineController::removeSocket()
{
    clearSocketPath(); // what stays is reported by the next launch
}

std::optional<QString> EngineController::moveOldDataFolder(const platform::Paths &paths)
{
    const QString &old = paths.oldData;
    const QString &current = paths.data;
    if (!existsAt(old))
        return std::nullopt;
    // With both folders present there is no telling which one holds the user's films, so neither
    // is touched and the choice is left to the user.
    if (existsAt(current)) {
        return QStringLiteral("Two data folders were found: “") + old + QStringLiteral("” and “") + current
            + QStringLiteral("”. Quit, keep the one with your films ") + QStringLiteral("(rename it to “")
            + QStringLiteral("Tondra Converter") + QStringLiteral("”), move the other one out of that folder, then choose Try again.");
    }
    // The old folder's own lock is taken for the time of the move, so that its files are not moved
    // away under a running program.
    const platform::LockAttempt lock = platform::openAndLock(old + QStringLiteral("/.lock"));
    if (!lock.opened) {
        // The old folder can vanish between the first look and this open when another copy moves
        // it. With the new folder in place that counts as done, not as a failure.
        if (lock.error == ENOENT && existsAt(current))
            return std::nullopt;
        return QStringLiteral("Could not open Tondra Classic's data folder (error %1).").arg(lock.error);
    }
    // Here the lock file could be opened but not locked, which means that someone else holds it.
    if (lock.fd < 0)
        return QStringLiteral("Tondra Classic is still open. Quit it, then choose Try again.");

    std::optional<QString> message;
    // Both folders are looked at again now that the lock is held, since the answers from above may
    // be out of date. The rename refuses to replace a folder that appears even later.
    if (existsAt(old) && !existsAt(current)) {
        if (const int error = platform::renameNoReplace(old, current)) {
            message = QStringLiteral("Could not move your Tondra Classic data to Tondra Converter: ")
                + platform::errorText(error);
        } else if (existsAt(paths.oldLogs) && !existsAt(paths.logs)) {
            platform::renameNoReplace(paths.oldLogs, paths.logs); // the logs are not worth failing for
        }
    }
    ::close(lock.fd);
    return message;
}

// ---- supervision ------------------------------------------------------------------------------

bool EngineController::recordStop(QList<Clock::time_point> &stops, Clock::time_point now)
{
    // Stops as old as the window or older are dropped before the new one is added, so only recent
    // ones count. The stop that brings the list to maxStops returns true, and the caller then
    // gives up instead of restarting.
    stops.removeIf([now](Clock::time_point t) { return now - t >= stopWindow; });
    stops.append(now);
    return stops.size() >= maxStops;
}

QCoro::Task<> EngineController::supervise(qint64 generation, CancelHandle task)
{
    QPointer<EngineController> self(this);
    // The pointer is tested first, because the controller may have been destroyed during a wait
    // and isCurrent() must not be called on it then.
    const auto current = [&] { return self && self->isCurrent(generation, task); };

    // Begin once start() has returned.
    const std::chrono::milliseconds zero{0};
    co_await sleepFor(zero, task);
    if (!current())
        co_return;

    // Helpers of an earlier run are ended before new ones are spawned, and before spawn()
    // overwrites the pid file that names them.
    co_await stopLeftovers();
    for (;;) {
        if (!current())
            co_return;
        setState(State::starting());

        QString spawnError;
        bool spawned = false;
        try {
            co_await spawn();
            spawned = true;
        } catch (const std::exception &e) {
            spawnError = textOf(e);
        }
        if (!current())
            co_return;
        if (!spawned) {
            setState(State::failed(couldNotStart + spawnError));
            co_return;
        }

        // Readiness
        bool ready = false;
        // Set anew for each spawned pair, so every restart gets the whole readinessLimit. It is
        // compared only between requests; one that began just before the deadline may still finish
        // and count.
        const Clock::time_point deadline = m_timing.now() + m_timing.readinessLimit;
        for (;;) {
            if (!current())
                co_return;
            if (!(m_timing.now() < deadline)) {
                append(QStringLiteral("the converter did not answer within 60 s"));
                const QString logs = m_paths.logs;
                co_await stopProcsAsync();
                if (current())
                    setState(State::failed(QStringLiteral("The converter did not start. Details: ") + logs));
                co_return;
            }
            // Stays 0 when the request fails, as it does while the api has not opened its socket
            // yet. Anything but 200 means another round.
            int status = 0;
            {
                const UnixHTTP http{m_socketPath, m_timing.requestTimeout};
                const QByteArray method("GET");
                const QByteArray target("/health");
                const std::optional<QByteArray> noBody;
                const HttpHeaders noHeaders;
                try {
                    const HttpReply reply = co_await http.request(method, target, noBody, noHeaders);
                    status = reply.status;
                } catch (const UnixHTTPError &) {
                    // not yet
                }
            }
            if (!current())
                co_return;
            if (status == 200) {
                ready = true;
                break;
            }
            // Looked at after each poll without success, so a helper that dies at once is noticed
            // now and not when the deadline passes. The break leaves ready false, which skips the
            // monitoring and goes straight to the restart policy.
            const bool allRunning = std::all_of(m_procs.begin(), m_procs.end(),
                                                [](const auto &p) { return p->isRunning(); });
            if (!allRunning) {
                append(QStringLiteral("a helper exited during startup; restarting both"));
                co_await stopProcsAsync();
                break;
            }
            const auto interval = m_timing.healthInterval;
            co_await sleepFor(interval, task);
        }

        if (ready) {
            // The api has just answered /health, so the socket file exists and the chmod below has
            // something to act on.
            const QString build = co_await fetchBuild();
            if (!current())
                co_return;
            // Reachable only through its private folder anyway; the socket itself the user's too.
            ::chmod(encoded(m_socketPath).constData(), 0600);
            setState(State::ready(build));
            append(QStringLiteral("engine ready (build ") + build + u')');

            // Monitoring
            for (;;) {
                const auto interval = m_timing.monitorInterval;
                co_await sleepFor(interval, task);
                if (!current())
                    co_return;
                QStringList dead;
                // Only the processes are watched from here on; /health is not asked again. If
                // either one has exited, both are stopped, because spawn() starts them as a pair.
                for (const auto &p : m_procs) {
                    if (!p->isRunning())
                        dead << QStringLiteral("pid %1 rc %2").arg(p->pid()).arg(p->terminationStatus());
                }
                if (dead.isEmpty())
                    continue;
                append(QStringLiteral("helper exited (") + dead.join(QStringLiteral(", "))
                       + QStringLiteral("); restarting both"));
                co_await stopProcsAsync();
                break;
            }
        }

        // Restart policy
        if (!current())
            co_return;
        // Reached after an exit during startup and after one later on, and both count as a stop.
        // At the limit the coroutine ends, and only a new start() brings the helpers back.
        if (recordStop(m_restarts, m_timing.now())) {
            setState(State::failed(QStringLiteral("The converter stopped 5 times in 10 minutes. Details: ")
                                   + m_paths.logs));
            co_return;
        }
        setState(State::starting());
        // The stopped api may have left its socket file, so the path is freed again as it was in
        // prepareRunFolder().
        if (const std::optional<QString> inTheWay = clearSocketPath()) {
            setState(State::failed(couldNotStart + *inTheWay));
            co_return;
        }
    }
}

QList<qint32> EngineController::parsePidFile(const QByteArray &text)
{
    QList<qint32> ids;
    // For "4711 4712\n" the pieces are "4711" and "4712\n"; trimming removes the line end from the
    // second.
    const QStringList pieces = QString::fromUtf8(text).split(u' ', Qt::SkipEmptyParts);
    for (const QString &raw : pieces) {
        QString piece = raw.trimmed();
        bool negative = false;
        if (piece.startsWith(u'+') || piece.startsWith(u'-')) {
            negative = piece.startsWith(u'-');
            piece.remove(0, 1);
        }
        // Ten digits are enough for a 32-bit id and can never overflow the 64-bit value below.
        // "9999999999" passes here and is dropped by the range check.
        if (piece.isEmpty() || piece.size() > 10
            || !std::all_of(piece.begin(), piece.end(), [](QChar c) { return c >= u'0' && c <= u'9'; }))
            continue;
        const qint64 value = (negative ? -1 : 1) * piece.toLongLong();
        if (value < std::numeric_limits<qint32>::min() || value > std::numeric_limits<qint32>::max())
            continue;
        ids.append(qint32(value));
    }
    return ids;
}

QList<qint32> EngineController::stopLeftoversBlocking(QList<qint32> ids, QString engineFolder)
{
    QList<qint32> stopped;
    const pid_t self = ::getpid();
    for (const qint32 id : ids) {
        // A damaged pid file must never aim a signal at a process group, at init or at ourselves.
        if (id <= 1 || id == self)
            continue;
        // After a crash or a reboot the same number can belong to an unrelated process. Only one
        // whose command line names both this engine folder and the wrapper script gets the signal.
        const std::optional<QString> command = platform::commandLine(id);
        if (!command || !command->contains(engineFolder) || !command->contains(QStringLiteral("childwrap.py")))
            continue;
        stopped.append(id);
        ::kill(id, SIGTERM);
    }
    return stopped;
}

QCoro::Task<> EngineController::stopLeftovers()
{
    QPointer<EngineController> self(this);
    QFile file(m_paths.data + QStringLiteral("/.engine.pids"));
    // No file means nothing to stop: it is written by spawn() and removed by shutdown().
    if (!file.open(QIODevice::ReadOnly))
        co_return;
    const QList<qint32> ids = parsePidFile(file.readAll());
    if (ids.isEmpty())
        co_return;
    const QString engine = m_paths.engine;
    const auto pause = m_timing.leftoverPause;
    // Runs on another thread because it sleeps. The values are copied into the task, so it touches
    // no member and may outlast the controller. The pause gives the signalled processes time to
    // end before new ones start.
    QFuture<QList<qint32>> future = QtConcurrent::run(&offMainPool(), [ids, engine, pause] {
        const QList<qint32> stopped = stopLeftoversBlocking(ids, engine);
        QThread::msleep(pause.count());
        return stopped;
    });
    const QList<qint32> stopped = co_await future;
    if (!self)
        co_return;
    for (const qint32 id : stopped)
        append(QStringLiteral("stopping leftover pid ") + QString::number(id));
}

// Builds the variables both helpers run with, and throws when the engine's files are not there. It
// also puts the calibration file into the data folder the first time; later starts leave the copy
// there as it is.
QProcessEnvironment EngineController::environment()
{
    const QString engine = m_paths.engine;
    if (engine.isEmpty())
        throw failure(QStringLiteral("the application's resources folder was not found"));
    if (!QFileInfo(engine).isDir())
        throw failure(QStringLiteral("the converter's files are missing from ") + engine);

    const QString calibration = m_paths.data + QStringLiteral("/kordan-calibration.json");
    if (!existsAt(calibration)) {
        QFile source(engine + QStringLiteral("/kordan/calibration.json"));
        if (!source.copy(calibration))
            throw failure(QStringLiteral("cannot copy %1: %2").arg(source.fileName(), source.errorString()));
        // QFile::copy carries over the permissions of the source, so they are set to the user's
        // alone afterwards.
        QFile::setPermissions(calibration, privateFile);
    }

    const QProcessEnvironment inherited = QProcessEnvironment::systemEnvironment();
    QProcessEnvironment env;
    for (const QString &name : inherited.keys()) {
        // Inherited FILM_ and PYTHON settings are left out, so that a variable from the user's
        // shell cannot change how the helpers run. PATH passes this test but is replaced below.
        if (!name.startsWith(QStringLiteral("FILM_")) && !name.startsWith(QStringLiteral("PYTHON")))
            env.insert(name, inherited.value(name));
    }
    const QString tesseract = engine + QStringLiteral("/tesseract");
    env.insert(QStringLiteral("PATH"), tesseract + QStringLiteral("/bin:/usr/bin:/bin:/usr/sbin:/sbin"));
    env.insert(QStringLiteral("TESSDATA_PREFIX"), tesseract + QStringLiteral("/share/tessdata"));
    env.insert(QStringLiteral("PYTHONDONTWRITEBYTECODE"), QStringLiteral("1"));
    env.insert(QStringLiteral("PYTHONUNBUFFERED"), QStringLiteral("1"));
    env.insert(QStringLiteral("FILM_LOCAL"), QStringLiteral("1"));
    env.insert(QStringLiteral("FILM_CLASSIC"), QStringLiteral("1"));
    env.insert(QStringLiteral("FILM_ENGINES"), QStringLiteral("kordan"));
    env.insert(QStringLiteral("FILM_LEARN"), QStringLiteral("off"));
    env.insert(QStringLiteral("FILM_DATA_DIR"), m_paths.data);
    env.insert(QStringLiteral("FILM_KORDAN_DIR"), engine + QStringLiteral("/kordan"));
    env.insert(QStringLiteral("FILM_PYTHON"), engine + QStringLiteral("/python/bin/python3"));
    env.insert(QStringLiteral("KORDAN_CALIBRATION"), calibration);
    env.insert(QStringLiteral("FILM_WORKER_POLL"), QStringLiteral("0.25"));
    env.insert(QStringLiteral("FILM_MAX_FILES"), QStringLiteral("500"));
    env.insert(QStringLiteral("FILM_MAX_JOB_MB"), QStringLiteral("102400"));
    QFile build(engine + QStringLiteral("/BUILD"));
    // Without a readable BUILD file the variable stays unset and the start goes on. The text is
    // trimmed first and then cut to 40 characters.
    if (build.open(QIODevice::ReadOnly))
        env.insert(QStringLiteral("FILM_BUILD"), QString::fromUtf8(build.readAll()).trimmed().left(40));
    return env;
}

// Launches one helper through childwrap.py and returns only when it has started; otherwise it
// throws. Both outputs go to one log file in append mode, so neither overwrites the other or the
// log of earlier runs.
std::shared_ptr<EngineProcess> EngineController::make(const QStringList &arguments, const QString &logName,
                                                      const QProcessEnvironment &environment)
{
    const QString engine = m_paths.engine;
    const QString python = engine + QStringLiteral("/python/bin/python3");
    const QString logPath = m_paths.logs + u'/' + logName;
    {
        QFile log(logPath);
        // Opened once in advance so that a new log is created with the private mode, and so that a
        // log that cannot be written is reported by name.
        if (!log.open(QIODevice::WriteOnly | QIODevice::Append, privateFile))
            throw failure(QStringLiteral("cannot open %1: %2").arg(logPath, log.errorString()));
    }
    auto process = std::make_unique<QProcess>();
    process->setProgram(python);
    process->setArguments(QStringList{QStringLiteral("-B"), engine + QStringLiteral("/childwrap.py")} + arguments);
    process->setWorkingDirectory(engine + QStringLiteral("/app"));
    process->setProcessEnvironment(environment);
    process->setStandardInputFile(QProcess::nullDevice());
    process->setStandardOutputFile(logPath, QIODevice::Append);
    process->setStandardErrorFile(logPath, QIODevice::Append);
    process->start();
    // The -1 means no time limit: this blocks until the process has started or failed to.
    if (!process->waitForStarted(-1))
        throw failure(QStringLiteral("cannot launch %1: %2").arg(python, process->errorString()));
    const qint64 pid = process->processId();
    return std::make_shared<EngineProcess>(std::move(process), pid);
}

// Starts the worker, then the api, and records their ids. It either leaves both in m_procs or
// stops what it had started and throws.
QCoro::Task<> EngineController::spawn()
{
    const QProcessEnvironment env = environment();
    m_procs.clear();
    const QStringList workerArguments{QStringLiteral("filmapi.worker")};
    const std::shared_ptr<EngineProcess> worker = make(workerArguments, QStringLiteral("worker.log"), env);
    // The worker is stored before the api is tried, so that stopProcsAsync() finds it if the api
    // fails.
    m_procs = {worker};

    const QStringList apiArguments{QStringLiteral("uvicorn"), QStringLiteral("filmapi.app:app"),
                                   QStringLiteral("--uds"), m_socketPath,
                                   QStringLiteral("--log-level"), QStringLiteral("info")};
    std::shared_ptr<EngineProcess> api;
    // The text is carried out of the catch block because co_await is not allowed inside a handler,
    // and the worker must be stopped before the error is passed on.
    QString error;
    try {
        api = make(apiArguments, QStringLiteral("api.log"), env);
    } catch (const std::exception &e) {
        error = textOf(e);
    }
    if (!api) {
        co_await stopProcsAsync();
        throw failure(error);
    }
    m_procs.push_back(api);

    // QSaveFile replaces the old file only on commit, so stopLeftovers() in a later run never
    // reads a half-written line. The line has the form parsePidFile() expects, as in "4711
    // 4712\n".
    QSaveFile pids(m_paths.data + QStringLiteral("/.engine.pids"));
    const QByteArray line = QByteArray::number(worker->pid()) + ' ' + QByteArray::number(api->pid()) + '\n';
    if (!pids.open(QIODevice::WriteOnly) || !pids.setPermissions(privateFile) || pids.write(line) != line.size()
        || !pids.commit()) {
        // Put together before the wait, while the cause is still at hand; after the wait only this
        // local text is used.
        error = QStringLiteral("cannot write %1: %2").arg(pids.fileName(), pids.errorString());
        co_await stopProcsAsync();
        throw failure(error);
    }
    append(QStringLiteral("started worker %1, api %2 on %3").arg(worker->pid()).arg(api->pid()).arg(m_socketPath));
}

// The build text is for display and the log, so no failed request or unusable reply stops the
// start: each of them gives "?".
QCoro::Task<QString> EngineController::fetchBuild()
{
    const UnixHTTP http{m_socketPath, m_timing.requestTimeout};
    const QByteArray method("GET");
    const QByteArray target("/api/version");
    const std::optional<QByteArray> noBody;
    const HttpHeaders noHeaders;
    HttpReply reply;
    try {
        reply = co_await http.request(method, target, noBody, noHeaders);
    } catch (const UnixHTTPError &) {
        co_return QStringLiteral("?");
    }
    if (reply.status != 200)
        co_return QStringLiteral("?");
    const QJsonDocument document = QJsonDocument::fromJson(reply.body);
    if (!document.isObject())
        co_return QStringLiteral("?");
    const QJsonObject object = document.object();
    // The order is the preference. The first key that is present wins whatever its value, so a
    // "build" of null gives "null" even when "version" is there.
    for (const char *key : {"build", "version", "id"}) {
        const QString name = QString::fromLatin1(key);
        if (object.contains(name))
            co_return textForm(object.value(name));
    }
    co_return QStringLiteral("?");
}

QCoro::Task<> EngineController::stopProcsAsync()
{
    ProcessHandles procs;
    // The handles move into the coroutine before it waits. m_procs is empty at once, and nothing
    // of this object is needed after the wait.
    procs.swap(m_procs);
    if (procs.empty())
        co_return;
    const auto grace = m_timing.grace;
    co_await EngineStop::terminateAndWait(std::move(procs), grace);
}

// ---- shutdown ---------------------------------------------------------------------------------

void EngineController::shutdown()
{
    // Set before the helpers are stopped, so that a supervise() resumed later finds itself out of
    // date and does not restart them. A later start() takes the flag back.
    m_stopping = true;
    if (m_watcher)
        m_watcher->cancel();
    ProcessHandles procs;
    procs.swap(m_procs);
    // The blocking form is used because this is a plain function that cannot await. The files are
    // removed only afterwards, when the helpers have been dealt with.
    EngineStop::terminateAndWaitBlocking(std::move(procs), m_timing.grace);
    // Without the lock, the socket and the pid file belong to the copy that holds it.
    if (m_lockFD >= 0) {
        // The lock itself is kept here and given up in the destructor, so no other copy can take
        // the folder in between.
        removeSocket();
        QFile::remove(m_paths.data + QStringLiteral("/.engine.pids"));
    }
}

} // namespace tondra
