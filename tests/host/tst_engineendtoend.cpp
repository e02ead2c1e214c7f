/*
 * Runs the built engine under a real EngineController through one whole life: start, sign-in, the
 * death of one process, the restart of both, and shutdown. The process numbers in the data
 * folder's .engine.pids file tie the steps together. Read before the kill, they name the process
 * to end; read again afterwards, they show that both processes are new, and after the shutdown
 * they are used to look for survivors.
 */
#include "host/EngineClient.h"
#include "host/EngineController.h"
#include "platform/ProcessTable.h"
#include "support/Await.h"
#include "support/BuildTree.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include <signal.h>

using namespace tondra;
using State = EngineController::State;

namespace {

// Which of these processes still run the engine (other tests may run engines of their own meanwhile).
QList<qint64> stillRunning(const QList<qint64> &pids, const QString &engineFolder)
{
    QList<qint64> found;
    for (const qint64 pid : pids) {
        const std::optional<QString> command = platform::commandLine(pid_t(pid));
        // The command line is compared because a process number can be reused by an unrelated
        // program; a process with no readable command line counts as gone.
        if (command && command->contains(engineFolder + "/childwrap.py"))
            found << pid;
    }
    return found;
}

QList<qint64> pidFile(const QString &data)
{
    QFile file(data + "/.engine.pids");
    QList<qint64> ids;
    // A file that cannot be opened gives an empty list, and a piece that is not a number becomes
    // 0.
    if (file.open(QIODevice::ReadOnly)) {
        for (const QByteArray &piece : file.readAll().trimmed().split(' '))
            ids << piece.toLongLong();
    }
    return ids;
}

} // namespace

class TestEngineEndToEnd : public QObject
{
    Q_OBJECT
private slots:
    void realEngineRestartsAndShutsDown()
    {
        if (!test::hasBuiltEngine())
            QSKIP("the stand-in engine is not in the build tree");

        QTemporaryDir dir;
        const QString root = dir.path();
        const platform::Paths paths = test::builtTreePaths(root);
        EngineController controller(paths);
        controller.start();
        QVERIFY(QTest::qWaitFor([&] { return controller.state().isReady(); }, 60'000));
        QVERIFY(!controller.state().build().isEmpty());

        // Signed in through the one client, on the controller's socket.
        EngineClient *client = controller.client();
        QCOMPARE(controller.client(), client);
        const QString settings = QStringLiteral("/api/local/settings");
        const QJsonValue reply = test::await(client->get(settings));
        QVERIFY(reply.isObject());
        QVERIFY(client->token().has_value());

        const QList<qint64> first = pidFile(paths.data);
        QCOMPARE(first.size(), 2);
        QList<State> seen;
        // Connected only once the engine is ready, so the list begins with the first state of the
        // restart.
        connect(&controller, &EngineController::stateChanged, [&](const State &s) { seen << s; });
        ::kill(pid_t(first[1]), SIGKILL);
        QVERIFY(QTest::qWaitFor([&] { return seen.size() >= 2; }, 60'000));
        QCOMPARE(seen.first(), State::starting());
        QVERIFY(seen.last().isReady());
        const QList<qint64> second = pidFile(paths.data);
        QVERIFY(second[0] != first[0] && second[1] != first[1]);
        // The killed process is the second one in the file, which the log calls the helper; rc 9
        // is the number of SIGKILL.
        QVERIFY(controller.log().contains(QStringLiteral("helper exited (pid %1 rc 9); restarting both").arg(first[1])));

        // The client signs in again on the new engine by itself.
        const QJsonValue again = test::await(client->get(settings));
        QVERIFY(again.isObject());

        controller.shutdown();
        QCOMPARE(stillRunning(second, paths.engine), QList<qint64>{});
        QVERIFY(!QFileInfo::exists(paths.data + "/.engine.pids"));
        QVERIFY(!QFileInfo::exists(controller.socketPath()));
    }
};

QTEST_GUILESS_MAIN(TestEngineEndToEnd)
#include "tst_engineendtoend.moc"
