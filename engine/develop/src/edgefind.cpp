#include "edge.h"
#include "negative.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <numbers>

namespace tondra {

namespace {

// ---------------------------------------------------------------------------------------------------------
// Clear film on the measurement picture

bool clippedAt(const float *p, float clip) { return p[0] >= clip || p[1] >= clip || p[2] >= clip; }

// Pixels of clear film: the measured base's colour, about as bright (print, the picture, a holder and light
// through the holes are not). Print blurred into the small picture only dims it a little.
std::vector<unsigned char> clearFilm(const Image &a, float clip, const std::array<double, 3> &base)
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
            m[size_t(y) * size_t(a.width) + size_t(x)] = lo >= 0.7f && hi <= 1.35f && hi <= 1.6f * lo;
        }
    }
    return m;
}

// ---------------------------------------------------------------------------------------------------------
// Bands of clear film at any angle: a Hough transform of the clear pixels, where a straight band of length L
// piles up about L pixels on each of the few distances it spans, at its own angle only.

struct Band {
    double angle = 0;      // of the band's normal n = (cos, sin); the band runs along d = (-sin, cos)
    double rho0 = 0, rho1 = 0; // across: n . p
    double t0 = 0, t1 = 0;     // along: d . p
    double length() const { return t1 - t0; }
    double thickness() const { return rho1 - rho0; }
};

constexpr int kAngles = 90; // 2 degrees apart; refined afterwards

struct Point {
    float x, y;
};

// The distances [r0, r1] around `peak` where at least half the peak's count lies; counts along `acc`.
std::pair<int, int> plateau(const std::vector<int> &acc, int peak)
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
    std::vector<int> acc(size_t(bins), 0);
    const float c = float(std::cos(angle)), s = float(std::sin(angle));
    for (const Point &p : pts) {
        const int r = int(std::lround(p.x * c + p.y * s)) + offset;
        if (r >= 0 && r < bins)
            ++acc[size_t(r)];
    }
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
bool settle(const std::vector<Point> &pts, double angle, double rho, double reach, double minLength,
            double maxThickness, Band &out)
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
    int bestBegin = 0, bestEnd = 0, begin = -1, last = -1;
    for (int i = 0; i <= n; ++i) {
        const bool on = i < n && count[size_t(i)] >= 0.25 * lines;
        if (on) {
            if (begin < 0 || i - last > gap)
                begin = i;
            last = i;
        }
        if (begin >= 0 && (i == n || (!on && i - last > gap))) {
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

bool sameBand(const Band &a, const Band &b)
{
    double da = std::fabs(a.angle - b.angle);
    da = std::min(da, std::numbers::pi - da);
    const double overlap = std::min(a.rho1, b.rho1) - std::max(a.rho0, b.rho0);
    return da < 0.06 && overlap > -1;
}

std::vector<Band> clearBands(const Image &a, const std::vector<unsigned char> &clear)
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
    for (const Point &p : pts)
        for (int k = 0; k < kAngles; ++k)
            ++acc[size_t(k) * size_t(bins) + size_t(int(p.x * cs[size_t(k)] + p.y * sn[size_t(k)] + 0.5f) + offset)];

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
        if (const auto [r0, r1] = plateau(std::vector<int>(acc.begin() + long(p.k) * bins, acc.begin() + long(p.k + 1) * bins), p.r);
            r1 - r0 + 1 > reach)
            continue;
        Band b;
        if (!settle(pts, angle, p.r - offset, reach, minLength, maxThickness, b))
            continue;
        if (std::none_of(bands.begin(), bands.end(), [&](const Band &o) { return sameBand(o, b); }))
            bands.push_back(b);
    }
    return bands;
}

// Whether a band may carry print, judged on the measurement picture before it is cut out at full
// resolution (which costs far more): letters blurred into its pixels still dim a few of them below the band's
// film. A band too thin to hold pixels clear of its sides is kept.
bool mayCarryPrint(const Band &b, const Image &a, float clip)
{
    const double c = std::cos(b.angle), s = std::sin(b.angle);
    // Pixels at the band's sides blend with what lies beside it: inner ones only.
    const double r0 = b.rho0 + 2, r1 = b.rho1 - 2;
    if (r1 - r0 < 1)
        return true;
    struct Inner {
        double r, t;
        float light;
    };
    std::vector<Inner> inner;
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x) {
            const double px = x + 0.5, py = y + 0.5;
            const double r = px * c + py * s, t = -px * s + py * c;
            if (r < r0 || r > r1 || t < b.t0 || t > b.t1)
                continue;
            if (const float *p = a.row(y) + 3 * x; !clippedAt(p, clip))
                inner.push_back({r, t, (p[0] + p[1] + p[2]) / 3});
        }
    if (inner.size() < 16)
        return true;
    std::vector<float> sorted;
    for (const Inner &i : inner)
        sorted.push_back(i.light);
    std::nth_element(sorted.begin(), sorted.begin() + long(sorted.size() / 2), sorted.end());
    const float film = sorted[sorted.size() / 2];
    // A mark has film beyond it every way within the band: darkness that reaches the band's side or end
    // (the picture or a holder it borders) is none.
    auto filmBeyond = [&](const Inner &m, double dr, double dt) {
        for (double r = m.r + dr, t = m.t + dt; t >= b.t0 && t <= b.t1 && r >= b.rho0 && r <= b.rho1; r += dr, t += dt) {
            const int x = int(std::floor(r * c - t * s)), y = int(std::floor(r * s + t * c));
            if (x < 0 || y < 0 || x >= a.width || y >= a.height)
                return false;
            const float *p = a.row(y) + 3 * x;
            if (clippedAt(p, clip) || (p[0] + p[1] + p[2]) / 3 >= 0.95f * film)
                return true;
        }
        return false;
    };
    int marks = 0;
    for (const Inner &m : inner)
        if (m.light < 0.9f * film && filmBeyond(m, 0, 1) && filmBeyond(m, 0, -1) && filmBeyond(m, 1, 0) &&
            filmBeyond(m, -1, 0) && ++marks >= 2)
            return true;
    return false;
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

Image straighten(const Band &band, const Image &a, int fullW, int fullH, const CropFull &crop)
{
    const double sx = double(fullW) / a.width, sy = double(fullH) / a.height;
    // A margin either side: print the small picture blurred into the film's neighbours, print cut at an
    // angle a little off the film's (whole again once levelled), and the ends.
    const double margin = 0.6 * band.thickness() + 3;
    const double c = std::cos(band.angle), s = std::sin(band.angle);
    const double r0 = band.rho0 - margin, r1 = band.rho1 + margin;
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
    const int n = std::min(2, std::max(1, int(std::ceil(1 / k - 1e-9)))); // samples a side per output pixel
    Image out(outW, outH);
    std::fill_n(out.px.data(), out.px.size(), 0.f);
    // In pieces along the band, each cut out of the photo as the box round it.
    const int segment = std::max(64, outH);
    for (int u0 = 0; u0 < outW; u0 += segment) {
        const int u1 = std::min(outW, u0 + segment);
        double xs[4], ys[4];
        for (int i = 0; i < 4; ++i) {
            const double u = (i & 1 ? u1 : u0) / k, v = (i & 2 ? outH : 0) / k;
            xs[i] = ax + ux * u + vx * v;
            ys[i] = ay + uy * u + vy * v;
        }
        const int pad = 2 + n;
        int x0 = std::max(0, int(std::floor(*std::min_element(xs, xs + 4))) - pad) & ~1;
        int y0 = std::max(0, int(std::floor(*std::min_element(ys, ys + 4))) - pad) & ~1;
        const int x1 = std::min(fullW, int(std::ceil(*std::max_element(xs, xs + 4))) + pad);
        const int y1 = std::min(fullH, int(std::ceil(*std::max_element(ys, ys + 4))) + pad);
        const int w = (x1 - x0) & ~1, h = (y1 - y0) & ~1;
        if (w < 2 || h < 2)
            continue;
        const Image piece = crop(x0, y0, w, h);
        if (piece.empty())
            continue;
        for (int v = 0; v < outH; ++v) {
            float *row = out.row(v);
            for (int u = u0; u < u1; ++u) {
                float sum[3] = {0, 0, 0}, one[3];
                int got = 0;
                for (int j = 0; j < n; ++j)
                    for (int i = 0; i < n; ++i) {
                        const double uu = (u + (i + 0.5) / n) / k, vv = (v + (j + 0.5) / n) / k;
                        if (sample(piece, x0, y0, ax + ux * uu + vx * vv, ay + uy * uu + vy * vv, one)) {
                            for (int ch = 0; ch < 3; ++ch)
                                sum[ch] += one[ch];
                            ++got;
                        }
                    }
                // Outside the photo: as light as bare light, which is no print.
                for (int ch = 0; ch < 3; ++ch)
                    row[3 * u + ch] = got ? sum[ch] / float(got) : 1.f;
            }
        }
    }
    return out;
}

} // namespace

std::vector<EdgeStrip> findFilmStrips(const Image &analysis, float clip, const std::array<double, 3> &base,
                                      int fullWidth, int fullHeight, const CropFull &crop)
{
    std::vector<EdgeStrip> strips;
    if (analysis.width < 16 || analysis.height < 16 || !crop)
        return strips;
    const std::vector<Band> bands = clearBands(analysis, clearFilm(analysis, clip, base));
    for (const Band &b : bands) {
        if (!mayCarryPrint(b, analysis, clip))
            continue;
        if (Image s = straighten(b, analysis, fullWidth, fullHeight, crop); !s.empty())
            strips.push_back({std::move(s)});
    }
    return strips;
}

} // namespace tondra
