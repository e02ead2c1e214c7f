// How a self-check run ends the application: through the termination steps, never through the quit
// question, even while a batch would make the question come up.
#include "app/AppDelegate.h"
#include "app/MainWindow.h"
#include "app/TondraApp.h"
#include "batch/BatchModel.h"
#include "host/EngineController.h"
#include "library/PhotosModel.h"
#include "selfcheck/SelfTest.h"
#include "support/IdleEngine.h"

#include <QCoreApplication>
#include <QFile>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

using namespace tondra;

class TestSelfCheckEnding : public QObject
{
    Q_OBJECT

private slots:
    void endsWithItsStatusWithoutAskingAndStopsTheEngine()
    {
        QCoreApplication::setOrganizationName("Tondra");
        QCoreApplication::setApplicationName("Tondra Converter");
        TondraApp app({"tondra-converter"});
        app.buildScene();
        app.window()->show();
        EngineController *engine = app.models().engine;
        QTRY_VERIFY_WITH_TIMEOUT(engine->state().isReady() || engine->state().isFailed(), 60000);
        QVERIFY2(engine->state().isReady(), qPrintable(engine->state().message()));
        const QString pidFile = engine->paths().data + "/.engine.pids";
        QVERIFY(QFile::exists(pidFile));

        // A batch still handing its photos over: a quit request would ask first.
        BatchModel *batch = app.models().batch;
        const Photo photo{QUuid::createUuid(), "/film/a.arw", "a.arw", 1, 0, {}};
        batch->start({photo}, QString(), JobRequest{}, &test::stuckBatchClient());
        QCOMPARE(batch->phase(), BatchPhase::sending);
        QuitFacts facts;
        facts.batchSet = true;
        facts.isWorking = batch->isWorking();
        QCOMPARE(AppDelegate::quitDecision(facts), QuitAnswer::ask);
        int asked = 0;
        app.delegate()->setAsker([&](QMessageBox &) {
            ++asked;
            return false;
        });

        QTimer::singleShot(0, [] { SelfTest::exitApplication(1); });
        QTimer::singleShot(15000, [] { QCoreApplication::exit(99); });
        QCOMPARE(QCoreApplication::exec(), 1);
        QCOMPARE(asked, 0);
        // The termination steps stopped the engine: its pid file and socket are gone.
        QVERIFY(!QFile::exists(pidFile));
        QVERIFY(!QFile::exists(engine->socketPath()));
    }
};

QTEST_MAIN(TestSelfCheckEnding)
#include "tst_selfcheckending.moc"
