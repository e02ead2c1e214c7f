#include "app/MainWindow.h"
#include "app/TondraApp.h"
#include "host/EngineController.h"
#include "library/PhotosModel.h"
#include "platform/InstanceChannel.h"
#include "platform/Paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using namespace tondra;

// A second launch while the application runs: the running window comes forward and opens the folder the
// launch names, and the launch itself ends at once without a window or an engine of its own.
class TestSecondLaunch : public QObject
{
    Q_OBJECT

private slots:
    void secondLaunchHandsItsFolderToTheRunningCopy()
    {
        QCoreApplication::setOrganizationName("Tondra");
        QCoreApplication::setApplicationName("Tondra Converter");
        const QStringList arguments{"tondra-converter"};
        TondraApp app(arguments);
        app.buildScene();
        const QString channel = platform::instanceFolder(app.models().engine->paths().data);
        platform::InstanceClaim claim = platform::claimInstance(channel, TondraApp::launchRequest(arguments));
        QCOMPARE(claim.outcome, platform::InstanceClaim::Outcome::owned);
        app.listenForLaunches(claim);
        app.window()->show();
        EngineController *engine = app.models().engine;
        QTRY_VERIFY_WITH_TIMEOUT(engine->state().isReady() || engine->state().isFailed(), 60000);
        QVERIFY2(engine->state().isReady(), qPrintable(engine->state().message()));
        QFile pidFile(engine->paths().data + "/.engine.pids");
        QVERIFY(pidFile.open(QIODevice::ReadOnly));
        const QByteArray enginePids = pidFile.readAll();
        pidFile.close();

        // Another window has the focus, as when the user starts the application from a launcher.
        QWidget other;
        other.show();
        other.activateWindow();
        QTRY_VERIFY(other.isActiveWindow());

        // Two real raw files in a folder named relative to the launch's own working folder.
        QTemporaryDir place;
        QVERIFY(QDir(place.path()).mkdir("roll"));
        for (const QString name : {"canon-powershot-g2.crw", "kodak-dc50.kdc"})
            QVERIFY(QFile::link(QStringLiteral(TONDRA_FIXTURES_DIR "/raw/") + name, place.path() + "/roll/" + name));
        QProcess second;
        second.setWorkingDirectory(place.path());
        second.start(QStringLiteral(TONDRA_APP_BINARY), {"--open-folder", "roll"});
        QVERIFY(second.waitForStarted());
        // Not waitForFinished: the running copy answers from this event loop.
        QTRY_COMPARE_WITH_TIMEOUT(second.state(), QProcess::NotRunning, 20000);
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 0);
        QCOMPARE(second.readAllStandardError(), QByteArray());

        QTRY_VERIFY(app.window()->isActiveWindow());
        QTRY_COMPARE_WITH_TIMEOUT(app.models().photos->photos().size(), 2, 20000);
        for (const Photo &photo : app.models().photos->photos())
            QVERIFY2(photo.path.startsWith(place.path() + "/roll/"), qPrintable(photo.path));
        // The second launch started no engine and touched none of the first copy's.
        QVERIFY(pidFile.open(QIODevice::ReadOnly));
        QCOMPARE(pidFile.readAll(), enginePids);
        pidFile.close();

        // A launch on another display is refused (it then meets the lock and says so there); ":7" and
        // ":7.0" name one display.
        const QByteArray oldDisplay = qgetenv("DISPLAY");
        qputenv("DISPLAY", ":7");
        const QByteArray fromSeven = TondraApp::launchRequest({"tondra-converter"});
        qputenv("DISPLAY", ":7.0");
        QVERIFY(app.takeLaunchRequest(fromSeven));
        qputenv("DISPLAY", ":8");
        QVERIFY(!app.takeLaunchRequest(fromSeven));
        qputenv("DISPLAY", oldDisplay);

        // Closing the main window, the last one, quits; a watchdog ends the loop if it does not.
        other.close();
        QTimer::singleShot(0, app.window(), [&] { app.window()->close(); });
        QTimer::singleShot(15000, [] { QCoreApplication::exit(1); });
        QCOMPARE(QCoreApplication::exec(), 0);
    }
};

QTEST_MAIN(TestSecondLaunch)
#include "tst_secondlaunch.moc"
