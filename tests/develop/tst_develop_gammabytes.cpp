// The layout's bytes of light, looked up among their steps, against the power worked out.
#include "edgelayout.h"

#include <QTest>

#include <cmath>
#include <random>

using namespace tondra;

class TestGammaBytes : public QObject
{
    Q_OBJECT

private slots:
    void lookupGivesThePower_data()
    {
        QTest::addColumn<float>("white");
        QTest::newRow("faint photo") << 1e-4f;
        QTest::newRow("unit white") << 1.0f;
        QTest::newRow("odd white") << 0.3712f;
        QTest::newRow("bright photo") << 4096.0f;
    }
    void lookupGivesThePower()
    {
        QFETCH(float, white);
        const GammaBytes byte(white);
        // Every step's bound and the floats right round it, where rounding could go either way.
        int mismatches = 0;
        for (int v = 0; v <= 256; ++v) {
            float light = float(std::pow((v - 0.5) / 255.0, 2.2) * white);
            if (v == 0)
                light = 0;
            for (int k = 0; k < 8; ++k)
                light = std::nextafter(light, 0.f);
            for (int k = 0; k < 16; ++k, light = std::nextafter(light, 2 * white))
                mismatches += byte(light) != byte.exact(light);
        }
        // And lights spread over the whole range, past white too.
        std::mt19937 random(7);
        std::uniform_real_distribution<float> spread(0.f, 1.2f * white);
        for (int i = 0; i < 200000; ++i) {
            const float light = spread(random);
            mismatches += byte(light) != byte.exact(light);
        }
        QCOMPARE(mismatches, 0);
        QCOMPARE(int(byte(0.f)), 0);
        QCOMPARE(int(byte(white)), 255);
        QCOMPARE(int(byte(1e6f)), 255); // clipped light
        QCOMPARE(int(byte(0.5f * white)), int(std::lround(255 * std::pow(0.5, 1 / 2.2))));
    }
};

QTEST_APPLESS_MAIN(TestGammaBytes)
#include "tst_develop_gammabytes.moc"
