#include "app/AppDelegate.h"
#include "platform/SystemNotices.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <csignal>

using namespace tondra;

// SIGTERM and SIGHUP arrive on the main thread as the power-off notice and a request to quit.
class TestSystemNotices : public QObject
{
    Q_OBJECT

private slots:
    void signalsBecomeNoticesOnTheMainThread()
    {
        platform::SystemNotices notices;
        notices.watch();
        QSignalSpy ending(&notices, &platform::SystemNotices::systemWillEnd);
        QSignalSpy termination(&notices, &platform::SystemNotices::terminationRequested);
        ::raise(SIGHUP);
        QTRY_COMPARE(termination.size(), 1);
        QCOMPARE(termination.first().first().toInt(), SIGHUP);
        QCOMPARE(ending.size(), 1);
        ::raise(SIGTERM);
        QTRY_COMPARE(termination.size(), 2);
        QCOMPARE(termination.last().first().toInt(), SIGTERM);
    }

    // The delegate takes SIGTERM as the system ending and lets the application quit, unasked.
    void delegateQuitsOnSigterm()
    {
        AppDelegate delegate;
        bool asked = false;
        delegate.setAsker([&](QMessageBox &) {
            asked = true;
            return false;
        });
        delegate.finishLaunching();
        QSignalSpy quitting(qApp, &QCoreApplication::aboutToQuit);
        QTimer::singleShot(0, [] { ::raise(SIGTERM); });
        // Ends when the delegate quits the application; the watchdog fails the test otherwise.
        QTimer::singleShot(5000, [] { QCoreApplication::exit(1); });
        QCOMPARE(QCoreApplication::exec(), 0);
        QVERIFY(delegate.systemEnding());
        QVERIFY(!asked);
        QCOMPARE(quitting.size(), 1);
    }
};

QTEST_MAIN(TestSystemNotices)
#include "tst_systemnotices.moc"
