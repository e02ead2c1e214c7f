/*
 * Takes one application object from scene building through a real event loop to its exit, then
 * checks that nothing of the engine is left. The process ids are read while the engine is ready,
 * because the file that holds them has to be gone by the end. The later checks ask the system
 * about those ids and look for the pid file and the socket.
 */
#include "app/AppDelegate.h"
#include "host/EngineController.h"
#include "app/MainWindow.h"
#include "app/TondraApp.h"
#include "window/ConverterNav.h"
#include "window/RootView.h"
#include "platform/ProcessTable.h"

#include <QCoreApplication>
#include <QFile>
#include <QTest>
#include <QTimer>

using namespace tondra;

// The whole application over the stand-in engine of the build tree: the window's first showing
// starts the engine, the converter opens at step 1, and closing the window ends everything.
class TestTondraApp : public QObject
{
    Q_OBJECT

private slots:
    void startsTheEngineAndStopsItWhenTheWindowCloses()
    {
        // Set before the application object exists, since QSettings and QStandardPaths build their
        // locations from these names.
        QCoreApplication::setOrganizationName("Tondra");
        QCoreApplication::setApplicationName("Tondra Converter");
        TondraApp app({"tondra-converter"});
        app.buildScene();
        EngineController *engine = app.models().engine;
        QVERIFY(engine->state().isStarting());
        app.window()->show();
        QCOMPARE(app.delegate()->engine(), engine);
        QCOMPARE(app.delegate()->batch(), app.models().batch);
        // Waiting for either outcome ends the wait as soon as a start fails, and the next check
        // then prints the engine's own message.
        QTRY_VERIFY_WITH_TIMEOUT(engine->state().isReady() || engine->state().isFailed(), 60000);
        QVERIFY2(engine->state().isReady(), qPrintable(engine->state().message()));
        RootView *root = app.window()->rootView();
        QVERIFY(!root->showsStatus());
        QCOMPARE(root->section(), std::optional<Pane>(Pane::converter));
        QCOMPARE(root->converterNav()->step(), 0);

        const QString pidFile = engine->paths().data + "/.engine.pids";
        QList<pid_t> pids;
        QFile file(pidFile);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The ids stand on one line with a space between: "12 34" gives 12 and 34, and trimming
        // drops a line end.
        for (const QByteArray &piece : file.readAll().trimmed().split(' '))
            pids << pid_t(piece.toLongLong());
        file.close();
        QCOMPARE(pids.size(), 2);

        // Closing the main window quits; a watchdog ends the loop if it does not.
        QTimer::singleShot(0, app.window(), [&] { app.window()->close(); });
        QTimer::singleShot(15000, [] { QCoreApplication::exit(1); });
        QCOMPARE(QCoreApplication::exec(), 0);
        for (pid_t pid : pids) {
            // An ended process has no command line, or an empty one while it waits to be reaped.
            const std::optional<QString> command = platform::commandLine(pid);
            QVERIFY2(!command || command->isEmpty(), qPrintable(QString::number(pid)));
        }
        QVERIFY(!QFile::exists(pidFile));
        QVERIFY(!QFile::exists(engine->socketPath()));
    }
};

QTEST_MAIN(TestTondraApp)
#include "tst_tondraapp.moc"
