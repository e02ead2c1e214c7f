#include "negative.h"

#include "fastmath.h"
#include "look.h"

#include <algorithm>
#include <cmath>

namespace tondra {

namespace {

// Value at fraction q (0..1) of a sample, by partial sort.
double quantile(std::vector<float> v, double q)
{
    if (v.empty())
        return 0;
    size_t k = std::min(v.size() - 1, size_t(q * double(v.size() - 1) + 0.5));
    std::nth_element(v.begin(), v.begin() + long(k), v.end());
    return v[k];
}

double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

constexpr double kFloor = 1e-6; // no value is darker than this (avoids log of zero)
constexpr double kWhiteQ = 0.003; // share of the scene allowed beyond the white point
constexpr double kBlackQ = 0.995; // share of the scene kept above the black point

} // namespace

Measure measure(const Image &a, float clip)
{
    const size_t n = size_t(a.width) * a.height;
    // Saturated photosites (sprocket holes, light around the film) say nothing about the film.
    auto usable = [&](const float *q) { return q[0] < clip && q[1] < clip && q[2] < clip; };

    // Film base: the brightest unclipped band (border, gaps between frames, or the thinnest shadows).
    std::vector<float> sums;
    sums.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        if (usable(&a.px[3 * i]))
            sums.push_back(a.px[3 * i] + a.px[3 * i + 1] + a.px[3 * i + 2]);
    }
    Measure m;
    if (sums.empty()) {
        m.base = {1, 1, 1};
    } else {
        double lo = quantile(sums, 0.975), hi = quantile(sums, 0.995);
        double acc[3] = {0, 0, 0};
        size_t cnt = 0;
        for (size_t i = 0; i < n; ++i) {
            float s = a.px[3 * i] + a.px[3 * i + 1] + a.px[3 * i + 2];
            if (s >= lo && s <= hi && usable(&a.px[3 * i])) {
                for (int c = 0; c < 3; ++c)
                    acc[c] += a.px[3 * i + c];
                ++cnt;
            }
        }
        for (int c = 0; c < 3; ++c)
            m.base[size_t(c)] = std::max(kFloor, cnt ? acc[c] / double(cnt) : 1.0);
    }

    // White and black points from the middle of the frame, away from borders and holder.
    const int x0 = a.width / 10, x1 = a.width - a.width / 10;
    const int y0 = a.height / 10, y1 = a.height - a.height / 10;
    std::vector<float> ch[4];
    for (auto &v : ch)
        v.reserve(size_t(x1 - x0) * size_t(y1 - y0));
    for (int y = y0; y < y1; ++y) {
        const float *p = a.row(y);
        for (int x = x0; x < x1; ++x) {
            const float *q = p + 3 * x;
            if (!usable(q))
                continue;
            for (int c = 0; c < 3; ++c)
                ch[c].push_back(float(std::max(kFloor, double(q[c]))));
            ch[3].push_back(float(std::max(kFloor, (double(q[0]) + q[1] + q[2]) / 3.0)));
        }
    }
    if (ch[0].empty())
        for (int c = 0; c < 4; ++c)
            ch[c].push_back(float(c < 3 ? m.base[size_t(c)] : (m.base[0] + m.base[1] + m.base[2]) / 3));
    for (int c = 0; c < 3; ++c) {
        m.white[size_t(c)] = std::log10(std::max(kFloor, quantile(ch[c], kWhiteQ)));
        m.black[size_t(c)] = std::log10(std::max(kFloor, quantile(ch[c], kBlackQ)));
    }
    m.monoWhite = std::log10(std::max(kFloor, quantile(ch[3], kWhiteQ)));
    m.monoBlack = std::log10(std::max(kFloor, quantile(ch[3], kBlackQ)));

    // Unclipped light around the film (a light box, the gap of a holder) can outshine the film base and
    // looks neutral. When the frame itself is plainly orange, that neutral "base" is the light: take the
    // thinnest part of the frame instead, which carries the mask's colour.
    auto logRatio = [](double a, double b) { return std::log(std::max(kFloor, a) / std::max(kFloor, b)); };
    const bool neutralBase = std::fabs(logRatio(m.base[0], m.base[1])) < 0.1 && std::fabs(logRatio(m.base[2], m.base[1])) < 0.1;
    if (neutralBase && !ch[0].empty()) {
        std::vector<float> rg(ch[0].size()), bg(ch[0].size());
        for (size_t i = 0; i < rg.size(); ++i) {
            rg[i] = float(logRatio(ch[0][i], ch[1][i]));
            bg[i] = float(logRatio(ch[2][i], ch[1][i]));
        }
        if (quantile(rg, 0.5) > 0.25 && quantile(bg, 0.5) < -0.25) {
            const double thin = quantile(ch[3], kBlackQ);
            double acc[3] = {0, 0, 0};
            size_t cnt = 0;
            for (size_t i = 0; i < ch[3].size(); ++i)
                if (ch[3][i] >= thin) {
                    for (int c = 0; c < 3; ++c)
                        acc[c] += ch[c][i];
                    ++cnt;
                }
            if (cnt)
                for (int c = 0; c < 3; ++c)
                    m.base[size_t(c)] = std::max(kFloor, acc[c] / double(cnt));
        }
    }
    return m;
}

Json measureToJson(const Measure &m)
{
    auto arr = [](const std::array<double, 3> &v) {
        Json a = Json::array();
        for (double x : v)
            a.push(Json(x));
        return a;
    };
    Json j = Json::object();
    j.set("version", Json(1));
    j.set("base", arr(m.base));
    j.set("white", arr(m.white));
    j.set("black", arr(m.black));
    j.set("mono", [&] {
        Json a = Json::array();
        a.push(Json(m.monoWhite));
        a.push(Json(m.monoBlack));
        return a;
    }());
    return j;
}

Measure measureFromJson(const Json &j)
{
    auto bad = [] { return InputError("A roll measure is not one this converter wrote"); };
    if (!j.isObject())
        throw bad();
    auto nums = [&](const char *key, size_t count) {
        const Json *a = j.find(key);
        if (!a || !a->isArray() || a->items().size() != count)
            throw bad();
        std::vector<double> out;
        for (const Json &x : a->items()) {
            if (!x.isNumber())
                throw bad();
            out.push_back(x.asNumber());
        }
        return out;
    };
    Measure m;
    auto base = nums("base", 3), white = nums("white", 3), black = nums("black", 3), mono = nums("mono", 2);
    for (size_t c = 0; c < 3; ++c) {
        if (!(base[c] > 0))
            throw bad();
        m.base[c] = base[c];
        m.white[c] = white[c];
        m.black[c] = black[c];
    }
    m.monoWhite = mono[0];
    m.monoBlack = mono[1];
    return m;
}

Detection detectStock(const Calibration &cal, const Measure &m)
{
    // Compare colours only: how bright the base looks depends on the light and the camera's exposure.
    const double mr = std::log(m.base[0] / m.base[1]), mb = std::log(m.base[2] / m.base[1]);
    double best = 1e9, second = 1e9;
    Detection d;
    for (const Stock &s : cal.stocks) {
        double dr = mr - std::log(s.base[0] / s.base[1]);
        double db = mb - std::log(s.base[2] / s.base[1]);
        double dist = std::sqrt(dr * dr + db * db);
        if (dist < best) {
            second = best;
            best = dist;
            d.stock = &s;
        } else if (dist < second) {
            second = dist;
        }
    }
    double closeness = std::exp(-(best / 0.15) * (best / 0.15));
    double margin = second < 1e8 ? 1.0 - std::exp(-(second - best) / 0.04) : 1.0;
    d.confidence = std::round(closeness * (0.5 + 0.5 * margin) * 1000.0) / 1000.0;
    return d;
}

Conversion planConversion(const Stock &stock, const Measure &frame, const std::vector<Measure> &roll, const Settings &s)
{
    Conversion conv;
    conv.bw = stock.bw;
    // Work in log10 exposure: e = -log10(value) / gamma. White point EW, black point EB, per channel.
    auto split = [&](const Measure &m, double ew[3], double eb[3]) {
        for (int c = 0; c < 3; ++c) {
            ew[c] = -m.white[size_t(c)] / stock.gamma[size_t(c)];
            eb[c] = -m.black[size_t(c)] / stock.gamma[size_t(c)];
        }
    };
    if (stock.bw) {
        double g = (stock.gamma[0] + stock.gamma[1] + stock.gamma[2]) / 3.0;
        double range = (stock.densityRange[0] + stock.densityRange[1] + stock.densityRange[2]) / 3.0;
        double ew = -frame.monoWhite / g, eb = -frame.monoBlack / g;
        if (s.exposure == Mode::Roll && !roll.empty()) {
            std::vector<double> all;
            for (const Measure &m : roll)
                all.push_back(-m.monoWhite / g);
            double shift = median(all) - ew;
            ew += shift;
            eb += shift;
        }
        eb = std::max(eb, ew - range / g);
        for (int c = 0; c < 3; ++c) {
            conv.log2White[c] = float(-ew * g * std::log2(10.0));
            conv.invGamma[c] = float(1.0 / g);
        }
        float pb = float(std::pow(10.0, std::min(eb - ew, -0.01)));
        for (float &b : conv.blackP)
            b = pb;
        conv.blackTarget = pb;
        return conv;
    }

    double ew[3], eb[3];
    split(frame, ew, eb);
    double x = (ew[0] + ew[1] + ew[2]) / 3, y = (eb[0] + eb[1] + eb[2]) / 3;
    double o[3], q[3];
    for (int c = 0; c < 3; ++c) {
        o[c] = ew[c] - x;
        q[c] = eb[c] - y;
    }
    if (!roll.empty() && (s.exposure == Mode::Roll || s.balance == Mode::Roll)) {
        std::vector<double> xs, os[3], qs[3];
        for (const Measure &m : roll) {
            double rw[3], rb[3];
            split(m, rw, rb);
            double rx = (rw[0] + rw[1] + rw[2]) / 3, ry = (rb[0] + rb[1] + rb[2]) / 3;
            xs.push_back(rx);
            for (int c = 0; c < 3; ++c) {
                os[c].push_back(rw[c] - rx);
                qs[c].push_back(rb[c] - ry);
            }
        }
        if (s.exposure == Mode::Roll) {
            double shift = median(xs) - x;
            x += shift;
            y += shift;
        }
        if (s.balance == Mode::Roll)
            for (int c = 0; c < 3; ++c) {
                o[c] = median(os[c]);
                q[c] = median(qs[c]);
            }
    }
    double sumB = 0;
    for (int c = 0; c < 3; ++c) {
        double w = x + o[c];
        double b = std::max(y + q[c], w - stock.densityRange[size_t(c)] / stock.gamma[size_t(c)]);
        conv.log2White[c] = float(-w * stock.gamma[size_t(c)] * std::log2(10.0));
        conv.invGamma[c] = float(1.0 / stock.gamma[size_t(c)]);
        conv.blackP[c] = float(std::pow(10.0, std::min(b - w, -0.01)));
        sumB += conv.blackP[c];
    }
    conv.blackTarget = float(sumB / 3);
    return conv;
}

namespace {

// Everything the per-pixel pass needs, worked out once per picture.
struct Pass {
    bool bw;
    float log2White[3], invGamma[3], blackP[3], blackScale[3], blackTarget;
    float gain[3];       // warmth, tint and brightness together
    bool tonal;          // contrast, shadows or highlights in use
    float contrastPow, shadowStops, highlightStops;
    bool toned;          // black-and-white tone other than neutral
    float toneTint[3];
    float sat;
    const float *encodeLut; // linear 0..1 -> sRGB encoded, kLut + 1 entries
};

constexpr int kBlock = 256;
constexpr int kLut = 1 << 16;

inline float luma(float r, float g, float b) { return 0.2126f * r + 0.7152f * g + 0.0722f * b; }

// One block of pixels, planar, in simple loops the compiler vectorises (AVX2 where the CPU has it).
__attribute__((target_clones("avx2", "default")))
void developBlock(float *px, int count, const Pass &p)
{
    alignas(32) float ch[3][kBlock];
    alignas(32) float y[kBlock];
    for (int i = 0; i < count; ++i)
        for (int c = 0; c < 3; ++c)
            ch[c][i] = px[3 * i + c];
    if (p.bw) {
        for (int i = 0; i < count; ++i)
            ch[0][i] = (ch[0][i] + ch[1][i] + ch[2][i]) * (1.f / 3.f);
        for (int i = 0; i < count; ++i)
            ch[0][i] = fastExp2((p.log2White[0] - fastLog2(ch[0][i])) * p.invGamma[0]);
        for (int c = 1; c < 3; ++c)
            for (int i = 0; i < count; ++i)
                ch[c][i] = ch[0][i];
    } else {
        for (int c = 0; c < 3; ++c) {
            const float lw = p.log2White[c], ig = p.invGamma[c];
            for (int i = 0; i < count; ++i)
                ch[c][i] = fastExp2((lw - fastLog2(ch[c][i])) * ig);
        }
    }
    // Per-channel black point: the shadows of every channel meet at one neutral black. Then the gains.
    for (int c = 0; c < 3; ++c) {
        const float bp = p.blackP[c], bs = p.blackScale[c] * p.gain[c], bt = p.blackTarget * p.gain[c];
        for (int i = 0; i < count; ++i)
            ch[c][i] = bt + (ch[c][i] - bp) * bs;
    }
    if (p.tonal) {
        // Contrast pivots on middle grey; shadows and highlights lift or lower their own range.
        for (int i = 0; i < count; ++i) {
            float l0 = luma(ch[0][i], ch[1][i], ch[2][i]);
            l0 = l0 > 1e-6f ? l0 : 1e-6f;
            float yc = 0.18f * fastPow(l0 * (1.f / 0.18f), p.contrastPow);
            float l = fastPow(yc < 1.f ? yc : 1.f, 1.f / 2.2f);
            float wsh = 1.f - smoothstep(0.f, 0.55f, l);
            float whi = smoothstep(0.45f, 1.f, l);
            yc *= fastExp2(p.shadowStops * wsh * wsh + p.highlightStops * whi * whi);
            y[i] = yc / l0;
        }
        for (int c = 0; c < 3; ++c)
            for (int i = 0; i < count; ++i)
                ch[c][i] *= y[i];
    }
    // Soft shoulder: straight up to 0.75, then rolling off towards 1 like a print's highlights.
    for (int c = 0; c < 3; ++c)
        for (int i = 0; i < count; ++i) {
            float x = ch[c][i] > 0.f ? ch[c][i] : 0.f;
            float rolled = 0.75f + 0.25f * (1.f - fastExp2((0.75f - x) * (4.f * 1.44269504f)));
            ch[c][i] = x <= 0.75f ? x : rolled;
        }
    if (p.toned) {
        for (int i = 0; i < count; ++i) {
            float le = fastPow(luma(ch[0][i], ch[1][i], ch[2][i]), 1.f / 2.2f);
            float w = 4.f * le * (1.f - le);
            y[i] = w > 0.f ? w : 0.f;
        }
        for (int c = 0; c < 3; ++c)
            for (int i = 0; i < count; ++i)
                ch[c][i] *= 1.f + (p.toneTint[c] - 1.f) * y[i];
    }
    if (p.sat != 1.f) {
        for (int i = 0; i < count; ++i)
            y[i] = luma(ch[0][i], ch[1][i], ch[2][i]);
        for (int c = 0; c < 3; ++c)
            for (int i = 0; i < count; ++i)
                ch[c][i] = y[i] + (ch[c][i] - y[i]) * p.sat;
    }
    // sRGB encoding through a table with linear interpolation.
    for (int i = 0; i < count; ++i)
        for (int c = 0; c < 3; ++c) {
            float v = ch[c][i];
            v = v > 0.f ? (v < 1.f ? v : 1.f) : 0.f; // NaN from degenerate data becomes 0, never an index
            float f = v * float(kLut);
            int k = int(f);
            k = k < kLut ? k : kLut - 1;
            float t = f - float(k);
            px[3 * i + c] = p.encodeLut[k] + t * (p.encodeLut[k + 1] - p.encodeLut[k]);
        }
}

const float *encodeTable()
{
    static const std::vector<float> table = [] {
        std::vector<float> t(kLut + 1);
        for (int k = 0; k <= kLut; ++k) {
            double v = double(k) / kLut;
            t[size_t(k)] = float(v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1 / 2.4) - 0.055);
        }
        return t;
    }();
    return table.data();
}

} // namespace

void develop(Image &img, const Conversion &conv, const Settings &s, int sourceLongSide)
{
    Pass p{};
    p.bw = conv.bw;
    const float warm = s.warmth / 100.f, tint = s.tint / 100.f;
    const float exposure = std::exp2(1.0f * s.brightness / 100.f);
    // Warmth moves red against blue, tint moves green against magenta (about a third of a stop at the ends).
    p.gain[0] = std::exp2(0.35f * warm + 0.1f * tint) * exposure;
    p.gain[1] = std::exp2(-0.3f * tint) * exposure;
    p.gain[2] = std::exp2(-0.35f * warm + 0.1f * tint) * exposure;
    p.contrastPow = std::exp2(0.6f * s.contrast / 100.f);
    p.shadowStops = 1.2f * s.shadows / 100.f;
    p.highlightStops = 0.8f * s.highlights / 100.f;
    p.tonal = s.contrast || s.shadows || s.highlights;
    p.sat = 1.f + s.saturation / 100.f;
    p.toned = conv.bw && s.bwTone != BwTone::Neutral;
    const float warmTone[3] = {1.07f, 1.0f, 0.84f}, coolTone[3] = {0.9f, 0.98f, 1.1f};
    for (int c = 0; c < 3; ++c) {
        p.toneTint[c] = s.bwTone == BwTone::Warm ? warmTone[c] : s.bwTone == BwTone::Cool ? coolTone[c] : 1.f;
        p.log2White[c] = conv.log2White[c];
        p.invGamma[c] = conv.invGamma[c];
        p.blackP[c] = conv.blackP[c];
        p.blackScale[c] = (1.f - conv.blackTarget) / std::max(0.01f, 1.f - conv.blackP[c]);
    }
    p.blackTarget = conv.blackTarget;
    p.encodeLut = encodeTable();

    const size_t n = size_t(img.width) * img.height;
    const size_t blocks = (n + kBlock - 1) / kBlock;
    float *px = img.px.data();
#pragma omp parallel for schedule(static)
    for (size_t b = 0; b < blocks; ++b) {
        size_t first = b * kBlock;
        developBlock(px + 3 * first, int(std::min<size_t>(kBlock, n - first)), p);
    }
    applySpatial(img, s, sourceLongSide);
}

} // namespace tondra
