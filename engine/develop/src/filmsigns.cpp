#include "filmsigns.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace tondra {

namespace {

// A colour negative film's clear film passes less green than red and less blue still: the coloured couplers
// left in it (its orange mask) are dense in green and blue. Veiling glare thins the mask as seen, so a share of
// the weakest mask in the film data counts. A scene's whites are near neutral in the light the camera balanced
// for; lamplight on a camera set for daylight is as orange, and such a photo is taken for film.
constexpr double kMaskShare = 0.85;
constexpr double kMaskDeepest = 2.0; // times the most masked stock's

} // namespace

bool showsMask(const std::array<double, 3> &base, const Calibration &cal)
{
    double green = std::numeric_limits<double>::infinity(), blue = green, greenMost = 0, blueMost = 0;
    for (const Stock &s : cal.stocks)
        if (!s.bw && s.base[0] > 0 && s.base[1] > 0 && s.base[2] > 0) {
            green = std::min(green, std::log10(s.base[0] / s.base[1]));
            blue = std::min(blue, std::log10(s.base[0] / s.base[2]));
            greenMost = std::max(greenMost, std::log10(s.base[0] / s.base[1]));
            blueMost = std::max(blueMost, std::log10(s.base[0] / s.base[2]));
        }
    if (!std::isfinite(green) || !(base[0] > 0 && base[1] > 0 && base[2] > 0))
        return false;
    // No mask is far deeper than the most masked stock's: a red far redder is a scene's (a sign, a roof).
    const double g = std::log10(base[0] / base[1]), b = std::log10(base[0] / base[2]);
    return g >= kMaskShare * green && b >= kMaskShare * blue && g <= kMaskDeepest * greenMost && b <= kMaskDeepest * blueMost;
}

namespace {

// Sprocket holes, as 35 mm film has them along both edges: about 2 by 2.8 mm, 4.75 mm apart (the pitch about
// twice a hole's size), the two rows about 28 mm (twelve sizes) apart with the frames between them. A row of
// them is five or more shapes of one size, evenly spaced along a line, neighbours with clear film between
// them. A chart's patches lie closer (their pitch little more than their size) with black between them. The
// nearest row of holes beside a row is the next strip's, over both films' edges: three sizes away and more;
// a row of like shapes nearer than that makes a grid (windows, tiles, a chart), not a film's edge.
// Holes show the light behind the film, brighter than any film: one row of them is film. Shapes denser than
// the film round them are what a scene's windows or tiles are too; on film they come only from a positive put
// back onto film (its holes print black), and count only as a film's two rows with no row between them.
constexpr int kFewestHoles = 5;
constexpr size_t kSmallestHole = 6;                 // pixels: less is a speck or grain
constexpr double kLargestHole = 0.01;               // share of the photo: a hole is small beside the frame
constexpr double kFilled = 0.6;                     // share of its bounds a hole fills: a rounded rectangle, soft
constexpr int kLongest = 3;                         // a hole's bounds are at most this many times as long as wide
constexpr double kAlike = 1.5;                      // holes of a row differ in area by less than this
constexpr double kPitchLeast = 1.5, kPitchMost = 4; // the pitch in holes' sizes (square roots of their areas)
constexpr double kStepSlack = 0.15;                 // a hole lies within this share of the pitch of its place
constexpr float kClearByBright = 0.3f;              // the film between holes lit from behind, of the base's light
constexpr float kClearByDense = 0.5f;               // the film between dense holes, dimmed by their glow
constexpr double kGridFrom = 0.75, kGridTo = 2.75;  // a like row this far across, in sizes: a grid
constexpr double kWidthLeast = 7, kWidthMost = 16;  // a film's two rows apart, in sizes (askew, in perspective)
constexpr double kParallel = 0.2;                   // a film's two rows: at most about 12 degrees apart

// The levels at which holes are looked for, relative to the base's light: light through them may be clipped
// or not, and a hole's glow may join it to the film's edge or its neighbours at one level and not at another.
struct Level {
    bool bright;
    float rel; // bright: clipped or at least this; dense: unclipped and at most this
};
constexpr Level kLevels[] = {{true, std::numeric_limits<float>::infinity()}, {true, 1.3f}, {true, 2.f},
                             {false, 0.5f}, {false, 0.25f}, {false, 0.12f}};

struct Hole {
    double x, y, area, size;
};

// The holes at one level, in cells of a grid so that those near a point are found at once.
class Holes {
public:
    Holes(std::vector<Hole> holes, int w, int h) : holes_(std::move(holes)), cols_(w / kCell + 1), rows_(h / kCell + 1)
    {
        cells_.resize(size_t(cols_) * size_t(rows_));
        for (size_t i = 0; i < holes_.size(); ++i)
            cells_[cell(holes_[i].x, holes_[i].y)].push_back(i);
    }
    const std::vector<Hole> &all() const { return holes_; }

    // Calls f(index) for every hole within `reach` of (x, y).
    template <typename F>
    void near(double x, double y, double reach, F &&f) const
    {
        const int c0 = std::max(0, int((x - reach) / kCell)), c1 = std::min(cols_ - 1, int((x + reach) / kCell));
        const int r0 = std::max(0, int((y - reach) / kCell)), r1 = std::min(rows_ - 1, int((y + reach) / kCell));
        for (int r = r0; r <= r1; ++r)
            for (int c = c0; c <= c1; ++c)
                for (size_t i : cells_[size_t(r) * size_t(cols_) + size_t(c)])
                    if (std::hypot(holes_[i].x - x, holes_[i].y - y) <= reach)
                        f(i);
    }

private:
    static constexpr int kCell = 16;
    size_t cell(double x, double y) const
    {
        return size_t(std::clamp(int(y) / kCell, 0, rows_ - 1)) * size_t(cols_) + size_t(std::clamp(int(x) / kCell, 0, cols_ - 1));
    }
    std::vector<Hole> holes_;
    int cols_, rows_;
    std::vector<std::vector<size_t>> cells_;
};

bool alike(const Hole &a, const Hole &b) { return a.area <= kAlike * b.area && b.area <= kAlike * a.area; }

// The pixels of the photo at one level: its light, relative to the base's, against the level's bound.
struct LevelMask {
    const std::vector<float> &rel;
    int w, h;
    Level level;
    bool at(int x, int y) const
    {
        const float r = rel[size_t(y) * size_t(w) + size_t(x)];
        return level.bright ? r >= level.rel : r <= level.rel;
    }
};

// The 4-connected parts of a mask, labelled in one pass over its rows' runs of set pixels (a row's runs and the
// row above it's), the labels of parts that meet joined: only each part's size, bounds and centre are kept.
// A run is labelled whole, so that the pixels of a scene's broad shapes cost little more than a look each.
struct Part {
    int area = 0, x0 = 0, y0 = 0, x1 = -1, y1 = -1;
    double sx = 0, sy = 0;
};

struct Run {
    int x0, x1; // inclusive
    int32_t label;
};

template <typename In>
void runsOf(const float *r, int w, In in, std::vector<Run> &out)
{
    out.clear();
    for (int x = 0; x < w;) {
        while (x < w && !in(r[x]))
            ++x;
        if (x == w)
            break;
        const int x0 = x;
        while (x < w && in(r[x]))
            ++x;
        out.push_back({x0, x - 1, -1});
    }
}

template <typename In>
std::vector<Part> partsOf(const std::vector<float> &rel, int w, int h, In in)
{
    std::vector<Run> above, row;
    std::vector<int32_t> parent;
    std::vector<Part> parts; // by label
    auto root = [&](int32_t l) {
        while (parent[size_t(l)] != l)
            l = parent[size_t(l)] = parent[size_t(parent[size_t(l)])];
        return l;
    };
    for (int y = 0; y < h; ++y) {
        runsOf(rel.data() + size_t(y) * size_t(w), w, in, row);
        size_t k = 0; // the first run above that may meet this one
        for (Run &run : row) {
            while (k < above.size() && above[k].x1 < run.x0)
                ++k;
            for (size_t j = k; j < above.size() && above[j].x0 <= run.x1; ++j) {
                const int32_t b = root(above[j].label);
                if (run.label < 0) {
                    run.label = b;
                } else if (const int32_t a = root(run.label); a != b) {
                    parent[size_t(std::max(a, b))] = std::min(a, b);
                    run.label = std::min(a, b);
                }
            }
            // A part's first run is labelled before its later ones: the least label of a part is its root.
            if (run.label < 0) {
                run.label = int32_t(parent.size());
                parent.push_back(run.label);
                parts.push_back({0, run.x0, y, run.x1, y, 0, 0});
            }
            Part &p = parts[size_t(run.label)];
            const int n = run.x1 - run.x0 + 1;
            p.area += n;
            p.x0 = std::min(p.x0, run.x0), p.x1 = std::max(p.x1, run.x1), p.y1 = y;
            p.sx += 0.5 * double(n) * double(run.x0 + run.x1), p.sy += double(n) * double(y);
        }
        std::swap(row, above);
    }
    // Each label's figures into its root's; the roots are the parts, the last found first.
    std::vector<Part> out;
    for (size_t l = parts.size(); l-- > 0;) {
        if (const auto r = size_t(root(int32_t(l))); r != l) {
            Part &p = parts[r];
            const Part &q = parts[l];
            p.area += q.area;
            p.x0 = std::min(p.x0, q.x0), p.y0 = std::min(p.y0, q.y0), p.x1 = std::max(p.x1, q.x1), p.y1 = std::max(p.y1, q.y1);
            p.sx += q.sx, p.sy += q.sy;
        } else {
            out.push_back(parts[l]);
        }
    }
    return out;
}

std::vector<Part> partsOf(const LevelMask &mask)
{
    const float bound = mask.level.rel;
    if (mask.level.bright)
        return partsOf(mask.rel, mask.w, mask.h, [bound](float r) { return r >= bound; });
    return partsOf(mask.rel, mask.w, mask.h, [bound](float r) { return r <= bound; });
}

// The shapes of a mask that could be holes: small, compact, whole (not cut by the photo's border).
std::vector<Hole> holeShapes(const std::vector<Part> &parts, int w, int h)
{
    std::vector<Hole> out;
    const double most = kLargestHole * double(w) * double(h);
    for (const Part &p : parts) {
        const double area = p.area, bw = p.x1 - p.x0 + 1, bh = p.y1 - p.y0 + 1;
        if (p.x0 == 0 || p.y0 == 0 || p.x1 == w - 1 || p.y1 == h - 1 || size_t(p.area) < kSmallestHole ||
            area > most || area < kFilled * bw * bh || std::max(bw, bh) > kLongest * std::min(bw, bh))
            continue;
        out.push_back({p.sx / area, p.sy / area, area, std::sqrt(area)});
    }
    return out;
}

struct Row {
    std::vector<size_t> holes; // in order along the row
    double vx, vy;             // from one hole to the next
    double size = 0;           // its holes' median size
};

// The longest run of like holes that `step` leads through from holes a and b, in order along it.
Row follow(const Holes &holes, size_t a, size_t b)
{
    const std::vector<Hole> &h = holes.all();
    Row row{{a, b}, h[b].x - h[a].x, h[b].y - h[a].y};
    const double pitch = std::hypot(row.vx, row.vy);
    auto next = [&](size_t from, double sign) {
        const double x = h[from].x + sign * row.vx, y = h[from].y + sign * row.vy;
        size_t found = h.size();
        double nearest = kStepSlack * pitch;
        holes.near(x, y, nearest, [&](size_t i) {
            if (const double d = std::hypot(h[i].x - x, h[i].y - y); alike(h[i], h[a]) && d <= nearest) {
                nearest = d;
                found = i;
            }
        });
        return found;
    };
    for (size_t at = b, k; row.holes.size() < h.size() && (k = next(at, 1)) < h.size(); at = k)
        row.holes.push_back(k);
    for (size_t at = a, k; row.holes.size() < h.size() && (k = next(at, -1)) < h.size(); at = k)
        row.holes.insert(row.holes.begin(), k);
    return row;
}

// Whether the row's holes are neighbours with clear film between them: from each hole to the next, the line
// between them leaves the one and meets the other with no shape of the mask between (a row that steps over
// every second hole would see one), and halfway the film is clear; the middle of them counted.
bool clearBetween(const Row &row, const std::vector<Hole> &h, const LevelMask &mask, const Image &a, float baseLight)
{
    std::vector<float> gaps;
    for (size_t k = 0; k + 1 < row.holes.size(); ++k) {
        const Hole &p = h[row.holes[k]], &q = h[row.holes[k + 1]];
        const int steps = int(std::ceil(std::hypot(q.x - p.x, q.y - p.y)));
        int gapsCrossed = 0;
        for (int t = 0, was = 1; t <= steps; ++t) {
            const double f = double(t) / steps;
            const int x = std::clamp(int(std::lround(p.x + f * (q.x - p.x))), 0, a.width - 1);
            const int y = std::clamp(int(std::lround(p.y + f * (q.y - p.y))), 0, a.height - 1);
            const int in = mask.at(x, y);
            gapsCrossed += was && !in;
            was = in;
        }
        if (gapsCrossed != 1)
            return false;
        const int x = std::clamp(int(std::lround(0.5 * (p.x + q.x))), 0, a.width - 1);
        const int y = std::clamp(int(std::lround(0.5 * (p.y + q.y))), 0, a.height - 1);
        gaps.push_back(lightOf(a.row(y) + 3 * x) / baseLight);
    }
    std::nth_element(gaps.begin(), gaps.begin() + long(gaps.size() / 2), gaps.end());
    return gaps[gaps.size() / 2] >= (mask.level.bright ? kClearByBright : kClearByDense);
}

// How far (x, y) lies across the row's line, from its first hole.
double across(const Row &row, const Hole &first, double x, double y)
{
    const double pitch = std::hypot(row.vx, row.vy);
    return ((x - first.x) * -row.vy + (y - first.y) * row.vx) / pitch;
}

// Whether like holes lie in a row beside this one: a grid.
bool inGrid(const Row &row, const Holes &holes)
{
    const std::vector<Hole> &h = holes.all();
    const Hole &first = h[row.holes.front()];
    int before = 0, after = 0;
    for (const Hole &o : h)
        if (const double d = across(row, first, o.x, o.y);
            alike(o, first) && std::fabs(d) > kGridFrom * row.size && std::fabs(d) < kGridTo * row.size)
            ++(d < 0 ? before : after);
    return before >= 2 || after >= 2;
}

// Whether two rows are a film's two: alike, parallel, a film's width apart, and no other row between them.
bool oneFilm(const Row &a, const Row &b, const std::vector<Row> &rows, const std::vector<Hole> &h)
{
    const double pa = std::hypot(a.vx, a.vy), pb = std::hypot(b.vx, b.vy);
    if (!alike(h[a.holes.front()], h[b.holes.front()]) || std::max(pa, pb) > 1.15 * std::min(pa, pb) ||
        std::fabs(a.vx * b.vy - a.vy * b.vx) > kParallel * pa * pb)
        return false;
    const Hole &first = h[a.holes.front()];
    const double apart = across(a, first, h[b.holes.front()].x, h[b.holes.front()].y);
    if (std::fabs(apart) < kWidthLeast * a.size || std::fabs(apart) > kWidthMost * a.size)
        return false;
    return std::none_of(rows.begin(), rows.end(), [&](const Row &c) {
        const double d = across(a, first, h[c.holes.front()].x, h[c.holes.front()].y) / apart;
        return &c != &a && &c != &b && d > 0.1 && d < 0.9;
    });
}

// The photo's light relative to the base's, clipped light as infinite.
std::vector<float> relativeLight(const Image &a, float clip, float baseLight)
{
    std::vector<float> rel(size_t(a.width) * size_t(a.height));
    for (size_t i = 0; i < rel.size(); ++i) {
        const float *p = a.px.data() + 3 * i;
        rel[i] = clippedAt(p, clip) ? std::numeric_limits<float>::infinity() : lightOf(p) / baseLight;
    }
    return rel;
}

bool holesOfFilm(const Image &a, const std::vector<float> &rel, float baseLight, const Level &level)
{
    const int w = a.width, h = a.height;
    const LevelMask mask{rel, w, h, level};
    const std::vector<Part> parts = partsOf(mask);
    size_t set = 0;
    for (const Part &p : parts)
        set += size_t(p.area);
    if (set < kFewestHoles * kSmallestHole)
        return false;
    const Holes holes(holeShapes(parts, w, h), w, h);
    const std::vector<Hole> &all = holes.all();
    std::vector<Row> rows;
    std::vector<unsigned char> inRow(all.size(), 0);
    for (size_t i = 0; i < all.size(); ++i)
        holes.near(all[i].x, all[i].y, kPitchMost * all[i].size, [&](size_t j) {
            const double dx = all[j].x - all[i].x, dy = all[j].y - all[i].y;
            // Each pair once, from its left (or upper) hole, and each row once.
            if (inRow[i] || inRow[j] || dx < 0 || (dx == 0 && dy <= 0) || !alike(all[i], all[j]) ||
                std::hypot(dx, dy) < kPitchLeast * all[i].size)
                return;
            Row row = follow(holes, i, j);
            if (int(row.holes.size()) < kFewestHoles)
                return;
            std::vector<double> sizes;
            for (size_t k : row.holes)
                sizes.push_back(all[k].size);
            std::nth_element(sizes.begin(), sizes.begin() + long(sizes.size() / 2), sizes.end());
            row.size = sizes[sizes.size() / 2];
            if (!clearBetween(row, all, mask, a, baseLight) || inGrid(row, holes))
                return;
            for (size_t k : row.holes)
                inRow[k] = 1;
            rows.push_back(std::move(row));
        });
    if (level.bright)
        return !rows.empty();
    for (const Row &r : rows)
        for (const Row &q : rows)
            if (&r != &q && oneFilm(r, q, rows, all))
                return true;
    return false;
}

} // namespace

FilmSign filmSign(const Image &analysis, float clip, const std::array<double, 3> &base, const Calibration &cal)
{
    if (showsMask(base, cal))
        return FilmSign::mask;
    const float baseLight = float((base[0] + base[1] + base[2]) / 3);
    if (!(baseLight > 0) || analysis.width < 16 || analysis.height < 16)
        return FilmSign::none;
    const std::vector<float> rel = relativeLight(analysis, clip, baseLight);
    for (const Level &level : kLevels)
        if (holesOfFilm(analysis, rel, baseLight, level))
            return FilmSign::holes;
    return FilmSign::none;
}

} // namespace tondra
