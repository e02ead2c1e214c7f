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

// What a line across (running along the print, beside it) shows: clear film, print (marks with clear film
// between them), the picture, the film's end (the photo's border, a holder's black or light that passes by the
// film) or a row of sprocket holes.
enum class Close { Open, Marks, Picture, End, Holes };

// A holder or a mask passes no light: what the sensor records there is its black and a little of the lens's
// flare, far less than the picture's densest parts let through (about 1.5 density over the base at most).
constexpr float kBlack = 0.03f;

// Whether runs on one side of a light (below it, or at and above it) are a row of sprocket holes: five or more,
// each as long as the last and as far from it (within a few per cent: a strip seen in perspective or curled
// changes its holes' pitch only slowly along it), a fifth to four fifths of the pitch long. Print, a sign's
// letters or a scene's shapes are runs of many lengths, unevenly spaced.
bool evenRuns(const std::vector<float> &line, float level, bool below)
{
    std::vector<int> starts, lengths;
    for (size_t i = 0; i < line.size();) {
        if ((line[i] < level) != below) {
            ++i;
            continue;
        }
        size_t j = i;
        while (j < line.size() && (line[j] < level) == below)
            ++j;
        if (j - i >= 2 && i > 0 && j < line.size()) // runs cut by the line's ends are not measured
            starts.push_back(int(i)), lengths.push_back(int(j - i));
        i = j;
    }
    if (starts.size() < 5)
        return false;
    size_t alike = 0;
    for (size_t k = 2; k < starts.size(); ++k) {
        const int p0 = starts[k - 1] - starts[k - 2], p1 = starts[k] - starts[k - 1];
        const int l0 = lengths[k - 1], l1 = lengths[k];
        alike += std::abs(p1 - p0) <= std::max(1.0, 0.15 * std::max(p0, p1)) &&
                 std::abs(l1 - l0) <= std::max(1.0, 0.3 * std::max(l0, l1)) && 5 * l1 >= p1 && 5 * l1 <= 4 * p1;
    }
    return 5 * alike >= 4 * (starts.size() - 2);
}

// Whether a line's light shows a row of sprocket holes: even runs darker or lighter than its middle light (holes
// dense in a holder or lit on a light table; the haze round them lies between).
bool holesRow(const std::vector<float> &line)
{
    if (line.size() < 16)
        return false;
    const float lo = percentile(line, 0.1), hi = percentile(line, 0.9), mid = 0.5f * (lo + hi);
    return hi > 1.5f * lo && (evenRuns(line, mid, true) || evenRuns(line, mid, false));
}

struct Judge {
    Frame f;
    float film; // the clear film the print stands on
    double t0, t1; // the lines across run along [t0, t1]
    bool filmLike(float v) const { return v >= 0.75f * film && v <= 1.07f * film; }
    // What lies beyond the film: light straight through (clipped, or brighter than the film) or a holder's black.
    bool beyond(float v) const { return v == kOff || v > 1.07f * film || v < kBlack * film; }

    Close lineAt(double s) const
    {
        int in = 0, clear = 0, end = 0, count = 0;
        std::vector<float> light;
        for (double t = t0; t <= t1; t += 1, ++count) {
            const float v = f.at(t, s);
            if (v == kOff)
                continue;
            ++in;
            end += beyond(v);
            clear += filmLike(v);
            light.push_back(std::min(v, 4 * film));
        }
        // Past the photo's border, or what lies beyond the film along most of the line within it (a line askew
        // of the border is judged by what the photo shows of it).
        if (10 * in <= count || 10 * end >= 7 * in)
            return Close::End;
        if (20 * clear >= 13 * in)
            return Close::Open;
        if (holesRow(light))
            return Close::Holes;
        return 4 * clear >= in ? Close::Marks : Close::Picture;
    }
    // What lies beyond `from`, line by line, `reach` lines outwards (step +1 or -1 across); a row of sprocket
    // holes is as deep as it is long, so holes count only where three lines running show them.
    std::vector<Close> outwards(double from, double step, double reach) const
    {
        std::vector<Close> lines;
        for (double d = 1; d <= reach; d += 1)
            lines.push_back(lineAt(from + step * d));
        for (size_t i = 0, run = 0; i <= lines.size(); ++i) {
            if (i < lines.size() && lines[i] == Close::Holes) {
                ++run;
                continue;
            }
            if (run < 3)
                std::fill(lines.begin() + long(i - run), lines.begin() + long(i), Close::Marks);
            run = 0;
        }
        return lines;
    }
};

// Whether the film ends on this side: its end (or the sprocket holes next to it) reached with no stretch of
// picture before it (clear film, print and the haze round the holes may lie between). Holes alone: `holes`.
bool filmEnds(const std::vector<Close> &side, bool *holes = nullptr)
{
    size_t picture = 0;
    for (size_t i = 0; i < side.size(); ++i) {
        if (side[i] == Close::End || side[i] == Close::Holes) {
            if (holes)
                *holes = side[i] == Close::Holes;
            return 3 * picture <= std::max<size_t>(3, i);
        }
        picture += side[i] == Close::Picture;
    }
    return false;
}

// Whether the picture lies on this side and runs on, as a frame's does: most lines past the clear film are not
// clear film, and some are dense along most of their length. A sign's glow or a row of letters in a night sky
// soon ends in clear film again; a scene's fine texture shows clear film between its marks all along.
bool pictureRunsOn(const std::vector<Close> &side)
{
    const auto first = std::find_if(side.begin(), side.end(), [](Close c) { return c != Close::Open; });
    if (first == side.end())
        return false;
    const auto open = std::count(first, side.end(), Close::Open);
    const auto marks = std::count(first, side.end(), Close::Marks);
    return 10 * open <= 4 * (side.end() - first) && open + marks < side.end() - first;
}

// Whether print or a band of clear film with sides `a` and `b` (what lies beyond them, outwards) lies on a film's
// edge: the film's end on one side; on the other the film's end too (the holes and the film's edge round a 35 mm
// rebate) or the picture running on from its edge. Clear film may run on past the film's edge (a surround of its
// own light) only where the sprocket holes show on the other side: a sign against a night sky has clear film
// round it, the picture or the photo's border on one side at most.
bool betweenEndAndPicture(const std::vector<Close> &a, const std::vector<Close> &b)
{
    bool holesA = false, holesB = false;
    const bool endA = filmEnds(a, &holesA), endB = filmEnds(b, &holesB);
    auto allOpen = [](const std::vector<Close> &side) {
        return std::all_of(side.begin(), side.end(), [](Close c) { return c == Close::Open; });
    };
    return (endA && endB) || (endA && (pictureRunsOn(b) || (holesA && allOpen(b)))) ||
           (endB && (pictureRunsOn(a) || (holesB && allOpen(a))));
}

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

// The light that a share `q` of the pixels over [across0, across1] lies below, of those under `most`.
float lightUnder(const Frame &f, const PrintPlace &at, double across0, double across1, double q, float most)
{
    std::vector<float> v;
    const double step = std::max(1.0, (at.along1 - at.along0) * (across1 - across0) / 20000);
    for (double s = across0; s <= across1; s += 1)
        for (double t = at.along0; t <= at.along1; t += step)
            if (const float x = f.at(t, s); x != kOff && x < most)
                v.push_back(x);
    return percentile(std::move(v), q);
}

// The clear film the print stands on: most of its ground is clear film, but large letters may leave between them
// only film dimmed by their glow, so the film round it counts too, up to a little more light than its own (what
// shines past the film's edge is brighter still).
float filmUnder(const Frame &f, const PrintPlace &at)
{
    const double depth = at.across1 - at.across0 + 1;
    const float own = lightUnder(f, at, at.across0, at.across1, 0.85, kClippedLight);
    return std::max(own, lightUnder(f, at, at.across0 - depth, at.across1 + depth, 0.85, 1.25f * own));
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
    const double h = line.across1 - line.across0 + 1, len = line.along1 - line.along0 + 1;
    const Judge j{f, filmUnder(f, line), line.along0 - len / 2, line.along1 + len / 2};
    if (!(j.film > 0))
        return false;
    // The ground beyond the line's ends, on the line's own rows, is clear film too (other print aside), as
    // far as the film goes: past a short strip's end lies the table or the holder, no scene.
    int beyond = 0, clear = 0;
    for (double s = line.across0; s <= line.across1; s += 1)
        for (double t = line.along0 - len; t <= line.along1 + len; t += 1)
            if (const float v = f.at(t, s); !j.beyond(v) && (t < line.along0 || t > line.along1)) {
                ++beyond;
                clear += j.filmLike(v);
            }
    if (beyond >= h * h && 10 * clear < 6 * beyond)
        return false;
    // Edge print stands within two of its letters' heights of the film's end, the picture within three.
    const std::vector<Close> a = j.outwards(line.across0, -1, 3 * h), b = j.outwards(line.across1, 1, 3 * h);
    auto near = [&](const std::vector<Close> &side) {
        return filmEnds(std::vector<Close>(side.begin(), side.begin() + long(std::min(side.size(), size_t(2 * h)))));
    };
    return (near(a) || near(b)) && betweenEndAndPicture(a, b);
}

bool bandOnFilmEdge(const LightPlane &p, const PrintPlace &band)
{
    const Frame f{p, std::cos(band.angle), std::sin(band.angle)};
    PrintPlace whole = band;
    if (band.along1 <= band.along0)
        std::tie(whole.along0, whole.along1) = alongExtent(p, f, 0.5 * (band.across0 + band.across1));
    const Judge j{f, filmUnder(f, whole), whole.along0, whole.along1};
    if (!(j.film > 0) || whole.along1 <= whole.along0)
        return false;
    // A rebate lies at the film's edge, between the film's end and the picture: a band with clear film or the
    // picture on both sides is a scene's dark ground (a sign's sky, a banner's cloth) between parts of it.
    const double depth = band.across1 - band.across0 + 1;
    const std::vector<Close> a = j.outwards(whole.across0, -1, 2 * depth), b = j.outwards(whole.across1, 1, 2 * depth);
    return betweenEndAndPicture(a, b);
}

} // namespace tondra
