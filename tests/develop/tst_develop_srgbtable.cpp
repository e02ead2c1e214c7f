/*
 * Checks that the table lookup gives the same 8-bit code as clamping, encoding and rounding a
 * linear value directly. One test walks the floats from zero to one in parallel and keeps a
 * mismatch count plus one example; the other feeds in NaN, infinities and values outside that
 * range. Both ask the shared instance returned by SrgbTable::get().
 */
#include "fastmath.h"
#include "srgbtable.h"

#include <QTest>

#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>

using namespace tondra;

namespace {

// What the writer makes of a value that the per-pixel pass encodes: the reference the table must match.
int encodedCode(float x)
{
    // Any comparison with NaN is false, so this form turns NaN into 0 as well as negatives.
    x = x > 0.f ? x : 0.f;
    x = x < 1.f ? x : 1.f;
    float v = srgbEncode(x);
    v = v < 0.f ? 0.f : (v > 1.f ? 1.f : v);
    return int(uint8_t(v * 255.f + 0.5f));
}

} // namespace

class TestSrgbTable : public QObject
{
    Q_OBJECT
private slots:
    void matchesTheEncodingForEveryValueFromZeroToOne()
    {
        const SrgbTable &table = SrgbTable::get();
        std::atomic<long> wrong{0};
        std::atomic<uint32_t> firstWrong{0};
        // The bits of 1.0f. Non-negative floats sort like their bits, so counting up from 0
        // reaches each float in between.
        constexpr uint32_t one = 0x3F800000u;
#pragma omp parallel for schedule(static)
        for (long b = 0; b <= long(one); ++b) {
            float x;
            const uint32_t bits = uint32_t(b);
            std::memcpy(&x, &bits, 4);
            // wrong++ yields the old count, so one thread alone stores its bits; that value need
            // not be the smallest that differs.
            if (table.code(x) != encodedCode(x) && wrong++ == 0)
                firstWrong = bits;
        }
        float at;
        const uint32_t bits = firstWrong;
        std::memcpy(&at, &bits, 4);
        QVERIFY2(wrong == 0, qPrintable(QString("%1 values differ, the first at %2").arg(wrong.load()).arg(double(at), 0, 'g', 9)));
    }

    void valuesOutsideTheRange_data()
    {
        QTest::addColumn<float>("value");
        QTest::addColumn<int>("code");
        QTest::newRow("NaN") << std::numeric_limits<float>::quiet_NaN() << 0;
        QTest::newRow("negative") << -0.5f << 0;
        QTest::newRow("minus infinity") << -std::numeric_limits<float>::infinity() << 0;
        QTest::newRow("beyond white") << 3.f << 255;
        QTest::newRow("infinity") << std::numeric_limits<float>::infinity() << 255;
    }
    void valuesOutsideTheRange()
    {
        QFETCH(float, value);
        QFETCH(int, code);
        QCOMPARE(int(SrgbTable::get().code(value)), code);
    }
};

QTEST_APPLESS_MAIN(TestSrgbTable)
#include "tst_develop_srgbtable.moc"
