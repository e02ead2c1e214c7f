#include "edgeplace.h"

#include <algorithm>
#include <cmath>

namespace tondra {

namespace {

constexpr float kOff = -1.f; // beyond the photo

struct Frame {
    const LightPlane &p;
    double nx, ny; // the normal: across
    float at(double along, double across) const
    {
        const int x = int(std::lround(across * nx - along * ny)), y = int(std::lround(across * ny + along * nx));
        return x < 0 || y < 0 || x >= p.width || y >= p.height ? kOff : p.at(x, y);
    }
};

enum class Close { Open, Picture, NotFilm };

struct Side {
    Close by = Close::Open;
    double at = 0; // how far from the print
};

struct Judge {
    Frame f;
    float film; // the clear film the print stands on
    bool filmLike(float v) const { return v >= 0.75f * film && v <= 1.07f * film; }
    // What lies beyond the film: light straight through (clipped, or brighter than the film) or a holder's black.
    bool notFilm(float v) const { return v == kOff || v > 1.07f * film || v < 0.1f * film; }

    // The line across at `s`, over [t0, t1]: film, the picture, or not film at all (or beyond the photo).
    Close lineAt(double s, double t0, double t1) const
    {
        int in = 0, clear = 0, beyond = 0, count = 0;
        for (double t = t0; t <= t1; t += 1, ++count) {
            const float v = f.at(t, s);
            if (v == kOff)
                continue;
            ++in;
            clear += filmLike(v);
            beyond += notFilm(v);
        }
        if (2 * in < count)
            return Close::NotFilm;
        if (20 * clear >= 13 * in)
            return Close::Open;
        return 10 * beyond >= 3 * in ? Close::NotFilm : Close::Picture;
    }
    // Whether what is not film lies within `reach` (print or a picture's edge may come first).
    bool meets(double from, double step, double reach, double t0, double t1) const
    {
        for (double d = 1; d <= reach; d += 1)
            if (lineAt(from + step * d, t0, t1) == Close::NotFilm)
                return true;
        return false;
    }
    Side side(double from, double step, double reach, double t0, double t1) const
    {
        for (double d = 1; d <= reach; d += 1)
            if (const Close c = lineAt(from + step * d, t0, t1); c != Close::Open)
                return {c, d};
        return {};
    }
};

std::pair<double, double> alongExtent(const LightPlane &p, const Frame &f, double across)
{
    // Where the line across lies inside the photo: its ends along it.
    double lo = 1e9, hi = -1e9;
    const double span = std::hypot(p.width, p.height);
    for (double t = -span; t <= span; t += 1)
        if (f.at(t, across) != kOff) {
            lo = std::min(lo, t);
            hi = std::max(hi, t);
        }
    return {lo, hi};
}

float filmUnder(const Frame &f, const PrintPlace &at)
{
    std::vector<float> v;
    const double step = std::max(1.0, (at.along1 - at.along0) * (at.across1 - at.across0) / 20000);
    for (double s = at.across0; s <= at.across1; s += 1)
        for (double t = at.along0; t <= at.along1; t += step)
            if (const float x = f.at(t, s); x != kOff && x < kClippedLight)
                v.push_back(x);
    return percentile(std::move(v), 0.85);
}

// Closed in on both sides within `reach`, on one of them by what is not film, on the other within `near`.
bool closedIn(const Judge &j, const PrintPlace &at, double t0, double t1, double reach, double near)
{
    const Side a = j.side(at.across0, -1, reach, t0, t1), b = j.side(at.across1, 1, reach, t0, t1);
    if (a.by == Close::Open || b.by == Close::Open)
        return false;
    return (a.by == Close::NotFilm || b.by == Close::NotFilm) && std::min(a.at, b.at) <= near;
}

} // namespace

float percentile(std::vector<float> v, double q)
{
    if (v.empty())
        return 0;
    const size_t k = std::min(v.size() - 1, size_t(q * double(v.size())));
    std::nth_element(v.begin(), v.begin() + long(k), v.end());
    return v[k];
}

LightPlane lightPlane(const Image &img, float clip)
{
    LightPlane p{img.width, img.height, std::vector<float>(size_t(img.width) * size_t(img.height))};
    for (int y = 0; y < img.height; ++y)
        for (int x = 0; x < img.width; ++x) {
            const float *px = img.row(y) + 3 * x;
            p.light[size_t(y) * size_t(img.width) + size_t(x)] = clippedAt(px, clip) ? kClippedLight : lightOf(px);
        }
    return p;
}

bool lightBehindFilm(const LightPlane &p, float filmLight)
{
    constexpr float kOverFilm = 1.4f;  // a backdrop seen straight is brighter than any film lets through
    constexpr size_t kShare = 50;      // at least a fiftieth of the photo
    if (!(filmLight > 0))
        return false;
    const size_t over = size_t(std::count_if(p.light.begin(), p.light.end(), [&](float v) {
        return v > kOverFilm * filmLight && v < kClippedLight;
    }));
    return over * kShare >= p.light.size();
}

bool lineOnFilmEdge(const LightPlane &p, const PrintPlace &line)
{
    const Frame f{p, std::cos(line.angle), std::sin(line.angle)};
    const Judge j{f, filmUnder(f, line)};
    if (!(j.film > 0))
        return false;
    const double h = line.across1 - line.across0 + 1, len = line.along1 - line.along0 + 1;
    // The ground beyond the line's ends, on the line's own rows, is clear film too (other print aside), as
    // far as the film goes: past a short strip's end lies the table or the holder, no scene.
    int beyond = 0, clear = 0;
    for (double s = line.across0; s <= line.across1; s += 1)
        for (double t = line.along0 - len; t <= line.along1 + len; t += 1)
            if (const float v = f.at(t, s); !j.notFilm(v) && (t < line.along0 || t > line.along1)) {
                ++beyond;
                clear += j.filmLike(v);
            }
    if (beyond >= h * h && 10 * clear < 6 * beyond)
        return false;
    return closedIn(j, line, line.along0 - len / 2, line.along1 + len / 2, 3 * h, 2 * h);
}

bool bandOnFilmEdge(const LightPlane &p, const PrintPlace &band)
{
    const Frame f{p, std::cos(band.angle), std::sin(band.angle)};
    PrintPlace whole = band;
    std::tie(whole.along0, whole.along1) = alongExtent(p, f, 0.5 * (band.across0 + band.across1));
    const Judge j{f, filmUnder(f, whole)};
    if (!(j.film > 0) || whole.along1 <= whole.along0)
        return false;
    const double depth = band.across1 - band.across0 + 1;
    // Clear film may run on past a picture's border into a surround of its own light: one side is enough.
    // But a rebate lies at the film's edge: with the picture on both sides, the band is a scene's dark
    // ground (a banner's cloth) between parts of that scene.
    const Close a = j.side(whole.across0, -1, depth, whole.along0, whole.along1).by;
    const Close b = j.side(whole.across1, 1, depth, whole.along0, whole.along1).by;
    if (a == Close::Open && b == Close::Open)
        return false;
    if (a != Close::Picture || b != Close::Picture)
        return true;
    // Print or a slant may hide the film's edge behind the nearest lines: it is still within the band's depth.
    return j.meets(whole.across0, -1, depth, whole.along0, whole.along1) ||
           j.meets(whole.across1, 1, depth, whole.along0, whole.along1);
}

} // namespace tondra
