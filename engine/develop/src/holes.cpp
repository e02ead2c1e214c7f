#include "holes.h"

#include "edgeplace.h"

#include <algorithm>
#include <cmath>

namespace tondra {

namespace {

// A hole lets through the light the clear film round it filters: brighter in every channel by the base's own
// density (0.2 decades and more in each channel of a masked colour film, as much in all of them on
// black-and-white film). Light within kLitReach of the brightest light's in every channel counts as lit.
constexpr double kLitReach = 0.1;    // decades
constexpr double kHoleStep = 0.1;    // decades, in every channel, from the hole to the film round it
constexpr int kRingFrom = 2, kRingTo = 6; // the film round a hole: past its blurred edge
constexpr int kGlow = 6;             // the hole's light blurred over the film next to it
constexpr int kSmallestHole = 12;    // pixels: less is a speck
constexpr double kLargestHole = 0.01; // share of the picture: a hole is small beside the frame
constexpr double kEdgeShare = 0.25;  // the holes' row lies within this share of the picture from a side
constexpr int kFewestInRow = 3;      // holes come in rows

struct Lit {
    std::vector<size_t> pixels;
    int x0, y0, x1, y1; // bounds, inclusive
    bool onBorder = false;
    double cx = 0, cy = 0;
};

// 4-connected parts of the lit mask.
std::vector<Lit> litParts(const std::vector<unsigned char> &lit, int w, int h)
{
    std::vector<unsigned char> seen(lit.size(), 0);
    std::vector<Lit> parts;
    std::vector<size_t> todo;
    for (size_t s = 0; s < lit.size(); ++s) {
        if (!lit[s] || seen[s])
            continue;
        Lit part{{}, w, h, -1, -1};
        seen[s] = 1;
        todo.push_back(s);
        while (!todo.empty()) {
            const size_t i = todo.back();
            todo.pop_back();
            part.pixels.push_back(i);
            const int x = int(i % size_t(w)), y = int(i / size_t(w));
            part.x0 = std::min(part.x0, x);
            part.x1 = std::max(part.x1, x);
            part.y0 = std::min(part.y0, y);
            part.y1 = std::max(part.y1, y);
            part.cx += x;
            part.cy += y;
            for (auto [dx, dy] : {std::pair{1, 0}, {-1, 0}, {0, 1}, {0, -1}}) {
                if (x + dx < 0 || x + dx >= w || y + dy < 0 || y + dy >= h)
                    continue;
                const size_t j = size_t(y + dy) * size_t(w) + size_t(x + dx);
                if (lit[j] && !seen[j]) {
                    seen[j] = 1;
                    todo.push_back(j);
                }
            }
        }
        part.onBorder = part.x0 == 0 || part.y0 == 0 || part.x1 == w - 1 || part.y1 == h - 1;
        part.cx /= double(part.pixels.size());
        part.cy /= double(part.pixels.size());
        parts.push_back(std::move(part));
    }
    return parts;
}

// Whether the film round a lit part is darker than it in every channel by a hole's step.
bool filmRound(const Image &a, const Lit &part, const std::vector<unsigned char> &lit)
{
    const int x0 = std::max(0, part.x0 - kRingTo), y0 = std::max(0, part.y0 - kRingTo);
    const int x1 = std::min(a.width - 1, part.x1 + kRingTo), y1 = std::min(a.height - 1, part.y1 + kRingTo);
    const int cw = x1 - x0 + 1, ch = y1 - y0 + 1;
    std::vector<unsigned char> near(size_t(cw) * size_t(ch), 0);
    for (size_t i : part.pixels)
        near[size_t(int(i / size_t(a.width)) - y0) * size_t(cw) + size_t(int(i % size_t(a.width)) - x0)] = 1;
    std::vector<unsigned char> far = near;
    dilate(near, cw, ch, kRingFrom);
    dilate(far, cw, ch, kRingTo);
    std::array<std::vector<float>, 3> ring, inside;
    for (int y = 0; y < ch; ++y)
        for (int x = 0; x < cw; ++x) {
            const size_t k = size_t(y) * size_t(cw) + size_t(x);
            const size_t i = size_t(y + y0) * size_t(a.width) + size_t(x + x0);
            if (far[k] && !near[k] && !lit[i])
                for (int c = 0; c < 3; ++c)
                    ring[size_t(c)].push_back(a.px[3 * i + size_t(c)]);
        }
    for (size_t i : part.pixels)
        for (int c = 0; c < 3; ++c)
            inside[size_t(c)].push_back(a.px[3 * i + size_t(c)]);
    if (ring[0].size() < part.pixels.size() / 2)
        return false;
    for (int c = 0; c < 3; ++c) {
        const double film = percentile(ring[size_t(c)], 0.5), hole = percentile(inside[size_t(c)], 0.5);
        if (!(film > 0) || std::log10(hole / film) < kHoleStep)
            return false;
    }
    return true;
}

// Whether two holes are alike in size and lie in one row along a side: across it within half a hole.
bool inRow(const Lit &p, const Lit &q, bool along)
{
    const double np = double(p.pixels.size()), nq = double(q.pixels.size());
    if (np > 2 * nq || nq > 2 * np)
        return false;
    const double across = along ? std::fabs(p.cy - q.cy) : std::fabs(p.cx - q.cx);
    const int size = along ? std::min(p.y1 - p.y0, q.y1 - q.y0) : std::min(p.x1 - p.x0, q.x1 - q.x0);
    return across <= 0.5 * (size + 1);
}

constexpr std::array<bool, 2> alongAndAcross{true, false};

bool nearSide(const Lit &p, int w, int h, bool along)
{
    const double at = along ? p.cy / h : p.cx / w;
    return at < kEdgeShare || at > 1 - kEdgeShare;
}

} // namespace

void dilate(std::vector<unsigned char> &mask, int w, int h, int r)
{
    // Along the rows, then along the columns, in place: `last` is the latest set pixel up to r ahead of k, read
    // before k is written.
    for (int y = 0; y < h; ++y) {
        unsigned char *m = mask.data() + size_t(y) * size_t(w);
        int last = -r - 1;
        for (int k = 0; k < std::min(r, w); ++k)
            if (m[k])
                last = k;
        for (int k = 0; k < w; ++k) {
            if (k + r < w && m[k + r])
                last = k + r;
            m[k] = last >= k - r;
        }
    }
    // A row at a time, so that the columns' latest set rows are kept side by side.
    std::vector<int> last(size_t(w), -r - 1);
    auto take = [&](int y) {
        const unsigned char *m = mask.data() + size_t(y) * size_t(w);
        for (int x = 0; x < w; ++x)
            if (m[x])
                last[size_t(x)] = y;
    };
    for (int y = 0; y < std::min(r, h); ++y)
        take(y);
    for (int y = 0; y < h; ++y) {
        if (y + r < h)
            take(y + r);
        unsigned char *m = mask.data() + size_t(y) * size_t(w);
        for (int x = 0; x < w; ++x)
            m[x] = last[size_t(x)] >= y - r;
    }
}

std::vector<unsigned char> sprocketHoles(const Image &a, const std::array<double, 3> &bright)
{
    const int w = a.width, h = a.height;
    const size_t n = size_t(w) * size_t(h);
    std::array<float, 3> least{};
    for (int c = 0; c < 3; ++c)
        least[size_t(c)] = float(bright[size_t(c)] * std::pow(10.0, -kLitReach));
    std::vector<unsigned char> lit(n);
    for (size_t i = 0; i < n; ++i)
        lit[i] = a.px[3 * i] >= least[0] && a.px[3 * i + 1] >= least[1] && a.px[3 * i + 2] >= least[2];

    std::vector<Lit> holes;
    for (Lit &p : litParts(lit, w, h))
        if (!p.onBorder && p.pixels.size() >= size_t(kSmallestHole) && double(p.pixels.size()) <= kLargestHole * double(n)
            && filmRound(a, p, lit))
            holes.push_back(std::move(p));
    // Holes come in a row along a side of the film, at its very edge; a lone lit patch is the scene's.
    std::vector<unsigned char> mask(n, 0);
    int count = 0;
    for (const Lit &p : holes) {
        const bool inARow = std::any_of(alongAndAcross.begin(), alongAndAcross.end(), [&](bool along) {
            const long partners = std::count_if(holes.begin(), holes.end(), [&](const Lit &q) { return &q != &p && inRow(p, q, along); });
            return partners + 1 >= kFewestInRow && nearSide(p, w, h, along);
        });
        if (!inARow)
            continue;
        for (size_t i : p.pixels)
            mask[i] = 1;
        ++count;
    }
    if (!count)
        return {};
    dilate(mask, w, h, kGlow);
    return mask;
}

} // namespace tondra
