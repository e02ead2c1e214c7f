/*
 * Drives the controller with real child processes: a scripted engine, run by the system's Python
 * from a throwaway folder, whose launches, restarts and endings are observed through the pid file,
 * the logs, /proc and the socket. A test typically sets the variables that steer the script,
 * builds a sandbox, starts the controller, waits in the event loop for a state and then inspects
 * what is on disk and which processes live. The variables must be set before start(), because the
 * children inherit them at launch, and they are cleared before the next test. Many checks rely on
 * the pid file naming the worker first and the API server second.
 */
#include "host/EngineClient.h"
#include "host/EngineController.h"
#include "platform/FileSystem.h"
#include "platform/ProcessTable.h"
#include "support/Await.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <cstring>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace tondra;
using namespace std::chrono_literals;
using State = EngineController::State;

namespace {

// Common beginning of the messages for a launch that fails; the tests add what follows it.
const QString couldNotStart = QStringLiteral("Could not start the converter: ");
const QString alreadyOpen = QStringLiteral(
    "Tondra Converter is already open (another window or another user session holds it).");

QString scriptedEngineSource()
{
    // The build passes the folder holding childwrap.py as a macro, which must expand to a string
    // literal for QStringLiteral to accept it.
    return QStringLiteral(TONDRA_SCRIPTED_ENGINE);
}

// Creates missing parent folders and replaces earlier content. A failed check in here marks the
// test as failed but returns only from this helper, so the caller runs on.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly | QIODevice::Truncate), qPrintable(path));
    file.write(bytes);
}

// A file that is missing or cannot be opened reads as empty, so tests that mean absence ask
// QFileInfo::exists instead.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Running and not a zombie.
bool alive(qint64 pid)
{
    // A zombie keeps its entry in /proc but has an empty command line, hence the second condition.
    const std::optional<QString> command = platform::commandLine(pid_t(pid));
    return command && !command->isEmpty();
}

// Every live process whose command line names this engine folder.
QList<qint64> enginePids(const QString &engineFolder)
{
    QList<qint64> found;
    // Processes appear in /proc as folders named by their id; the entries with other names are
    // skipped.
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool number = false;
        const qint64 pid = entry.toLongLong(&number);
        if (!number)
            continue;
        // A process may end between the listing and this read, and then has no command line.
        // Matching the full path of this sandbox's script keeps the processes of other sandboxes
        // out.
        const std::optional<QString> command = platform::commandLine(pid_t(pid));
        if (command && command->contains(engineFolder + "/childwrap.py"))
            found << pid;
    }
    return found;
}

// The process listening on a Unix socket, as the kernel reports the peer of a connection to it; 0 when
// nothing answers.
qint64 listenerPid(const QString &path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    const QByteArray name = QFile::encodeName(path);
    // Copies at most one byte less than fits, which leaves a terminating zero from the initialised
    // structure. A path cut short this way simply fails to connect.
    std::memcpy(address.sun_path, name.constData(), std::min(size_t(name.size()), sizeof address.sun_path - 1));
    ucred peer {};
    socklen_t size = sizeof peer;
    // On the connecting side SO_PEERCRED reports the process that called listen(), so no
    // cooperation from the server is needed.
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0
        && ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0;
    ::close(fd);
    // The peer's id counts only if both calls succeeded.
    return ok ? peer.pid : 0;
}

// A socket left behind by a process that ended without removing it.
void leaveSocket(const QString &path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    QVERIFY(fd >= 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray name = QFile::encodeName(path);
    // Strictly less, so the zero after the name still fits.
    QVERIFY(size_t(name.size()) < sizeof address.sun_path);
    std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
    // Binding creates the socket file and closing the descriptor does not remove it, which is just
    // the state a crashed process leaves.
    QCOMPARE(::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    ::close(fd);
}

// Permission bits of the path itself: lstat does not follow a link. A path that cannot be read
// gives 0, which matches none of the modes the tests expect.
int mode(const QString &path)
{
    struct stat info {};
    ::lstat(QFile::encodeName(path).constData(), &info);
    return info.st_mode & 07777;
}

// A home with its data and state roots, a resources folder holding a scripted engine, and a
// temporary root of its own, all in one fresh folder.
struct Sandbox {
    // Deletes the whole tree when the sandbox goes. Tests declare the sandbox before the
    // controller, so the controller is destroyed first.
    QTemporaryDir dir;
    // Tests may change single paths, but have to do so before they build a controller from them.
    platform::Paths paths;

    // Without an engine the sandbox suits tests that look no further than the choice of folders.
    explicit Sandbox(bool withEngine = true)
    {
        const QString root = dir.path();
        paths = platform::Paths::below(root + "/home", root + "/home/.local/share", root + "/home/.local/state",
                                       root + "/res", root + "/tmp");
        QDir().mkpath(paths.tempRoot);
        if (withEngine)
            makeEngine();
    }

    void makeEngine()
    {
        const QString e = paths.engine;
        QDir().mkpath(e + "/python/bin");
        QDir().mkpath(e + "/app");
        QDir().mkpath(e + "/tesseract/bin");
        // A link is enough: the children are launched under this path, so it shows in their
        // command lines, and no interpreter has to be copied.
        QFile::link(QStringLiteral("/usr/bin/python3"), e + "/python/bin/python3");
        QFile::copy(scriptedEngineSource() + "/childwrap.py", e + "/childwrap.py");
        writeFile(e + "/kordan/calibration.json", R"({"stocks": {}})");
        // The text the controller passes on to the children as FILM_BUILD.
        writeFile(e + "/BUILD", "scripted-1\n");
    }

    QString pidFile() const { return paths.data + "/.engine.pids"; }
    // The worker's id comes first, the API server's second. A missing file yields one entry of 0,
    // because splitting an empty text still gives one piece; check the size before indexing.
    QList<qint64> pids() const
    {
        QList<qint64> ids;
        for (const QByteArray &piece : readFile(pidFile()).trimmed().split(' '))
            ids << piece.toLongLong();
        return ids;
    }
    // What the scripted process of that id recorded at its launch.
    QJsonObject launch(const QString &role, qint64 pid) const
    {
        // The script names its record by role and id, such as worker-123.json, so records of
        // earlier launches in the same sandbox stay apart.
        return QJsonDocument::fromJson(readFile(paths.data + QStringLiteral("/%1-%2.json").arg(role).arg(pid)))
            .object();
    }
};

// Shortens the polling so that tests take seconds. Limits not set here keep their defaults, and
// single tests tighten them further.
EngineTiming fast()
{
    EngineTiming t;
    t.healthInterval = 50ms;
    t.monitorInterval = 100ms;
    t.grace = 2s;
    return t;
}

// Runs the event loop while it polls, which the controller needs to make progress; a plain sleep
// would stall it. Returns true at once if the state already fits, and false after the timeout.
bool waitFor(const EngineController &c, std::function<bool(const State &)> wanted, int ms = 10'000)
{
    return QTest::qWaitFor([&] { return wanted(c.state()); }, ms);
}

// A controller that fails does not end this wait early; it runs to the timeout and returns false.
bool waitReady(const EngineController &c, int ms = 10'000)
{
    return waitFor(c, [](const State &s) { return s.isReady(); }, ms);
}

bool waitFailed(const EngineController &c, int ms = 10'000)
{
    return waitFor(c, [](const State &s) { return s.isFailed(); }, ms);
}

int countLines(const QString &log, const QString &text)
{
    // The blank is the one that follows the timestamp, so the text is matched where a message
    // begins or at least at a word.
    return int(log.count(QStringLiteral(" ") + text));
}

} // namespace

class TestEngineController : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test calls this before each test and each data row. The variables belong to this process
    // and would otherwise be inherited by the engines of later tests.
    void init()
    {
        for (const char *name : {"TONDRA_SCRIPT_HEALTH", "TONDRA_SCRIPT_VERSION", "TONDRA_SCRIPT_VERSION_STATUS",
                                 "TONDRA_SCRIPT_API_EXIT", "TONDRA_SCRIPT_IGNORE_TERM"})
            qunsetenv(name);
    }

    // The build text comes from the version reply: "build" wins over "version", a number is turned
    // into text, and "id" is accepted too. With none of these, or with a status of 404, it is "?",
    // and the engine still counts as ready.
    void readyWithBuildText_data()
    {
        QTest::addColumn<QByteArray>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("build");

        QTest::newRow("version text") << QByteArray("200") << QByteArray(R"({"version": "2.3"})") << "2.3";
        QTest::newRow("build number first") << QByteArray("200") << QByteArray(R"({"version": "2.3", "build": 17})")
                                            << "17";
        QTest::newRow("id") << QByteArray("200") << QByteArray(R"({"id": "abc", "other": 1})") << "abc";
        QTest::newRow("no key") << QByteArray("200") << QByteArray(R"({"name": "x"})") << "?";
        QTest::newRow("not an object") << QByteArray("200") << QByteArray(R"(["2.3"])") << "?";
        QTest::newRow("404") << QByteArray("404") << QByteArray(R"({"build": "x"})") << "?";
    }
    void readyWithBuildText()
    {
        QFETCH(QByteArray, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, build);
        qputenv("TONDRA_SCRIPT_VERSION_STATUS", status);
        qputenv("TONDRA_SCRIPT_VERSION", body);

        Sandbox box;
        EngineController c(box.paths, fast());
        QList<State> seen;
        // Connected before start(), so that no change of state can be missed.
        connect(&c, &EngineController::stateChanged, [&](const State &s) { seen << s; });
        c.start();
        QVERIFY(waitReady(c));
        QCOMPARE(c.state(), State::ready(build));
        QCOMPARE(seen, (QList<State>{State::ready(build)})); // was `starting` from the beginning
        QVERIFY(c.log().contains(" engine ready (build " + build + ")\n"));
        c.shutdown();
    }

    // The build text handed to the children is cut to forty characters. Without a BUILD file the
    // variable is absent altogether, not empty.
    void launchContract_data()
    {
        QTest::addColumn<QByteArray>("buildFile"); // empty: no BUILD file
        QTest::addColumn<QString>("filmBuild"); // empty: FILM_BUILD absent
        const QByteArray sixty = QByteArray("0123456789").repeated(6);
        QTest::newRow("60 characters") << sixty + "\n" << QString::fromLatin1(sixty.left(40));
        QTest::newRow("no BUILD") << QByteArray() << QString();
    }
    // Compares what both children recorded about themselves, namely folder, arguments and complete
    // environment, with values built here by hand, then checks the files left behind while running
    // and after shutdown.
    void launchContract()
    {
        QFETCH(QByteArray, buildFile);
        QFETCH(QString, filmBuild);
        Sandbox box;
        // The sandbox comes with a BUILD file; it has to go for the row that wants none.
        QFile::remove(box.paths.engine + "/BUILD");
        if (!buildFile.isEmpty())
            writeFile(box.paths.engine + "/BUILD", buildFile);

        // The first three must not reach the children, since their names start with FILM_ or
        // PYTHON. FILMISH lacks the underscore and python_lower has the wrong case, so both are
        // kept, which shows that the prefixes are matched exactly.
        qputenv("FILM_STALE", "x");
        qputenv("PYTHONPATH", "/elsewhere");
        qputenv("PYTHONHOME_X", "x");
        qputenv("FILMISH", "kept");
        qputenv("python_lower", "kept");
        qputenv("TESSDATA_PREFIX", "/old");
        const QByteArray oldPath = qgetenv("PATH");
        // A scope guard, because a failing check returns from the test early and the variables
        // would then leak into the following ones.
        auto restore = qScopeGuard([&] {
            for (const char *n : {"FILM_STALE", "PYTHONPATH", "PYTHONHOME_X", "FILMISH", "python_lower",
                                  "TESSDATA_PREFIX"})
                qunsetenv(n);
        });

        EngineController c(box.paths, fast());
        c.start();
        QVERIFY(waitReady(c));
        const QList<qint64> pids = box.pids();
        QCOMPARE(pids.size(), 2);
        // The exact format: worker, one blank, API server, one line feed.
        QCOMPARE(readFile(box.pidFile()), QByteArray::number(pids[0]) + ' ' + QByteArray::number(pids[1]) + '\n');
        QVERIFY(c.log().contains(
            QStringLiteral(" started worker %1, api %2 on %3\n").arg(pids[0]).arg(pids[1]).arg(c.socketPath())));

        const QString e = box.paths.engine;
        const QString d = box.paths.data;
        QMap<QString, QString> expected;
        // Read after the variables above were set, so the expectation starts from the same
        // environment the controller inherits.
        const QProcessEnvironment own = QProcessEnvironment::systemEnvironment();
        for (const QString &name : own.keys())
            expected[name] = own.value(name);
        for (const char *name : {"FILM_STALE", "PYTHONPATH", "PYTHONHOME_X"})
            expected.remove(name);
        // Fixed values that replace inherited ones: the old PATH and TESSDATA_PREFIX must not
        // shine through.
        const QMap<QString, QString> table{
            {"PATH", e + "/tesseract/bin:/usr/bin:/bin:/usr/sbin:/sbin"},
            {"TESSDATA_PREFIX", e + "/tesseract/share/tessdata"},
            {"PYTHONDONTWRITEBYTECODE", "1"},
            {"PYTHONUNBUFFERED", "1"},
            {"FILM_LOCAL", "1"},
            {"FILM_CLASSIC", "1"},
            {"FILM_ENGINES", "kordan"},
            {"FILM_LEARN", "off"},
            {"FILM_DATA_DIR", d},
            {"FILM_KORDAN_DIR", e + "/kordan"},
            {"FILM_PYTHON", e + "/python/bin/python3"},
            {"KORDAN_CALIBRATION", d + "/kordan-calibration.json"},
            {"FILM_WORKER_POLL", "0.25"},
            {"FILM_MAX_FILES", "500"},
            {"FILM_MAX_JOB_MB", "102400"},
        };
        for (auto it = table.begin(); it != table.end(); ++it)
            expected[it.key()] = it.value();
        if (!filmBuild.isEmpty())
            expected["FILM_BUILD"] = filmBuild;
        // Guards the test itself: if these two were not in the expectation, their survival would
        // not be tested at all.
        QVERIFY(expected.value("FILMISH") == "kept" && expected.value("python_lower") == "kept");
        // Likewise, an inherited PATH equal to the expected one would prove nothing.
        QVERIFY(oldPath != expected.value("PATH").toUtf8());

        // The server is told to listen on the Unix socket alone; no host or port is passed.
        const QStringList api{"uvicorn", "filmapi.app:app", "--uds", c.socketPath(), "--log-level", "info"};
        const QList<std::pair<QString, QStringList>> roles{{"worker", {"filmapi.worker"}}, {"api", api}};
        for (int i = 0; i < 2; ++i) {
            // Ready means that the API server answered. The worker may be slower to write its
            // record, so each is waited for.
            QVERIFY2(QTest::qWaitFor([&] { return !box.launch(roles[i].first, pids[i]).isEmpty(); }, 5000),
                     qPrintable(roles[i].first));
            const QJsonObject launch = box.launch(roles[i].first, pids[i]);
            QCOMPARE(launch["cwd"].toString(), e + "/app");
            QCOMPARE(launch["argv"].toVariant().toStringList(), roles[i].second);
            QMap<QString, QString> env;
            const QJsonObject seen = launch["env"].toObject();
            for (auto it = seen.begin(); it != seen.end(); ++it)
                env[it.key()] = it.value().toString();
            // Whole maps are compared, so a variable too many fails as surely as one that is
            // missing or wrong.
            QCOMPARE(env, expected);
            const QString command = *platform::commandLine(pid_t(pids[i]));
            // The interpreter must be the one inside the engine folder, and -B must stand before
            // the script for Python to take it as its own option.
            QVERIFY2(command.startsWith(e + "/python/bin/python3 -B " + e + "/childwrap.py "), qPrintable(command));
        }
        QCOMPARE(mode(box.paths.data + "/.lock"), 0600);
        QCOMPARE(mode(box.paths.data + "/run"), 0700);
        QVERIFY(QFileInfo::exists(box.paths.logs + "/worker.log"));
        // The server's output goes to this file, so the controller's health requests show up in
        // it.
        QVERIFY(readFile(box.paths.logs + "/api.log").contains("GET /health"));
        // Time in UTC with a closing Z, one blank, then text.
        static const QRegularExpression line(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ \S)");
        const QList<QByteArray> appLog = readFile(box.paths.logs + "/app.log").split('\n');
        QVERIFY(appLog.size() >= 3);
        QVERIFY(line.match(QString::fromUtf8(appLog.first())).hasMatch());
        // The sandbox is new, so the file has no older lines and must equal the log kept in
        // memory.
        QCOMPARE(readFile(box.paths.logs + "/app.log"), c.log().toUtf8());

        c.shutdown();
        // By the time shutdown() returns, the processes are gone and the pid file and socket are
        // removed; nothing is waited for here.
        QVERIFY(!alive(pids[0]) && !alive(pids[1]));
        QVERIFY(!QFileInfo::exists(box.pidFile()));
        QVERIFY(!QFileInfo::exists(c.socketPath()));
    }

    // The calibration is copied into the data folder when there is none yet, and after that the
    // copy belongs to the user.
    void calibrationCopiedOnce()
    {
        Sandbox box;
        const QString copy = box.paths.data + "/kordan-calibration.json";
        EngineController c(box.paths, fast());
        c.start();
        QVERIFY(waitReady(c));
        QCOMPARE(readFile(copy), QByteArray(R"({"stocks": {}})"));
        c.shutdown();

        // Both sides change between the two starts, so a controller that overwrote the copy would
        // put the engine's new text in place of "mine".
        writeFile(copy, "mine");
        writeFile(box.paths.engine + "/kordan/calibration.json", R"({"stocks": {"new": 1}})");
        c.start();
        QVERIFY(waitReady(c));
        QCOMPARE(readFile(copy), QByteArray("mine"));
        c.shutdown();
    }

    // Each row breaks one thing the launch depends on and names the beginning of the message it
    // must lead to.
    void launchFailures_data()
    {
        QTest::addColumn<QString>("breakWhat");
        QTest::addColumn<QString>("textStart");
        QTest::newRow("calibration missing") << "kordan/calibration.json" << couldNotStart + "cannot copy ";
        QTest::newRow("worker log") << "worker.log" << couldNotStart + "cannot open ";
        QTest::newRow("api log") << "api.log" << couldNotStart + "cannot open ";
        QTest::newRow("interpreter missing") << "python/bin/python3" << couldNotStart + "cannot launch ";
        QTest::newRow("no engine folder") << "engine" << couldNotStart + "the converter's files are missing";
    }
    void launchFailures()
    {
        QFETCH(QString, breakWhat);
        QFETCH(QString, textStart);
        Sandbox box;
        if (breakWhat.endsWith(".log"))
            QDir().mkpath(box.paths.logs + "/" + breakWhat); // a folder where the log file should be
        else if (breakWhat == "engine")
            QDir(box.paths.engine).removeRecursively();
        else
            QFile::remove(box.paths.engine + "/" + breakWhat);

        EngineController c(box.paths, fast());
        c.start();
        QVERIFY(waitFailed(c));
        QVERIFY2(c.state().message().startsWith(textStart), qPrintable(c.state().message()));
        // The message shown in the state must also stand in the log on disk, word for word.
        QVERIFY(readFile(box.paths.logs + "/app.log").contains(" gave up: " + c.state().message().toUtf8() + '\n'));
        QVERIFY(!QFileInfo::exists(box.pidFile()));
        // Whatever was launched has been stopped.
        QVERIFY(QTest::qWaitFor([&] { return enginePids(box.paths.engine).isEmpty(); }, 5000));
        // A failed launch is final: nothing is tried again.
        QTest::qWait(300);
        // That line names both ids, so it is written after both launches; it stays absent even
        // where one process had already been started.
        QCOMPARE(countLines(c.log(), "started worker"), 0);
        QVERIFY(c.state().isFailed());
    }

    // 204 is a success in HTTP, yet it does not count: the health check wants exactly 200.
    void healthOtherThan200IsNotReady_data()
    {
        QTest::addColumn<QByteArray>("status");
        QTest::newRow("204") << QByteArray("204");
        QTest::newRow("503") << QByteArray("503");
    }
    void healthOtherThan200IsNotReady()
    {
        QFETCH(QByteArray, status);
        qputenv("TONDRA_SCRIPT_HEALTH", status);
        Sandbox box;
        EngineTiming timing = fast();
        // Long enough for the scripted engine to come up and be asked again on a machine with every core busy.
        timing.readinessLimit = 3000ms;
        EngineController c(box.paths, timing);
        c.start();
        QVERIFY(waitFailed(c));
        QCOMPARE(c.state(), State::failed("The converter did not start. Details: " + box.paths.logs));
        QVERIFY(c.log().contains(" the converter did not answer within 60 s\n"));
        QVERIFY(readFile(box.paths.logs + "/app.log").contains(" gave up: " + c.state().message().toUtf8() + '\n'));
        // The script's access lines prove that the controller kept asking and did not give up at
        // the first wrong answer.
        QVERIFY(readFile(box.paths.logs + "/api.log").count("\"GET /health HTTP/1.1\" " + status) >= 2); // asked again
        // The pid file outlives this kind of failure, so the ids can still be read from it to
        // check that both processes were stopped.
        const QList<qint64> pids = box.pids();
        QVERIFY(!alive(pids[0]) && !alive(pids[1]));
        QCOMPARE(countLines(c.log(), "started worker"), 1); // not restarted
    }

    void exitedProcessRestartsBoth()
    {
        Sandbox box;
        EngineController c(box.paths, fast());
        c.start();
        QVERIFY(waitReady(c));
        const QList<qint64> first = box.pids();
        QList<State> seen;
        // Connected after the first ready state, so the list holds just what the restart causes.
        connect(&c, &EngineController::stateChanged, [&](const State &s) { seen << s; });

        ::kill(pid_t(first[1]), SIGKILL);
        QVERIFY(QTest::qWaitFor([&] { return seen.size() >= 2; }, 10'000));
        QCOMPARE(seen, (QList<State>{State::starting(), State::ready("scripted")}));
        // A process ended by a signal is logged with the signal's number, and SIGKILL is 9.
        QVERIFY(c.log().contains(QStringLiteral(" helper exited (pid %1 rc 9); restarting both\n").arg(first[1])));
        const QList<qint64> second = box.pids();
        QVERIFY(second[0] != first[0] && second[1] != first[1]);
        // Only the API server was killed; the controller has to stop the healthy worker too before
        // it launches a new pair.
        QVERIFY(!alive(first[0]));
        QVERIFY(alive(second[0]) && alive(second[1]));

        // "Restart the converter": shutdown removes the pid file, so the new start finds no leftovers.
        c.shutdown();
        QVERIFY(!alive(second[0]) && !alive(second[1]));
        c.start();
        QVERIFY(waitReady(c));
        QCOMPARE(countLines(c.log(), "stopping leftover pid"), 0);
        // One launch at the first start, one after the kill and one after the shutdown: the log
        // runs on across all of them.
        QCOMPARE(countLines(c.log(), "started worker"), 3);
        c.shutdown();
    }

    // Five stops in less than 600 seconds are too many. At 149 s apart the fifth comes 596 s after
    // the first and fails; at 180 s apart it comes after 720 s, with just four stops inside the
    // last 600.
    void stopsWithinTenMinutes_data()
    {
        QTest::addColumn<int>("secondsApart"); // added to the clock at every launch
        QTest::addColumn<bool>("fails");
        QTest::newRow("at once") << 0 << true;
        QTest::newRow("every 149 s") << 149 << true;
        QTest::newRow("every 180 s") << 180 << false;
    }
    void stopsWithinTenMinutes()
    {
        QFETCH(int, secondsApart);
        QFETCH(bool, fails);
        // The API server exits soon after every launch, before it is ever healthy.
        qputenv("TONDRA_SCRIPT_HEALTH", "503");
        // Seconds until the API server exits by itself. With health at 503 it cannot become ready
        // before that.
        qputenv("TONDRA_SCRIPT_API_EXIT", "0.2");
        Sandbox box;
        EngineTiming timing = fast();
        // A clock that moves only at launches, so that stops lie exactly that far apart.
        auto offset = std::make_shared<std::chrono::seconds>(3600);
        // The clock function and the log handler share one value through the pointer, so advancing
        // it in the handler moves the controller's time.
        timing.now = [offset] { return std::chrono::steady_clock::time_point{} + *offset; };
        EngineController c(box.paths, timing);
        int launches = 0;
        connect(&c, &EngineController::logChanged, [&](const QString &log) {
            // The signal comes for other log lines too, so the clock advances just when the number
            // of launches has grown.
            const int n = countLines(log, "started worker");
            if (n > launches) {
                launches = n;
                *offset += std::chrono::seconds(secondsApart);
            }
        });
        c.start();
        if (fails) {
            QVERIFY(waitFailed(c, 20'000));
            QCOMPARE(c.state(), State::failed("The converter stopped 5 times in 10 minutes. Details: " + box.paths.logs));
            // The fifth stop ends it: no sixth pair is launched.
            QCOMPARE(launches, 5);
            QCOMPARE(countLines(QString::fromUtf8(readFile(box.paths.logs + "/app.log")), "gave up: The converter stopped 5 times"), 1);
            QCOMPARE(countLines(c.log(), "a helper exited during startup; restarting both"), 5);
            const QList<qint64> pids = box.pids();
            QVERIFY(!alive(pids[0]) && !alive(pids[1]));
        } else {
            // Eight launches mean at least seven stops, well past the fifth that would have ended
            // the run in the other rows.
            QVERIFY(QTest::qWaitFor([&] { return launches >= 8; }, 20'000));
            QVERIFY(!c.state().isFailed());
            c.shutdown();
        }
    }

    // Checks the counting rule directly, with times made up here. The list is changed in place:
    // stops that are too old are dropped and the new one is added.
    void stopCountPolicy()
    {
        using Clock = std::chrono::steady_clock;
        const Clock::time_point t0{};
        QList<Clock::time_point> stops{t0, t0 + 1s, t0 + 2s, t0 + 3s};
        // The oldest lies a whole window back: it no longer counts.
        QVERIFY(!EngineController::recordStop(stops, t0 + 600s));
        // Four were given, the first is dropped for being exactly 600 s old, and the new one makes
        // four again.
        QCOMPARE(stops.size(), 4);
        // Just under a window after the second: five stops within it.
        QVERIFY(EngineController::recordStop(stops, t0 + 600s + 500ms));
    }

    void secondCopyTouchesNothing()
    {
        Sandbox box;
        // Held by pointer so that it can be destroyed halfway through the test, before the second
        // copy tries again.
        auto first = std::make_unique<EngineController>(box.paths, fast());
        first->start();
        QVERIFY(waitReady(*first));
        const QList<qint64> pids = box.pids();
        const QByteArray pidFile = readFile(box.pidFile());

        EngineController second(box.paths, fast());
        second.start();
        // The refusal is there as soon as start() returns, without a wait.
        QCOMPARE(second.state(), State::failed(alreadyOpen));
        // Shutting down a copy that was refused must not remove the pid file or socket, which
        // belong to the first.
        second.shutdown();
        // Several monitoring rounds of 100 ms, enough for the first copy to notice if one of its
        // processes had been stopped.
        QTest::qWait(300);
        QCOMPARE(readFile(box.pidFile()), pidFile);
        QVERIFY(QFileInfo::exists(first->socketPath()));
        QVERIFY(alive(pids[0]) && alive(pids[1]));
        QVERIFY(first->state().isReady());
        // Nothing is logged, not even the refusal.
        QCOMPARE(second.log(), QString());

        // Try again once the first copy has quit.
        first->shutdown();
        first.reset();
        // The same object that was refused can be started again; a failed state is no dead end.
        second.start();
        QVERIFY(waitReady(second));
        second.shutdown();
    }

    // The folder "run" is used up to 88 bytes, which with "/engine.sock" makes a socket path of
    // 100. One byte more sends the socket to the temporary folder, because a Unix socket address
    // holds just a short path.
    void socketFolder_data()
    {
        QTest::addColumn<int>("runBytes"); // UTF-8 bytes of the "run" folder's path
        QTest::addColumn<bool>("usesRun");
        QTest::newRow("88") << 88 << true;
        QTest::newRow("89") << 89 << false;
    }
    void socketFolder()
    {
        QFETCH(int, runBytes);
        QFETCH(bool, usesRun);
        // No engine is needed, as the test looks just at the folder and never waits for ready.
        Sandbox box(false);
        // Pad the data folder's path with two-byte characters up to the wanted length.
        QString data = box.dir.path() + "/d";
        // The number of bytes still to add, the slash included.
        const int padding = runBytes - int(QString(data + "/run").toUtf8().size());
        QVERIFY(padding > 2);
        // One byte for the slash, two for each accented letter, and one or two plain letters to
        // even out. For 11 missing bytes: 1 + 4 × 2 + 2. Because of the accents, a limit counted
        // in characters would choose the wrong folder at 89.
        data += "/" + QString(padding / 2 - 1, QChar(0xE9)) + QString(padding % 2 + 1, u'x');
        box.paths.data = data;
        QCOMPARE((data + "/run").toUtf8().size(), runBytes);

        // A folder left open to others and a dead socket from an earlier run: the first must be
        // closed to 0700, the second removed.
        if (usesRun) {
            QDir().mkpath(data + "/run");
            ::chmod(QFile::encodeName(data + "/run").constData(), 0755);
            leaveSocket(data + "/run/engine.sock");
        }

        EngineController c(box.paths, fast());
        c.start();
        const QString folder = QFileInfo(c.socketPath()).path();
        QCOMPARE(c.socketPath(), folder + "/engine.sock");
        if (usesRun) {
            QCOMPARE(folder, data + "/run");
        } else {
            // The name carries the user's id and then a further part, which the test leaves open.
            QVERIFY2(folder.startsWith(box.paths.tempRoot + "/tondra-converter-" + QString::number(::geteuid()) + "-"),
                     qPrintable(folder));
            // The folder that was too long must not be created on the way.
            QVERIFY(!QFileInfo::exists(data + "/run"));
        }
        QCOMPARE(mode(folder), 0700);
        QVERIFY(!QFileInfo::exists(c.socketPath()));
        c.shutdown();
    }

    // What holds nothing of the user's is cleared away, and a link counts as such. A folder or
    // file with content stops the start, and the message says which it is.
    void socketPathInTheWay_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("inTheWay"); // empty: cleared, and the engine starts
        QTest::newRow("empty folder") << "folder" << "";
        QTest::newRow("empty file") << "file" << "";
        QTest::newRow("link") << "link" << "";
        QTest::newRow("folder with a file") << "full folder" << "a folder that is not empty";
        QTest::newRow("file with content") << "full file" << "a file that is not empty";
    }
    void socketPathInTheWay()
    {
        QFETCH(QString, kind);
        QFETCH(QString, inTheWay);
        Sandbox box;
        const QString socket = box.paths.data + "/run/engine.sock";
        QDir().mkpath(box.paths.data + "/run");
        // Matches both kinds of folder; the same trick below covers both kinds of file.
        if (kind.endsWith("folder"))
            QDir().mkpath(socket);
        if (kind == "full folder")
            writeFile(socket + "/kept", "mine");
        if (kind.endsWith("file"))
            writeFile(socket, kind == "full file" ? "mine" : "");
        if (kind == "link")
            QVERIFY(QFile::link(box.paths.engine + "/BUILD", socket));
        EngineController c(box.paths, fast());
        c.start();
        if (inTheWay.isEmpty()) {
            QVERIFY(waitReady(c));
            // The link pointed at this file: the link itself has to be removed, not what it leads
            // to.
            QVERIFY(QFileInfo::exists(box.paths.engine + "/BUILD"));
        } else {
            // The refusal comes within start(), before anything is launched.
            QCOMPARE(c.state(), State::failed(couldNotStart + socket + " is in the way of the converter's socket: it is "
                                              + inTheWay + ". Move it away, then choose Try again."));
            QVERIFY(!QFileInfo::exists(box.pidFile()));
            // Whatever was in the way keeps its content.
            QCOMPARE(readFile(kind == "full folder" ? socket + "/kept" : socket), QByteArray("mine"));
        }
        c.shutdown();
    }

    void privateFolders()
    {
        // A user's usual umask would leave the engine's data and logs readable by everyone.
        const mode_t previous = ::umask(022);
        Sandbox box;
        QDir().mkpath(box.paths.data + "/previews");
        QDir().mkpath(box.paths.logs);
        // Folders that already exist with wider access have to be narrowed; creating new ones
        // correctly would not be enough.
        for (const QString &folder : {box.paths.data, box.paths.data + "/previews", box.paths.logs})
            ::chmod(QFile::encodeName(folder).constData(), 0755);
        // Existing files too: they were written under the lax umask above.
        writeFile(box.paths.logs + "/worker.log", "older lines\n");
        writeFile(box.paths.data + "/engine.sqlite3", "older store");
        EngineController c(box.paths, fast());
        c.start();
        // Kept in a variable so that the umask is restored before a failing check can leave the
        // test.
        const bool ready = waitReady(c);
        ::umask(previous);
        QVERIFY(ready);
        for (const QString &folder : {box.paths.data, box.paths.data + "/previews", box.paths.data + "/run", box.paths.logs})
            QCOMPARE(mode(folder), 0700);
        for (const QString &file : {box.paths.logs + "/app.log", box.paths.logs + "/worker.log", box.paths.logs + "/api.log",
                                    box.paths.data + "/engine.sqlite3", box.paths.data + "/.engine.pids",
                                    box.paths.data + "/kordan-calibration.json", box.paths.data + "/.lock"})
            QVERIFY2(mode(file) == 0600, qPrintable(file + " " + QString::number(mode(file), 8)));
        c.shutdown();

        // Missing folders are made private from the start, missing parents included.
        Sandbox fresh;
        fresh.paths.data = fresh.dir.path() + "/new/data";
        fresh.paths.logs = fresh.dir.path() + "/new/logs/deeper";
        EngineController d(fresh.paths, fast());
        d.start();
        QVERIFY(waitReady(d));
        // Both created parents, "new" and "new/logs", are checked along with the folders asked
        // for.
        for (const QString &folder : {fresh.dir.path() + "/new", fresh.paths.data, fresh.dir.path() + "/new/logs", fresh.paths.logs})
            QCOMPARE(mode(folder), 0700);
        d.shutdown();
    }

    void plantedAtTheOldFixedName_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("link to a folder") << "link";
        QTest::newRow("plain file") << "file";
        QTest::newRow("folder open to all") << "folder";
    }
    void plantedAtTheOldFixedName()
    {
        // Anyone may make things in the shared temporary folder, under any name the converter could foresee.
        QFETCH(QString, kind);
        Sandbox box;
        // Ninety letters make the path too long for a socket in the data folder, which forces the
        // choice of one in the temporary folder.
        box.paths.data = box.dir.path() + "/" + QString(90, u'd');
        // The name without its last part, which anyone who knows the user's id could work out in
        // advance.
        const QString oldName = box.paths.tempRoot + "/tondra-converter-" + QString::number(::geteuid());
        if (kind == "link") {
            QDir().mkpath(box.paths.tempRoot + "/theirs");
            QVERIFY(QFile::link(box.paths.tempRoot + "/theirs", oldName));
        } else if (kind == "file") {
            writeFile(oldName, "");
        } else {
            QDir().mkpath(oldName);
            ::chmod(QFile::encodeName(oldName).constData(), 0777);
        }
        EngineController c(box.paths, fast());
        c.start();
        QVERIFY2(waitReady(c), qPrintable(c.log()));
        const QString folder = QFileInfo(c.socketPath()).path();
        // Neither the planted name nor the folder behind the planted link may be used.
        QVERIFY(folder != oldName && !folder.startsWith(box.paths.tempRoot + "/theirs"));
        QCOMPARE(mode(folder), 0700);
        // The socket itself is closed to others as well, not just the folder around it.
        QCOMPARE(mode(c.socketPath()), 0600);
        c.shutdown();

        // The next start finds its folder again; one that stopped being private is left for a new one.
        c.start();
        // The path is settled within start(), so it can be compared without waiting for ready.
        QCOMPARE(QFileInfo(c.socketPath()).path(), folder);
        c.shutdown();
        ::chmod(QFile::encodeName(folder).constData(), 0755);
        c.start();
        const QString again = QFileInfo(c.socketPath()).path();
        QVERIFY(again != folder);
        QCOMPARE(mode(again), 0700);
        c.shutdown();
    }

    void twoCopiesWithLongDataFolders()
    {
        // Each copy's requests reach its own engine, which answers from its own data folder.
        Sandbox first, second;
        second.paths.tempRoot = first.paths.tempRoot; // one temporary folder for both, as on one machine
        first.paths.data = first.dir.path() + "/" + QString(90, u'a');
        second.paths.data = second.dir.path() + "/" + QString(90, u'b');
        // Built from different data folders, so neither is refused as a second copy of the other.
        EngineController one(first.paths, fast()), two(second.paths, fast());
        one.start();
        two.start();
        QVERIFY(waitReady(one) && waitReady(two));
        QVERIFY(one.socketPath() != two.socketPath());
        QVERIFY(QFileInfo::exists(one.socketPath()) && QFileInfo::exists(two.socketPath()));
        // Whoever listens on each socket is that copy's own API server.
        QCOMPARE(listenerPid(one.socketPath()), first.pids().value(1));
        QCOMPARE(listenerPid(two.socketPath()), second.pids().value(1));
        // Would also fail if both comparisons above had merely matched 0 with 0.
        QVERIFY(first.pids().value(1) != second.pids().value(1));
        one.shutdown();
        two.shutdown();
    }

    void baseFolderFailure()
    {
        Sandbox box;
        writeFile(box.dir.path() + "/plain", "");
        // The parent is a plain file, so creating the folder fails whatever rights the user has.
        box.paths.data = box.dir.path() + "/plain/data";
        EngineController c(box.paths, fast());
        c.start();
        QVERIFY2(c.state().message().startsWith(couldNotStart + "cannot create the folder " + box.paths.data),
                 qPrintable(c.state().message()));
        QVERIFY(!QFileInfo::exists(box.paths.logs)); // the log folder is not attempted
    }

    void leftoverSweep()
    {
        // Mixes one true leftover with ids that must be left alone. What decides is the command
        // line, not the presence of an id in the file.
        Sandbox box;
        QProcess leftover; // an engine process of an earlier run
        // Started the way the controller does it, with the script's path inside this sandbox,
        // which is what makes it recognisable.
        leftover.start("/usr/bin/python3", {"-B", box.paths.engine + "/childwrap.py", "filmapi.worker"});
        QProcess unrelated; // a process that reuses an id from the pid file
        unrelated.start("/bin/sleep", {"30"});
        QVERIFY(leftover.waitForStarted() && unrelated.waitForStarted());
        QTest::qWait(200);
        const qint64 a = leftover.processId();
        const qint64 b = unrelated.processId();
        // Besides the two processes: a word, process 1, this test's own id, and -1 and 0, which
        // kill() would take as "nearly every process" and "my own group".
        writeFile(box.pidFile(), QByteArray::number(a) + " word " + QByteArray::number(b) + " 1 -1 0 "
                                     + QByteArray::number(::getpid()) + "\n");

        EngineController c(box.paths, fast());
        c.start();
        QVERIFY(waitReady(c));
        QCOMPARE(countLines(c.log(), "stopping leftover pid"), 1);
        QVERIFY(c.log().contains(QStringLiteral(" stopping leftover pid %1\n").arg(a)));
        // Leftovers go first, so that old and new processes do not share the data folder.
        QVERIFY(c.log().indexOf("stopping leftover") < c.log().indexOf("started worker"));
        // The leftover is a child of this test, so QProcess learns of its end through the event
        // loop that qWaitFor runs.
        QVERIFY(QTest::qWaitFor([&] { return leftover.state() == QProcess::NotRunning; }, 3000));
        QCOMPARE(leftover.exitStatus(), QProcess::CrashExit); // SIGTERM
        QCOMPARE(unrelated.state(), QProcess::Running);
        c.shutdown();
        unrelated.kill();
        unrelated.waitForFinished();
    }

    void pidFileIds()
    {
        // 2147483648 does not fit 32 bits and is skipped like the word, while 2147483647 is kept.
        // The plus sign is accepted, and negative numbers pass here, so whoever sends signals has
        // to rule them out.
        QCOMPARE(EngineController::parsePidFile("12 +13 -14 x 2147483648 2147483647  15\t\n\n"),
                 (QList<qint32>{12, 13, -14, 2147483647, 15}));
        // "12\n13" is therefore one piece that is not a number, and nothing is returned.
        QCOMPARE(EngineController::parsePidFile("12\n13\n"), QList<qint32>{}); // only blanks separate
    }

    void renameRefusesExistingTarget()
    {
        QTemporaryDir dir;
        QDir().mkpath(dir.path() + "/old/inside");
        QDir().mkpath(dir.path() + "/new"); // empty: a plain rename would replace it
        // The result is an errno value, with 0 for success.
        QCOMPARE(platform::renameNoReplace(dir.path() + "/old", dir.path() + "/new"), EEXIST);
        // After the refusal the source is still in place with its content.
        QVERIFY(QFileInfo::exists(dir.path() + "/old/inside"));
        QCOMPARE(platform::renameNoReplace(dir.path() + "/old", dir.path() + "/moved"), 0);
        QVERIFY(QFileInfo::exists(dir.path() + "/moved/inside"));
    }

    void shutdownKillsProcessIgnoringTerm()
    {
        // Names the role that ignores SIGTERM, so the worker can be ended by SIGKILL alone.
        qputenv("TONDRA_SCRIPT_IGNORE_TERM", "worker");
        Sandbox box;
        EngineController c(box.paths); // the real five seconds of grace
        c.start();
        QVERIFY(waitReady(c));
        const QList<qint64> pids = box.pids();
        // Ready means the API answers; the worker may still be starting on a busy machine.
        QTRY_VERIFY_WITH_TIMEOUT(!box.launch("worker", pids[0]).isEmpty(), 10000);
        QElapsedTimer clock;
        clock.start();
        c.shutdown();
        const qint64 ms = clock.elapsed();
        // The lower bound shows that the full grace was given, with 100 ms to spare for coarse
        // timers; the upper one that the kill followed promptly.
        QVERIFY2(ms >= 4900 && ms < 8000, qPrintable(QString::number(ms)));
        QVERIFY(!alive(pids[0]) && !alive(pids[1]));
        QVERIFY(!QFileInfo::exists(box.pidFile()));
        QVERIFY(!QFileInfo::exists(c.socketPath()));
        QVERIFY(c.state().isReady()); // shutdown leaves the state alone

        // With nothing running it returns at once and still clears the pid file.
        writeFile(box.pidFile(), "1 2\n");
        clock.restart();
        c.shutdown();
        QVERIFY(clock.elapsed() < 1000);
        QVERIFY(!QFileInfo::exists(box.pidFile()));
    }

    // A shutdown during startup must also cancel the pending readiness limit. Otherwise the limit
    // would run out later and turn a deliberate stop into a reported failure.
    void shutdownWhileWaitingForHealth()
    {
        qputenv("TONDRA_SCRIPT_HEALTH", "503");
        Sandbox box;
        EngineTiming timing = fast();
        // Short enough to run out within the wait below, yet long enough for the shutdown to come
        // first.
        timing.readinessLimit = 1000ms;
        EngineController c(box.paths, timing);
        c.start();
        QVERIFY(QTest::qWaitFor([&] { return c.log().contains("started worker"); }, 5000));
        QTest::qWait(200);
        c.shutdown();
        QTest::qWait(1500); // past the readiness limit
        // Still the state from before the shutdown, neither ready nor failed.
        QCOMPARE(c.state(), State::starting());
        QVERIFY(!c.log().contains("did not answer"));
    }

    void startDuringSupervisionLeavesOne()
    {
        Sandbox box;
        EngineController c(box.paths, fast());
        c.start();
        QVERIFY(waitReady(c));
        const QList<qint64> first = box.pids();
        c.start(); // no shutdown first: the new supervision stops the old processes as leftovers
        QVERIFY(waitReady(c));
        const QList<qint64> second = box.pids();
        QVERIFY(c.log().contains(QStringLiteral(" stopping leftover pid %1\n").arg(first[0])));
        QVERIFY(!alive(first[0]) && !alive(first[1]));
        // Five monitoring rounds. If the first supervision were still at work, it would find its
        // processes gone and launch a third pair.
        QTest::qWait(500);
        QCOMPARE(countLines(c.log(), "started worker"), 2);
        // The pid file still names the pair of the second start.
        QCOMPARE(box.pids(), second);
        c.shutdown();
    }

    void olderSiblingFolders()
    {
        { // only the older folders: moved once, then a normal start
            Sandbox box;
            writeFile(box.paths.oldData + "/films/mine.json", "{}");
            writeFile(box.paths.oldLogs + "/app.log", "old\n");
            EngineController c(box.paths, fast());
            c.start();
            // The move is finished when start() returns, before the engine is ready.
            QVERIFY(!QFileInfo::exists(box.paths.oldData) && !QFileInfo::exists(box.paths.oldLogs));
            QCOMPARE(readFile(box.paths.data + "/films/mine.json"), QByteArray("{}"));
            // New lines are appended to the log that was moved; the old ones are not lost.
            QVERIFY(readFile(box.paths.logs + "/app.log").startsWith("old\n"));
            QVERIFY(waitReady(c));
            c.shutdown();
        }
        { // both present: every start fails, nothing moves
            Sandbox box;
            QDir().mkpath(box.paths.oldData);
            QDir().mkpath(box.paths.data);
            EngineController c(box.paths, fast());
            // Started twice to show that the first refusal changed nothing the second depends on.
            for (int i = 0; i < 2; ++i) {
                c.start();
                QCOMPARE(c.state(), State::failed("Two data folders were found: “" + box.paths.oldData + "” and “"
                                                  + box.paths.data
                                                  + "”. Quit, keep the one with your films (rename it to “Tondra "
                                                    "Converter”), move the other one out of that folder, then choose "
                                                    "Try again."));
            }
            QVERIFY(QFileInfo::exists(box.paths.oldData));
        }
        { // the older application still runs
            Sandbox box;
            QDir().mkpath(box.paths.oldData);
            // Stands in for the older application: the lock lasts as long as this descriptor stays
            // open.
            const platform::LockAttempt held = platform::openAndLock(box.paths.oldData + "/.lock");
            QVERIFY(held.fd >= 0);
            EngineController c(box.paths, fast());
            c.start();
            QCOMPARE(c.state(), State::failed("Tondra Classic is still open. Quit it, then choose Try again."));
            // The new data folder must not be created either, or the next start would find two
            // folders and fail for that reason.
            QVERIFY(QFileInfo::exists(box.paths.oldData) && !QFileInfo::exists(box.paths.data));
            ::close(held.fd);
        }
    }
};

// A QCoreApplication is enough; the controller's timers and processes need its event loop, but
// nothing is drawn.
QTEST_GUILESS_MAIN(TestEngineController)
#include "tst_enginecontroller.moc"
