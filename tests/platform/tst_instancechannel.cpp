/*
 * Checks what a launch gets when it claims the folder where copies of the program meet: it owns
 * the channel, hands its request to the running copy, or gets neither. The first claim is made on
 * the test's thread and wrapped in an InstanceChannel; a later one runs on a second thread through
 * claimAlongside(), while this thread's event loop lets the channel answer. Tests that name the
 * folder use claimInstance(). The one that has it derived from a data folder uses
 * claimInstanceOf(), with the session's variables pointed into a temporary root.
 */
#include "platform/FileSystem.h"
#include "platform/InstanceChannel.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <functional>
#include <memory>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace tondra::platform;
using Outcome = InstanceClaim::Outcome;

// Lets Outcome pass through the data tables (addColumn, QFETCH); the macro has to stand at global
// scope.
Q_DECLARE_METATYPE(Outcome)

namespace {

// Gives type and permission bits together, so callers mask with 0777 or test the type. A link is
// reported itself, not its target, so even a link to nowhere is non-zero; 0 means nothing could be
// found there.
mode_t modeOf(const QString &path)
{
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return 0;
    return info.st_mode;
}

// A later launch runs in its own thread: the running copy answers from this thread's event loop.
Outcome claimAlongside(const std::function<InstanceClaim()> &claim)
{
    // Holds -1 until the launch has ended; the wait below relies on every outcome being 0 or more
    // as a number.
    std::atomic<int> result{-1};
    std::thread launch([&] { result = int(claim().outcome); });
    const bool ended = QTest::qWaitFor([&] { return result >= 0; }, 20000);
    // Needed after a timeout too: destroying a thread that was not joined ends the process. A
    // launch that took over 20 seconds counts as neither.
    launch.join();
    return ended ? Outcome(result.load()) : Outcome::neither;
}

Outcome claimAlongside(const QString &folder, const QByteArray &request)
{
    return claimAlongside([&] { return claimInstance(folder, request, 0); });
}

// The session's variables as a launch without a runtime folder sees them, for one test.
struct SessionWithoutRuntimeFolder {
    // The old values are read before the body changes them, and the destructor puts them back. The
    // environment belongs to the whole process, so without this the next row would see this row's
    // folders.
    explicit SessionWithoutRuntimeFolder(const QString &root)
        : runtime(qgetenv("XDG_RUNTIME_DIR"))
        , tmp(qgetenv("TMPDIR"))
        , cache(qgetenv("XDG_CACHE_HOME"))
    {
        qunsetenv("XDG_RUNTIME_DIR");
        qputenv("TMPDIR", QFile::encodeName(root + "/tmp"));
        qputenv("XDG_CACHE_HOME", QFile::encodeName(root + "/cache"));
    }
    ~SessionWithoutRuntimeFolder()
    {
        restore("XDG_RUNTIME_DIR", runtime);
        restore("TMPDIR", tmp);
        restore("XDG_CACHE_HOME", cache);
    }
    static void restore(const char *name, const QByteArray &value)
    {
        // A null value means the variable was not set, which differs from set but empty; both come
        // back as they were.
        if (value.isNull())
            qunsetenv(name);
        else
            qputenv(name, value);
    }
    QByteArray runtime, tmp, cache;
};

} // namespace

// How a launch meets the copy that already runs: who listens, who hands over, and where no channel is safe.
class TestInstanceChannel : public QObject
{
    Q_OBJECT

private slots:
    void firstLaunchListensInAFolderOnlyTheUserEnters()
    {
        QTemporaryDir home;
        // The folder "run" does not exist yet either, so the claim has to make both levels.
        const QString folder = home.path() + "/run/tondra-converter";
        InstanceClaim claim = claimInstance(folder, "{}");
        QCOMPARE(claim.outcome, Outcome::owned);
        auto channel = std::make_unique<InstanceChannel>(claim);
        QCOMPARE(modeOf(folder) & 0777, mode_t(0700));
        QVERIFY(S_ISSOCK(modeOf(folder + "/instance")));
        QCOMPARE(modeOf(folder + "/instance") & 0777, mode_t(0600));
        channel.reset();
        // The channel removes its socket when it goes, so an orderly end leaves nothing for the
        // next launch to find.
        QVERIFY(!QFile::exists(folder + "/instance"));

        // A folder that others may enter is narrowed before use.
        QTemporaryDir other;
        // This gives mode 0705; the claim has to take the last digit away, leaving 0700.
        QVERIFY(QFile::setPermissions(other.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                                         | QFile::ReadOther | QFile::ExeOther));
        InstanceChannel second(claimInstance(other.path(), "{}"));
        QCOMPARE(modeOf(other.path()) & 0777, mode_t(0700));
    }

    void eachDataFolderHasItsOwnChannel()
    {
        // As the single-instance lock: copies with other data folders (other homes) never meet.
        const QString one = instanceFolder("/home/a/.local/share/Tondra Converter");
        // The answer depends on the data folder and must be repeatable, as two launches have no
        // other way to agree on a place.
        QCOMPARE(instanceFolder("/home/a/.local/share/Tondra Converter"), one);
        QVERIFY(instanceFolder("/home/b/.local/share/Tondra Converter") != one);
        // The channel's folder lies outside the data folder, not below it.
        QVERIFY(!one.startsWith("/home/a/.local/share/Tondra Converter"));
    }

    void laterLaunchHandsItsRequestOver_data()
    {
        QTest::addColumn<bool>("taken");
        QTest::addColumn<Outcome>("outcome");
        QTest::newRow("running copy takes it") << true << Outcome::handedOver;
        QTest::newRow("running copy refuses it") << false << Outcome::neither;
    }

    void laterLaunchHandsItsRequestOver()
    {
        QFETCH(bool, taken);
        QFETCH(Outcome, outcome);
        QTemporaryDir home;
        InstanceChannel running(claimInstance(home.path(), "{}"));
        QList<QByteArray> received;
        // The handler's answer decides what the other launch gets: true becomes handedOver, false
        // becomes neither. The request arrives once in both cases.
        running.setHandler([&](const QByteArray &request) {
            received << request;
            return taken;
        });
        const QByteArray request = R"({"open-folder":"/photos/roll 12"})";
        QCOMPARE(claimAlongside(home.path(), request), outcome);
        QCOMPARE(received, QList<QByteArray>{request});
    }

    void noChannelWhereItIsUnsafeOrTaken_data()
    {
        QTest::addColumn<QString>("situation");
        QTest::newRow("folder is a link") << "link";
        QTest::newRow("socket path too long") << "long";
        QTest::newRow("another launch holds the lock but does not listen") << "locked";
    }

    void noChannelWhereItIsUnsafeOrTaken()
    {
        QFETCH(QString, situation);
        QTemporaryDir home;
        QString folder = home.path() + "/channel";
        LockAttempt held;
        if (situation == "link") {
            QVERIFY(QDir().mkdir(home.path() + "/elsewhere"));
            // The target is an ordinary folder of the user's own, so only the link itself can be
            // the reason for refusal.
            QVERIFY(QFile::link(home.path() + "/elsewhere", folder));
        } else if (situation == "long") {
            // A Unix socket address has room for 108 bytes on Linux, and this folder name alone
            // takes 110.
            folder = home.path() + '/' + QString(110, u'f');
        } else {
            QVERIFY(QDir().mkdir(folder));
            // With the lock held the claim cannot own the folder, and with nobody listening it
            // cannot hand over either.
            held = openAndLock(folder + "/instance.lock");
            QVERIFY(held.fd >= 0);
        }
        QCOMPARE(claimInstance(folder, "{}", 100).outcome, Outcome::neither);
        if (held.fd >= 0)
            ::close(held.fd);
    }

    // The usual folder's name in a shared temporary folder can be foreseen: whatever anyone put there first,
    // launches still meet, in a private folder of their own.
    void launchesMeetWhateverIsAtTheUsualName_data()
    {
        QTest::addColumn<QString>("planted");
        QTest::addColumn<bool>("recordable");
        QTest::addColumn<Outcome>("later");
        QTest::newRow("nothing") << "" << true << Outcome::handedOver;
        QTest::newRow("another user's folder") << "foreign folder" << true << Outcome::handedOver;
        QTest::newRow("a file") << "file" << true << Outcome::handedOver;
        QTest::newRow("a link to a folder") << "link" << true << Outcome::handedOver;
        QTest::newRow("a link to nowhere") << "dangling link" << true << Outcome::handedOver;
        QTest::newRow("our folder, others may write in it") << "open folder" << true << Outcome::handedOver;
        QTest::newRow("our folder left at the socket's path") << "folder at socket" << true << Outcome::handedOver;
        QTest::newRow("our folder left at the lock's path") << "folder at lock" << true << Outcome::handedOver;
        QTest::newRow("a file, and no place to keep the record") << "file" << false << Outcome::neither;
    }

    void launchesMeetWhateverIsAtTheUsualName()
    {
        QFETCH(QString, planted);
        QFETCH(bool, recordable);
        QFETCH(Outcome, later);
        QTemporaryDir root;
        SessionWithoutRuntimeFolder session(root.path());
        QVERIFY(QDir().mkdir(root.path() + "/tmp"));
        const QString data = root.path() + "/home/.local/share/Tondra Converter";
        const QString usual = instanceFolder(data);
        // Makes sure the temporary folder set above is in use, so that everything planted below
        // stays inside the test's root.
        QVERIFY2(usual.startsWith(root.path() + "/tmp/"), qPrintable(usual));
        const QByteArray usualName = QFile::encodeName(usual);
        if (planted == "foreign folder") {
            if (::geteuid() != 0)
                QSKIP("only the superuser can make a folder that another user owns");
            QVERIFY(QDir().mkdir(usual));
            QVERIFY(::chown(usualName.constData(), 65534, 65534) == 0);
        } else if (planted == "file") {
            QFile file(usual);
            QVERIFY(file.open(QIODevice::WriteOnly));
        } else if (planted == "link") {
            QVERIFY(QDir().mkdir(root.path() + "/theirs"));
            QVERIFY(QFile::link(root.path() + "/theirs", usual));
        } else if (planted == "dangling link") {
            QVERIFY(QFile::link(root.path() + "/nowhere", usual));
        } else if (planted == "open folder") {
            QVERIFY(QDir().mkdir(usual));
            // Set with chmod because the umask would take bits away from the mode given when a
            // folder is made.
            QVERIFY(::chmod(usualName.constData(), 0777) == 0);
        } else if (planted.startsWith("folder at")) {
            // In the socket case "instance" becomes a folder with "left" inside it, so it is not
            // even empty. In the lock case "instance.lock" is itself a folder.
            QVERIFY(QDir().mkpath(usual + (planted == "folder at lock" ? "/instance.lock" : "/instance/left")));
            QVERIFY(::chmod(usualName.constData(), 0700) == 0);
        }
        if (!recordable) {
            // A plain file where the cache folder should be: nothing can be created below it, so
            // the record of the chosen place cannot be kept.
            QFile cache(root.path() + "/cache");
            QVERIFY(cache.open(QIODevice::WriteOnly));
        }

        InstanceClaim first = claimInstanceOf(data, "{}");
        if (later == Outcome::neither) {
            QCOMPARE(first.outcome, Outcome::neither);
            // The message has to name both places that failed, the usual folder and the cache.
            QVERIFY2(first.problem.contains(usual) && first.problem.contains(root.path() + "/cache"),
                     qPrintable(first.problem));
            return;
        }
        QCOMPARE(first.outcome, Outcome::owned);
        const QString place = first.folder;
        // Only a folder nobody else could have written in is used: else one of unpredictable name beside it.
        const bool usualIsOurs = planted.isEmpty() || planted.startsWith("folder at");
        // For "open folder" this is false although the user owns it: others could have written
        // there before the claim.
        QCOMPARE(place == usual, usualIsOurs);
        QVERIFY(place.startsWith(usual));
        QVERIFY(S_ISDIR(modeOf(place)));
        QCOMPARE(modeOf(place) & 0777, mode_t(0700));
        {
            // The inner block ends this channel before the next claim; while it still listened,
            // that claim would hand over instead of owning.
            InstanceChannel running(first);
            bool asked = false;
            // The assignment is also the return value, so the handler notes the request and
            // accepts it in one step.
            running.setHandler([&](const QByteArray &) { return asked = true; });
            QCOMPARE(claimAlongside([&] { return claimInstanceOf(data, "{}", 0); }), later);
            QVERIFY(asked);
        }
        // What another user put there stays theirs; and the next session meets in the same place.
        if (!planted.isEmpty() && !planted.startsWith("folder at"))
            QVERIFY(modeOf(usual) != 0);
        InstanceClaim next = claimInstanceOf(data, "{}");
        QCOMPARE(next.outcome, Outcome::owned);
        // Where the usual folder was passed over, the name in use cannot be foreseen, so finding
        // it again shows that the record was read.
        QCOMPARE(next.folder, place);
        InstanceChannel close(next);
    }

    void socketLeftByACrashedCopyIsReplaced()
    {
        QTemporaryDir home;
        {
            // No InstanceChannel is made from this claim, because its destructor would remove the
            // socket that a crash leaves behind.
            InstanceClaim crashed = claimInstance(home.path(), "{}");
            QCOMPARE(crashed.outcome, Outcome::owned);
            // Its process ends without removing the socket: the descriptors close, the file stays.
            ::close(crashed.listenFD);
            ::close(crashed.lockFD);
        }
        // Confirms the starting point: the socket file is still there, though nobody listens on it
        // and the lock is free.
        QVERIFY(QFile::exists(home.path() + "/instance"));
        InstanceChannel next(claimInstance(home.path(), "{}"));
        bool asked = false;
        next.setHandler([&](const QByteArray &) { return asked = true; });
        // A successful handover shows that the new copy answers at the path where the dead socket
        // was.
        QCOMPARE(claimAlongside(home.path(), "{}"), Outcome::handedOver);
        QVERIFY(asked);
    }
};

QTEST_MAIN(TestInstanceChannel)
#include "tst_instancechannel.moc"
