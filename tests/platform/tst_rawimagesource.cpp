/*
 * Checks the parts of the image source that need no raw file: turning a picture upright by its
 * Exif orientation, fitting a size within a limit, and refusing paths that are no file. The first
 * two run row by row from the tables in their _data methods.
 */
#include "platform/RawImageSource.h"

#include <QDir>
#include <QTest>

using namespace tondra;

class TestRawImageSource : public QObject
{
    Q_OBJECT
private slots:
    // Each Exif orientation brings the stored picture's top-left corner (red) to the upright corner.
    void orientation_data()
    {
        QTest::addColumn<int>("orientation");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QPoint>("red");
        QTest::newRow("1 as stored") << 1 << QSize(30, 20) << QPoint(0, 0);
        QTest::newRow("2 mirrored") << 2 << QSize(30, 20) << QPoint(29, 0);
        QTest::newRow("3 half turn") << 3 << QSize(30, 20) << QPoint(29, 19);
        QTest::newRow("4 flipped") << 4 << QSize(30, 20) << QPoint(0, 19);
        QTest::newRow("5 transposed") << 5 << QSize(20, 30) << QPoint(0, 0);
        // A clockwise quarter turn moves (x, y) of the 30 by 20 picture to (19 - y, x), so the red
        // corner (0, 0) lands on (19, 0) and the sides swap.
        QTest::newRow("6 quarter clockwise") << 6 << QSize(20, 30) << QPoint(19, 0);
        QTest::newRow("7 transversed") << 7 << QSize(20, 30) << QPoint(19, 29);
        QTest::newRow("8 quarter anticlockwise") << 8 << QSize(20, 30) << QPoint(0, 29);
        // Exif defines 1 to 8; any other value must leave the picture as stored.
        QTest::newRow("out of range") << 9 << QSize(30, 20) << QPoint(0, 0);
    }
    void orientation()
    {
        QFETCH(int, orientation);
        QFETCH(QSize, size);
        QFETCH(QPoint, red);
        QImage stored(30, 20, QImage::Format_RGB32);
        stored.fill(Qt::black);
        stored.setPixel(0, 0, qRgb(255, 0, 0));
        const QImage upright = orientedByExif(stored, orientation);
        QCOMPARE(upright.size(), size);
        QCOMPARE(QColor(upright.pixel(red)), QColor(Qt::red));
    }

    void fitting_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QSize>("fitted");
        // The longer side sets the scale: 3000 becomes 480, and 2000 * 480 / 3000 = 320.
        QTest::newRow("portrait shrinks") << QSize(2000, 3000) << QSize(320, 480);
        QTest::newRow("landscape shrinks") << QSize(640, 480) << QSize(480, 360);
        QTest::newRow("small stays") << QSize(300, 200) << QSize(300, 200);
        QTest::newRow("exactly the limit") << QSize(480, 100) << QSize(480, 100);
        // The short side would come to 2 * 480 / 10000 = 0.096 and vanish, so it is held at 1.
        QTest::newRow("a sliver keeps a pixel") << QSize(10000, 2) << QSize(480, 1);
        // An empty size gives the invalid default QSize, which is not the same as 0 by 0.
        QTest::newRow("empty") << QSize(0, 10) << QSize();
    }
    void fitting()
    {
        QFETCH(QSize, size);
        QFETCH(QSize, fitted);
        QCOMPARE(fittedSize(size, 480), fitted);
    }

    void notAFile()
    {
        QVERIFY(!RawImageSource::open(QStringLiteral("/nowhere/at/all.dng")));
        // This path exists but is a folder, so existence alone must not be enough.
        QVERIFY(!RawImageSource::open(QDir::tempPath()));
    }
};

QTEST_MAIN(TestRawImageSource)
#include "tst_rawimagesource.moc"
