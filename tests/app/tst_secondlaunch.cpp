#include "app/MainWindow.h"
#include "app/TondraApp.h"
#include "batch/BatchFakes.h"
#include "batch/BatchModel.h"
#include "batch/ConvertStepView.h"
#include "batch/DoneCard.h"
#include "batch/OutputCard.h"
#include "host/EngineController.h"
#include "library/PhotosModel.h"
#include "platform/InstanceChannel.h"
#include "platform/Paths.h"
#include "window/ConverterNav.h"
#include "window/ConverterView.h"
#include "window/RootView.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using namespace tondra;

// A second launch while the application runs: the running window comes forward and opens the folder the
// launch names in step 1, whatever it showed, and the launch itself ends at once without a window or an
// engine of its own.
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

        // With step 4 showing a finished batch, the next folder handed over shows in step 1.
        BatchModel *batch = app.models().batch;
        auto panel = std::make_shared<test::ScriptedPanels>();
        batch->setDockBadge(std::make_shared<test::RecordingBadge>());
        batch->setFolderReveal(std::make_shared<test::RecordingReveal>());
        batch->setFolderPanel(panel);
        RootView *root = app.window()->rootView();
        root->converterNav()->setStep(3);
        ConvertStepView *step = nullptr;
        QTRY_VERIFY((step = qobject_cast<ConvertStepView *>(root->converterView()->content())) && step->loads() >= 1);
        QVERIFY(QDir(place.path()).mkdir("Converted"));
        panel->pick(place.path() + "/Converted");
        step->outputCard()->changeButton()->click();
        QTRY_COMPARE(batch->saveTo(), place.path() + "/Converted");
        step->outputCard()->convertButton()->button()->click();
        QTRY_VERIFY_WITH_TIMEOUT(qobject_cast<DoneCard *>(step->phaseCard()), 120000);
        QVERIFY(QDir(place.path()).mkdir("next"));
        QVERIFY(QFile::link(QStringLiteral(TONDRA_FIXTURES_DIR "/raw/kodak-dc120.kdc"), place.path() + "/next/dc120.kdc"));
        QVERIFY(app.takeLaunchRequest(TondraApp::launchRequest({"tondra-converter", "--open-folder", place.path() + "/next"})));
        QCOMPARE(root->section(), std::optional<Pane>(Pane::converter));
        QCOMPARE(root->converterNav()->step(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(app.models().photos->photos().size(), 1, 20000);
        QCOMPARE(app.models().photos->photos().first().path, place.path() + "/next/dc120.kdc");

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
