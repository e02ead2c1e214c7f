#include "platform/FileSystem.h"
#include "platform/InstanceChannel.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <memory>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace tondra::platform;
using Outcome = InstanceClaim::Outcome;

Q_DECLARE_METATYPE(Outcome)

namespace {

mode_t modeOf(const QString &path)
{
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return 0;
    return info.st_mode;
}

// A later launch runs in its own thread: the running copy answers from this thread's event loop.
Outcome claimAlongside(const QString &folder, const QByteArray &request)
{
    std::atomic<int> result{-1};
    std::thread launch([&] { result = int(claimInstance(folder, request, 0).outcome); });
    const bool ended = QTest::qWaitFor([&] { return result >= 0; }, 20000);
    launch.join();
    return ended ? Outcome(result.load()) : Outcome::neither;
}

} // namespace

// How a launch meets the copy that already runs: who listens, who hands over, and where no channel is safe.
class TestInstanceChannel : public QObject
{
    Q_OBJECT

private slots:
    void firstLaunchListensInAFolderOnlyTheUserEnters()
    {
        QTemporaryDir home;
        const QString folder = home.path() + "/run/tondra-converter";
        InstanceClaim claim = claimInstance(folder, "{}");
        QCOMPARE(claim.outcome, Outcome::owned);
        auto channel = std::make_unique<InstanceChannel>(claim);
        QCOMPARE(modeOf(folder) & 0777, mode_t(0700));
        QVERIFY(S_ISSOCK(modeOf(folder + "/instance")));
        QCOMPARE(modeOf(folder + "/instance") & 0777, mode_t(0600));
        channel.reset();
        QVERIFY(!QFile::exists(folder + "/instance"));

        // A folder that others may enter is narrowed before use.
        QTemporaryDir other;
        QVERIFY(QFile::setPermissions(other.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                                         | QFile::ReadOther | QFile::ExeOther));
        InstanceChannel second(claimInstance(other.path(), "{}"));
        QCOMPARE(modeOf(other.path()) & 0777, mode_t(0700));
    }

    void eachDataFolderHasItsOwnChannel()
    {
        // As the single-instance lock: copies with other data folders (other homes) never meet.
        const QString one = instanceFolder("/home/a/.local/share/Tondra Converter");
        QCOMPARE(instanceFolder("/home/a/.local/share/Tondra Converter"), one);
        QVERIFY(instanceFolder("/home/b/.local/share/Tondra Converter") != one);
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
            QVERIFY(QFile::link(home.path() + "/elsewhere", folder));
        } else if (situation == "long") {
            folder = home.path() + '/' + QString(110, u'f');
        } else {
            QVERIFY(QDir().mkdir(folder));
            held = openAndLock(folder + "/instance.lock");
            QVERIFY(held.fd >= 0);
        }
        QCOMPARE(claimInstance(folder, "{}", 100).outcome, Outcome::neither);
        if (held.fd >= 0)
            ::close(held.fd);
    }

    void socketLeftByACrashedCopyIsReplaced()
    {
        QTemporaryDir home;
        {
            InstanceClaim crashed = claimInstance(home.path(), "{}");
            QCOMPARE(crashed.outcome, Outcome::owned);
            // Its process ends without removing the socket: the descriptors close, the file stays.
            ::close(crashed.listenFD);
            ::close(crashed.lockFD);
        }
        QVERIFY(QFile::exists(home.path() + "/instance"));
        InstanceChannel next(claimInstance(home.path(), "{}"));
        bool asked = false;
        next.setHandler([&](const QByteArray &) { return asked = true; });
        QCOMPARE(claimAlongside(home.path(), "{}"), Outcome::handedOver);
        QVERIFY(asked);
    }
};

QTEST_MAIN(TestInstanceChannel)
#include "tst_instancechannel.moc"
