/*
 * Checks that a negative developed band by band gives exactly the codes of the same negative
 * developed whole. Synthetic negatives with different opaque holder shapes are served through a
 * RowSource to jpegCodeRows and tiffCodeRows, and the collected bands are compared with develop()
 * followed by the per-pixel coders. The hard part is the holder: whether an opaque pixel belongs
 * to a run from a side can depend on rows far outside the band being made.
 */
#include "codes.h"
#include "negative.h"
#include "settings.h"

#include <QTest>

#include <cstring>

#include <cmath>
#include <random>
#include <vector>

using namespace tondra;

namespace {

// A colour film's conversion: a base near the sensor's white, anything under a tenth of a percent of it opaque.
Conversion conversion()
{
    Conversion conv;
    const float base[3] = {0.8f, 0.55f, 0.35f}, gamma[3] = {0.62f, 0.6f, 0.58f};
    for (int c = 0; c < 3; ++c) {
        conv.log2Base[c] = std::log2(base[c]);
        conv.invGamma[c] = 1.f / gamma[c];
        conv.log2Gain[c] = -3.f;
        // The limit is base x 0.001. The negatives below keep clear of it on both sides: film
        // stays above about base x 0.005, and opaque pixels stay below base x 0.0001.
        conv.log2Opaque[c] = std::log2(base[c] * 1e-3f);
    }
    conv.toe = 0.5f;
    return conv;
}

// LowClearColumn: one column opaque but for a few rows low in the frame, which only the bands made from the
// bottom see.
enum class Holder { None, Ring, Ragged, OpaqueColumn, OpaqueRow, Everywhere, ClearRowOnly, LowClearColumn };

// A negative w x h: film of every density, with opaque pixels where a holder would lie, and opaque specks inside
// the frame (which stay as they are: only runs from the sides are the holder's).
Image negative(int w, int h, Holder holder, unsigned seed)
{
    // A fixed seed makes each negative repeatable, so a failing data row fails again with the same
    // pixels.
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> density(0.f, 2.2f), unit(0.f, 1.f);
    std::uniform_int_distribution<int> depth(0, 9);
    Image img(w, h);
    const float base[3] = {0.8f, 0.55f, 0.35f};
    std::vector<int> ragTop(static_cast<size_t>(w)), ragBottom(static_cast<size_t>(w));
    for (int x = 0; x < w; ++x) {
        // Every seventh column is opaque for a further third of the height, and every eleventh
        // from the bottom for a further half. At 300 rows that is 100 and 150 rows, several bands
        // of 40, so a run has to be followed across bands.
        ragTop[size_t(x)] = depth(rng) + (x % 7 == 0 ? h / 3 : 0);
        ragBottom[size_t(x)] = depth(rng) + (x % 11 == 0 ? h / 2 : 0);
    }
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            float *p = img.row(y) + 3 * size_t(x);
            const float d = density(rng);
            for (int c = 0; c < 3; ++c)
                p[c] = base[c] * std::pow(10.f, -(d + 0.1f * unit(rng)));
            bool opaque = unit(rng) < 0.01f; // a speck
            switch (holder) {
            case Holder::None: break;
            case Holder::Ring: opaque = opaque || x < 3 || y < 5 || x >= w - 4 || y >= h - 2; break;
            case Holder::Ragged: opaque = opaque || y < ragTop[size_t(x)] || y >= h - ragBottom[size_t(x)] || x < depth(rng); break;
            case Holder::OpaqueColumn: opaque = opaque || x == w / 2 || x == w - 1; break;
            case Holder::OpaqueRow: opaque = opaque || y == h / 2 || y == 0; break;
            case Holder::Everywhere: opaque = true; break;
            // This assigns rather than adds, so the one clear row has no specks; at 150 rows it is
            // row 76.
            case Holder::ClearRowOnly: opaque = y != h / 2 + 1; break;
            // At 45 x 160 this is column 15, clear only in rows 130 to 139. From the top it looks
            // like holder for 130 rows.
            case Holder::LowClearColumn: opaque = opaque || (x == w / 3 && (y < h - 30 || y >= h - 20)); break;
            }
            if (opaque)
                for (int c = 0; c < 3; ++c)
                    p[c] = base[c] * 1e-4f * unit(rng);
        }
    return img;
}

// Rows served from a whole picture, as the decoder serves them.
RowSource rowsOf(const Image &img)
{
    // The picture is captured by reference and must outlive the source and any code rows made from
    // it. The single copy relies on rows lying back to back, three floats to a pixel.
    return [&img](int y0, int y1, float *dst) {
        std::memcpy(dst, img.row(y0), size_t(y1 - y0) * size_t(img.width) * 3 * sizeof(float));
    };
}

template <typename T>
std::vector<T> collect(const CodeRows<T> &rows, int w, int h, int step)
{
    std::vector<T> out(size_t(w) * size_t(h) * 3);
    // Bands are asked for from the top down without gaps, and the last may be shorter: 70 rows in
    // steps of 16 give four full bands and one of 6.
    for (int y = 0; y < h; y += step)
        rows(y, std::min(h, y + step), out.data() + size_t(y) * size_t(w) * 3);
    return out;
}

} // namespace

class TestBands : public QObject
{
    Q_OBJECT
private slots:
    void bandsGiveTheWholePicturesCodes_data()
    {
        QTest::addColumn<int>("w");
        QTest::addColumn<int>("h");
        QTest::addColumn<int>("holder");
        QTest::addColumn<int>("step");
        QTest::addColumn<QString>("settings");
        const QString plain = "{}", adjusted = R"({"warmth": 40, "contrast": -30, "shadows": 50, "saturation": 20})";
        QTest::newRow("no holder") << 97 << 70 << int(Holder::None) << 16 << plain;
        QTest::newRow("ring, odd bands") << 61 << 83 << int(Holder::Ring) << 24 << plain;
        QTest::newRow("ring, adjusted") << 61 << 83 << int(Holder::Ring) << 7 << adjusted;
        QTest::newRow("ragged, deep in places") << 90 << 300 << int(Holder::Ragged) << 40 << plain;
        QTest::newRow("a column opaque top to bottom") << 50 << 200 << int(Holder::OpaqueColumn) << 16 << plain;
        QTest::newRow("a row opaque side to side") << 50 << 77 << int(Holder::OpaqueRow) << 5 << plain;
        QTest::newRow("opaque everywhere") << 40 << 130 << int(Holder::Everywhere) << 16 << plain;
        QTest::newRow("a column clear only low down") << 45 << 160 << int(Holder::LowClearColumn) << 16 << plain;
        QTest::newRow("clear film in one row") << 33 << 150 << int(Holder::ClearRowOnly) << 9 << plain;
        QTest::newRow("fewer rows than a band") << 120 << 5 << int(Holder::Ring) << 5 << plain;
    }

    void bandsGiveTheWholePicturesCodes()
    {
        QFETCH(int, w);
        QFETCH(int, h);
        QFETCH(int, holder);
        QFETCH(int, step);
        QFETCH(QString, settings);
        const Settings s = parseSettings(Json::parse(settings.toStdString()));
        const Conversion conv = conversion();
        // The seed depends on the size alone, so the two 61 x 83 ring cases develop the same
        // negative with different settings and band heights.
        const Image neg = negative(w, h, Holder(holder), unsigned(w * 131 + h));

        // The whole picture developed, then coded as the JPEG and TIFF writers code it.
        Image linear = neg, encoded = neg;
        // The last argument chooses the form, and the result reports it: true leaves linear
        // values, which EncodeByTable encodes for the JPEG, while false gives encoded values that
        // only need quantising for the TIFF.
        QVERIFY(develop(linear, conv, s, std::max(w, h), true));
        QVERIFY(!develop(encoded, conv, s, std::max(w, h), false));
        std::vector<uint8_t> jpeg(linear.px.size());
        std::vector<uint16_t> tiff(encoded.px.size());
        for (size_t i = 0; i < linear.px.size() / 3; ++i) {
            EncodeByTable{}(jpeg.data() + 3 * i, linear.px.data() + 3 * i);
            Quantise<uint16_t>{}(tiff.data() + 3 * i, encoded.px.data() + 3 * i);
        }
        const size_t black = size_t(std::count(jpeg.begin(), jpeg.end(), uint8_t(0)));
        // Without black pixels a holder case would compare ordinary film only and pass without
        // testing the holder at all.
        QVERIFY2(Holder(holder) == Holder::None || black > 0, "the holder prints black");

        const RowSource rows = rowsOf(neg);
        // The codes must match exactly, with no tolerance, since a difference of one code between
        // bands could show as a seam.
        QVERIFY(collect(jpegCodeRows(w, h, rows, conv, s), w, h, step) == jpeg);
        QVERIFY(collect(tiffCodeRows(w, h, rows, conv, s), w, h, step) == tiff);
    }

    void spatialStepsAreRefused()
    {
        Settings s;
        s.sharpen = Sharpen::Light;
        const Image neg = negative(20, 20, Holder::None, 1);
        // Sharpening needs neighbouring pixels, which may lie outside a band. The refusal has to
        // come when the code rows are made, as no row is asked for here.
        QVERIFY_THROWS_EXCEPTION(std::logic_error, jpegCodeRows(20, 20, rowsOf(neg), conversion(), s));
    }
};

QTEST_GUILESS_MAIN(TestBands)
#include "tst_develop_bands.moc"
