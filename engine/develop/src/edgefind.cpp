#include "edge.h"
#include "edgeplace.h"
#include "negative.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <numbers>
#include <optional>
#include <span>
#include <tuple>

namespace tondra {

namespace {

// floor and lround to int of coordinates (well within int's range), as the library's give them, without a call
// or its long sequence per pixel stepped along a band.
inline int floorInt(double v)
{
    const int i = int(v);
    return i - (v < double(i));
}

template <class T>
inline int roundInt(T v)
{
    const int i = int(v);
    const T rest = v - T(i); // exact: the fraction of a number this size
    return i + (rest >= T(0.5)) - (rest <= T(-0.5));
}

// ---------------------------------------------------------------------------------------------------------
// Clear film on the measurement picture

// The least light, relative to the base, at which a pixel is still taken for clear film: print blurred into the
// small picture only dims it a little.
constexpr float kClearLeast = 0.7f;

// The same bound for thin film (weakly developed, its edge weakly exposed), where the haze round the sprocket
// holes lies as near the base as print does: it follows the film's own density range, which the densest
// twentieth of the photo shows, as a decade's would be kClearLeast. A negative developed in full, or a scene,
// spans more than kThinRange: kClearLeast, and no second search.
float thinFilmLeast(const Image &a, float clip, const std::array<double, 3> &base)
{
    constexpr double kFullRange = 1.0, kThinRange = 0.75;
    const float inv[3] = {float(1 / base[0]), float(1 / base[1]), float(1 / base[2])};
    std::vector<float> light;
    for (int y = 0; y < a.height; y += 2)
        for (int x = y / 2 % 2; x < a.width; x += 2)
            if (const float *p = a.row(y) + 3 * x; !clippedAt(p, clip))
                light.push_back((p[0] * inv[0] + p[1] * inv[1] + p[2] * inv[2]) / 3);
    if (light.empty())
        return kClearLeast;
    const auto k = light.begin() + long(light.size() / 20);
    std::nth_element(light.begin(), k, light.end());
    const double range = -std::log10(std::max(1e-3f, *k));
    return range >= kThinRange ? kClearLeast : float(std::pow(double(kClearLeast), range / kFullRange));
}

// Pixels of clear film: the measured base's colour, about as bright, at least `least` of its light (print,
// the picture, a holder and light through the holes are not).
std::vector<unsigned char> clearFilm(const Image &a, float clip, const std::array<double, 3> &base, float least)
{
    std::vector<unsigned char> m(size_t(a.width) * size_t(a.height), 0);
    const float inv[3] = {float(1 / base[0]), float(1 / base[1]), float(1 / base[2])};
    for (int y = 0; y < a.height; ++y) {
        const float *row = a.row(y);
        for (int x = 0; x < a.width; ++x) {
            const float *p = row + 3 * x;
            if (clippedAt(p, clip))
                continue;
            const float r = p[0] * inv[0], g = p[1] * inv[1], b = p[2] * inv[2];
            const float lo = std::min({r, g, b}), hi = std::max({r, g, b});
            m[size_t(y) * size_t(a.width) + size_t(x)] = lo >= least && hi <= 1.35f && hi <= 1.6f * lo;
        }
    }
    return m;
}

// Light relative to the film base, the mean over the channels; clipped light counts as very bright.
std::vector<float> relativeLight(const Image &a, float clip, const std::array<double, 3> &base)
{
    std::vector<float> l(size_t(a.width) * size_t(a.height));
    const float inv[3] = {float(1 / base[0]), float(1 / base[1]), float(1 / base[2])};
    for (int y = 0; y < a.height; ++y) {
        const float *row = a.row(y);
        for (int x = 0; x < a.width; ++x) {
            const float *p = row + 3 * x;
            l[size_t(y) * size_t(a.width) + size_t(x)] =
                clippedAt(p, clip) ? 4.f : (p[0] * inv[0] + p[1] * inv[1] + p[2] * inv[2]) / 3;
        }
    }
    return l;
}

constexpr float kDense = 0.55f; // at most this share of the base's light: the picture, not clear film

// The light relative to the film base, looked up by pixel.
struct Light {
    const std::vector<float> &l;
    int width, height;
    float at(int x, int y) const { return l[size_t(y) * size_t(width) + size_t(x)]; }
};

// ---------------------------------------------------------------------------------------------------------
// Bands of clear film at any angle: a Hough transform of the clear pixels, where a straight band of length L
// piles up about L pixels on each of the few distances it spans, at its own angle only.

struct Band {
    double angle = 0;      // of the band's normal n = (cos, sin); the band runs along d = (-sin, cos)
    double rho0 = 0, rho1 = 0; // across: n . p
    double t0 = 0, t1 = 0;     // along: d . p
    // A strip that curls or is seen in perspective: its sides lie bend(t) further across than at tm.
    double tm = 0, slope = 0, curve = 0;
    double inner = -1, outer = -1; // margins cut beside it when straightened (-1: in proportion)
    bool besideLight = false;      // at the film's edge before bare light, which the strip cut holds some of
    double length() const { return t1 - t0; }
    double thickness() const { return rho1 - rho0; }
    double bend(double t) const { return (slope + curve * (t - tm)) * (t - tm); }
};

struct PixelBox {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0; // x1, y1 past the end
};

// The pixels of a w x h picture that may lie between r0 and r1 across the band (its bend added) and within its
// length: a pass over them alone sees all of the band.
PixelBox boxAround(const Band &b, double r0, double r1, int w, int h)
{
    double bendLow = std::min(b.bend(b.t0), b.bend(b.t1)), bendHigh = std::max(b.bend(b.t0), b.bend(b.t1));
    if (b.curve != 0) // the bend's turning point, where it lies within the band
        if (const double t = b.tm - b.slope / (2 * b.curve); t > b.t0 && t < b.t1) {
            bendLow = std::min(bendLow, b.bend(t));
            bendHigh = std::max(bendHigh, b.bend(t));
        }
    const double c = std::cos(b.angle), s = std::sin(b.angle);
    double xLow = 1e18, xHigh = -1e18, yLow = 1e18, yHigh = -1e18;
    for (const double r : {r0 + bendLow, r1 + bendHigh})
        for (const double t : {b.t0, b.t1}) {
            const double x = r * c - t * s, y = r * s + t * c;
            xLow = std::min(xLow, x), xHigh = std::max(xHigh, x);
            yLow = std::min(yLow, y), yHigh = std::max(yHigh, y);
        }
    auto clampTo = [](double v, int n) { return int(std::clamp(v, 0.0, double(n))); };
    return {clampTo(std::floor(xLow) - 2, w), clampTo(std::floor(yLow) - 2, h), clampTo(std::ceil(xHigh) + 2, w),
            clampTo(std::ceil(yHigh) + 2, h)};
}

constexpr int kAngles = 90; // 2 degrees apart; refined afterwards

struct Point {
    float x, y;
};

// The distances [r0, r1] around `peak` where at least half the peak's count lies; counts along `acc`.
std::pair<int, int> plateau(std::span<const int> acc, int peak)
{
    const int need = (acc[size_t(peak)] + 1) / 2;
    int r0 = peak, r1 = peak;
    while (r0 > 0 && acc[size_t(r0 - 1)] >= need)
        --r0;
    while (r1 + 1 < int(acc.size()) && acc[size_t(r1 + 1)] >= need)
        ++r1;
    return {r0, r1};
}

// The profile of the points across the direction `angle`, one bin a pixel from `offset`.
std::vector<int> profile(const std::vector<Point> &pts, double angle, int offset, int bins)
{
    // One bin more, past the end, for the points outside the profile: counted there without a test each.
    std::vector<int> acc(size_t(bins) + 1, 0);
    const float c = float(std::cos(angle)), s = float(std::sin(angle));
    // In runs: the bins of a run worked out together (in vector lanes), then counted.
    constexpr size_t kRun = 256;
    int at[kRun];
    for (size_t i0 = 0; i0 < pts.size(); i0 += kRun) {
        const size_t n = std::min(kRun, pts.size() - i0);
        const Point *run = pts.data() + i0;
        for (size_t i = 0; i < n; ++i) {
            const int r = roundInt(run[i].x * c + run[i].y * s) + offset;
            at[i] = r >= 0 && r < bins ? r : bins;
        }
        for (size_t i = 0; i < n; ++i)
            ++acc[size_t(at[i])];
    }
    acc.pop_back();
    return acc;
}

// Whether the band's sides are straight edges: across each, the count falls from half the peak to a fifth
// within a few lines (or the photo ends). A bright patch in a picture fades out instead.
bool sharpSides(const std::vector<int> &acc, int r0, int r1)
{
    int peak = 0;
    for (int r = r0; r <= r1; ++r)
        peak = std::max(peak, acc[size_t(r)]);
    const int reach = std::max(2, (r1 - r0 + 1) / 2);
    auto falls = [&](int from, int step) {
        for (int k = 1, r = from + step; k <= reach; ++k, r += step)
            if (r < 0 || r >= int(acc.size()) || acc[size_t(r)] * 5 <= peak)
                return true;
        return false;
    };
    return falls(r0, -1) && falls(r1, 1);
}

// Settles a band's angle within a step either side, where its pixels pile up highest; then its extent.
bool settle(const std::vector<Point> &pts, const Light &light, double angle, double rho, double reach,
            double minLength, double maxThickness, Band &out)
{
    const double step = std::numbers::pi / kAngles;
    std::vector<Point> near;
    {
        const double c = std::cos(angle), s = std::sin(angle);
        for (const Point &p : pts)
            if (std::fabs(p.x * c + p.y * s - rho) <= reach)
                near.push_back(p);
    }
    if (double(near.size()) < minLength)
        return false;
    const int offset = int(std::ceil(std::fabs(rho) + reach + 2)) + 2;
    const int bins = 2 * offset + 1;
    // The angle that gathers the pixels most tightly: the largest sum of squared counts. Each angle tried is a
    // pass over the pixels (tens of thousands in a wide bright area): the few best on an even share of them
    // are judged on all.
    auto energyAt = [&](const std::vector<Point> &pixels, double a) {
        double energy = 0;
        for (int v : profile(pixels, a, offset, bins))
            energy += double(v) * v;
        return energy;
    };
    std::vector<Point> share;
    const size_t stride = near.size() / 3000 + 1;
    for (size_t i = 0; i < near.size(); i += stride)
        share.push_back(near[i]);
    std::vector<std::pair<double, double>> tried; // energy on the share, angle
    for (int k = -8; k <= 8; ++k)
        tried.push_back({energyAt(share, angle + k * step / 8), angle + k * step / 8});
    const size_t best = stride == 1 ? 1 : 3;
    std::partial_sort(tried.begin(), tried.begin() + long(best), tried.end(), std::greater<>());
    double bestEnergy = -1, bestAngle = angle;
    for (size_t i = 0; i < best; ++i)
        if (const double e = stride == 1 ? tried[i].first : energyAt(near, tried[i].second); e > bestEnergy) {
            bestEnergy = e;
            bestAngle = tried[i].second;
        }
    const std::vector<int> acc = profile(near, bestAngle, offset, bins);
    // The band's own peak: the highest count near the distance the coarse search found.
    int bestPeak = int(std::lround(rho)) + offset;
    for (int r = std::max(0, bestPeak - int(reach)); r <= std::min(bins - 1, bestPeak + int(reach)); ++r)
        if (acc[size_t(r)] > acc[size_t(bestPeak)])
            bestPeak = r;
    const auto [r0, r1] = plateau(acc, bestPeak);
    Band b;
    b.angle = bestAngle;
    b.rho0 = r0 - offset - 0.5;
    b.rho1 = r1 - offset + 0.5;
    if (b.thickness() > maxThickness || !sharpSides(acc, r0, r1))
        return false;
    // Along the band: the longest stretch whose lines across are mostly clear, over short gaps (a frame's
    // bright patch, a dust speck).
    const double c = std::cos(bestAngle), s = std::sin(bestAngle);
    std::vector<Point> along; // (t, 0)
    double tMin = 1e9, tMax = -1e9;
    for (const Point &p : near) {
        const double r = p.x * c + p.y * s;
        if (r < b.rho0 || r > b.rho1)
            continue;
        const double t = -p.x * s + p.y * c;
        along.push_back({float(t), 0});
        tMin = std::min(tMin, t);
        tMax = std::max(tMax, t);
    }
    if (along.empty())
        return false;
    const int n = int(tMax - tMin) + 2;
    std::vector<int> count(size_t(n), 0);
    for (const Point &p : along)
        ++count[size_t(int(p.x - tMin))];
    const double lines = std::max(1.0, b.thickness());
    const int gap = std::max(3, int(3 * lines));
    // Where something dense lies right across the band for a while, one strip's film ends: a holder between
    // strips laid side by side, which frame gaps or rebates of several strips in line would otherwise bridge.
    // Print never fills its band from side to side.
    std::vector<unsigned char> crossed(size_t(n), 0);
    {
        std::vector<unsigned char> dense(size_t(n), 0);
        for (int i = 0; i < n; ++i) {
            const double t = tMin + i + 0.5;
            int all = 0, dark = 0;
            for (double r = b.rho0 + 0.5; r < b.rho1; r += 1) {
                const int x = floorInt(r * c - t * s), y = floorInt(r * s + t * c);
                if (x < 0 || y < 0 || x >= light.width || y >= light.height)
                    continue;
                ++all;
                dark += light.at(x, y) <= kDense;
            }
            dense[size_t(i)] = all > 0 && dark >= 0.9 * all;
        }
        const int across = std::max(2, int(0.25 * lines));
        for (int i = 0, run = 0; i <= n; ++i) {
            run = i < n && dense[size_t(i)] ? run + 1 : 0;
            if (i < n && run >= across)
                std::fill(crossed.begin() + (i + 1 - run), crossed.begin() + (i + 1), 1);
        }
    }
    int bestBegin = 0, bestEnd = 0, begin = -1, last = -1;
    for (int i = 0; i <= n; ++i) {
        const bool on = i < n && count[size_t(i)] >= 0.25 * lines && !crossed[size_t(i)];
        if (on) {
            if (begin < 0 || i - last > gap)
                begin = i;
            last = i;
        }
        if (begin >= 0 && (i == n || (!on && (i - last > gap || crossed[size_t(i)])))) {
            if (last + 1 - begin > bestEnd - bestBegin) {
                bestBegin = begin;
                bestEnd = last + 1;
            }
            begin = -1;
        }
    }
    b.t0 = tMin + bestBegin;
    b.t1 = tMin + bestEnd;
    // A single 35 mm frame's rebate is six and a half times as long as wide; a patch of sky seldom is.
    if (b.length() < minLength || b.length() < 6 * lines)
        return false;
    out = b;
    return true;
}

// How far two bands' lines across overlap, where they run within a few degrees of each other (whichever way
// their normals point); none otherwise.
std::optional<double> overlapAcross(const Band &a, const Band &b)
{
    double da = std::fmod(std::fabs(a.angle - b.angle), std::numbers::pi);
    da = std::min(da, std::numbers::pi - da);
    if (da > 0.06)
        return std::nullopt;
    const bool flipped = std::cos(a.angle - b.angle) < 0;
    const double b0 = flipped ? -b.rho1 : b.rho0, b1 = flipped ? -b.rho0 : b.rho1;
    return std::min(a.rho1, b1) - std::max(a.rho0, b0);
}

// The same band found twice: touching across (settling may turn one a step past the Hough's half turn).
bool sameBand(const Band &a, const Band &b)
{
    const std::optional<double> overlap = overlapAcross(a, b);
    return overlap && *overlap > -1;
}

std::vector<Band> clearBands(const Image &a, const std::vector<unsigned char> &clear, const Light &light)
{
    std::vector<Point> pts;
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x)
            if (clear[size_t(y) * size_t(a.width) + size_t(x)])
                pts.push_back({float(x) + 0.5f, float(y) + 0.5f});
    const int shortSide = std::min(a.width, a.height);
    const double minLength = std::max(24.0, 0.2 * shortSide);
    if (double(pts.size()) < minLength)
        return {};
    const int offset = int(std::ceil(std::hypot(a.width, a.height))) + 1;
    const int bins = 2 * offset + 1;
    std::vector<int> acc(size_t(kAngles) * size_t(bins), 0);
    std::vector<float> cs(kAngles), sn(kAngles);
    for (int k = 0; k < kAngles; ++k) {
        cs[size_t(k)] = float(std::cos(k * std::numbers::pi / kAngles));
        sn[size_t(k)] = float(std::sin(k * std::numbers::pi / kAngles));
    }
    // Each point's cells worked out for all angles at once (the loop runs in vector lanes), then counted.
    std::vector<int> rowStart(kAngles), cell(kAngles);
    for (int k = 0; k < kAngles; ++k)
        rowStart[size_t(k)] = k * bins + offset;
    for (const Point &p : pts) {
        for (int k = 0; k < kAngles; ++k)
            cell[size_t(k)] = int(p.x * cs[size_t(k)] + p.y * sn[size_t(k)] + 0.5f) + rowStart[size_t(k)];
        for (int k = 0; k < kAngles; ++k)
            ++acc[size_t(cell[size_t(k)])];
    }

    // Peaks: highest within two angle steps and a few distances, and long enough.
    struct Peak {
        int count, k, r;
    };
    std::vector<Peak> peaks;
    auto value = [&](int k, int r) {
        if (k < 0 || k >= kAngles) { // the angle wraps round with the distance's sign
            k = (k + kAngles) % kAngles;
            r = 2 * offset - r;
        }
        return r < 0 || r >= bins ? 0 : acc[size_t(k) * size_t(bins) + size_t(r)];
    };
    for (int k = 0; k < kAngles; ++k)
        for (int r = 0; r < bins; ++r) {
            const int v = acc[size_t(k) * size_t(bins) + size_t(r)];
            if (v < minLength)
                continue;
            bool top = true;
            for (int dk = -2; dk <= 2 && top; ++dk)
                for (int dr = -3; dr <= 3 && top; ++dr)
                    if ((dk || dr) && (value(k + dk, r + dr) > v || (value(k + dk, r + dr) == v && (dk < 0 || (dk == 0 && dr < 0)))))
                        top = false;
            if (top)
                peaks.push_back({v, k, r});
        }
    std::sort(peaks.begin(), peaks.end(), [](const Peak &x, const Peak &y) { return x.count > y.count; });
    const double maxThickness = std::max(4.0, 0.2 * shortSide);
    std::vector<Band> bands;
    for (const Peak &p : peaks) {
        if (bands.size() >= 8)
            break;
        const double angle = p.k * std::numbers::pi / kAngles;
        // The coarse angle may be up to a step off: the band's pixels then spread over its length times that.
        const double reach = maxThickness + 0.5 * a.width * std::sin(std::numbers::pi / kAngles);
        // Too thick at the coarse angle (film bare all over, a wide bright area): a band no thicker than the
        // most allowed, smeared by an angle up to a step off, spans no more than `reach` at half its peak.
        // Not worth settling, which costs passes over all its pixels.
        if (const auto [r0, r1] = plateau(std::span<const int>(acc).subspan(size_t(p.k) * size_t(bins), size_t(bins)), p.r);
            r1 - r0 + 1 > reach)
            continue;
        Band b;
        if (!settle(pts, light, angle, p.r - offset, reach, minLength, maxThickness, b))
            continue;
        if (std::none_of(bands.begin(), bands.end(), [&](const Band &o) { return sameBand(o, b); }))
            bands.push_back(b);
    }
    return bands;
}

// The same band with its normal turned half round, so that it points down or right (angle in [0, pi)): a
// band cut along it then reads the right way up or turned, never as in a mirror.
Band facingDown(Band b)
{
    if (b.angle < std::numbers::pi)
        return b;
    b.angle -= std::numbers::pi;
    std::tie(b.rho0, b.rho1) = std::pair{-b.rho1, -b.rho0};
    std::tie(b.t0, b.t1) = std::pair{-b.t1, -b.t0};
    b.tm = -b.tm;
    b.curve = -b.curve;
    std::swap(b.inner, b.outer);
    return b;
}

// ---------------------------------------------------------------------------------------------------------
// A picture's edge with clear film beyond it: the print lies beside the picture even where the clear film
// runs on to the photo's border (a positive made from a scan or a light-table photo has its surround black,
// which is clear film once put back onto a negative), so only the picture's side of the rebate is sharp.

constexpr int kTurns = 180; // normal directions over a whole turn, 2 degrees apart

struct EdgePoint {
    float x, y;
    int turn; // the normal's direction (towards the clear film), of kTurns
};

// Film about as light as its clear base (a rebate is often a little fogged, and glows round the sprocket
// holes) where the light falls steeply to a dense area a couple of pixels away.
constexpr float kFilmLo = 0.6f, kFilmHi = 1.35f;

std::vector<EdgePoint> edgePoints(const Image &a, const std::vector<float> &l)
{
    std::vector<EdgePoint> pts;
    const int w = a.width, h = a.height;
    auto at = [&](int x, int y) { return std::min(l[size_t(y) * size_t(w) + size_t(x)], 1.5f); };
    for (int y = 3; y < h - 3; ++y)
        for (int x = 3; x < w - 3; ++x) {
            const float here = at(x, y);
            if (here < kFilmLo || here > kFilmHi)
                continue;
            const float gx = at(x + 1, y - 1) + 2 * at(x + 1, y) + at(x + 1, y + 1) - at(x - 1, y - 1) - 2 * at(x - 1, y) - at(x - 1, y + 1);
            const float gy = at(x - 1, y + 1) + 2 * at(x, y + 1) + at(x + 1, y + 1) - at(x - 1, y - 1) - 2 * at(x, y - 1) - at(x + 1, y - 1);
            if (double(std::fabs(gx)) + double(std::fabs(gy)) < 0.999999 * double(0.8f * here))
                continue; // |gx| + |gy| is never below the gradient's length: no root needed to pass them by
            const float g = std::hypot(gx, gy);
            if (g < 0.8f * here)
                continue;
            // Dense two or three pixels back against the rise.
            const int bx = x - int(std::lround(2.5f * gx / g)), by = y - int(std::lround(2.5f * gy / g));
            if (at(bx, by) > kDense * here)
                continue;
            double angle = std::atan2(double(gy), double(gx));
            if (angle < 0)
                angle += 2 * std::numbers::pi;
            pts.push_back({float(x) + 0.5f, float(y) + 0.5f, int(std::lround(angle / (2 * std::numbers::pi / kTurns))) % kTurns});
        }
    return pts;
}

// The edge points with next to no light a few pixels behind them: film against a holder or a black mask.
std::vector<EdgePoint> againstBlack(const std::vector<EdgePoint> &pts, const std::vector<float> &l, int w, int h)
{
    std::vector<EdgePoint> out;
    for (const EdgePoint &p : pts) {
        const double a = p.turn * 2 * std::numbers::pi / kTurns;
        const int x = int(std::floor(p.x - 3.5 * std::cos(a))), y = int(std::floor(p.y - 3.5 * std::sin(a)));
        if (x >= 0 && y >= 0 && x < w && y < h && l[size_t(y) * size_t(w) + size_t(x)] <= 0.15f)
            out.push_back(p);
    }
    return out;
}

// The clear film's base passes at most this share of the light behind it in its clearest layer (a base and fog of
// 0.04 density at the least): what shines past the film's edge is brighter than any of the film.
constexpr float kBasePasses = 0.92f;
// And at least this share: a clear base is no denser than about half a density unit in that layer, while a
// holder, the picture's densest parts and print pass far less.
constexpr float kBasePassesLeast = 0.3f;

// The edge points where film lies before bare light (a light table, a window, light past a holder's gap): a few
// pixels out from the film, light plainly brighter than the film in every layer that runs on evenly (or clipped),
// which the film in front of it passes a clear base's share of. Measured against that light, not against a base
// measured over the whole photo: the table or the window lights the film unevenly, and a lens darkens the photo's
// corners, film and light alike. The points' normals point into the film.
std::vector<EdgePoint> againstLight(const Image &a, float clip, const std::array<double, 3> &base)
{
    std::vector<EdgePoint> pts;
    const int w = a.width, h = a.height;
    // On film with a coloured mask, light of the base's own colour is clear film (a frame's gap beside the
    // picture), not bare light, which has the colour of a lamp or the sky.
    const bool masked = std::fabs(std::log10(base[0] / base[1])) >= 0.1 || std::fabs(std::log10(base[2] / base[1])) >= 0.1;
    auto baseColoured = [&](const float *p) {
        float lo = 1e30f, hi = 0;
        for (int c = 0; c < 3; ++c) {
            const float q = p[c] / float(base[size_t(c)]);
            lo = std::min(lo, q);
            hi = std::max(hi, q);
        }
        return hi <= 1.6f * lo;
    };
    auto px = [&](int x, int y) { return a.row(y) + 3 * x; };
    // Each pixel's light (up to the clip) is read by its eight neighbours' gradients: once for all of them.
    std::vector<float> litAll(size_t(w) * size_t(h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            litAll[size_t(y) * size_t(w) + size_t(x)] = std::min(lightOf(px(x, y)), clip);
    auto lit = [&](int x, int y) { return litAll[size_t(y) * size_t(w) + size_t(x)]; };
    for (int y = 3; y < h - 3; ++y)
        for (int x = 3; x < w - 3; ++x) {
            const float *film = px(x, y);
            if (clippedAt(film, clip))
                continue;
            const float gx = lit(x + 1, y - 1) + 2 * lit(x + 1, y) + lit(x + 1, y + 1) - lit(x - 1, y - 1) - 2 * lit(x - 1, y) - lit(x - 1, y + 1);
            const float gy = lit(x - 1, y + 1) + 2 * lit(x, y + 1) + lit(x + 1, y + 1) - lit(x - 1, y - 1) - 2 * lit(x, y - 1) - lit(x + 1, y - 1);
            const float here = lightOf(film);
            // Most pixels lie where the light changes slowly: |gx| + |gy|, never below the gradient's length,
            // settles them without the root (the margin covers its rounding).
            if (double(std::fabs(gx)) + double(std::fabs(gy)) < 0.999999 * double(0.3f * here))
                continue;
            const float g = std::hypot(gx, gy);
            if (g < 0.3f * here)
                continue;
            const float nx = gx / g, ny = gy / g; // towards the light
            auto out = [&](float d, int &ox, int &oy) {
                ox = x + roundInt(d * nx);
                oy = y + roundInt(d * ny);
                return ox >= 0 && oy >= 0 && ox < w && oy < h;
            };
            int x3, y3;
            if (!out(3, x3, y3))
                continue;
            const float *l3 = px(x3, y3);
            const bool clip3 = clippedAt(l3, clip);
            // The film in front of the light passes a clear base's share of it, in its clearest layer (of clipped
            // light, which may be far brighter than the clip, only half that share is asked)...
            float most = 0;
            for (int c = 0; c < 3; ++c)
                most = std::max(most, film[c] / std::max(1e-6f, clip3 ? clip : l3[c]));
            if ((!clip3 && most > kBasePasses) || most < kBasePassesLeast * (clip3 ? 0.5f : 1.f))
                continue;
            // ...and the light runs on evenly beyond the edge, further than a rebate is deep or a sprocket hole
            // wide (a table's or a window's, not the clear film beside a picture's edge nor a hole).
            bool even = true;
            for (const float d : {6.f, 10.f}) {
                int ox, oy;
                if (!out(d, ox, oy))
                    break; // the photo's border
                const float *o = px(ox, oy);
                even = even && clippedAt(o, clip) == clip3 && (clip3 || std::fabs(lightOf(o) - lightOf(l3)) <= 0.12f * lightOf(l3));
            }
            if (!even || (masked && !clip3 && baseColoured(l3)))
                continue;
            double angle = std::atan2(-double(ny), -double(nx));
            if (angle < 0)
                angle += 2 * std::numbers::pi;
            pts.push_back({float(x) + 0.5f, float(y) + 0.5f, int(std::lround(angle / (2 * std::numbers::pi / kTurns))) % kTurns});
        }
    return pts;
}

int turnsApart(int a, int b)
{
    const int d = std::abs(a - b) % kTurns;
    return std::min(d, kTurns - d);
}

struct PictureEdge {
    Band line; // angle: the normal towards the clear film; rho0 = rho1 = the edge; bend along it
    int turn = 0;
};

// Follows an edge from a line through its points: a parabola across, fitted to the points near it, again
// and again, so that a curled strip's edge is followed along its whole length.
// turns: the points' directions packed close, for the many passes over them (empty: read from the points).
bool followEdge(const std::vector<EdgePoint> &pts, const std::vector<unsigned char> &turns, int turn, double rho,
                double minLength, PictureEdge &out)
{
    const double angle = turn * 2 * std::numbers::pi / kTurns;
    const double c = std::cos(angle), s = std::sin(angle);
    struct Near {
        double t, r;
    };
    // Which directions lie near the edge's, looked up for each of the many points (every peak tried passes
    // over all of them).
    std::array<bool, kTurns> nearTurn{};
    for (int k = 0; k < kTurns; ++k)
        nearTurn[size_t(k)] = turnsApart(k, turn) <= 4;
    std::vector<Near> cand;
    auto consider = [&](const EdgePoint &p) {
        const double r = p.x * c + p.y * s - rho;
        if (std::fabs(r) <= 24)
            cand.push_back({-p.x * s + p.y * c, r});
    };
    if (turns.size() == pts.size()) {
        for (size_t i = 0; i < turns.size(); ++i)
            if (nearTurn[turns[i]])
                consider(pts[i]);
    } else {
        for (const EdgePoint &p : pts)
            if (turnsApart(p.turn, turn) <= 4)
                consider(p);
    }
    if (double(cand.size()) < 0.3 * minLength)
        return false;
    double tm = 0;
    for (const Near &q : cand)
        tm += q.t;
    tm /= double(cand.size());
    double k0 = 0, k1 = 0, k2 = 0; // r = k0 + k1 dt + k2 dt^2
    double reach = 2.5;
    std::vector<Near> on;
    for (int round = 0; round < 5; ++round) {
        on.clear();
        for (const Near &q : cand) {
            const double dt = q.t - tm;
            if (std::fabs(q.r - (k0 + k1 * dt + k2 * dt * dt)) <= reach)
                on.push_back(q);
        }
        if (double(on.size()) < 0.3 * minLength)
            return false;
        // Least squares in dt, scaled to keep the sums well conditioned.
        double scale = 1;
        for (const Near &q : on)
            scale = std::max(scale, std::fabs(q.t - tm));
        double m[3][4] = {};
        for (const Near &q : on) {
            const double u = (q.t - tm) / scale, v[3] = {1, u, u * u};
            for (int i = 0; i < 3; ++i) {
                for (int j = 0; j < 3; ++j)
                    m[i][j] += v[i] * v[j];
                m[i][3] += v[i] * q.r;
            }
        }
        for (int i = 0; i < 3; ++i) { // Gauss-Jordan; the matrix is positive definite
            if (std::fabs(m[i][i]) < 1e-9)
                return false;
            for (int j = 0; j < 3; ++j)
                if (j != i) {
                    const double f = m[j][i] / m[i][i];
                    for (int k = i; k < 4; ++k)
                        m[j][k] -= f * m[i][k];
                }
        }
        k0 = m[0][3] / m[0][0];
        k1 = m[1][3] / m[1][1] / scale;
        k2 = m[2][3] / m[2][2] / (scale * scale);
        reach = 2;
    }
    // Along the edge: the longest stretch over short gaps (thin shadows of the picture reach the base's light).
    std::vector<double> ts;
    for (const Near &q : on)
        ts.push_back(q.t);
    std::sort(ts.begin(), ts.end());
    const double gap = std::max(6.0, 0.15 * (ts.back() - ts.front()));
    size_t best0 = 0, best1 = 0;
    for (size_t i = 0, begin = 0; i < ts.size(); ++i)
        if (i + 1 == ts.size() || ts[i + 1] - ts[i] > gap) {
            if (ts[i] - ts[begin] > ts[best1] - ts[best0])
                best0 = begin, best1 = i;
            begin = i + 1;
        }
    const double t0 = ts[best0], t1 = ts[best1];
    // Much of the stretch must be edge: a picture's edge is broken where sprocket holes glow into the
    // film beside it, or its own shadows are as thin as the film, but not mostly.
    if (t1 - t0 < minLength || double(best1 - best0 + 1) < 0.3 * (t1 - t0))
        return false;
    // The bend must stay gentle: a strip curls by a few per cent of its length, a picture's outline far more.
    const double half = 0.5 * (t1 - t0), mid = 0.5 * (t0 + t1) - tm;
    if (std::fabs(k2) * half * half > 0.06 * half || std::fabs(k1 + 2 * k2 * mid) > 0.1)
        return false;
    Band b;
    b.angle = angle;
    b.rho0 = b.rho1 = rho + k0;
    b.t0 = t0;
    b.t1 = t1;
    b.tm = tm;
    b.slope = k1;
    b.curve = k2;
    out = {b, turn};
    return true;
}

// spread: peaks counted over three distances, so that a long edge lying between two of the directions tried
// (spread over a few distances) outranks short ones; most: the edges kept.
std::vector<PictureEdge> pictureEdges(const Image &a, const std::vector<EdgePoint> &pts, bool spread, size_t most)
{
    const int shortSide = std::min(a.width, a.height);
    const double minLength = std::max(24.0, 0.2 * shortSide);
    std::vector<PictureEdge> edges;
    if (double(pts.size()) < minLength)
        return edges;
    const int offset = int(std::ceil(std::hypot(a.width, a.height))) + 1;
    const int bins = 2 * offset + 1;
    std::vector<int> acc(size_t(kTurns) * size_t(bins), 0);
    std::vector<float> cs(kTurns), sn(kTurns);
    for (int k = 0; k < kTurns; ++k) {
        cs[size_t(k)] = float(std::cos(k * 2 * std::numbers::pi / kTurns));
        sn[size_t(k)] = float(std::sin(k * 2 * std::numbers::pi / kTurns));
    }
    // Each point votes for the few directions near its own rise only.
    for (const EdgePoint &p : pts)
        for (int dk = -2; dk <= 2; ++dk) {
            const size_t k = size_t((p.turn + dk + kTurns) % kTurns);
            ++acc[k * size_t(bins) + size_t(roundInt(p.x * cs[k] + p.y * sn[k]) + offset)];
        }
    std::vector<int> wide(spread ? acc.size() : 0, 0);
    if (spread)
        for (size_t k = 0; k < size_t(kTurns); ++k)
            for (size_t r = 1; r + 1 < size_t(bins); ++r) {
                const size_t i = k * size_t(bins) + r;
                wide[i] = acc[i - 1] + acc[i] + acc[i + 1];
            }
    const std::vector<int> &count = spread ? wide : acc;
    const int least = int(std::ceil(0.3 * minLength)); // a whole count below it is below 0.3 * minLength
    struct Peak {
        int count, k, r;
    };
    std::vector<Peak> peaks;
    for (int k = 0; k < kTurns; ++k)
        for (int r = 1; r + 1 < bins; ++r) {
            const int v = count[size_t(k) * size_t(bins) + size_t(r)];
            if (v < least) // a dashed edge: broken by the glow of sprocket holes beside it
                continue;
            bool top = true;
            for (int dk = -2; dk <= 2 && top; ++dk)
                for (int dr = -3; dr <= 3 && top; ++dr) {
                    const int kk = (k + dk + kTurns) % kTurns, rr = r + dr;
                    if ((dk || dr) && rr >= 0 && rr < bins) {
                        const int o = count[size_t(kk) * size_t(bins) + size_t(rr)];
                        top = o < v || (o == v && (dk > 0 || (dk == 0 && dr > 0)));
                    }
                }
            if (top)
                peaks.push_back({v, k, r});
        }
    std::sort(peaks.begin(), peaks.end(), [](const Peak &x, const Peak &y) { return x.count > y.count; });
    std::vector<unsigned char> turns;
    if (std::all_of(pts.begin(), pts.end(), [](const EdgePoint &p) { return p.turn >= 0 && p.turn < kTurns; }))
        for (const EdgePoint &p : pts)
            turns.push_back((unsigned char)p.turn);
    for (size_t i = 0; i < peaks.size() && i < 5 * most && edges.size() < most; ++i) {
        const Peak &p = peaks[i];
        PictureEdge e;
        if (!followEdge(pts, turns, p.k, p.r - offset, minLength, e))
            continue;
        // The same edge found again at a neighbouring angle: its middle lies on the one already found.
        const double tMid = 0.5 * (e.line.t0 + e.line.t1), rMid = e.line.rho0 + e.line.bend(tMid);
        const double ec = std::cos(e.line.angle), es = std::sin(e.line.angle);
        const double mx = rMid * ec - tMid * es, my = rMid * es + tMid * ec;
        const bool seen = std::any_of(edges.begin(), edges.end(), [&](const PictureEdge &o) {
            const double oc = std::cos(o.line.angle), os = std::sin(o.line.angle);
            const double t = -mx * os + my * oc;
            return turnsApart(o.turn, e.turn) <= 3 && std::fabs(mx * oc + my * os - o.line.rho0 - o.line.bend(t)) < 6;
        });
        if (!seen)
            edges.push_back(e);
    }
    return edges;
}

// The film beside an edge where print would lie: as deep as a third of the picture's height (35 mm: 24 mm of
// picture, the print up to 5 mm beyond it), the height measured to the picture's opposite edge, else taken
// from the edge's length (one frame: 36 by 24 mm).
Band printBandBeside(const PictureEdge &e, const std::vector<PictureEdge> &edges, int shortSide)
{
    double height = 0;
    for (const PictureEdge &o : edges) {
        if (turnsApart(o.turn, (e.turn + kTurns / 2) % kTurns) > 2 ||
            std::min(o.line.t1, -e.line.t0) - std::max(o.line.t0, -e.line.t1) < 0.3 * e.line.length())
            continue;
        const double across = e.line.rho0 + o.line.rho0; // the opposite edge lies this far on the dense side
        if (across > 0.15 * e.line.length() && (height == 0 || across < height))
            height = across;
    }
    if (height == 0)
        height = 0.67 * e.line.length();
    Band b = e.line;
    b.rho1 = b.rho0 + std::min(0.3 * height, 0.25 * shortSide);
    return b;
}

// Whether a row of print may stand behind an edge: clear film (print and sprocket holes aside) in front of
// it, and behind it the marks of a row whose tops (or feet) line up, not a dense area all along.
bool printBehind(const Band &b, const std::vector<float> &l, int w, int h)
{
    const double c = std::cos(b.angle), s = std::sin(b.angle);
    const double depth = b.thickness();
    int inBand = 0, clearIn = 0, behind = 0, denseBehind = 0;
    const double step = std::max(1.0, b.length() / 120);
    for (double t = b.t0; t <= b.t1; t += step)
        for (double f : {0.1, 0.3, 0.5, 0.7, 0.9, -0.1, -0.2, -0.3}) {
            const double r = b.rho0 + f * depth + b.bend(t);
            const int x = floorInt(r * c - t * s), y = floorInt(r * s + t * c);
            if (x < 0 || y < 0 || x >= w || y >= h)
                continue;
            const size_t i = size_t(y) * size_t(w) + size_t(x);
            if (f > 0) {
                ++inBand;
                clearIn += l[i] >= kFilmLo && l[i] <= kFilmHi;
            } else {
                ++behind;
                denseBehind += l[i] <= kDense;
            }
        }
    return inBand > 0 && behind > 0 && clearIn >= 0.45 * inBand && denseBehind < 0.75 * behind;
}

// Whether clear film lies again past a row behind an edge, within as deep again as the row: a row of print has
// film beyond its letters' feet too (before the picture, or running on to the photo's border), while a picture
// whose own edge it is goes on.
bool filmPastRow(const Band &row, const std::vector<float> &l, int w, int h)
{
    const double c = std::cos(row.angle), s = std::sin(row.angle);
    const double depth = row.thickness();
    const double step = std::max(1.0, row.length() / 120);
    for (double d = 1; d <= depth; d += 1) {
        int n = 0, film = 0;
        for (double t = row.t0; t <= row.t1; t += step) {
            const double r = row.rho0 - d + row.bend(t);
            const int x = floorInt(r * c - t * s), y = floorInt(r * s + t * c);
            if (x < 0 || y < 0 || x >= w || y >= h)
                continue;
            const float v = l[size_t(y) * size_t(w) + size_t(x)];
            ++n;
            film += v >= kFilmLo && v <= kFilmHi;
        }
        if (n == 0 || film >= 0.6 * n)
            return true; // the photo's border, or clear film along most of the row
    }
    return false;
}

// The band over a row of print whose letters' tops (or feet) line up along this edge: about as deep as a
// twentieth of the row's length (a film's name and frame number), on the edge's dense side, with film either
// side, so that the reader sees the print whole but not the haze round sprocket holes further on.
Band printRowAt(const PictureEdge &e, int shortSide)
{
    Band b = e.line;
    const double depth = std::clamp(0.05 * b.length(), 4.0, 0.06 * shortSide);
    b.rho0 = b.rho1 - depth;
    b.rho1 += 1;
    b.inner = b.outer = 0.6 * depth;
    b.t0 -= 3 * depth; // the row's ends: frame numbers apart from the name, and film to show where it ends
    b.t1 += 3 * depth;
    return b;
}

// Whether the edge is the film's own against a holder or a black mask: behind it, next to no light nearly all
// along (a scene's shadows are seldom that dark along a straight or gently bent line).
bool holderBehind(const Band &b, const std::vector<float> &l, int w, int h)
{
    const double c = std::cos(b.angle), s = std::sin(b.angle);
    int behind = 0, black = 0;
    const double step = std::max(1.0, b.length() / 120);
    for (double t = b.t0; t <= b.t1; t += step)
        for (double r : {-2.0, -4.0, -6.0}) {
            const double rb = b.rho0 + r + b.bend(t);
            const int x = floorInt(rb * c - t * s), y = floorInt(rb * s + t * c);
            if (x < 0 || y < 0 || x >= w || y >= h)
                continue;
            ++behind;
            black += l[size_t(y) * size_t(w) + size_t(x)] <= 0.15f;
        }
    return behind > 0 && black >= 0.9 * behind;
}

// The light of the clear film just inside an edge, along it: the film is lit unevenly (a light table, a window,
// a lens darkening the photo's corners), so the rebate is measured against its own film, not against a base
// measured over the whole photo. The brighter lines just inside, in stretches of an eighth of its length (print
// takes a few of them), smoothed over those stretches; one value per `step` along it from t0.
std::vector<float> filmAlong(const Band &line, const std::vector<float> &l, int w, int h, double step)
{
    const double c = std::cos(line.angle), s = std::sin(line.angle);
    const int n = int((line.t1 - line.t0) / step) + 1;
    std::vector<float> near(size_t(n), -1.f);
    for (int i = 0; i < n; ++i) {
        const double t = line.t0 + i * step;
        float best = -1.f;
        for (int r = 1; r <= 3; ++r) {
            const double rb = line.rho0 + r + line.bend(t);
            const int x = floorInt(rb * c - t * s), y = floorInt(rb * s + t * c);
            if (x >= 0 && y >= 0 && x < w && y < h)
                best = std::max(best, l[size_t(y) * size_t(w) + size_t(x)]);
        }
        near[size_t(i)] = best;
    }
    const int reach = std::max(1, n / 16);
    std::vector<float> film(size_t(n), 0.f);
    for (int i = 0; i < n; ++i) {
        std::vector<float> v;
        for (int k = std::max(0, i - reach); k <= std::min(n - 1, i + reach); ++k)
            if (near[size_t(k)] > 0)
                v.push_back(near[size_t(k)]);
        if (!v.empty()) {
            const auto q = v.begin() + long(3 * v.size() / 4);
            std::nth_element(v.begin(), q, v.end());
            film[size_t(i)] = *q;
        }
    }
    return film;
}

// The rebate in front of a film's edge against a holder or bare light, bent as the edge is where the strip curls:
// the film from the edge to the row of sprocket holes, the first lines across that are off the film's light over
// a third of their length and stay so for a few lines (print takes a smaller share of its lines; the holes are
// dense, or open light). No row of holes within a sixth of the film's width: no rebate of 35 mm film.
bool rebateBeside(const PictureEdge &e, const std::vector<float> &l, int w, int h, int shortSide, Band &out)
{
    const Band &line = e.line;
    const double c = std::cos(line.angle), s = std::sin(line.angle);
    const int deepest = int(std::min(0.12 * line.length(), 0.15 * shortSide));
    if (deepest < 6)
        return false;
    const double step = std::max(1.0, line.length() / 240);
    const std::vector<float> film = filmAlong(line, l, w, h, step);
    std::vector<double> offShare(size_t(deepest) + 1, 1.0);
    for (int r = 1; r <= deepest; ++r) {
        int n = 0, off = 0;
        for (size_t i = 0; i < film.size(); ++i) {
            const double t = line.t0 + double(i) * step;
            const double rb = line.rho0 + r + line.bend(t);
            const int x = floorInt(rb * c - t * s), y = floorInt(rb * s + t * c);
            if (x < 0 || y < 0 || x >= w || y >= h || !(film[i] > 0))
                continue;
            const float v = l[size_t(y) * size_t(w) + size_t(x)] / film[i];
            ++n;
            off += v <= kDense || v > kFilmHi;
        }
        if (n > 0)
            offShare[size_t(r)] = double(off) / n;
    }
    // The holes are about as deep across as the rebate before them (35 mm film: 2 mm each).
    int holes = 0;
    for (int r = 3; r + std::max(2, r / 2) <= deepest && !holes; ++r)
        if (std::all_of(offShare.begin() + r, offShare.begin() + r + std::max(2, r / 2), [](double v) { return v >= 0.3; }))
            holes = r;
    if (!holes)
        return false;
    double mean = 0;
    for (int r = 1; r < holes; ++r)
        mean += offShare[size_t(r)];
    if (mean / (holes - 1) > 0.2)
        return false;
    Band b = line;
    b.rho0 = line.rho0;
    b.rho1 = line.rho0 + holes;
    b.inner = 0.3 * holes + 1; // the holder or the light beside the print shows where the film ends
    b.outer = 0;               // not into the holes: the reader would take their row for print
    out = b;
    return true;
}

// The rebate in front of a film's edge where the photo is too coarse to show the sprocket holes (a long strip
// in a large photo: letters a pixel or two high here): as deep as the print lies from the film's edge, a
// seventeenth of the film's width (35 mm film: 2 mm of 35 before the holes; 120 film prints as near its edge),
// the width measured to the film's other edge (an edge whose normal points back at this one, along the same
// stretch).
bool rebateByWidth(const PictureEdge &e, const std::vector<PictureEdge> &edges, int longSide, Band &out)
{
    const double c = std::cos(e.line.angle), s = std::sin(e.line.angle);
    double width = 0;
    for (const PictureEdge &o : edges) {
        if (turnsApart(o.turn, (e.turn + kTurns / 2) % kTurns) > 3)
            continue;
        const double oc = std::cos(o.line.angle), os = std::sin(o.line.angle);
        const double tm = 0.5 * (o.line.t0 + o.line.t1), rm = o.line.rho0 + o.line.bend(tm);
        const double mx = rm * oc - tm * os, my = rm * os + tm * oc; // the other edge's middle
        const double t = -mx * s + my * c, across = mx * c + my * s - e.line.rho0 - e.line.bend(t);
        if (t < e.line.t0 || t > e.line.t1 || across < 12 || across > longSide)
            continue;
        if (width == 0 || across < width)
            width = across;
    }
    if (width == 0)
        return false;
    Band b = e.line;
    const double depth = width / 17;
    b.rho1 = b.rho0 + depth;
    b.inner = 0.3 * depth + 1; // the holder or the light beside the print shows where the film ends
    b.outer = 0;               // not into the holes: the reader would take their row for print
    out = b;
    return true;
}

// Whether bare light lies behind the edge nearly all along, and the film before it is a film's clear base: the
// light a few pixels out is brighter than the film just in front of it by more than any base takes away (or
// clipped), and the film passes one share of it all along (a base's density is the same everywhere, however
// unevenly the film is lit), or, where the light is clipped, shows one light. A scene's bright sky beside a
// roof or a wall has them pass a share of it that changes along the edge.
bool lightBehind(const Band &b, const Image &a, float clip, float *share = nullptr)
{
    const double c = std::cos(b.angle), s = std::sin(b.angle);
    auto at = [&](double t, double r) -> const float * {
        const double rb = b.rho0 + r + b.bend(t);
        const int x = floorInt(rb * c - t * s), y = floorInt(rb * s + t * c);
        return x < 0 || y < 0 || x >= a.width || y >= a.height ? nullptr : a.row(y) + 3 * x;
    };
    int samples = 0, lit = 0;
    std::vector<float> passes, films; // where the light is measured; the film's light where it is clipped
    const double step = std::max(1.0, b.length() / 120);
    for (double t = b.t0; t <= b.t1; t += step) {
        const float *film = nullptr;
        for (double r : {1.0, 2.0, 3.0})
            if (const float *p = at(t, r); p && !clippedAt(p, clip) && (!film || lightOf(p) > lightOf(film)))
                film = p;
        const float *light = at(t, -4);
        if (!film || !light)
            continue;
        ++samples;
        if (clippedAt(light, clip)) {
            ++lit;
            films.push_back(lightOf(film));
        } else if (lightOf(light) * kBasePasses >= lightOf(film)) {
            ++lit;
            float most = 0;
            for (int k = 0; k < 3; ++k)
                most = std::max(most, film[k] / std::max(1e-6f, light[k]));
            passes.push_back(most);
        }
    }
    if (samples == 0 || 10 * lit < 8 * samples)
        return false;
    // Print or a DX code beside the edge darkens the film in places: the brightest within a few samples counts.
    auto brightest = [](std::vector<float> v) {
        const std::vector<float> each = v;
        for (size_t i = 0; i < v.size(); ++i)
            for (size_t k = i >= 3 ? i - 3 : 0; k <= std::min(v.size() - 1, i + 3); ++k)
                v[i] = std::max(v[i], each[k]);
        return v;
    };
    auto even = [](const std::vector<float> &v, float within) {
        if (v.empty())
            return true;
        const float mid = percentile(v, 0.5);
        const auto near = std::count_if(v.begin(), v.end(), [&](float x) { return std::fabs(x - mid) <= within * mid; });
        return 4 * size_t(near) >= 3 * v.size();
    };
    passes = brightest(std::move(passes));
    films = brightest(std::move(films));
    if (share)
        *share = passes.empty() ? 0.f : percentile(passes, 0.5);
    return even(passes, 0.2f) && even(films, 0.3f);
}

// Whether most of the band lies across one of `bands`.
bool overlapsBand(const Band &band, const std::vector<Band> &bands)
{
    return std::any_of(bands.begin(), bands.end(), [&](const Band &b) {
        const std::optional<double> overlap = overlapAcross(band, b);
        return overlap && *overlap > 0.7 * std::max(band.thickness(), b.thickness());
    });
}

// How many marks lie apart along a band: print, judged on the measurement picture before the band is cut out
// at full resolution (which costs far more), where letters blurred into its pixels still dim a few of them
// below the band's film. A band too thin to hold pixels clear of its sides may carry print.
constexpr int kMarksApart = 4; // fewer: a blot, a pair or a few specks of a scene, no print
// A row found by its letters' tops alone has no band of clear film round it to vouch for it: a film's name
// shows more marks than a few large letters in a scene.
constexpr int kRowMarksApart = 6;

int marksApart(const Band &b, const Image &a, float clip)
{
    const double c = std::cos(b.angle), s = std::sin(b.angle);
    // Pixels at the band's sides blend with what lies beside it: inner ones only.
    const double r0 = b.rho0 + 2, r1 = b.rho1 - 2;
    if (r1 - r0 < 1)
        return kMarksApart;
    struct Inner {
        double r, t;
        float light;
    };
    std::vector<Inner> inner;
    const PixelBox box = boxAround(b, r0, r1, a.width, a.height);
    for (int y = box.y0; y < box.y1; ++y)
        for (int x = box.x0; x < box.x1; ++x) {
            const double px = x + 0.5, py = y + 0.5;
            const double t = -px * s + py * c, r = px * c + py * s - b.bend(t);
            if (r < r0 || r > r1 || t < b.t0 || t > b.t1)
                continue;
            if (const float *p = a.row(y) + 3 * x; !clippedAt(p, clip))
                inner.push_back({r, t, lightOf(p)});
        }
    if (inner.size() < 16)
        return kMarksApart;
    std::vector<float> sorted;
    for (const Inner &i : inner)
        sorted.push_back(i.light);
    std::nth_element(sorted.begin(), sorted.begin() + long(sorted.size() / 2), sorted.end());
    const float film = sorted[sorted.size() / 2];
    // A mark has film beyond it every way within the band: darkness that reaches the band's side or end
    // (the picture or a holder it borders) is none.
    auto filmBeyond = [&](const Inner &m, double dr, double dt) {
        for (double r = m.r + dr, t = m.t + dt; t >= b.t0 && t <= b.t1 && r >= b.rho0 && r <= b.rho1; r += dr, t += dt) {
            const double rb = r + b.bend(t);
            const int x = floorInt(rb * c - t * s), y = floorInt(rb * s + t * c);
            if (x < 0 || y < 0 || x >= a.width || y >= a.height)
                return false;
            const float *p = a.row(y) + 3 * x;
            if (clippedAt(p, clip) || lightOf(p) >= std::min(0.95f * film, 1.2f * m.light))
                return true;
        }
        return false;
    };
    // Print is a row of marks: several apart along the band (letters, figures), not one blot or a pair.
    std::vector<double> along;
    for (const Inner &m : inner)
        if (m.light < 0.9f * film && filmBeyond(m, 1, 0) && filmBeyond(m, -1, 0) && filmBeyond(m, 0, 1) &&
            filmBeyond(m, 0, -1)) // across first: those walks end within the band's few lines
            along.push_back(m.t);
    std::sort(along.begin(), along.end());
    int apart = along.empty() ? 0 : 1;
    for (size_t i = 1; i < along.size(); ++i)
        apart += along[i] - along[i - 1] > 1.5;
    return apart;
}

// The light through a band's clear film on the measurement picture: print takes fewer than a quarter of its
// inner pixels (its sides may blend with a holder or the light beside it).
// Calls `take` with each unclipped inner pixel of a band on the measurement picture (its sides may blend with a
// holder or the light beside it).
template <class Take>
void eachInBand(const Band &b, const Image &a, float clip, Take take)
{
    const double c = std::cos(b.angle), s = std::sin(b.angle);
    const double inset = b.thickness() >= 4 ? 1 : 0;
    const PixelBox box = boxAround(b, b.rho0 + inset, b.rho1 - inset, a.width, a.height);
    for (int y = box.y0; y < box.y1; ++y)
        for (int x = box.x0; x < box.x1; ++x) {
            const double px = x + 0.5, py = y + 0.5;
            const double t = -px * s + py * c, r = px * c + py * s - b.bend(t);
            if (r >= b.rho0 + inset && r <= b.rho1 - inset && t >= b.t0 && t <= b.t1)
                if (const float *p = a.row(y) + 3 * x; !clippedAt(p, clip))
                    take(p);
        }
}

float clearLight(const Band &b, const Image &a, float clip)
{
    std::vector<float> light;
    eachInBand(b, a, clip, [&](const float *p) { light.push_back(lightOf(p)); });
    return light.empty() ? 0.f : percentile(std::move(light), 0.75);
}

// ---------------------------------------------------------------------------------------------------------
// Cutting a band out of the photo, straightened

constexpr double kAcross = 260; // at most this many pixels across a cut band: letters stay far above legible
constexpr int kLongest = 6000;

// Bilinear sample of `piece` (origin ox, oy in the photo) at photo point x, y; false when outside.
bool sample(const Image &piece, int ox, int oy, double x, double y, float out[3])
{
    const double px = x - ox - 0.5, py = y - oy - 0.5;
    const int x0 = int(std::floor(px)), y0 = int(std::floor(py));
    if (x0 < 0 || y0 < 0 || x0 + 1 >= piece.width || y0 + 1 >= piece.height)
        return false;
    const float fx = float(px - x0), fy = float(py - y0);
    const float *a = piece.row(y0) + 3 * x0, *b = piece.row(y0 + 1) + 3 * x0;
    for (int c = 0; c < 3; ++c)
        out[c] = (a[c] * (1 - fx) + a[c + 3] * fx) * (1 - fy) + (b[c] * (1 - fx) + b[c + 3] * fx) * fy;
    return true;
}

// `cropped` gets the pixels taken out of the photo, which is what cutting costs.
Image straighten(const Band &band, const Image &a, int fullW, int fullH, const CropFull &crop, size_t &cropped)
{
    const double sx = double(fullW) / a.width, sy = double(fullH) / a.height;
    // A margin either side: print the small picture blurred into the film's neighbours, print cut at an
    // angle a little off the film's (whole again once levelled), and the ends.
    const double margin = 0.6 * band.thickness() + 3;
    const double c = std::cos(band.angle), s = std::sin(band.angle);
    const double r0 = band.rho0 - (band.inner >= 0 ? band.inner : margin);
    const double r1 = band.rho1 + (band.outer >= 0 ? band.outer : margin);
    const double t0 = band.t0 - band.thickness(), t1 = band.t1 + band.thickness();
    // Corners in the photo: p = n * r + d * t.
    auto photo = [&](double t, double r) { return std::pair{(c * r - s * t) * sx, (s * r + c * t) * sy}; };
    const auto [ax, ay] = photo(t0, r0);
    const auto [bx, by] = photo(t1, r0);
    const auto [cx, cy] = photo(t0, r1);
    const double length = std::hypot(bx - ax, by - ay), across = std::hypot(cx - ax, cy - ay);
    if (length < 8 || across < 4)
        return {};
    const double k = std::min({1.0, kAcross / across, kLongest / length}); // output pixels per photo pixel
    const int outW = int(length * k), outH = int(across * k);
    if (outW < 8 || outH < 4)
        return {};
    const double ux = (bx - ax) / length, uy = (by - ay) / length; // along, in the photo
    const double vx = (cx - ax) / across, vy = (cy - ay) / across; // across
    // A bent band: each line across moves by the bend where it lies along the band.
    auto bentBy = [&](double uu) {
        const double b = band.bend(t0 + (t1 - t0) * uu / length);
        return std::pair{c * b * sx, s * b * sy};
    };
    const int n = std::min(2, std::max(1, int(std::ceil(1 / k - 1e-9)))); // samples a side per output pixel
    Image out(outW, outH);
    std::fill_n(out.px.data(), out.px.size(), 0.f);
    // In pieces along the band, each cut out of the photo as the box round it.
    const int segment = std::max(64, outH);
    for (int u0 = 0; u0 < outW; u0 += segment) {
        const int u1 = std::min(outW, u0 + segment);
        double xs[6], ys[6];
        for (int i = 0; i < 6; ++i) {
            const double u = (i % 3 == 0 ? u0 : i % 3 == 1 ? 0.5 * (u0 + u1) : u1) / k, v = (i < 3 ? 0 : outH) / k;
            const auto [bx, by] = bentBy(u);
            xs[i] = ax + ux * u + vx * v + bx;
            ys[i] = ay + uy * u + vy * v + by;
        }
        const int pad = 2 + n + int(std::ceil(std::fabs(band.curve) * std::pow(0.5 * segment / k * (t1 - t0) / length, 2) * (sx + sy)));
        int x0 = std::max(0, int(std::floor(*std::min_element(xs, xs + 6))) - pad) & ~1;
        int y0 = std::max(0, int(std::floor(*std::min_element(ys, ys + 6))) - pad) & ~1;
        const int x1 = std::min(fullW, int(std::ceil(*std::max_element(xs, xs + 6))) + pad);
        const int y1 = std::min(fullH, int(std::ceil(*std::max_element(ys, ys + 6))) + pad);
        const int w = (x1 - x0) & ~1, h = (y1 - y0) & ~1;
        if (w < 2 || h < 2)
            continue;
        const Image piece = crop(x0, y0, w, h);
        cropped += size_t(w) * size_t(h);
        if (piece.empty())
            continue;
        // Where each column's samples lie along the band, bend included: the same for every line across.
        std::vector<std::array<double, 3>> along(size_t(u1 - u0) * size_t(n));
        for (int u = u0; u < u1; ++u)
            for (int i = 0; i < n; ++i) {
                const double uu = (u + (i + 0.5) / n) / k;
                const auto [bx, by] = bentBy(uu);
                along[size_t(u - u0) * size_t(n) + size_t(i)] = {uu, bx, by};
            }
        auto pixel = [&](int u, int v) {
            float sum[3] = {0, 0, 0}, one[3];
            int got = 0;
            for (int j = 0; j < n; ++j)
                for (int i = 0; i < n; ++i) {
                    const double vv = (v + (j + 0.5) / n) / k;
                    const auto [uu, bx, by] = along[size_t(u - u0) * size_t(n) + size_t(i)];
                    if (sample(piece, x0, y0, ax + ux * uu + vx * vv + bx, ay + uy * uu + vy * vv + by, one)) {
                        for (int ch = 0; ch < 3; ++ch)
                            sum[ch] += one[ch];
                        ++got;
                    }
                }
            // Outside the photo: as light as bare light, which is no print.
            for (int ch = 0; ch < 3; ++ch)
                out.row(v)[3 * u + ch] = got ? sum[ch] / float(got) : 1.f;
        };
        // The inner loop runs along the photo's rows, where the piece's pixels lie next to each other.
        if (std::fabs(uy) > std::fabs(ux)) {
#pragma omp parallel for schedule(static)
            for (int u = u0; u < u1; ++u)
                for (int v = 0; v < outH; ++v)
                    pixel(u, v);
        } else {
#pragma omp parallel for schedule(static)
            for (int v = 0; v < outH; ++v)
                for (int u = u0; u < u1; ++u)
                    pixel(u, v);
        }
    }
    return out;
}

// Film before bare light (a light table, a window, a scanner's lamp between strips): its edges with that light
// behind them, each with the rebate in front of it as deep as the film's width says. A strip's width is measured
// to its other side, which passes the same share of the light (one film, one base): a scene's bright sky beside
// two buildings does not.
std::vector<std::pair<PictureEdge, Band>> rebatesBeforeLight(const Image &analysis, float clip,
                                                             const std::array<double, 3> &base)
{
    std::vector<PictureEdge> lightEdges;
    std::vector<float> shares;
    for (const PictureEdge &e : pictureEdges(analysis, againstLight(analysis, clip, base), true, 16))
        if (float share = 0; lightBehind(e.line, analysis, clip, &share)) {
            lightEdges.push_back(e);
            shares.push_back(share);
        }
    std::vector<std::pair<PictureEdge, Band>> out;
    for (size_t i = 0; i < lightEdges.size(); ++i) {
        std::vector<PictureEdge> alike; // clipped light says nothing of the share: any other edge is alike
        for (size_t k = 0; k < lightEdges.size(); ++k)
            if (k != i && (shares[i] == 0 || shares[k] == 0 || std::fabs(shares[k] - shares[i]) <= 0.2f * shares[i]))
                alike.push_back(lightEdges[k]);
        if (Band rebate; rebateByWidth(lightEdges[i], alike, std::max(analysis.width, analysis.height), rebate))
            out.push_back({lightEdges[i], rebate});
    }
    return out;
}

} // namespace

std::vector<std::array<double, 3>> filmBeforeLight(const Image &analysis, float clip, const std::array<double, 3> &base)
{
    std::vector<std::array<double, 3>> films;
    for (const auto &[e, rebate] : rebatesBeforeLight(analysis, clip, base)) {
        // The clear film's colour: its rebate's lightest quarter, print and the light past its edge aside.
        const float clear = clearLight(rebate, analysis, clip);
        std::array<double, 3> sum{};
        int n = 0;
        eachInBand(rebate, analysis, clip, [&](const float *p) {
            if (const float l = lightOf(p); l >= clear && l <= 1.3f * clear) {
                for (size_t c = 0; c < 3; ++c)
                    sum[c] += p[c];
                ++n;
            }
        });
        if (n > 0)
            films.push_back({sum[0] / n, sum[1] / n, sum[2] / n});
    }
    return films;
}

std::vector<EdgeStrip> findFilmStrips(const Image &analysis, float clip, const std::array<double, 3> &base,
                                      const std::vector<StripPlace> &cut, int fullWidth, int fullHeight,
                                      const CropFull &crop, size_t mostPixels,
                                      const std::function<bool(const StripPlace &)> &keep)
{
    std::vector<EdgeStrip> strips;
    if (analysis.width < 16 || analysis.height < 16 || !crop)
        return strips;
    std::vector<Band> cutBands; // cut along the photo's sides already
    for (const StripPlace &p : cut)
        cutBands.push_back({p.angle, p.rho0, p.rho1, 0, 0});
    const std::vector<float> light = relativeLight(analysis, clip, base);
    std::vector<Band> bands;
    std::vector<std::pair<int, Band>> marked;
    auto markBands = [&](float least) {
        for (const Band &b : clearBands(analysis, clearFilm(analysis, clip, base, least), {light, analysis.width, analysis.height})) {
            if (std::any_of(bands.begin(), bands.end(), [&](const Band &o) { return sameBand(o, b); }))
                continue;
            bands.push_back(b);
            if (const int apart = overlapsBand(b, cutBands) ? 0 : marksApart(b, analysis, clip); apart >= kMarksApart)
                marked.push_back({apart, b});
        }
    };
    markBands(kClearLeast);
    // Thin film: its rebate may show as a band only to a closer bound, which tells it from the holes' haze.
    if (const float least = thinFilmLeast(analysis, clip, base); least > kClearLeast)
        markBands(least);
    const int shortSide = std::min(analysis.width, analysis.height);
    const std::vector<EdgePoint> points = edgePoints(analysis, light);
    // Film against a holder or mask: its rebate followed along the edge, however the strip curls. Only edges
    // with black behind them are looked for, so that the many strips of a contact sheet are not outnumbered by
    // the edges of their pictures.
    for (const PictureEdge &e : pictureEdges(analysis, againstBlack(points, light, analysis.width, analysis.height), true, 16))
        if (Band rebate; holderBehind(e.line, light, analysis.width, analysis.height) &&
                         rebateBeside(e, light, analysis.width, analysis.height, shortSide, rebate) &&
                         !overlapsBand(rebate, bands) && !overlapsBand(rebate, cutBands))
            if (const int apart = marksApart(rebate, analysis, clip); apart >= kMarksApart) {
                marked.push_back({apart, facingDown(rebate)});
                bands.push_back(rebate);
            }
    // Film before bare light (a light table, a window, a scanner's lamp between strips).
    // A band of clear film found there already is cut only where it showed marks.
    std::vector<Band> cutAlready;
    for (const auto &[apart, b] : marked)
        cutAlready.push_back(b);
    for (const auto &[e, byWidth] : rebatesBeforeLight(analysis, clip, base)) {
        // The rebate as deep as the film's width says, or to the row of holes where they show.
        Band rebate = byWidth;
        Band toHoles;
        if (rebateBeside(e, light, analysis.width, analysis.height, shortSide, toHoles))
            rebate = toHoles;
        rebate.besideLight = true;
        if (!overlapsBand(rebate, cutAlready) && !overlapsBand(rebate, cutBands))
            if (const int apart = marksApart(rebate, analysis, clip); apart >= kMarksApart) {
                marked.push_back({apart, facingDown(rebate)});
                bands.push_back(rebate);
            }
    }
    const std::vector<PictureEdge> edges = pictureEdges(analysis, points, false, 8);
    for (const PictureEdge &e : edges) {
        const Band beyond = printBandBeside(e, edges, shortSide);
        // The band beyond the picture's edge is not cut out on its own: on scene photos a bright wall or a
        // page beside a dark area passes for it and starts the reader. A row of print in it is found by its
        // letters' tops, which line up.
        if (const Band row = printRowAt(e, shortSide);
            printBehind(beyond, light, analysis.width, analysis.height) &&
            filmPastRow(row, light, analysis.width, analysis.height) && !overlapsBand(row, bands) &&
            !overlapsBand(row, cutBands))
            if (const int apart = marksApart(row, analysis, clip); apart >= kRowMarksApart) {
                marked.push_back({apart, facingDown(row)});
                bands.push_back(row);
            }
    }
    // The bands with most marks in a row first: the reading has room for a few only, and cutting stops once
    // the pixels taken out of the photo reach the bound (a contact sheet of 100 megapixels holds a dozen strips).
    std::stable_sort(marked.begin(), marked.end(), [](const auto &x, const auto &y) { return x.first > y.first; });
    size_t cropped = 0;
    for (const auto &[apart, b] : marked) {
        if (cropped >= mostPixels)
            break;
        if (keep && !keep({b.angle, b.rho0, b.rho1, b.t0, b.t1}))
            continue; // not on a film's edge: cutting it out would cost more than all the finding
        if (Image s = straighten(b, analysis, fullWidth, fullHeight, crop, cropped); !s.empty())
            strips.push_back({std::move(s), false, {b.angle, b.rho0, b.rho1, b.t0, b.t1},
                              b.besideLight ? clearLight(b, analysis, clip) : 0.f});
    }
    return strips;
}

} // namespace tondra
