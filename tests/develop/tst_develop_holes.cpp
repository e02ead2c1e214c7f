#include "holes.h"

#include <QTest>

#include <algorithm>
#include <random>
#include <vector>

using namespace tondra;

namespace {

// Every pixel within r of a set one, in both directions at once: the square reach, looked for pixel by pixel.
std::vector<unsigned char> grownByLooking(const std::vector<unsigned char> &mask, int w, int h, int r)
{
    std::vector<unsigned char> out(mask.size(), 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int v = std::max(0, y - r); v <= std::min(h - 1, y + r) && !out[size_t(y * w + x)]; ++v)
                for (int u = std::max(0, x - r); u <= std::min(w - 1, x + r); ++u)
                    if (mask[size_t(v * w + u)]) {
                        out[size_t(y * w + x)] = 1;
                        break;
                    }
    return out;
}

} // namespace

class TestHoles : public QObject {
    Q_OBJECT
private slots:
    // The mask is grown in place: a pixel set on the way must not reach further than r from the pixels first set.
    void dilateReachesASquare_data()
    {
        QTest::addColumn<int>("w");
        QTest::addColumn<int>("h");
        QTest::addColumn<int>("r");
        QTest::addColumn<int>("perMille"); // of the pixels set
        QTest::newRow("no reach") << 17 << 9 << 0 << 100;
        QTest::newRow("one") << 23 << 19 << 1 << 30;
        QTest::newRow("a glow's") << 64 << 48 << 6 << 5;
        QTest::newRow("dense") << 31 << 29 << 3 << 400;
        QTest::newRow("reach past the sides") << 7 << 5 << 9 << 20;
        QTest::newRow("one column") << 1 << 40 << 2 << 50;
        QTest::newRow("one row") << 40 << 1 << 2 << 50;
        QTest::newRow("empty") << 20 << 20 << 4 << 0;
    }
    void dilateReachesASquare()
    {
        QFETCH(int, w);
        QFETCH(int, h);
        QFETCH(int, r);
        QFETCH(int, perMille);
        std::mt19937 rng(7);
        for (int round = 0; round < 20; ++round) {
            std::vector<unsigned char> mask(size_t(w) * size_t(h));
            for (unsigned char &m : mask)
                m = int(rng() % 1000) < perMille;
            const std::vector<unsigned char> expected = grownByLooking(mask, w, h, r);
            dilate(mask, w, h, r);
            QCOMPARE(mask, expected);
        }
    }
};

QTEST_GUILESS_MAIN(TestHoles)
#include "tst_develop_holes.moc"
