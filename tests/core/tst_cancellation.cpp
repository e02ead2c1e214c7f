/*
 * Checks that copies of a CancelHandle share one state, that a cancel ends sleepFor early and
 * wakes wait(), and that the off-main pool allows at least sixteen threads.
 */
#include "core/Cancellation.h"
#include "core/OffMainPool.h"
#include "support/Await.h"

#include <QElapsedTimer>
#include <QTest>
#include <QTimer>

using namespace tondra;
using namespace std::chrono_literals;

class TestCancellation : public QObject
{
    Q_OBJECT
private slots:
    void handleCopiesShareTheirState()
    {
        CancelHandle a;
        const CancelHandle b = a;
        QVERIFY(!b.isCancelled());
        a.cancel();
        QVERIFY(b.isCancelled());
        a.cancel(); // a second cancel changes nothing
        QVERIFY(a.isCancelled());
    }

    void sleepRunsItsCourse()
    {
        QElapsedTimer clock;
        clock.start();
        QVERIFY(test::await(sleepFor(50ms)));
        // The 5 ms of slack leaves room for a timer that fires a little early.
        QVERIFY(clock.elapsed() >= 45);
    }

    void cancelCutsTheSleepShort()
    {
        CancelHandle handle;
        QTimer::singleShot(20ms, [handle] { handle.cancel(); });
        QElapsedTimer clock;
        clock.start();
        QCOMPARE(test::await(sleepFor(10s, handle)), false);
        // The cancel comes after about 20 ms, so a 5 s bound tolerates a slow machine yet still
        // fails a sleep that runs its full 10 s.
        QVERIFY(clock.elapsed() < 5000);
    }

    void alreadyCancelledNeverSleeps()
    {
        CancelHandle handle;
        handle.cancel();
        QCOMPARE(test::await(sleepFor(10s, handle)), false);
        test::await(handle.wait()); // returns at once
    }

    void waitResumesOnCancel()
    {
        CancelHandle handle;
        bool resumed = false;
        auto waiter = [&]() -> QCoro::Task<> {
            co_await handle.wait();
            resumed = true;
        };
        // waiter has to stay a named local: the coroutine reaches handle and resumed through the
        // lambda's captures, which must outlive its suspension.
        auto task = waiter();
        QTest::qWait(20);
        QVERIFY(!resumed);
        handle.cancel();
        QTRY_VERIFY(resumed);
    }

    void poolHasRoomForManyBlockingJobs()
    {
        QVERIFY(offMainPool().maxThreadCount() >= 16);
    }
};

QTEST_GUILESS_MAIN(TestCancellation)
#include "tst_cancellation.moc"
