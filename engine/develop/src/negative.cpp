#include "negative.h"

#include "codes.h"
#include "fastmath.h"
#include "holes.h"
#include "look.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <numeric>
#include <omp.h>
#include <memory>
#include <stdexcept>

namespace tondra {

namespace {

// Runs perRow(y, out) for rows [0, rows) on every core and returns what they appended, in row order: the
// same sequence a single loop would give, so every statistic over it is the same to the last bit.
template <typename T, typename F>
std::vector<T> collectRows(int rows, F &&perRow)
{
    std::vector<std::vector<T>> parts(size_t(std::max(1, omp_get_max_threads())));
#pragma omp parallel num_threads(int(parts.size()))
    {
        const int t = omp_get_thread_num(), nt = omp_get_num_threads();
        std::vector<T> &mine = parts[size_t(t)];
        for (int y = int(long(rows) * t / nt); y < int(long(rows) * (t + 1) / nt); ++y)
            perRow(y, mine);
    }
    size_t total = 0;
    for (const auto &p : parts)
        total += p.size();
    std::vector<T> out;
    out.reserve(total);
    for (auto &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Value at fraction q (0..1) of a sample, by partial sort.
double quantile(std::vector<float> v, double q)
{
    if (v.empty())
        return 0;
    size_t k = std::min(v.size() - 1, size_t(q * double(v.size() - 1) + 0.5));
    std::nth_element(v.begin(), v.begin() + long(k), v.end());
    return v[k];
}

constexpr double kFloor = 1e-6; // no value is darker than this (avoids log of zero)
constexpr float kFloorF = 1e-6f;

// Values at fractions qLo <= qHi of a sample, with one copy: the lower one lies below the upper one's place.
std::array<double, 2> quantiles(std::vector<float> v, double qLo, double qHi)
{
    if (v.empty())
        return {0, 0};
    const size_t kHi = std::min(v.size() - 1, size_t(qHi * double(v.size() - 1) + 0.5));
    const size_t kLo = std::min(kHi, size_t(qLo * double(v.size() - 1) + 0.5));
    std::nth_element(v.begin(), v.begin() + long(kHi), v.end());
    const double hi = v[kHi];
    std::nth_element(v.begin(), v.begin() + long(kLo), v.begin() + long(kHi));
    return {kLo == kHi ? hi : double(v[kLo]), hi};
}

// Density above the base (log10 of the base over the value), single precision: it only feeds statistics.
inline float density(double base, float value)
{
    return fastLog2(float(base) / (value > kFloorF ? value : kFloorF)) * 0.30103f;
}

double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

// The film's toe. Each layer's density rises from its base plus fog into the straight line over about half a
// decade to 0.8 decade of exposure above the speed point, alike in shape for the three layers once each
// layer's own speed is taken out. As density / contrast = w log10(1 + 10^(x / w)), with x the log exposure
// over the point where the straight line meets the base: w = 0.5 ends the toe (slope 90-95 % of the line's)
// 0.45-0.6 decades above the speed point. The statistics read densities back through it, so that a layer slower
// than the others, deeper in its toe, does not read as a flatter layer or a colour.
// The picture is read back through it too, per channel, so that shadows keep their depth and, where the layers'
// speeds differ, their colour; but by at most kMostToeLift times the straight line (the clear film's value taken
// off, the toe's formula at a width of a decade): below about the speed point films' toes differ most and hold
// little more than fog and grain, which a full read-back lifts into visible colour.
constexpr double kToe = 0.5;
constexpr double kNoToe = 1.0;
constexpr double kMostToeLift = 3.0; // the toe's lift at about the film's speed point

// Log exposure over the straight line's foot of a density over the base, given as density / contrast, read
// back through a toe of width w.
inline float unToe(float u, double w = kToe)
{
    return float(w) * fastLog2(fastExp2(u * float(1.0 / (w * 0.30103))) - 1.f) * 0.30103f;
}
// Its inverse: density / contrast at a log exposure over the foot.
inline double toe(double x) { return kToe * std::log10(1.0 + std::pow(10.0, x / kToe)); }
// Below this log exposure over the foot (0.2 decades under the speed point, about 0.05 over base plus fog)
// films' toes differ most and hold little more than fog and noise: what the statistics read back stops there,
// so that a film with a shorter toe than the model's is not read as a flatter or coloured one.
constexpr float kDeepestExposure = -0.2f;
// The density a layer of contrast gamma would have on its straight line at the exposure the given density
// shows: the toe taken out, so that the statistics see every layer answer light alike down to its base.
inline float straightDensity(float d, float gamma) { return gamma * std::max(kDeepestExposure, unToe(d / gamma)); }

constexpr double kWhiteQ = 0.003; // share of the scene allowed beyond the white point
constexpr double kLampQ = 0.0005; // share of the frame that lamps, lit windows or speculars in view may fill
constexpr double kBlackQ = 0.995; // share of the scene kept above the black point
constexpr double kSpeedDensity = 0.1; // density over the base at the film's speed point, where its toe ends
constexpr double kDarkQ = 0.02;      // share of the frame taken for its darks
// Farthest a base may lie from a black-and-white stock's (log ratios of red and blue to green) and still be
// taken for it.
constexpr double kBwReach = 0.3;
// How far the measured contrast of a channel may stray from the stock's, relative to green.
constexpr double kContrastLow = 0.75, kContrastHigh = 1.33;
// Largest log ratio between the density spans' and the steps' estimates at which both count.
constexpr double kSpansAgree = 0.1;
// Largest distance (log ratios of red and blue to green) of the measured base from a stock's at which the
// film is taken to be that stock.
constexpr double kKnownBase = 0.05;

double logRatio(double a, double b) { return std::log(std::max(kFloor, a) / std::max(kFloor, b)); }

// The usable pixels of one row of the middle of the frame, away from borders and holder: visit(x, y, pixel)
// with x, y counted from the middle's corner, for y below middleRows(a).
int middleRows(const Image &a) { return std::max(0, a.height - 2 * (a.height / 10)); }

template <typename F>
void forMiddleRow(const Image &a, float clip, int y, F &&visit)
{
    const int x0 = a.width / 10, x1 = a.width - a.width / 10;
    const float *p = a.row(y + a.height / 10);
    for (int x = x0; x < x1; ++x) {
        const float *q = p + 3 * x;
        if (q[0] < clip && q[1] < clip && q[2] < clip)
            visit(x - x0, y, q);
    }
}

// Slope of channel c against green for changes of brightness alone. Light and shade change every
// channel's log exposure by the same amount, so neighbouring pixels' density steps lie on a line whose
// slope is the ratio of the channels' contrasts; colour edges scatter around it. The densest direction
// within the plausible range wins. dens: planar densities (3 planes of w * h).
double gradientRatio(const std::vector<float> &dens, int w, int h, int c, double prior)
{
    const size_t plane = size_t(w) * h;
    const float *dc = dens.data() + plane * size_t(c), *dg = dens.data() + plane;
    // Steps of two pixels: the measurement picture's colours come from neighbouring photosites, and
    // one-pixel steps across an edge see the channels' edges in slightly different places.
    // Squared lengths first (cheap, and ordered as the lengths are); angles only for the steps that count.
    auto stepsOfRow = [&](int y, auto &&visit) {
        for (int x = 0; x + 2 < w; ++x) {
            const size_t i = size_t(y) * w + x;
            for (size_t j : {i + 2, i + 2 * size_t(w)}) {
                float a = dc[j] - dc[i], b = dg[j] - dg[i];
                if (b < 0) { a = -a; b = -b; }
                visit(a, b);
            }
        }
    };
    const int rows = std::max(0, h - 2);
    std::vector<float> mag2 = collectRows<float>(rows, [&](int y, std::vector<float> &out) {
        stepsOfRow(y, [&](float a, float b) { out.push_back(a * a + b * b); });
    });
    if (mag2.size() < 100)
        return std::nan("");
    // Small steps are grain and noise: keep the larger half.
    const double floorMag2 = quantile(std::move(mag2), 0.5);
    const double lo = std::atan(prior * 0.7), hi = std::atan(prior * 1.45);
    // Only the larger steps within the plausible range take part, kept apart once. The range in slopes:
    // b >= 0, so the angle lies in (-pi/2, pi/2] and follows a / b.
    const float slopeLo = float(prior * 0.7), slopeHi = float(prior * 1.45);
    struct Step {
        float angle, weight;
    };
    const std::vector<Step> steps = collectRows<Step>(rows, [&](int y, std::vector<Step> &out) {
        stepsOfRow(y, [&](float a, float b) {
            const float m2 = a * a + b * b;
            if (m2 > floorMag2 && a > slopeLo * b && a < slopeHi * b) {
                const float angle = std::atan2(a, b);
                if (angle > lo && angle < hi)
                    out.push_back({angle, std::hypot(a, b)});
            }
        });
    });
    if (steps.size() < 50)
        return std::nan("");
    constexpr int kBins = 60;
    double hist[kBins] = {};
    for (const Step &st : steps)
        hist[std::min(kBins - 1, int((st.angle - lo) / (hi - lo) * kBins))] += st.weight;
    int peak = 0;
    double best = -1;
    for (int b = 0; b < kBins; ++b) {
        double sum = 0;
        for (int d = -2; d <= 2; ++d)
            if (b + d >= 0 && b + d < kBins)
                sum += hist[b + d];
        if (sum > best) {
            best = sum;
            peak = b;
        }
    }
    double centre = lo + (peak + 0.5) * (hi - lo) / kBins;
    for (int it = 0; it < 8; ++it) {
        double acc = 0, wsum = 0;
        for (const Step &st : steps)
            if (std::fabs(st.angle - centre) < 0.05) {
                acc += st.weight * st.angle;
                wsum += st.weight;
            }
        if (wsum <= 0)
            break;
        centre = acc / wsum;
    }
    return std::tan(centre);
}

constexpr double kNeutralRadius = 0.1; // how far (log exposure) a grey's colour may stray from the greys'

// The densest cluster of (r - g, b - g) log exposure differences: where the scene's neutrals lie.
// Mean shift from the median, so that a large coloured area does not drag the balance past neutral.
std::array<double, 2> neutralMode(const std::vector<float> &dr, const std::vector<float> &db)
{
    std::array<double, 2> c{};
#pragma omp parallel for schedule(static, 1) num_threads(2)
    for (int k = 0; k < 2; ++k)
        c[size_t(k)] = quantile(k ? db : dr, 0.5);
    constexpr double kRadius = kNeutralRadius;
    for (int it = 0; it < 6; ++it) {
        double sr = 0, sb = 0;
        size_t n = 0;
        for (size_t i = 0; i < dr.size(); ++i) {
            double er = dr[i] - c[0], eb = db[i] - c[1];
            if (er * er + eb * eb < kRadius * kRadius) {
                sr += dr[i];
                sb += db[i];
                ++n;
            }
        }
        if (!n)
            break;
        c = {sr / double(n), sb / double(n)};
    }
    return c;
}

// Bare light round the film (a light table, the glow of its light in the lens), as a mask over the measurement
// picture: the clipped light and whatever runs on evenly from it. Within kEvenReach pixels the brightest and
// darkest unclipped light differ by under kEven; the film's edge cuts the light down at once by its density, so
// the evenness breaks there (and round the print and the picture) and the film is left out.
constexpr int kEvenReach = 2;
constexpr float kEven = 0.9f;
constexpr double kNearlyAllBare = 0.9;
constexpr int kGlow = 6;
constexpr int kHolePasses = 3;
constexpr double kHoleOverBase = 0.05; // decades, in every channel: the least base density
constexpr double kMaskSpread = 0.2;    // decades: the least difference of a colour mask's densities

std::vector<unsigned char> bareLight(const Image &a, float clip)
{
    const int w = a.width, h = a.height;
    const size_t n = size_t(w) * size_t(h);
    std::vector<unsigned char> clipped(n);
    for (size_t i = 0; i < n; ++i)
        clipped[i] = clippedAt(&a.px[3 * i], clip);
    // Whether the unclipped light within kEvenReach of a pixel is even: asked only where the bare light reaches.
    auto even = [&](int x, int y) {
        float lo = std::numeric_limits<float>::max(), hi = -1.f;
        for (int v = std::max(0, y - kEvenReach); v <= std::min(h - 1, y + kEvenReach); ++v)
            for (int u = std::max(0, x - kEvenReach); u <= std::min(w - 1, x + kEvenReach); ++u)
                if (const size_t k = size_t(v) * size_t(w) + size_t(u); !clipped[k]) {
                    const float l = lightOf(&a.px[3 * k]);
                    lo = std::min(lo, l);
                    hi = std::max(hi, l);
                }
        return lo >= kEven * hi;
    };
    // From the clipped light through the even light next to it.
    std::vector<unsigned char> bare(n, 0);
    std::vector<size_t> todo;
    for (size_t i = 0; i < n; ++i)
        if (clipped[i]) {
            bare[i] = 1;
            todo.push_back(i);
        }
    if (todo.empty())
        return bare;
    while (!todo.empty()) {
        const size_t i = todo.back();
        todo.pop_back();
        const int x = int(i % size_t(w)), y = int(i / size_t(w));
        for (auto [dx, dy] : {std::pair{1, 0}, {-1, 0}, {0, 1}, {0, -1}}) {
            if (x + dx < 0 || x + dx >= w || y + dy < 0 || y + dy >= h)
                continue;
            const size_t j = size_t(y + dy) * size_t(w) + size_t(x + dx);
            if (!bare[j] && even(x + dx, y + dy)) {
                bare[j] = 1;
                todo.push_back(j);
            }
        }
    }
    // And the film's edge beside it, kGlow pixels deep: the light blurred over it and its glow in the lens
    // make it brighter than the film.
    dilate(bare, w, h, kGlow);
    return bare;
}

} // namespace

std::array<double, 3> measureBase(const Image &a, float clip)
{
    const size_t n = size_t(a.width) * a.height;
    // Saturated photosites (sprocket holes, light around the film) say nothing about the film.
    auto usable = [&](const float *q) { return !clippedAt(q, clip); };
    auto sumOf = [&](size_t i) { return a.px[3 * i] + a.px[3 * i + 1] + a.px[3 * i + 2]; };

    // Film base: the brightest unclipped band (border, gaps between frames, or the thinnest shadows) among the
    // pixels `counted` lets in: its mean colour and the band's bounds (sums of the channels).
    struct Band {
        std::array<double, 3> colour{1, 1, 1};
        size_t count = 0;
        float lo = 0, hi = 0;
    };
    auto brightestBand = [&](auto &&counted) {
        std::vector<float> sums;
        sums.reserve(n);
        for (size_t i = 0; i < n; ++i)
            if (usable(&a.px[3 * i]) && counted(i))
                sums.push_back(sumOf(i));
        Band band;
        if (sums.empty())
            return band;
        const auto [lo, hi] = quantiles(std::move(sums), 0.975, 0.995);
        band.lo = float(lo);
        band.hi = float(hi);
        double acc[3] = {0, 0, 0};
        for (size_t i = 0; i < n; ++i)
            if (const float s = sumOf(i); s >= band.lo && s <= band.hi && usable(&a.px[3 * i]) && counted(i)) {
                for (int c = 0; c < 3; ++c)
                    acc[c] += a.px[3 * i + c];
                ++band.count;
            }
        for (int c = 0; c < 3; ++c)
            band.colour[size_t(c)] = std::max(kFloor, band.count ? acc[c] / double(band.count) : 1.0);
        return band;
    };
    Band brightest = brightestBand([](size_t) { return true; });
    if (!brightest.count)
        return brightest.colour;
    // Light through open sprocket holes outshines the clear film: the base is the brightest of the rest. The holes'
    // light is unfiltered, brighter than the film in every channel by the base's density, which a colour film's
    // mask makes far larger in blue than in red; a row of shadows in a scene is not (their layers step alike).
    // Holes lit unevenly may leave the dimmer ones the brightest of the rest: they are looked for in turn.
    std::vector<unsigned char> holes;
    Band rest = brightest;
    bool holesFound = false;
    for (int pass = 0; pass < kHolePasses && !holesFound; ++pass) {
        const std::vector<unsigned char> more = sprocketHoles(a, rest.colour);
        if (more.empty())
            break;
        if (holes.empty())
            holes.assign(n, 0);
        for (size_t i = 0; i < n; ++i)
            holes[i] |= more[i];
        rest = brightestBand([&](size_t i) { return !holes[i]; });
        if (!rest.count)
            break;
        std::array<double, 3> step{};
        for (int c = 0; c < 3; ++c)
            step[size_t(c)] = std::log10(brightest.colour[size_t(c)] / rest.colour[size_t(c)]);
        if (const auto [least, most] = std::ranges::minmax(step); least >= kHoleOverBase && most - least >= kMaskSpread) {
            brightest = rest;
            holesFound = true;
        }
    }
    if (!holesFound)
        holes.clear();
    std::array<double, 3> base = brightest.colour;

    // Unclipped light around the film (a light table, the gap of a holder) can outshine the film base and
    // looks neutral, as a black-and-white film's base does too.
    auto neutral = [](const std::array<double, 3> &c) {
        return std::fabs(logRatio(c[0], c[1])) < 0.1 && std::fabs(logRatio(c[2], c[1])) < 0.1;
    };
    if (!neutral(base))
        return base;
    // When the frame is plainly orange, that neutral "base" is the light: take the thinnest part of the frame
    // instead, which carries the mask's colour.
    const auto px = collectRows<std::array<float, 3>>(middleRows(a), [&](int y, auto &out) {
        forMiddleRow(a, clip, y, [&](int, int, const float *q) { out.push_back({q[0], q[1], q[2]}); });
    });
    std::vector<float> rg(px.size()), bg(px.size()), mean(px.size());
#pragma omp parallel for schedule(static)
    for (size_t i = 0; i < px.size(); ++i) {
        const auto &q = px[i];
        rg[i] = float(logRatio(q[0], q[1]));
        bg[i] = float(logRatio(q[2], q[1]));
        mean[i] = (q[0] + q[1] + q[2]) / 3.f;
    }
    if (!px.empty() && quantile(rg, 0.5) > 0.25 && quantile(bg, 0.5) < -0.25) {
        const double thin = quantile(mean, kBlackQ);
        double sum[3] = {0, 0, 0};
        size_t count = 0;
        for (size_t i = 0; i < px.size(); ++i)
            if (mean[i] >= thin) {
                for (int c = 0; c < 3; ++c)
                    sum[c] += px[i][size_t(c)];
                ++count;
            }
        std::array<double, 3> thinnest{};
        for (int c = 0; c < 3; ++c)
            thinnest[size_t(c)] = std::max(kFloor, count ? sum[c] / double(count) : 1.0);
        // Unless the thinnest is that light again, reaching into the frame's middle.
        if (count && !neutral(thinnest))
            return thinnest;
    }
    // A film without a mask, or the light reaching into the frame's middle: bare light runs on evenly from the
    // clipped light and stops at the film's edge, where the film's density cuts it down at once. When the
    // brightest band is nearly all such light, the base is the brightest of the rest. (A scene's white patch,
    // clipped in places, leaves part of the brightest band uneven: a sign or a page, not a light table.)
    const std::vector<unsigned char> bare = bareLight(a, clip);
    size_t bareInBand = 0;
    for (size_t i = 0; i < n; ++i)
        bareInBand += bare[i] && sumOf(i) >= brightest.lo && sumOf(i) <= brightest.hi && usable(&a.px[3 * i]);
    if (double(bareInBand) > kNearlyAllBare * double(brightest.count))
        if (const Band film = brightestBand([&](size_t i) { return !bare[i] && (holes.empty() || !holes[i]); }); film.count)
            return film.colour;
    return base;
}

Measure measure(const Image &a, float clip, const std::array<double, 3> &base, const Stock &stock)
{
    Measure m;
    m.base = base;
    // Densities above the base, planar, in the middle of the frame; unusable pixels take the base.
    const int fw = a.width - 2 * (a.width / 10), fh = a.height - 2 * (a.height / 10);
    const size_t plane = size_t(std::max(0, fw)) * size_t(std::max(0, fh));
    std::vector<float> dens(3 * plane, 0.f);
    const auto all = collectRows<std::array<float, 4>>(middleRows(a), [&](int y, auto &out) {
        forMiddleRow(a, clip, y, [&](int x, int, const float *q) {
            std::array<float, 4> d;
            double sum = 0;
            for (int c = 0; c < 3; ++c) {
                d[size_t(c)] = density(base[size_t(c)], q[c]);
                dens[size_t(c) * plane + size_t(y) * fw + x] = d[size_t(c)];
                sum += std::max(kFloor, double(q[c]));
            }
            d[3] = density(base[0] + base[1] + base[2], float(sum));
            out.push_back(d);
        });
    });
    std::vector<float> ch[4];
    for (int c = 0; c < 4; ++c) {
        ch[c].resize(all.size());
        for (size_t i = 0; i < all.size(); ++i)
            ch[c][i] = all[i][size_t(c)];
    }
    const double meanGamma = (stock.gamma[0] + stock.gamma[1] + stock.gamma[2]) / 3.0;
    m.monoGamma = meanGamma;
    if (ch[0].size() < 100) {
        // Nothing to measure: the stock's data as it stands.
        m.gamma = stock.gamma;
        m.neutral = {0, 0, 0};
        m.middle = m.top = m.lamps = 3.0 * m.gamma[1];
        m.monoMiddle = m.monoTop = 3.0 * meanGamma;
        return m;
    }
    const auto mono = quantiles(ch[3], 0.5, 1.0 - kWhiteQ);
    m.monoMiddle = mono[0];
    m.monoTop = mono[1];
    m.middle = quantile(ch[1], 0.5);
    // Each layer has a toe of its own, and their speeds differ by up to a tenth of a decade: the share thinner
    // than the speed point is the three layers' mean (one emulsion on black-and-white film).
    auto thinShare = [](const std::vector<float> &d) {
        return double(std::count_if(d.begin(), d.end(), [](float v) { return v < kSpeedDensity; })) / double(d.size());
    };
    m.thin = stock.bw ? thinShare(ch[3]) : (thinShare(ch[0]) + thinShare(ch[1]) + thinShare(ch[2])) / 3.0;
    m.dark = quantile(ch[stock.bw ? 3 : 1], kDarkQ);

    // Each channel's contrast relative to green, from the stock's, the picture's density spans (its densest
    // and thinnest parts are near neutral in most scenes) and its brightness steps (light and shade change
    // every channel alike). A film whose base matches the stock's is that stock: the middle of the three,
    // unless both measures lie on the same side of the stock's value (a film with the stock's mask but its
    // own contrasts). Otherwise the stock is only the nearest guess: the steps, or where the spans agree
    // with them within a tenth, the mean of the two; the stock's data then only bounds the result.
    // Both are measured on the densities with the toe taken out, so that a layer slower than the others,
    // deeper in its toe in the shadows, does not read as a flatter layer (nor, for the balance, as a colour).
    // The toe's scale is the stock's contrast (read back once more with the measured one, some frames come
    // out better, as many worse).
    const double baseOff = std::hypot(logRatio(base[0] / base[1], stock.base[0] / stock.base[1]),
                                      logRatio(base[2] / base[1], stock.base[2] / stock.base[1]));
    const bool knownFilm = baseOff < kKnownBase;
    std::vector<float> lin[3];
    double hiD[3], loD[3];
#pragma omp parallel for schedule(static, 1) num_threads(3)
    for (int c = 0; c < 3; ++c) {
        const float gs = float(stock.gamma[size_t(c)]);
        lin[c].resize(ch[c].size());
        for (size_t i = 0; i < ch[c].size(); ++i)
            lin[c][i] = straightDensity(ch[c][i], gs);
        for (size_t i = plane * size_t(c); i < plane * size_t(c + 1); ++i)
            dens[i] = straightDensity(dens[i], gs);
        const auto q = quantiles(lin[c], 1.0 - kBlackQ, 1.0 - kWhiteQ);
        loD[c] = q[0];
        hiD[c] = q[1];
    }
    m.tops = {hiD[0], hiD[1], hiD[2]};
    double steps[3] = {1, 1, 1};
    if (!stock.bw)
        for (int c : {0, 2})
            steps[c] = gradientRatio(dens, fw, fh, c, stock.gamma[size_t(c)] / stock.gamma[1]);
    std::array<double, 3> ratio{};
    for (int c = 0; c < 3; ++c) {
        const double prior = stock.gamma[size_t(c)] / stock.gamma[1];
        if (c == 1 || stock.bw) {
            ratio[size_t(c)] = prior;
            continue;
        }
        const double spanG = hiD[1] - loD[1];
        const double span = spanG > 0.05 ? (hiD[c] - loD[c]) / spanG : 0.0;
        double est = steps[c];
        // Both measures on the same side of the stock's value: the film differs from the stock there.
        const bool bothAway = span > 0 && (span - prior) * (est - prior) > 0;
        if (!(est > 0)) {
            est = prior;
        } else if (knownFilm && !bothAway) {
            double three[3] = {prior, span > 0 ? span : prior, est};
            std::sort(three, three + 3);
            est = three[1];
        } else if (span > 0 && std::fabs(std::log(span / est)) < kSpansAgree) {
            est = 0.5 * (span + est);
        }
        ratio[size_t(c)] = std::clamp(est, prior * kContrastLow, prior * kContrastHigh);
    }
    // The stock's overall contrast stays: only the channels' contrasts relative to each other are measured.
    const double scale = meanGamma * 3.0 / (ratio[0] + ratio[1] + ratio[2]);
    for (int c = 0; c < 3; ++c)
        m.gamma[size_t(c)] = ratio[size_t(c)] * scale;

    // The picture's greys: the densest cluster of the channels' log exposure differences. Kept as the
    // cluster's densities, so that the balance can be worked out again with a batch's pooled contrasts.
    const size_t n = ch[0].size();
    std::vector<float> dr(n), db(n), brightest(n);
#pragma omp parallel for schedule(static)
    for (size_t i = 0; i < n; ++i) {
        const double r = lin[0][i] / m.gamma[0], g = lin[1][i] / m.gamma[1], b = lin[2][i] / m.gamma[2];
        dr[i] = float(r - g);
        db[i] = float(b - g);
    }
    // Pixels at the deepest exposure read back in some channel have no colour to tell: they would all sit on
    // equal exposures. The greys are sought among the others.
    auto readable = [&](size_t i) {
        for (size_t c = 0; c < 3; ++c)
            if (!(lin[c][i] > float(stock.gamma[c]) * kDeepestExposure))
                return false;
        return true;
    };
    std::vector<float> readR, readB;
    for (size_t i = 0; i < n; ++i)
        if (readable(i)) {
            readR.push_back(dr[i]);
            readB.push_back(db[i]);
        }
    const bool fewReadable = readR.size() < 100;
    const auto mode = fewReadable ? neutralMode(dr, db) : neutralMode(readR, readB);
    // The densest part is that of the brightest channel once balanced: a coloured lamp is as bright as its
    // brightest channel. In green's density, like the middle.
#pragma omp parallel for schedule(static)
    for (size_t i = 0; i < n; ++i)
        brightest[i] = float((ch[1][i] / m.gamma[1] + std::max({dr[i] - mode[0], 0.0, db[i] - mode[1]})) * m.gamma[1]);
    const auto highs = quantiles(std::move(brightest), 1.0 - kWhiteQ, 1.0 - kLampQ);
    m.top = highs[0];
    m.lamps = highs[1];
    double sum[3] = {0, 0, 0};
    size_t count = 0;
    for (size_t i = 0; i < n; ++i)
        if (std::hypot(dr[i] - mode[0], db[i] - mode[1]) < kNeutralRadius && (fewReadable || readable(i))) {
            for (int c = 0; c < 3; ++c)
                sum[c] += ch[c][i];
            ++count;
        }
    const double g = count ? sum[1] / double(count) : m.middle;
    const double gx = unToe(float(g / m.gamma[1]));
    m.neutral = {toe(mode[0] + gx) * m.gamma[0], g, toe(mode[1] + gx) * m.gamma[2]};
    return m;
}

Json measureToJson(const Measure &m)
{
    Json j{{"version", 3}, {"base", m.base}, {"gamma", m.gamma}, {"neutral", m.neutral},
           {"exposure", {m.middle, m.top}}, {"mono", {m.monoGamma, m.monoMiddle, m.monoTop}}};
    if (m.tops)
        j["tops"] = *m.tops;
    return j;
}

Measure measureFromJson(const Json &j)
{
    auto bad = [] { return InputError("A roll measure is not one this converter wrote"); };
    if (!j.is_object())
        throw bad();
    const Json *version = member(j, "version");
    if (!version || !version->is_number() || version->get<double>() != 3)
        throw bad();
    auto nums = [&](const char *key, size_t count) {
        const Json *a = member(j, key);
        if (!a || !a->is_array() || a->size() != count)
            throw bad();
        std::vector<double> out;
        for (const Json &x : *a) {
            if (!x.is_number() || !std::isfinite(x.get<double>()))
                throw bad();
            out.push_back(x.get<double>());
        }
        return out;
    };
    Measure m;
    auto base = nums("base", 3), gamma = nums("gamma", 3), neutral = nums("neutral", 3),
         exposure = nums("exposure", 2), mono = nums("mono", 3);
    for (size_t c = 0; c < 3; ++c) {
        m.base[c] = base[c];
        m.gamma[c] = gamma[c];
        m.neutral[c] = neutral[c];
    }
    m.middle = exposure[0];
    m.top = exposure[1];
    m.monoGamma = mono[0];
    m.monoMiddle = mono[1];
    m.monoTop = mono[2];
    if (member(j, "tops")) {
        const auto tops = nums("tops", 3);
        m.tops = {tops[0], tops[1], tops[2]};
    }
    if (!measureSound(m))
        throw bad();
    return m;
}

bool measureSound(const Measure &m)
{
    bool ok = m.monoGamma > 0;
    for (double v : {m.middle, m.top, m.monoGamma, m.monoMiddle, m.monoTop})
        ok = ok && std::isfinite(v);
    ok = ok && m.thin >= 0 && m.thin <= 1 && std::isfinite(m.dark) && std::isfinite(m.lamps);
    if (m.tops)
        for (double v : *m.tops)
            ok = ok && std::isfinite(v);
    for (size_t c = 0; c < 3; ++c)
        ok = ok && std::isfinite(m.base[c]) && m.base[c] > 0 && std::isfinite(m.gamma[c]) && m.gamma[c] > 0 &&
             std::isfinite(m.neutral[c]);
    return ok;
}

bool showsColour(const Image &a, float clip, const std::array<double, 3> &base)
{
    // Black-and-white film: every channel's density follows green's along one line, up to grain.
    // Colour film shows the scene's colours as spread around that line (edges and grain spread black-and-white
    // film a little too).
    // Moments of the densities, summed row by row on every core, then over the rows in order.
    struct Moments {
        double n = 0, sg = 0, sgg = 0, s[3] = {0, 0, 0}, sx[3] = {0, 0, 0}, sxx[3] = {0, 0, 0};
    };
    std::vector<Moments> rows(size_t(middleRows(a)));
#pragma omp parallel for schedule(static)
    for (int y = 0; y < middleRows(a); ++y) {
        Moments &r = rows[size_t(y)];
        forMiddleRow(a, clip, y, [&](int, int, const float *q) {
            double d[3];
            for (int c = 0; c < 3; ++c)
                d[c] = density(base[size_t(c)], q[c]);
            r.n += 1;
            r.sg += d[1];
            r.sgg += d[1] * d[1];
            for (int c : {0, 2}) {
                r.s[c] += d[c];
                r.sx[c] += d[c] * d[1];
                r.sxx[c] += d[c] * d[c];
            }
        });
    }
    double n = 0, sg = 0, sgg = 0, s[3] = {0, 0, 0}, sx[3] = {0, 0, 0}, sxx[3] = {0, 0, 0};
    for (const Moments &r : rows) {
        n += r.n;
        sg += r.sg;
        sgg += r.sgg;
        for (int c : {0, 2}) {
            s[c] += r.s[c];
            sx[c] += r.sx[c];
            sxx[c] += r.sxx[c];
        }
    }
    if (n < 100)
        return false;
    const double vg = sgg / n - (sg / n) * (sg / n);
    for (int c : {0, 2}) {
        const double cov = sx[c] / n - (s[c] / n) * (sg / n);
        const double vc = sxx[c] / n - (s[c] / n) * (s[c] / n);
        const double residual = vc - (vg > 1e-9 ? cov * cov / vg : 0.0);
        if (residual > 0.06 * 0.06)
            return true;
    }
    return false;
}

Detection detectStock(const Calibration &cal, const std::array<double, 3> &base, bool colourPicture)
{
    // Compare colours only: how bright the base looks depends on the light and the camera's exposure.
    const double mr = std::log(base[0] / base[1]), mb = std::log(base[2] / base[1]);
    double best = 1e9, second = 1e9;
    Detection d;
    for (const Stock &s : cal.stocks) {
        if (colourPicture && s.bw)
            continue;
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
    if (!d.stock) // only black-and-white stocks, yet a picture in colour; or a base that is not a colour at all
        return colourPicture ? detectStock(cal, base, false) : Detection{&cal.stocks.front(), 0};
    // Black-and-white film has a nearly neutral base; a plainly coloured one that only happens to lie nearer
    // to a neutral base than to any colour stock's is a colour film the data does not know.
    if (d.stock->bw && !colourPicture && best > kBwReach) {
        Detection colour = detectStock(cal, base, true);
        if (colour.stock && !colour.stock->bw)
            return colour;
    }
    // Two stocks equally near, or a base several stocks share, say nothing of which film it is: the margin
    // alone must carry the confidence, so a tie scores nothing however close both are.
    double closeness = std::exp(-(best / 0.15) * (best / 0.15));
    double margin = second < 1e8 ? 1.0 - std::exp(-(second - best) / 0.04) : 1.0;
    d.confidence = std::round(closeness * margin * 1000.0) / 1000.0;
    return d;
}

namespace {

// Film speed places a metered scene on the film: the speed point (density 0.1 over base plus fog) lies at
// 0.8/S lux-seconds and a metered mid grey at about 10/S, 1.1 decades above it, so at box speed a diffuse white
// lies about 1.8 decades above it. The straight line, extended down through the toe, meets the base a little
// below the speed point: over that threshold a mid grey lies about 1.15 decades up and the densest part of a
// scene with a white about 1.85, which prints a little below white. The rest of the film's range is latitude
// for over-exposure.
constexpr double kBoxTop = 1.85, kBoxMiddle = 1.15, kTopBelowWhite = 0.05;
// How far a scene's middle may lie below a mid grey and the frame still be taken for over-exposed when its
// densest part lies beyond a white: darker scenes with highlights beyond white hold a lamp or a lit sign.
constexpr double kMiddleSpread = 0.3;
// Where a scene's darks (its thinnest 2 %: dark cloth, shade) lie at box speed, at most: a frame whose darks lie
// higher was given more light, as far as they lie higher.
constexpr double kBoxDarks = 0.2;
// Lamps, lit windows or speculars in view, three times a box-speed white's light and more: the frame was exposed
// for its scene (a street at night, a lit room), whatever its darkness. Where they lie as far beyond the frame's
// densest part, they are small lights in view and that densest part is the scene's own (lit windows, lit walls),
// at any exposure a camera may have given it: up to kMostOver beyond a box-speed white (two stops over, and lit
// windows a little beyond white; a densest part further beyond is a lit sign, or no negative at all).
constexpr double kLampsBeyond = 0.5, kMostOver = 1.0;
// A frame whose densest part lies below a box-speed white is a scene without white (a low-key room, a night, a
// portrait before a dark ground) or an under-exposed one; its negative alone often cannot tell which. Four things
// say its densest part is the white it was, and lift the frame as far as they go:
// - Its shadows crowd into the toe. At box speed only a scene's blackest parts reach the film's speed point (a
//   twelfth of a metered mid grey's light); two stops under, a tenth to a half of an ordinary frame lies thinner.
//   From kThinNormal of the frame on, plainly from kThinUnder. Unless lamps are in view: a night street fills
//   half its frame with deep shadow, and was exposed for its lamps.
// - It spans an ordinary scene's tones: its darks lie kOrdinaryRange and more below its densest part (blacks and
//   whites both in view; from kPartRange on in part), with its middle where an ordinary scene's lies below its
//   white (a mid grey 0.7 decades under it, within kMiddleBelow), and its densest part lies a stop or more under a
//   box-speed white (from kWhiteLatitude on in part: nearer, it may be a dull day's lightest grey at box speed). A
//   scene without white spans less, or has its middle far below its lightest part (a face before a dark ground)
//   or close under it (a low-key room).
// - Its densest part lies where a white measured on another film may (see kWhiteLatitude): it is that white.
// - It holds no blacks. A dim scene in ordinary light keeps blacks as deep as any scene's, dark cloth and shade
//   0.8 decades and more below its lightest part; a frame whose darks lie within kFlatRange of its densest part
//   is a light, flat scene (mist, snow, a bright wall), its densest part its white; from kDimRange on it may be dim.
// Where nothing tells, the frame keeps a box-speed placement: a night stays a night, a scene without white prints
// without one (a light grey is not printed as white), and a light scene two stops under, whose negative is that of
// a low-key one at box speed, prints as dark as the low-key one would.
constexpr double kThinNormal = 0.01, kThinUnder = 0.06;
constexpr double kPartRange = 1.1, kOrdinaryRange = 1.3;
constexpr double kMiddleBelow[2] = {0.45, 0.95}, kMiddleSlack = 0.15;
constexpr double kAStopUnder = 0.4;
// Measured with the nearest stock's contrast and toe, a box-speed white on other film lies up to about
// kWhiteLatitude below kBoxTop: a densest part that near is a white, from kGreyBelow down a lighter grey.
constexpr double kWhiteLatitude = 0.2, kGreyBelow = 0.35;
constexpr double kFlatRange = 0.5, kDimRange = 0.8;
// A camera's meter or its user errs by about two stops at most, measured with the nearest stock's contrast half a
// latitude off: a densest part further below a box-speed white than that is a dim scene, lifted no further.
constexpr double kMostUnder = 0.7;
// However thin the negative, the middle of the frame prints no farther below white than this; with lamps in view
// (a night street's middle lies deep in the toe) no farther than kDeepestLitMiddle.
constexpr double kDeepestMiddle = 2.0, kDeepestLitMiddle = 3.0;
// Denser than any film can be in every channel: the holder around the film, the dark surround of a scan.
constexpr double kOpaque = 2.9;

double ramp(double v, double from, double to) { return std::clamp((v - from) / (to - from), 0.0, 1.0); }

// White point (log exposure) of one frame's own exposure, from its middle, its densest part, its brightest
// specks of light, its darks (log exposure) and its share in the film's toe. A densest part beyond a box-speed
// white is over-exposed as far as its middle or its darks lie higher too (the rest is highlights beyond white: a
// lamp, a lit sign), or wholly where small lamps far beyond it show it to be the scene's own light. Below it the
// frame keeps a box-speed placement unless it shows under-exposure.
double frameWhite(double middle, double top, double lamps, double dark, double thin)
{
    const bool lampsInView = lamps > kBoxTop + kLampsBeyond;
    double densest = kBoxTop;
    if (top > kBoxTop) {
        const double over = std::max({0.0, middle - kBoxMiddle + kMiddleSpread, dark - kBoxDarks});
        const bool scenesOwnLight = lampsInView && lamps > top + kLampsBeyond && top < kBoxTop + kMostOver;
        densest = scenesOwnLight ? top : std::min(top, kBoxTop + over);
    } else {
        const double deep = lampsInView ? 0.0 : ramp(thin, kThinNormal, kThinUnder);
        const double below = top - middle;
        const double ordinary = lampsInView ? 0.0
            : ramp(top - dark, kPartRange, kOrdinaryRange) * ramp(below, kMiddleBelow[0] - kMiddleSlack, kMiddleBelow[0]) *
                  ramp(below, kMiddleBelow[1] + kMiddleSlack, kMiddleBelow[1]) *
                  ramp(kBoxTop - top, kWhiteLatitude, kAStopUnder);
        const double white = ramp(kBoxTop - top, kGreyBelow, kWhiteLatitude);
        const double flat = ramp(top - dark, kDimRange, kFlatRange);
        const double lift = 1.0 - (1.0 - deep) * (1.0 - ordinary) * (1.0 - white) * (1.0 - flat);
        const double lifted = std::max(top, kBoxTop - kMostUnder);
        densest = lifted + (kBoxTop - lifted) * (1.0 - lift);
    }
    return std::min(densest + kTopBelowWhite, middle + (lampsInView ? kDeepestLitMiddle : kDeepestMiddle));
}

// The log exposure of a frame's darks, given as density / contrast: at least as far above the clear film as
// grain allows, so that a frame whose darks are its clear film lies a finite way down.
double darksExposure(double u, double w) { return unToe(float(std::max(u, 1e-4)), w); }

// The density of a frame's lamps: what is denser than any film (a holder, the black round a scan, in the frame's
// middle) is none, and leaves its densest part as its brightest.
double lamps(const Measure &m) { return m.lamps < kOpaque ? m.lamps : m.top; }

// The roll's share of one frame: its densest part, within 1.5 decades of its middle (a speck or the noise
// of an underexposed corner must not set a batch's exposure).
double rollWhite(double middle, double top) { return std::min(top, middle + 1.5); }

// The picture's greys' cast (log red and blue exposure against green) under the given contrasts: what the
// balance takes out.
std::array<double, 2> greyCast(const Measure &m, const std::array<double, 3> &gamma)
{
    auto exposure = [&](size_t c) { return double(unToe(float(m.neutral[c] / gamma[c]))); };
    return {exposure(0) - exposure(1), exposure(2) - exposure(1)};
}

// Frames whose greys' casts lie this close (log10 exposure) are taken to share one light.
constexpr double kOneLight = 0.1;
// How far a frame's own greys may move its balance from the film's, in a batch: what the film's pooled data
// cannot know of one frame (frames in one light differ by a few hundredths).
constexpr double kFrameReach = 0.04;

// How much nearer the film's reference one group of frames must lie than any frame outside it for the choice
// to be clear: casts measured with a batch's contrasts are off by up to about a twentieth.
constexpr double kClearChoice = 0.1;
// Most frames of a roll are shot in daylight, and a film is made for daylight: each frame more in a group
// weighs as much as the group's cast lying this much nearer the film's reference (in its square).
constexpr double kFrameWeight = 0.22;

struct FilmCast {
    std::array<double, 2> cast;
    bool clear; // one group plainly nearest daylight, no frame as near: the frames may be left their light
};

// A roll's balance: the cast its frames share as the film's own. Frames group by their greys' cast, one
// group per light, and the group taken for daylight is the one most frames share unless a smaller one lies
// plainly nearer the film's reference (equal log exposures above the base, as a grey in daylight gives):
// a roll of mostly lamplit or sunset frames with some in daylight does not put its lamps' correction on every
// frame, and those frames keep their light. With no group of two or more in a roll of three or more, the
// frames' median serves.
FilmCast rollCast(const std::vector<std::array<double, 2>> &casts)
{
    const size_t n = casts.size();
    auto apart = [&](size_t i, size_t j) {
        return std::hypot(casts[i][0] - casts[j][0], casts[i][1] - casts[j][1]);
    };
    auto medianOf = [&](const std::vector<size_t> &frames) {
        std::vector<double> red, blue;
        for (size_t j : frames) {
            red.push_back(casts[j][0]);
            blue.push_back(casts[j][1]);
        }
        return std::array<double, 2>{median(red), median(blue)};
    };
    // One group per light: frames with the most frames around them first, each with those not yet taken.
    std::vector<std::vector<size_t>> around(n);
    for (size_t i = 0; i < n; ++i)
        for (size_t j = 0; j < n; ++j)
            if (apart(i, j) < kOneLight)
                around[i].push_back(j);
    std::vector<size_t> order(n);
    std::iota(order.begin(), order.end(), size_t(0));
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return around[a].size() > around[b].size(); });
    std::vector<bool> taken(n, false);
    struct Group {
        std::vector<size_t> frames;
        std::array<double, 2> cast;
    };
    std::vector<Group> groups;
    for (size_t i : order) {
        if (taken[i])
            continue;
        Group g;
        for (size_t j : around[i])
            if (!taken[j]) {
                taken[j] = true;
                g.frames.push_back(j);
            }
        g.cast = medianOf(g.frames);
        groups.push_back(std::move(g));
    }
    auto score = [](const Group &g) {
        return double(g.frames.size()) - (g.cast[0] * g.cast[0] + g.cast[1] * g.cast[1]) / (kFrameWeight * kFrameWeight);
    };
    const Group *daylight = &groups.front();
    for (const Group &g : groups)
        if (score(g) > score(*daylight))
            daylight = &g;
    if (daylight->frames.size() < 2 && n >= 3) {
        return {medianOf(order), false};
    }
    const auto cast = daylight->cast;
    // Any frame outside the group as near daylight, even one alone, leaves the choice open.
    bool clear = true;
    for (const Group &g : groups)
        if (&g != daylight)
            for (size_t j : g.frames)
                if (std::hypot(casts[j][0], casts[j][1]) < std::hypot(cast[0], cast[1]) + kClearChoice)
                    clear = false;
    return {cast, clear};
}

} // namespace

Conversion planConversion(const Stock &stock, const Measure &frame, const std::vector<Measure> &roll, const Settings &s)
{
    Conversion conv;
    conv.bw = stock.bw;
    const bool shareBalance = s.balance == Mode::Roll && !roll.empty();
    const bool shareExposure = s.exposure == Mode::Roll && !roll.empty();
    auto pooled = [&](auto field) {
        std::vector<double> v;
        for (const Measure &m : roll)
            v.push_back(field(m));
        return median(v);
    };
    // Positive = 10^(L - white) with L the log exposure read back through the toe from the density
    // log10(base / value) / gamma, plus the offset, with the base's own positive value taken off: the base
    // itself prints as black.
    conv.toe = float(stock.bw ? kNoToe : kToe);
    auto plan = [&](int c, double base, double gamma, double offset, double white) {
        conv.log2Base[c] = float(std::log2(base));
        conv.invGamma[c] = float(1.0 / gamma);
        conv.log2Gain[c] = float((offset - white) * std::log2(10.0));
        conv.log2Opaque[c] = float(std::log2(base) - kOpaque * std::log2(10.0));
    };
    if (stock.bw) {
        const double base = (frame.base[0] + frame.base[1] + frame.base[2]) / 3.0;
        const double g = frame.monoGamma;
        // Its darks read back through a toe, as colour film's: the frame's tones are weighed in log exposure.
        const double white = shareExposure
            ? pooled([g](const Measure &m) { return rollWhite(m.monoMiddle / g, m.monoTop / g); })
            : frameWhite(frame.monoMiddle / g, frame.monoTop / g, lamps(frame) / frame.gamma[1],
                         darksExposure(frame.dark / g, kToe), frame.thin);
        for (int c = 0; c < 3; ++c)
            plan(c, base, g, 0.0, white);
        return conv;
    }
    // Contrasts belong to the film: a batch's pooled ones serve every frame, whatever the balance.
    std::array<double, 3> gamma = frame.gamma;
    if (!roll.empty())
        for (size_t c = 0; c < 3; ++c)
            gamma[c] = pooled([c](const Measure &m) { return m.gamma[c]; });
    std::array<double, 2> cast = greyCast(frame, gamma);
    if (!roll.empty()) {
        std::vector<std::array<double, 2>> casts;
        for (const Measure &m : roll)
            casts.push_back(greyCast(m, gamma));
        const FilmCast film = rollCast(casts);
        // Each frame's own greys correct the film's balance only a little: the rest of their cast is the
        // frame's light, kept. Unless it is unclear which light is daylight: then they balance the frame.
        const double off = std::hypot(cast[0] - film.cast[0], cast[1] - film.cast[1]);
        const double share = shareBalance ? 0.0
            : film.clear              ? std::min(1.0, kFrameReach / std::max(off, 1e-9))
                                      : 1.0;
        for (size_t k = 0; k < 2; ++k)
            cast[k] = film.cast[k] + (cast[k] - film.cast[k]) * share;
    }
    const std::array<double, 3> offset{-cast[0], 0.0, -cast[1]};
    const double g = gamma[1];
    // A frame's densest part was measured with its own contrasts and its own greys taken to neutral. Under the
    // contrasts and balance used here its brightest channel lies as much higher or lower as the brightest of
    // the channels' densest parts does.
    auto top = [&](const Measure &m) {
        if (!m.tops) { // an older measure: its densest part taken for a grey of its own light
            const auto own = greyCast(m, gamma);
            return m.top / g + std::max({0.0, own[0] - cast[0], own[1] - cast[1]});
        }
        auto brightest = [&](const std::array<double, 3> &gam, const std::array<double, 2> &c) {
            const auto &t = *m.tops;
            return std::max({t[0] / gam[0] - c[0], t[1] / gam[1], t[2] / gam[2] - c[1]});
        };
        return m.top / m.gamma[1] + brightest(gamma, cast) - brightest(m.gamma, greyCast(m, m.gamma));
    };
    const double white = shareExposure ? pooled([&](const Measure &m) { return rollWhite(m.middle / g, top(m)); })
                                       : frameWhite(frame.middle / g, top(frame), top(frame) + (lamps(frame) - frame.top) / g,
                                                    darksExposure(frame.dark / g, kToe), frame.thin);
    for (int c = 0; c < 3; ++c)
        plan(c, frame.base[size_t(c)], gamma[size_t(c)], offset[size_t(c)], white);
    return conv;
}

namespace {

// The toe's lift is tabled over a channel's density / contrast from 0 to kLiftReach decades (beyond, the toe has
// ended: the lift is 1), in log2 units of exposure as the pass computes them.
constexpr int kLiftSteps = 256;
constexpr float kLiftReach = 2.5f;
constexpr float kLog2Ten = 3.321928f;

// Everything the per-pixel pass needs, worked out once per picture.
struct Pass {
    bool bw;
    float log2Base[3], invGamma[3], log2Gain[3];
    bool lift;                       // the toe read back
    float liftTable[kLiftSteps + 1]; // the toe's lift by a channel's log2 exposure off the straight line
    float gain[3];       // warmth, tint and brightness together
    bool tonal;          // contrast, shadows or highlights in use
    float contrastPow, shadowStops, highlightStops;
    bool toned;          // black-and-white tone other than neutral
    float toneTint[3];
    float sat;
    bool encode;         // sRGB-encode here; else the values stay linear for the 8-bit writer's table
};

constexpr int kBlock = 256;

// Light beyond white runs to white. In its weakest channel: from 1.5 times white (half a stop beyond, which a
// print's white already holds) the colour fades, and it is gone at 6 times (two and a half stops), where a channel
// has most likely come to its layer's shoulder. In its brightest channel alone: from 32 to 256 times white (five to
// eight stops, more than any lit colour a scene holds). As factors, and as stops for the fading.
constexpr float kWhiterFrom = 1.5f, kWhiteFrom = 32.f;
constexpr float kWhiterFromStops = 0.585f, kWhiteAtStops = 2.585f, kWhiteFromStops = 5.f, kWhiteEveryStops = 8.f;

inline float luma(float r, float g, float b) { return 0.2126f * r + 0.7152f * g + 0.0722f * b; }

// One block of pixels, planar, in simple loops the compiler vectorises (AVX2 where the CPU has it).
__attribute__((target_clones("avx2", "default")))
void developBlock(float *px, int count, const Pass &p)
{
    alignas(32) float ch[3][kBlock];
    alignas(32) float y[kBlock];
    alignas(32) float w[kBlock];
    alignas(32) float z[kBlock];
    for (int i = 0; i < count; ++i)
        for (int c = 0; c < 3; ++c)
            ch[c][i] = px[3 * i + c];
    if (p.bw)
        for (int i = 0; i < count; ++i)
            ch[0][i] = ch[1][i] = ch[2][i] = (ch[0][i] + ch[1][i] + ch[2][i]) * (1.f / 3.f);
    // Exposure = 10^(density / gamma) - 1, off the straight line: the clear film (and anything thinner, its
    // noise) gives 0. Times the toe's lift, the channel's gain and the adjustments' gains.
    for (int c = 0; c < 3; ++c) {
        const float lb = p.log2Base[c], k = p.invGamma[c], gain = std::exp2(p.log2Gain[c]) * p.gain[c];
        float *v = ch[c];
        for (int i = 0; i < count; ++i)
            v[i] = (lb - fastLog2(v[i])) * k;
        if (p.lift) {
            constexpr float scale = kLiftSteps / (kLiftReach * kLog2Ten);
            for (int i = 0; i < count; ++i) {
                const float at = v[i] * scale;
                const float clamped = at < 0.f ? 0.f : at < float(kLiftSteps) ? at : float(kLiftSteps);
                const int j = int(clamped);
                const int j1 = j < kLiftSteps ? j + 1 : kLiftSteps;
                w[i] = p.liftTable[j] + (p.liftTable[j1] - p.liftTable[j]) * (clamped - float(j));
            }
        } else {
            for (int i = 0; i < count; ++i)
                w[i] = 1.f;
        }
        for (int i = 0; i < count; ++i)
            v[i] = (fastExp2(v[i]) - 1.f) * w[i] * gain;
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
    // Soft shoulder: straight up to 0.75, then rolling off towards 1 like a print's highlights, reaching it
    // only far beyond white. Applied to the brightest channel and all three scaled alike, so a lit sign a little
    // beyond white keeps its hue instead of clipping in one channel or in all three. Beyond that, colour runs to
    // white as the light grows, as on film and paper: a channel far beyond white has most likely reached its
    // layer's shoulder, where its density no longer grows with the light, so its value says "beyond", not how
    // much; the colour the three then show is the layers' shoulders', not the light's. So the whiter, the further
    // beyond white the weakest channel lies (a lamp, a tube's core, a blown sky), and whatever lies very far
    // beyond white even in one channel (a holder seen through glare, specks, speculars) is white. Written without
    // branches so that the loops vectorise: below 0.75 the factor is exactly 1.
    auto shoulder = [](float x) {
        const float u = 1.f + (x - 0.75f) * 2.f;
        return 1.f - 0.25f / (u * u);
    };
    for (int i = 0; i < count; ++i) {
        float m = ch[0][i] > ch[1][i] ? ch[0][i] : ch[1][i];
        m = m > ch[2][i] ? m : ch[2][i];
        const float mm = m > 0.75f ? m : 0.75f;
        y[i] = shoulder(mm) / mm;
        float least = ch[0][i] < ch[1][i] ? ch[0][i] : ch[1][i];
        least = least < ch[2][i] ? least : ch[2][i];
        w[i] = least;
        z[i] = m;
    }
    // Any pixel beyond white in every channel, or very far beyond in one (rare)? An integer reduction, which
    // vectorises where a float one does not.
    int far = 0;
    for (int i = 0; i < count; ++i)
        far |= int(w[i] > kWhiterFrom) | int(z[i] > kWhiteFrom);
    if (!far) {
        for (int c = 0; c < 3; ++c)
            for (int i = 0; i < count; ++i)
                ch[c][i] = (ch[c][i] > 0.f ? ch[c][i] : 0.f) * y[i];
    } else {
        for (int i = 0; i < count; ++i) {
            const float least = w[i] > kFloorF ? w[i] : kFloorF, most = z[i] > kFloorF ? z[i] : kFloorF;
            const float byLeast = smoothstep(kWhiterFromStops, kWhiteAtStops, fastLog2(least));
            const float byMost = smoothstep(kWhiteFromStops, kWhiteEveryStops, fastLog2(most));
            w[i] = byLeast > byMost ? byLeast : byMost;
        }
        for (int c = 0; c < 3; ++c)
            for (int i = 0; i < count; ++i) {
                const float v = (ch[c][i] > 0.f ? ch[c][i] : 0.f) * y[i];
                ch[c][i] = v + (1.f - v) * w[i];
            }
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
    // sRGB encoding (an 8-bit file without neighbourhood steps has it by table as it is written), computed
    // rather than looked up here: a table lookup is a gather, which keeps the loop scalar.
    for (int c = 0; c < 3 && p.encode; ++c) {
        float *v = ch[c];
        for (int i = 0; i < count; ++i) {
            const float x = v[i] > 0.f ? v[i] : 0.f; // NaN from degenerate data becomes 0
            v[i] = x < 1.f ? x : 1.f;
        }
        for (int i = 0; i < count; ++i)
            y[i] = 1.055f * fastExp2(fastLog2(v[i]) * (1.f / 2.4f)) - 0.055f;
        for (int i = 0; i < count; ++i)
            v[i] = v[i] <= 0.0031308f ? 12.92f * v[i] : y[i];
    }
    for (int i = 0; i < count; ++i)
        for (int c = 0; c < 3; ++c)
            px[3 * i + c] = ch[c][i];
}

// Opaque run lengths of each column from the top and the bottom.
struct ColumnRuns {
    std::vector<int> top, bottom;
    int topRows = 0, bottomRows = 0; // the longest of each
};

// What is denser than any film in every channel and reaches the picture's edge: the holder around the film,
// the dark surround of a scan. Found from each edge inwards (an opaque speck of dust inside the frame stays a
// speck, for dust removal), plus a small margin for the soft edge between holder and film.
struct OpaqueEdges {
    std::vector<int> left, right; // opaque run lengths of each row from the left and the right
    ColumnRuns columns;
};

// Row y of w pixels (of a picture h high) with its opaque runs turned black: its own from the sides (left and
// right), the columns' from the top and the bottom.
template <typename T>
void blackenRow(T *row, int y, int w, int h, int left, int right, const ColumnRuns &c)
{
    std::fill(row, row + 3 * size_t(left), T(0));
    std::fill(row + 3 * size_t(w - right), row + 3 * size_t(w), T(0));
    if (y >= c.topRows && y < h - c.bottomRows)
        return;
    for (int x = 0; x < w; ++x)
        if (y < c.top[size_t(x)] || y >= h - c.bottom[size_t(x)])
            std::fill(row + 3 * size_t(x), row + 3 * size_t(x) + 3, T(0));
}

// Negative values denser than any film: the holder or the scan's surround round the frame.
struct OpaqueTest {
    float limit[3];
    explicit OpaqueTest(const Conversion &conv)
    {
        for (int c = 0; c < 3; ++c)
            limit[c] = std::exp2(conv.log2Opaque[c]);
    }
    bool operator()(const float *q) const { return q[0] < limit[0] && q[1] < limit[1] && q[2] < limit[2]; }
};

// A run of opaque pixels from a side, with a margin for the soft edge between the holder and the film.
int opaqueRun(int run, int size, int longSide)
{
    const int margin = std::max(2, longSide / 500);
    return run ? std::min(size, run + margin) : 0;
}

// The columns' runs from each column's first and last pixel that is not opaque (h and -1 where there is none).
ColumnRuns columnRuns(const std::vector<int> &first, const std::vector<int> &last, int h, int longSide)
{
    ColumnRuns c{std::vector<int>(first.size()), std::vector<int>(first.size())};
    for (size_t x = 0; x < first.size(); ++x) {
        c.top[x] = opaqueRun(first[x], h, longSide);
        c.bottom[x] = last[x] >= 0 ? opaqueRun(h - 1 - last[x], h, longSide) : 0;
        c.topRows = std::max(c.topRows, c.top[x]);
        c.bottomRows = std::max(c.bottomRows, c.bottom[x]);
    }
    return c;
}

// The runs from the left and right of one row.
void rowRuns(const float *row, int w, const OpaqueTest &opaque, int &left, int &right)
{
    int a = 0, b = 0;
    while (a < w && opaque(row + 3 * size_t(a)))
        ++a;
    while (b < w - a && opaque(row + 3 * size_t(w - 1 - b)))
        ++b;
    left = a;
    right = b;
}

OpaqueEdges findOpaqueEdges(const Image &img, const Conversion &conv)
{
    const OpaqueTest opaque(conv);
    const int w = img.width, h = img.height, longSide = std::max(w, h);
    OpaqueEdges e{std::vector<int>(size_t(h)), std::vector<int>(size_t(h)), {}};
#pragma omp parallel for schedule(static)
    for (int y = 0; y < h; ++y) {
        int a = 0, b = 0;
        rowRuns(img.row(y), w, opaque, a, b);
        e.left[size_t(y)] = opaqueRun(a, w, longSide);
        e.right[size_t(y)] = opaqueRun(b, w, longSide);
    }
    std::vector<int> first(static_cast<size_t>(w)), last(static_cast<size_t>(w));
#pragma omp parallel for schedule(static)
    for (int x = 0; x < w; ++x) {
        int a = 0, b = 0;
        while (a < h && opaque(img.row(a) + 3 * size_t(x)))
            ++a;
        while (b < h - a && opaque(img.row(h - 1 - b) + 3 * size_t(x)))
            ++b;
        first[size_t(x)] = a;
        last[size_t(x)] = a < h ? h - 1 - b : -1;
    }
    e.columns = columnRuns(first, last, h, longSide);
    return e;
}

void blackenOpaqueEdges(Image &img, const OpaqueEdges &e)
{
#pragma omp parallel for schedule(static)
    for (int y = 0; y < img.height; ++y)
        blackenRow(img.row(y), y, img.width, img.height, e.left[size_t(y)], e.right[size_t(y)], e.columns);
}

Pass makePass(const Conversion &conv, const Settings &s, bool encode)
{
    Pass p{};
    p.bw = conv.bw;
    p.encode = encode;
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
    // The toe's lift, (10^(u / w) - 1)^w / (10^u - 1) at a channel's density / contrast u, at most kMostToeLift
    // (the grain over the clear film is not lifted into sight, nor into colour).
    p.lift = conv.toe != 1.f;
    for (int k = 0; k <= kLiftSteps && p.lift; ++k) {
        const double u = std::max(1e-4, double(k) * kLiftReach / kLiftSteps), wt = conv.toe;
        const double lift = std::pow(std::pow(10.0, u / wt) - 1.0, wt) / (std::pow(10.0, u) - 1.0);
        p.liftTable[k] = float(std::min(kMostToeLift, lift));
    }
    const float warmTone[3] = {1.07f, 1.0f, 0.84f}, coolTone[3] = {0.9f, 0.98f, 1.1f};
    for (int c = 0; c < 3; ++c) {
        p.toneTint[c] = s.bwTone == BwTone::Warm ? warmTone[c] : s.bwTone == BwTone::Cool ? coolTone[c] : 1.f;
        p.log2Base[c] = conv.log2Base[c];
        p.invGamma[c] = conv.invGamma[c];
        p.log2Gain[c] = conv.log2Gain[c];
    }

    return p;
}

// A run of pixels (whole rows of a band), in the pass's blocks.
void developRows(float *px, size_t pixels, const Pass &p)
{
    for (size_t first = 0; first < pixels; first += kBlock)
        developBlock(px + 3 * first, int(std::min<size_t>(kBlock, pixels - first)), p);
}

} // namespace

bool develop(Image &img, const Conversion &conv, const Settings &s, int sourceLongSide, bool mayStayLinear)
{
    // The neighbourhood steps work on encoded values.
    const Pass p = makePass(conv, s, !mayStayLinear || spatialSteps(s));
    const OpaqueEdges opaque = findOpaqueEdges(img, conv);
    const size_t n = size_t(img.width) * img.height;
    const size_t blocks = (n + kBlock - 1) / kBlock;
    float *px = img.px.data();
    // Handed out in small chunks, so that a core taken by another program holds up no one.
#pragma omp parallel for schedule(dynamic, 32)
    for (size_t b = 0; b < blocks; ++b) {
        size_t first = b * kBlock;
        developBlock(px + 3 * first, int(std::min<size_t>(kBlock, n - first)), p);
    }
    blackenOpaqueEdges(img, opaque);
    applySpatial(img, s, sourceLongSide);
    return !p.encode;
}

namespace {

constexpr int kBand = 16; // rows made and developed at a time: a 24-megapixel picture's band stays in the cache

// Working space for one band of the picture's floats, kept by each thread.
float *bandSpace(int w)
{
    thread_local Scratch<float> band;
    return band.get(size_t(kBand) * size_t(w) * 3);
}

// Each column's first and last pixel that is not opaque (h and -1 where there is none), which give its opaque
// runs from the top and the bottom. Only as many bands are made from each end as it takes to find them, a
// band at each end first, then twice as many each round: a frame without a holder costs a band at each end.
void columnsSeen(int w, int h, const RowSource &rows, const OpaqueTest &opaque, std::vector<int> &first,
                 std::vector<int> &last)
{
    const int bands = (h + kBand - 1) / kBand;
    // Per end: each column's first and last clear row among the bands made from that end.
    std::vector<int> topFirst(size_t(w), h), topLast(size_t(w), -1), bottomFirst(size_t(w), h), bottomLast(size_t(w), -1);
    int top = 0, bottom = bands; // bands [0, top) and [bottom, bands) are made
    auto everyColumn = [](const std::vector<int> &v, int none) { return std::find(v.begin(), v.end(), none) == v.end(); };
    for (int round = 1; top < bottom; round *= 2) {
        const bool topDone = everyColumn(topFirst, h), bottomDone = everyColumn(bottomLast, -1);
        if (topDone && bottomDone)
            break;
        const int fromTop = topDone ? 0 : std::min(round, bottom - top);
        const int fromBottom = bottomDone ? 0 : std::min(round, bottom - top - fromTop);
        std::vector<std::vector<int>> seen(static_cast<size_t>(2 * (fromTop + fromBottom)));
#pragma omp parallel for schedule(dynamic, 1)
        for (int k = 0; k < fromTop + fromBottom; ++k) {
            const int b = k < fromTop ? top + k : bottom - 1 - (k - fromTop);
            const int y0 = b * kBand, y1 = std::min(h, y0 + kBand);
            std::vector<int> &f = seen[size_t(2 * k)], &l = seen[size_t(2 * k + 1)];
            f.assign(size_t(w), h);
            l.assign(size_t(w), -1);
            float *band = bandSpace(w);
            rows(y0, y1, band);
            for (int y = y0; y < y1; ++y) {
                const float *row = band + size_t(y - y0) * size_t(w) * 3;
                for (int x = 0; x < w; ++x)
                    if (!opaque(row + 3 * size_t(x))) {
                        f[size_t(x)] = std::min(f[size_t(x)], y);
                        l[size_t(x)] = y;
                    }
            }
        }
        for (int k = 0; k < fromTop + fromBottom; ++k) {
            std::vector<int> &f = k < fromTop ? topFirst : bottomFirst, &l = k < fromTop ? topLast : bottomLast;
            for (int x = 0; x < w; ++x) {
                f[size_t(x)] = std::min(f[size_t(x)], seen[size_t(2 * k)][size_t(x)]);
                l[size_t(x)] = std::max(l[size_t(x)], seen[size_t(2 * k + 1)][size_t(x)]);
            }
        }
        top += fromTop;
        bottom -= fromBottom;
    }
    first = topFirst;
    last = bottomLast;
    if (top >= bottom) // every band made: the two ends together hold them all
        for (int x = 0; x < w; ++x) {
            first[size_t(x)] = std::min(topFirst[size_t(x)], bottomFirst[size_t(x)]);
            last[size_t(x)] = std::max(topLast[size_t(x)], bottomLast[size_t(x)]);
        }
}

// Rows of the finished picture in its file's codes, each band made, developed and coded while it is in the cache:
// the picture's floats are never held whole.
template <typename T, typename Put>
CodeRows<T> developedRows(int w, int h, const RowSource &rows, const Conversion &conv, const Pass &p, const Put &put)
{
    struct State {
        int w, h, longSide;
        RowSource rows;
        OpaqueTest opaque;
        Pass pass;
        Put put;
        ColumnRuns columns;
    };
    auto st = std::make_shared<State>(State{w, h, std::max(w, h), rows, OpaqueTest(conv), p, put, {}});
    std::vector<int> first, last;
    columnsSeen(w, h, rows, st->opaque, first, last);
    st->columns = columnRuns(first, last, h, st->longSide);
    return [st](int y0, int y1, T *dst) {
        const State &s = *st;
        const int w = s.w;
        float *band = bandSpace(w);
        for (int b0 = y0; b0 < y1; b0 += kBand) {
            const int b1 = std::min(y1, b0 + kBand);
            s.rows(b0, b1, band);
            int left[kBand], right[kBand];
            for (int y = b0; y < b1; ++y) {
                int a = 0, z = 0;
                rowRuns(band + size_t(y - b0) * size_t(w) * 3, w, s.opaque, a, z);
                left[y - b0] = opaqueRun(a, w, s.longSide);
                right[y - b0] = opaqueRun(z, w, s.longSide);
            }
            developRows(band, size_t(b1 - b0) * size_t(w), s.pass);
            for (int y = b0; y < b1; ++y) {
                const float *src = band + size_t(y - b0) * size_t(w) * 3;
                T *d = dst + size_t(y - y0) * size_t(w) * 3;
                for (int x = 0; x < w; ++x)
                    s.put(d + 3 * size_t(x), src + 3 * size_t(x));
                blackenRow(d, y, w, s.h, left[y - b0], right[y - b0], s.columns);
            }
        }
    };
}

void requireNoSpatialSteps(const Settings &s)
{
    if (spatialSteps(s))
        throw std::logic_error("the neighbourhood steps need the whole picture");
}

} // namespace

CodeRows<uint8_t> jpegCodeRows(int w, int h, const RowSource &rows, const Conversion &conv, const Settings &s)
{
    requireNoSpatialSteps(s);
    return developedRows<uint8_t>(w, h, rows, conv, makePass(conv, s, false), EncodeByTable{});
}

CodeRows<uint16_t> tiffCodeRows(int w, int h, const RowSource &rows, const Conversion &conv, const Settings &s)
{
    requireNoSpatialSteps(s);
    return developedRows<uint16_t>(w, h, rows, conv, makePass(conv, s, true), Quantise<uint16_t>{});
}

} // namespace tondra
