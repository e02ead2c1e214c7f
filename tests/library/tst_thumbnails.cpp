/*
 * Checks how a thumbnail is chosen, turned, cached and made, and how the gate limits the work
 * going on at once. Thumbnails::image looks in the cache first, then waits for one of the gate's
 * four slots, makes the picture and stores it. The cache and the gate belong to the whole process,
 * so the tests share them: each uses paths of its own and has to leave the gate with four free
 * slots. Gate itself is also tested alone, with a local instance.
 */
#include "library/Gate.h"
#include "library/Thumbnails.h"
#include "support/Await.h"
#include "support/BuildTree.h"

#include <QCoroTask>
#include <QFileInfo>
#include <QPainter>
#include <QTest>

using namespace tondra;

namespace {

QString raw(const QString &name)
{
    return test::rawFolder() + u'/' + name;
}

using Sizes = QList<Thumbnails::Size>;

// Enters the gate, notes when it got in, holds its slot until told to leave.
QCoro::Task<> holder(Gate *gate, int id, QList<int> *entered)
{
    // The slot outlives this entry and the coroutine: nothing here gives it back, so the test has
    // to call leave() once for each holder that got in. The gate and the list are held by pointer
    // and have to live until the coroutine has resumed.
    Gate::Entry entry = gate->enter();
    co_await entry;
    entered->append(id);
}

} // namespace

class TestThumbnails : public QObject
{
    Q_OBJECT
private slots:
    void choice_data()
    {
        // A size is a pair of an image's index and its pixels, and the expected value is the
        // index.
        QTest::addColumn<Sizes>("sizes");
        QTest::addColumn<int>("expected"); // -1: none
        QTest::newRow("only one in the window") << Sizes{{0, 6000}, {1, 1616}, {2, 160}} << 1;
        // 320 lies below the window of 400 to 3000, but it is the largest that does not exceed
        // 3000, so it is better than nothing.
        QTest::newRow("none in the window: largest up to 3000") << Sizes{{0, 6000}, {1, 320}, {2, 160}} << 1;
        QTest::newRow("smallest in the window") << Sizes{{0, 6000}, {1, 1024}, {2, 1616}} << 1;
        QTest::newRow("first of equals") << Sizes{{0, 1000}, {1, 1000}} << 0;
        // 3001 is just outside, while 3000 and 400 are both inside; the smaller one wins, which
        // gives index 3.
        QTest::newRow("window bounds included") << Sizes{{0, 3001}, {1, 3000}, {3, 400}} << 3;
        QTest::newRow("the only image, however large") << Sizes{{0, 6000}} << 0;
        // The exception for a large picture holds for a single image alone; with two of them above
        // 3000 none is chosen.
        QTest::newRow("all too large") << Sizes{{0, 6000}, {1, 4000}} << -1;
        QTest::newRow("nothing") << Sizes{} << -1;
        // The result is the image's own index and not its place in the list: 300 stands second but
        // has index 2.
        QTest::newRow("gap in indexes") << Sizes{{0, 5000}, {2, 300}, {4, 200}} << 2;
    }
    void choice()
    {
        QFETCH(Sizes, sizes);
        QFETCH(int, expected);
        QCOMPARE(Thumbnails::choose(sizes).value_or(-1), expected);
    }

    void turnedAndCost()
    {
        QImage image(480, 320, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::black);
        // A red top-left corner shows where the picture's top went.
        QPainter(&image).fillRect(0, 0, 10, 10, Qt::red);

        QCOMPARE(Thumbnails::turned(image, 90).size(), QSize(320, 480));
        QCOMPARE(Thumbnails::turned(image, 270).size(), QSize(320, 480));
        QCOMPARE(Thumbnails::turned(image, 180).size(), QSize(480, 320));
        // Equal cache keys show that the very same image data comes back, so a turn by nothing, or
        // by a full circle, costs no copy.
        QCOMPARE(Thumbnails::turned(image, 0).cacheKey(), image.cacheKey());
        QCOMPARE(Thumbnails::turned(image, 360).cacheKey(), image.cacheKey());
        QCOMPARE(Thumbnails::turned(image, -90), Thumbnails::turned(image, 270));
        // Clockwise: the top-left corner ends at the top right.
        const QImage quarter = Thumbnails::turned(image, 90);
        // A clockwise quarter turn takes the point (x, y) to (319 - y, x), so (4, 4) inside the
        // red corner ends at (315, 4).
        QCOMPARE(QColor(quarter.pixel(315, 4)), QColor(Qt::red));
        QCOMPARE(QColor(quarter.pixel(4, 4)), QColor(Qt::black));

        // The cost is the size in bytes: 480 x 320 pixels of 4 bytes are 614400. A null image
        // still costs 1.
        QCOMPARE(Thumbnails::cost(image), qint64(614400));
        QCOMPARE(Thumbnails::cost(QImage()), qint64(1));
    }

    void cacheKeepsToItsLimit()
    {
        const QImage tile(480, 320, QImage::Format_RGB32);
        // 120 MiB holds 204 thumbnails of 480 x 320; storing 300 keeps the total under the limit.
        for (int i = 0; i < 300; ++i)
            Thumbnails::store(QStringLiteral("/limit/%1").arg(i), tile);
        QVERIFY(Thumbnails::cachedCost() <= Thumbnails::cacheLimit);
        // The total has to end within one tile of the limit, which shows that storing drops no
        // more than it needs to: 204 tiles take 125337600 of 125829120 bytes.
        QVERIFY(Thumbnails::cachedCost() >= Thumbnails::cacheLimit - 614400);
        // The newest entry stays and the oldest has gone.
        QVERIFY(!Thumbnails::cached(QStringLiteral("/limit/299")).isNull());
        QVERIFY(Thumbnails::cached(QStringLiteral("/limit/0")).isNull());
    }

    void gateHandsSlotsToTheOldest()
    {
        Gate gate(4);
        QList<int> entered;
        std::vector<QCoro::Task<>> tasks;
        for (int id = 1; id <= 6; ++id)
            tasks.push_back(holder(&gate, id, &entered));
        // A holder runs up to its first real wait as soon as it is called, so four are in before
        // any event loop turns and two are queued.
        QCOMPARE(entered, (QList<int>{1, 2, 3, 4}));
        QCOMPARE(gate.free(), 0);
        QCOMPARE(gate.waiting(), 2);

        gate.leave();
        QCOMPARE(entered, (QList<int>{1, 2, 3, 4, 5}));
        // The slot passes straight to the waiter and is not counted as free in between, so a
        // newcomer could not slip in ahead of the queue.
        QCOMPARE(gate.free(), 0);
        gate.leave();
        QCOMPARE(entered, (QList<int>{1, 2, 3, 4, 5, 6}));
        QCOMPARE(gate.waiting(), 0);
        // Six got in and two have left, so four slots are still to be given back.
        for (int i = 0; i < 4; ++i)
            gate.leave();
        QCOMPARE(gate.free(), 4);
        for (auto &task : tasks)
            test::await(std::move(task));
    }

    // Through the one gate of the application: a cached path skips it, a cancelled waiter gets none
    // and hands its slot to the next one, and a made thumbnail lands in the cache.
    void imageThroughTheGate()
    {
        Gate &gate = Thumbnails::gate();
        // An earlier test that kept a slot would show here, and the counts below would be wrong.
        QCOMPARE(gate.free(), 4);
        const QString cachedPath = QStringLiteral("/cached/one.dng");
        Thumbnails::store(cachedPath, QImage(30, 20, QImage::Format_RGB32));

        // Hold every slot.
        QList<int> held;
        std::vector<QCoro::Task<>> holders;
        for (int i = 0; i < 4; ++i)
            holders.push_back(holder(&gate, i, &held));
        QCOMPARE(gate.free(), 0);

        // With no slot free this would never finish if a cached path had to pass the gate.
        const QImage hit = test::await(Thumbnails::image(cachedPath));
        QCOMPARE(hit.size(), QSize(30, 20));

        CancelHandle cancelled;
        std::optional<QImage> first, second;
        // Path and handle are taken by value because a coroutine keeps its parameters in its own
        // frame, while a reference to a caller's temporary would dangle after the first wait. The
        // result is a reference to a local that outlives both tasks.
        auto ask = [](QString path, CancelHandle cancel, std::optional<QImage> &out) -> QCoro::Task<> {
            out = co_await Thumbnails::image(path, cancel);
        };
        const QString path = raw(QStringLiteral("canon-powershot-g2.crw"));
        QCoro::Task<> a = ask(path, cancelled, first);
        QCoro::Task<> b = ask(path, CancelHandle(), second);
        // Both requests ask for the same path, and the second one queues as well, since nothing is
        // cached yet.
        QCOMPARE(gate.waiting(), 2);
        cancelled.cancel();

        gate.leave(); // one slot back: the cancelled waiter takes it and passes it on
        QTRY_VERIFY(first.has_value());
        QVERIFY(first->isNull());
        // This one really decodes a raw file, so it gets far more time than the default five
        // seconds.
        QTRY_VERIFY_WITH_TIMEOUT(second.has_value(), 30000);
        QCOMPARE(second->size(), QSize(480, 360));
        QCOMPARE(Thumbnails::cached(path).size(), QSize(480, 360));
        // The result can be seen slightly before the slot is back, hence the retry. One slot is
        // free now; the other three are still held and are returned below.
        QTRY_COMPARE(gate.free(), 1);

        for (int i = 0; i < 3; ++i)
            gate.leave();
        QCOMPARE(gate.free(), 4);
        test::await(std::move(a));
        test::await(std::move(b));
        for (auto &task : holders)
            test::await(std::move(task));
    }

    void noThumbnailIsNotCached()
    {
        const QString missing = QStringLiteral("/nowhere/missing.arw");
        QVERIFY(test::await(Thumbnails::image(missing)).isNull());
        // A failure leaves no entry, so asking for the path again tries it anew.
        QVERIFY(Thumbnails::cached(missing).isNull());
        QTRY_COMPARE(Thumbnails::gate().free(), 4);
    }
};

QTEST_MAIN(TestThumbnails)
#include "tst_thumbnails.moc"
