/*
 * Pins the text byteCountText gives for a size: decimal units, a precision that grows with the
 * unit, and the decimal sign of the default locale.
 */
#include "core/ByteSize.h"

#include <QLocale>
#include <QTest>

using namespace tondra;

class TestByteSize : public QObject
{
    Q_OBJECT
private slots:
    // byteCountText follows the process-wide default locale, so the expected texts with a decimal
    // point need the C locale, whatever the machine is set to.
    void initTestCase() { QLocale::setDefault(QLocale::c()); }

    void decimalFileSizes_data()
    {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << qint64(0) << "0 bytes";
        QTest::newRow("bytes") << qint64(999) << "999 bytes";
        // Kilobytes carry no decimals, so 1.5 rounds up to 2; below, 1.25 MB keeps one decimal and
        // becomes 1.3.
        QTest::newRow("kilobytes whole") << qint64(1500) << "2 kB";
        QTest::newRow("one megabyte, no decimals") << qint64(1000000) << "1 MB";
        QTest::newRow("megabytes, one decimal") << qint64(1250000) << "1.3 MB";
        QTest::newRow("gigabytes, two decimals") << qint64(1234567890) << "1.23 GB";
        QTest::newRow("gigabytes, trailing zero dropped") << qint64(1500000000) << "1.5 GB";
        // 100 x 1024^3 bytes is 107.37 when divided by 10^9, which shows that the units are
        // decimal.
        QTest::newRow("100 GiB batch limit") << qint64(107374182400) << "107.37 GB";
        QTest::newRow("largest") << std::numeric_limits<qint64>::max() << "9.22 EB";
    }
    void decimalFileSizes()
    {
        QFETCH(qint64, bytes);
        QFETCH(QString, text);
        QCOMPARE(byteCountText(bytes), text);
    }

    void followsTheLocale()
    {
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
        QCOMPARE(byteCountText(1500000000), QString("1,5 GB"));
        QCOMPARE(byteCountText(2000000000), QString("2 GB"));
        QLocale::setDefault(QLocale::c());
    }
};

QTEST_GUILESS_MAIN(TestByteSize)
#include "tst_core_bytesize.moc"
