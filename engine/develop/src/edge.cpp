#include "edge.h"
#include "edgeplace.h"
#include "edgetess.h"

#include <tesseract/capi.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <omp.h>
#include <filesystem>
#include <condition_variable>
#include <future>
#include <mutex>
#include <numbers>
#include <optional>
#include <span>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <limits>
#include <functional>
#include <memory>
#include <sys/stat.h>

namespace tondra {

namespace {

// ---------------------------------------------------------------------------------------------------------
// Finding the strip

enum class Side { Top, Bottom, Left, Right };

// The pixel at position `along` of line `depth` counted from the side inwards.
const float *at(const Image &img, Side side, int depth, int along)
{
    switch (side) {
    case Side::Top: return img.row(depth) + 3 * along;
    case Side::Bottom: return img.row(img.height - 1 - depth) + 3 * along;
    case Side::Left: return img.row(along) + 3 * depth;
    case Side::Right: return img.row(along) + 3 * (img.width - 1 - depth);
    }
    return nullptr;
}

// Lines [begin, end) from the side inwards that are clear film (or light through the sprocket holes),
// starting near the side; {0, 0} when there is none.
std::pair<int, int> clearRun(const Image &a, Side side, float clip, float base)
{
    const bool across = side == Side::Top || side == Side::Bottom;
    const int length = across ? a.width : a.height;
    const int shortSide = std::min(a.width, a.height);
    const int maxDepth = std::max(4, int(0.3 * shortSide));
    const int startBy = std::max(2, int(0.08 * shortSide));
    auto clear = [&](int d) {
        int n = 0;
        for (int i = 0; i < length; ++i) {
            const float *p = at(a, side, d, i);
            n += clippedAt(p, clip) || lightOf(p) >= 0.6f * base;
        }
        return n >= int(0.8 * length);
    };
    int begin = 0;
    while (begin < startBy && !clear(begin))
        ++begin;
    if (begin == startBy)
        return {0, 0};
    int end = begin;
    while (end < maxDepth && clear(end))
        ++end;
    // A rebate ends where the picture starts. Clear film running on deeper is bare film or a frame covered in
    // print, whose cutting and reading would cost much and name nothing.
    if (end == maxDepth || end - begin < std::max(3, int(0.015 * shortSide)))
        return {0, 0};
    return {begin, end};
}

// The lines [begin, end) of clear film that hold print: a few marks plainly denser than the film around them,
// from as many lines of film outside them as the marks span to the end of the clear film (preparing the print
// levels it against the film on its inner side). {0, 0} where there is none.
std::pair<int, int> printedLines(const Image &a, Side side, float clip, int begin, int end)
{
    const bool across = side == Side::Top || side == Side::Bottom;
    const int length = across ? a.width : a.height;
    std::vector<float> light;
    for (int d = begin; d < end - 1; ++d) // the last line may blend into the picture
        for (int i = 0; i < length; ++i)
            if (const float *p = at(a, side, d, i); !clippedAt(p, clip))
                light.push_back(lightOf(p));
    if (light.size() < 32)
        return {0, 0};
    const float film = percentile(light, 0.5);
    // Clear film is even (grain aside), unlike a sky or a thin shadow along the side of a picture.
    if (percentile(light, 0.9) - percentile(light, 0.3) > 0.08f * film)
        return {0, 0};
    const auto marks = size_t(std::count_if(light.begin(), light.end(), [&](float v) { return v < 0.85f * film; }));
    if (marks < 3 || marks < light.size() / 500 || marks > light.size() * 4 / 10)
        return {0, 0};
    // Only those lines are cut out at full resolution: the film outside the print costs no work.
    int lo = end, hi = begin - 1;
    for (int d = begin; d < end - 1; ++d)
        for (int i = 0; i < length; ++i)
            if (const float *p = at(a, side, d, i); !clippedAt(p, clip) && lightOf(p) < 0.85f * film) {
                lo = std::min(lo, d);
                hi = std::max(hi, d);
            }
    // Print is a row of letters with clear film beside it; marks spread through all the depth of clear film
    // are a scene's texture (a sky's edge, foliage), whose cutting and preparing costs far more than this test.
    if (5 * (hi - lo + 1) > 4 * (end - 1 - begin))
        return {0, 0};
    const int pad = std::max(2, hi - lo + 1);
    // Marks reaching the run's last lines may go on past it: the haze round the sprocket holes can end the
    // run of clear lines across the letters' feet.
    const int depth = across ? a.height : a.width;
    return {std::max(begin, lo - pad), hi + 3 >= end ? std::min(depth, end + pad) : end};
}

// Where the clear film [begin, end) along `side` lies on the measurement picture.
StripPlace placeOf(Side side, int begin, int end, const Image &a)
{
    constexpr double kAcross = std::numbers::pi / 2;
    switch (side) {
    case Side::Top: return {kAcross, double(begin), double(end)};
    case Side::Bottom: return {kAcross, double(a.height - end), double(a.height - begin)};
    case Side::Left: return {0, double(begin), double(end)};
    case Side::Right: break;
    }
    return {0, double(a.width - end), double(a.width - begin)};
}

// The strip's full-resolution pixels, turned so that it runs across (left and right strips transposed).
Image cutStrip(Side side, int begin, int end, const Image &a, int fullW, int fullH, const CropFull &crop)
{
    const double sx = double(fullW) / a.width, sy = double(fullH) / a.height;
    auto span = [](int b, int e, double s, int limit) {
        const int lo = std::clamp(int(std::floor(b * s)), 0, limit);
        const int hi = std::clamp(int(std::ceil(e * s)), lo, limit);
        return std::pair{lo, hi - lo};
    };
    if (side == Side::Top || side == Side::Bottom) {
        auto [y, h] = span(begin, end, sy, fullH);
        if (side == Side::Bottom)
            y = fullH - y - h;
        return crop(0, y, fullW, h);
    }
    auto [x, w] = span(begin, end, sx, fullW);
    if (side == Side::Right)
        x = fullW - x - w;
    Image cut = crop(x, 0, w, fullH);
    Image turned(cut.height, cut.width);
    for (int y = 0; y < cut.height; ++y)
        for (int x2 = 0; x2 < cut.width; ++x2)
            std::copy_n(cut.row(y) + 3 * x2, 3, turned.row(x2) + 3 * y);
    return turned;
}

// ---------------------------------------------------------------------------------------------------------
// Preparing a strip for recognition: dark print on white, letters about kLetter pixels high

constexpr int kLetter = 34;
constexpr int kSmallestLetter = 6; // pixels high: smaller marks are grain, and no reader reads such letters
constexpr int kLegible = 8;        // pixels high: letters the reader reads well
constexpr int kPad = 12;
constexpr int kWidest = 3000; // pixels of one picture given to the reader

struct Gray {
    int width = 0, height = 0;
    std::vector<unsigned char> px;
};

// How much denser than the clear film each pixel is, 0..1 (light through the holes counts as clear).
struct Density {
    int width = 0, height = 0;
    std::vector<float> d;
};

// Light this much over a strip's film has passed none (a light table or a window through the sprocket holes or
// past the film's edge): it is no measure of the film's light, however unevenly the film is lit.
constexpr float kPastFilm = 1.3f;

// The light through clear film: most of a strip is clear. Where the finder measured the film's light
// (`measured`), what shines past the film is left out: light well over it has passed no film.
float filmLight(const Image &s, float clip, float measured)
{
    std::vector<float> light;
    const int step = std::max(1, int(size_t(s.width) * size_t(s.height) / 200000));
    const float most = measured > 0 ? kPastFilm * measured : std::numeric_limits<float>::max();
    for (int y = 0; y < s.height; y += 3)
        for (int x = y % step; x < s.width; x += step)
            if (const float *p = s.row(y) + 3 * x; !clippedAt(p, clip) && lightOf(p) <= most)
                light.push_back(lightOf(p));
    return std::max(1e-6f, percentile(std::move(light), 0.8));
}

// The light through clear film near each point of a strip: film is lit unevenly (a phone's light, a lamp,
// glow round the sprocket holes) and print is only denser than the film around it. The brightest film in a
// neighbourhood larger than a letter, on a coarse grid, never far below the strip's own film.
struct FilmLight {
    int block = 1, cols = 0, rows = 0;
    std::vector<float> grid;
    // Where a pixel's column or row falls between the grid's: the two nearest and the share of the second.
    struct Place {
        int i0, i1;
        float t;
    };
    Place place(int v, int count) const
    {
        const float g = std::clamp((v + 0.5f) / float(block) - 0.5f, 0.f, float(count - 1));
        const int i0 = std::min(int(g), count - 1);
        return {i0, std::min(i0 + 1, count - 1), g - float(i0)};
    }
    float at(Place px, Place py) const
    {
        const auto [x0, x1, fx] = px;
        const auto [y0, y1, fy] = py;
        auto g = [&](int cx, int cy) { return grid[size_t(cy) * size_t(cols) + size_t(cx)]; };
        return (g(x0, y0) * (1 - fx) + g(x1, y0) * fx) * (1 - fy) + (g(x0, y1) * (1 - fx) + g(x1, y1) * fx) * fy;
    }
};

FilmLight localFilmLight(const Image &s, float clip, float measured)
{
    const float film = filmLight(s, clip, measured);
    FilmLight out;
    out.block = std::max(2, s.height / 16);
    out.cols = (s.width + out.block - 1) / out.block;
    out.rows = (s.height + out.block - 1) / out.block;
    std::vector<float> brightest(size_t(out.cols) * size_t(out.rows), film);
    std::vector<float> light;
    for (int by = 0; by < out.rows; ++by)
        for (int bx = 0; bx < out.cols; ++bx) {
            light.clear();
            for (int y = by * out.block; y < std::min(s.height, (by + 1) * out.block); ++y)
                for (int x = bx * out.block; x < std::min(s.width, (bx + 1) * out.block); ++x)
                    if (const float *p = s.row(y) + 3 * x;
                        !clippedAt(p, clip) && (!(measured > 0) || lightOf(p) <= kPastFilm * film))
                        light.push_back(lightOf(p));
            if (light.size() * 4 >= size_t(out.block * out.block)) // mostly light through the holes: the strip's film
                brightest[size_t(by) * size_t(out.cols) + size_t(bx)] = percentile(light, 0.9);
        }
    constexpr int reach = 3;
    out.grid.assign(brightest.size(), 0.f);
    for (int by = 0; by < out.rows; ++by)
        for (int bx = 0; bx < out.cols; ++bx) {
            float m = 0;
            for (int y = std::max(0, by - reach); y <= std::min(out.rows - 1, by + reach); ++y)
                for (int x = std::max(0, bx - reach); x <= std::min(out.cols - 1, bx + reach); ++x)
                    m = std::max(m, brightest[size_t(y) * size_t(out.cols) + size_t(x)]);
            out.grid[size_t(by) * size_t(out.cols) + size_t(bx)] = std::clamp(m, 0.6f * film, 1.15f * film);
        }
    return out;
}

// The density of rows [y0, y1) of the strip, averaged over blocks of f x f pixels.
Density densityMap(const Image &s, float clip, const FilmLight &film, int y0, int y1, int f)
{
    Density out;
    out.width = s.width / f;
    out.height = (y1 - y0) / f;
    out.d.assign(size_t(out.width) * size_t(out.height), 0.f);
    const float share = 1.f / float(f * f);
    std::vector<FilmLight::Place> across(size_t(out.width) * size_t(f)); // the same for every row
    for (size_t x = 0; x < across.size(); ++x)
        across[x] = film.place(int(x), film.cols);
    for (int y = 0; y < out.height; ++y)
        for (int k = 0; k < f; ++k) {
            const int sy = y0 + y * f + k;
            const FilmLight::Place down = film.place(sy, film.rows);
            const float *row = s.row(sy);
            float *dst = out.d.data() + size_t(y) * size_t(out.width);
            for (int x = 0; x < out.width * f; ++x) {
                const float *p = row + 3 * x;
                dst[x / f] += share * (clippedAt(p, clip) ? 0.f : std::clamp(1.f - lightOf(p) / film.at(across[size_t(x)], down), 0.f, 1.f));
            }
        }
    return out;
}

float topOf(const std::vector<float> &d)
{
    std::vector<float> some;
    const size_t step = std::max<size_t>(1, d.size() / 100000);
    for (size_t i = 0; i < d.size(); i += step)
        some.push_back(d[i]);
    return percentile(std::move(some), 0.998);
}

// Box blur, run twice in each direction (close to a Gaussian): joins the dots that edge letters are printed with.
void blur(std::vector<float> &d, int w, int h, int r)
{
    if (r < 1)
        return;
    std::vector<float> tmp(d.size());
    auto pass = [&](const std::vector<float> &in, std::vector<float> &out, bool rows) {
        const int lines = rows ? h : w, len = rows ? w : h;
        const size_t step = rows ? 1 : size_t(w);
        for (int l = 0; l < lines; ++l) {
            const size_t origin = rows ? size_t(l) * size_t(w) : size_t(l);
            double sum = 0;
            for (int k = -r; k <= r; ++k)
                sum += in[origin + step * size_t(std::clamp(k, 0, len - 1))];
            for (int i = 0; i < len; ++i) {
                out[origin + step * size_t(i)] = float(sum / (2 * r + 1));
                sum += in[origin + step * size_t(std::min(i + r + 1, len - 1))] - in[origin + step * size_t(std::max(i - r, 0))];
            }
        }
    };
    for (int k = 0; k < 2; ++k) {
        pass(d, tmp, true);
        pass(tmp, d, false);
    }
}

// Takes away what is broad: a haze of density round the sprocket holes, a shadow, film thicker in one place.
// Print is strokes narrower than 2r + 1; the least density within that reach, smoothed, is the film
// beneath it.
void flattenBackground(std::vector<float> &d, int w, int h, int r)
{
    std::vector<float> floor(d.size()), tmp(d.size());
    // The least over 2r + 1 pixels along each line, at a cost that does not grow with r: the least from the
    // start of each block of that size up to a pixel and from a pixel to the block's end, two lookups apart.
    const int k = 2 * r + 1;
    std::vector<float> line, ahead, behind;
    auto least = [&](const std::vector<float> &in, std::vector<float> &out, bool rows) {
        const int lines = rows ? h : w, len = rows ? w : h;
        const size_t step = rows ? 1 : size_t(w);
        const int padded = (len + 2 * r + k - 1) / k * k;
        line.assign(size_t(padded), std::numeric_limits<float>::max());
        ahead.resize(size_t(padded));
        behind.resize(size_t(padded));
        for (int l = 0; l < lines; ++l) {
            const size_t origin = rows ? size_t(l) * size_t(w) : size_t(l);
            for (int i = 0; i < len; ++i)
                line[size_t(i + r)] = in[origin + step * size_t(i)];
            for (int b = 0; b < padded; b += k) {
                ahead[size_t(b)] = line[size_t(b)];
                for (int i = b + 1; i < b + k; ++i)
                    ahead[size_t(i)] = std::min(ahead[size_t(i - 1)], line[size_t(i)]);
                behind[size_t(b + k - 1)] = line[size_t(b + k - 1)];
                for (int i = b + k - 2; i >= b; --i)
                    behind[size_t(i)] = std::min(behind[size_t(i + 1)], line[size_t(i)]);
            }
            for (int i = 0; i < len; ++i) // the window [i, i + 2r] of the padded line
                out[origin + step * size_t(i)] = std::min(behind[size_t(i)], ahead[size_t(i + 2 * r)]);
        }
    };
    least(d, tmp, true);
    least(tmp, floor, false);
    blur(floor, w, h, r);
    for (size_t i = 0; i < d.size(); ++i)
        d[i] = std::max(0.f, d[i] - floor[i]);
}

// Clears the lines of the map where more than `most` tenths of the line are dense: print covers at most part
// of a line. Lines [keep0, keep1) are left as they are.
void filmRowsOnly(Density &m, int most = 6, int keep0 = 0, int keep1 = 0)
{
    for (int y = 0; y < m.height; ++y) {
        if (y >= keep0 && y < keep1)
            continue;
        float *row = m.d.data() + size_t(y) * size_t(m.width);
        const auto dense = std::count_if(row, row + m.width, [](float v) { return v > 0.25f; });
        if (dense > m.width * most / 10)
            std::fill_n(row, m.width, 0.f);
    }
}

// The separate marks (letters, digits, dashes, or words where the blur has joined them) in a row across rows
// [top, bottom), each at most a few letters wide: a bar along the strip (the edge of a picture or a holder)
// is none. count 0 where fewer than three; height: the marks' median height; letters: the marks shaped like
// letters or words (at least half as wide as high) within a quarter of that height, which a name's row is
// made of and the bars of a DX code are not.
struct Marks {
    int count = 0, height = 0, letters = 0;
};

// How many of the marks (heights, widths) are letters of one height: within a quarter of `height` and at
// least half as wide as high.
int evenLetters(const std::vector<int> &heights, const std::vector<int> &widths, int height)
{
    int n = 0;
    for (size_t i = 0; i < heights.size(); ++i)
        n += 4 * std::abs(heights[i] - height) <= height && 2 * widths[i] >= heights[i];
    return n;
}

// Whether rows [top, bottom) of the map hold a row of sprocket holes (or a DX code's clock track) rather than
// print: one shape repeated at one pitch, 1.5 to 10 times the marks' height (35 mm film's holes lie 4.75 mm
// apart, 2 mm deep, and a strip may show only part of their depth), so that the row's density along it matches
// itself shifted by that pitch. Letters differ from one another and from the next but one; the same words come
// again only a frame further on.
bool holesInRow(const Density &m, int top, int bottom, int height)
{
    const int lo = std::max(2, 3 * height / 2), hi = 10 * height;
    if (m.width < 4 * hi)
        return false;
    std::vector<double> p(size_t(m.width), 0.0);
    for (int y = top; y < bottom; ++y)
        for (int x = 0; x < m.width; ++x)
            p[size_t(x)] += m.d[size_t(y) * size_t(m.width) + size_t(x)];
    double mean = 0;
    for (const double v : p)
        mean += v;
    mean /= double(p.size());
    for (double &v : p)
        v -= mean;
    auto correlation = [&](int k) {
        double sum = 0;
        for (size_t x = 0; x + size_t(k) < p.size(); ++x)
            sum += p[x] * p[x + size_t(k)];
        return sum / double(p.size() - size_t(k));
    };
    const double zero = correlation(0);
    if (!(zero > 0))
        return false;
    for (int k = lo; k <= hi; ++k)
        if (correlation(k) > 0.75 * zero)
            return true;
    return false;
}

Marks marksInRow(const Density &m, float level, int top, int bottom)
{
    const int longest = 8 * (bottom - top); // a word whose letters the blur has joined
    std::vector<std::pair<int, int>> spans; // each mark's rows [lo, hi]
    std::vector<int> widths;
    int run = 0, lo = bottom, hi = top - 1;
    for (int x = 0; x <= m.width; ++x) {
        bool on = false;
        for (int y = top; x < m.width && y < bottom; ++y)
            if (m.d[size_t(y) * size_t(m.width) + size_t(x)] > level) {
                on = true;
                lo = std::min(lo, y);
                hi = std::max(hi, y);
            }
        if (on) {
            ++run;
            continue;
        }
        // Bars much narrower than tall (a DX code, the sides of sprocket holes) are no letters.
        if (run > 0 && run <= longest && 3 * run >= hi - lo + 1) {
            spans.emplace_back(lo, hi);
            widths.push_back(run);
        }
        run = 0;
        lo = bottom;
        hi = top - 1;
    }
    if (spans.size() < 3)
        return {};
    auto middle = [](std::vector<int> v) {
        std::nth_element(v.begin(), v.begin() + long(v.size() / 2), v.end());
        return v[v.size() / 2];
    };
    std::vector<int> heights, centres;
    for (auto [l, h] : spans) {
        heights.push_back(h - l + 1);
        centres.push_back(l + h);
    }
    const int height = middle(heights), centre = middle(centres);
    // Print stands in a row of like marks: about one height, on one line. Texture in a picture does not.
    int alike = 0;
    std::vector<int> rowHeights, rowWidths;
    for (size_t i = 0; i < spans.size(); ++i)
        if (2 * heights[i] >= height && heights[i] <= 2 * height && std::abs(centres[i] - centre) <= height) {
            ++alike;
            rowHeights.push_back(heights[i]);
            rowWidths.push_back(widths[i]);
        }
    if (alike < 3 || 5 * alike < 2 * int(spans.size()) || holesInRow(m, top, bottom, height))
        return {};
    return {alike, height, evenLetters(rowHeights, rowWidths, height)};
}

// The band of rows [top, bottom) that holds the most separate marks in a row: the print, rather than the
// edge of a picture, a holder or a row of sprocket holes beside it. Bands are runs of rows that carry marks.
// Marks under `shortest` rows high are grain (film's or a print's paper), however many: never the print.
struct PrintBand {
    int top = 0, bottom = 0;
    Marks marks;
};

PrintBand printBand(const Density &m, float level, int shortest)
{
    std::vector<int> marked(size_t(m.height), 0);
    for (int y = 0; y < m.height; ++y)
        for (int x = 0; x < m.width; ++x)
            marked[size_t(y)] += m.d[size_t(y) * size_t(m.width) + size_t(x)] > level;
    const int need = std::max(2, m.width / 400);
    const int gap = std::max(2, m.height / 40);
    PrintBand best;
    int run = -1, last = -1;
    for (int y = 0; y <= m.height; ++y) {
        const bool on = y < m.height && marked[size_t(y)] >= need;
        if (on) {
            if (run < 0 || y - last > gap)
                run = y;
            last = y;
        } else if (run >= 0 && (y == m.height || y - last > gap)) {
            const Marks k = marksInRow(m, level, run, last + 1);
            if (k.count > best.marks.count && k.height >= shortest)
                best = {run, last + 1, k};
            run = -1;
        }
    }
    return best;
}

// A connected patch of the map denser than a level (touching at corners too): its bounds.
struct Blob {
    int x0 = 0, x1 = 0, y0 = 0, y1 = 0; // columns [x0, x1), rows [y0, y1)
    int height() const { return y1 - y0; }
    int width() const { return x1 - x0; }
    int centre() const { return y0 + y1; } // twice the middle row
};

std::vector<Blob> blobsAbove(const Density &m, float level)
{
    std::vector<Blob> blobs;
    std::vector<unsigned char> seen(m.d.size(), 0);
    std::vector<size_t> todo;
    const auto w = size_t(m.width);
    for (size_t i = 0; i < m.d.size(); ++i) {
        if (seen[i] || m.d[i] <= level)
            continue;
        Blob b{int(i % w), int(i % w) + 1, int(i / w), int(i / w) + 1};
        seen[i] = 1;
        todo.assign(1, i);
        while (!todo.empty()) {
            const size_t j = todo.back();
            todo.pop_back();
            const int x = int(j % w), y = int(j / w);
            b.x0 = std::min(b.x0, x);
            b.x1 = std::max(b.x1, x + 1);
            b.y0 = std::min(b.y0, y);
            b.y1 = std::max(b.y1, y + 1);
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    const int nx = x + dx, ny = y + dy;
                    if (nx < 0 || ny < 0 || nx >= m.width || ny >= m.height)
                        continue;
                    const size_t k = size_t(ny) * w + size_t(nx);
                    if (!seen[k] && m.d[k] > level) {
                        seen[k] = 1;
                        todo.push_back(k);
                    }
                }
        }
        blobs.push_back(b);
    }
    return blobs;
}

// The row of print as letter-like patches: the most patches of about one height on one line. Unlike rows of
// marks, this keeps print apart from the sprocket holes, a holder or the picture whose rows it shares where
// the strip runs a little askew or a haze joins them.
PrintBand letterRow(const Density &m, float level, int shortest)
{
    std::vector<Blob> letters;
    for (const Blob &b : blobsAbove(m, level))
        // Bars much narrower than tall (a DX code, the sides of sprocket holes) are no letters, nor is what
        // spans most of the strip.
        if (b.height() >= shortest && 3 * b.width() >= b.height() && b.width() <= 8 * b.height() &&
            10 * b.height() <= 6 * m.height)
            letters.push_back(b);
    if (letters.size() < 3)
        return {};
    std::sort(letters.begin(), letters.end(), [](const Blob &a, const Blob &b) { return a.centre() < b.centre(); });
    PrintBand best;
    for (size_t i = 0; i < letters.size(); ++i) {
        const Blob &c = letters[i];
        const int h = c.height();
        int alike = 0, near = 0, top = m.height, bottom = 0;
        std::vector<int> heights, widths;
        const auto first = std::lower_bound(letters.begin(), letters.end(), c.centre() - 2 * h,
                                            [](const Blob &b, int centre) { return b.centre() < centre; });
        for (auto d = first; d != letters.end() && d->centre() <= c.centre() + 2 * h; ++d) {
            ++near;
            if (2 * d->height() >= h && d->height() <= 2 * h) {
                ++alike;
                heights.push_back(d->height());
                widths.push_back(d->width());
                top = std::min(top, d->y0);
                bottom = std::max(bottom, d->y1);
            }
        }
        // Print stands in a row of like marks; texture in a picture is marks of every size.
        if (alike < 3 || 5 * alike < 2 * near || alike <= best.marks.count)
            continue;
        std::vector<int> sorted = heights;
        std::nth_element(sorted.begin(), sorted.begin() + long(sorted.size() / 2), sorted.end());
        const int height = sorted[sorted.size() / 2];
        best = {top, bottom, {alike, height, evenLetters(heights, widths, height)}};
    }
    return best;
}

struct Prepared {
    std::vector<Gray> pictures; // two for each piece of the strip, the bolder first
    // Three more of a piece (0, 1, 2), at other sizes and weights, made only when a reading asks for them.
    std::function<Gray(size_t piece, int which)> retry;
    int marks = 0;   // how many marks the print shows
    int letters = 0; // how many of them are legible letters of one height: strips without are read last
    bool rowless = false; // its letters were found one by one where no row of marks showed: read after the rest
    bool mirrored = false; // the strip shows the photo as in a mirror (cut transposed or along a band)
};

// Columns [p0, p1) and rows [top, bottom) of a density map `w` wide, as black print on white for the reader:
// scaled by `scale` (between pixels when enlarging, the mean of the pixels each one covers when shrinking, so
// that dots keep their places and thin strokes their weight), print where denser than `level`.
Gray render(const std::vector<float> &d, int w, int p0, int p1, int top, int bottom, double scale, float level)
{
    const int gw = int((p1 - p0) * scale), gh = int((bottom - top) * scale);
    Gray g;
    g.width = gw + 2 * kPad;
    g.height = gh + 2 * kPad;
    g.px.assign(size_t(g.width) * size_t(g.height), 255);
    auto at = [&](int x, int y) { return d[size_t(top + y) * size_t(w) + size_t(p0 + x)]; };
    for (int y = 0; y < gh; ++y)
        for (int x = 0; x < gw; ++x) {
            float v = 0;
            if (scale >= 1) {
                const double fx = (x + 0.5) / scale - 0.5, fy = (y + 0.5) / scale - 0.5;
                const int ix = std::clamp(int(std::floor(fx)), 0, p1 - p0 - 1), iy = std::clamp(int(std::floor(fy)), 0, bottom - top - 1);
                const int jx = std::min(ix + 1, p1 - p0 - 1), jy = std::min(iy + 1, bottom - top - 1);
                const float tx = float(std::clamp(fx - ix, 0.0, 1.0)), ty = float(std::clamp(fy - iy, 0.0, 1.0));
                v = (at(ix, iy) * (1 - tx) + at(jx, iy) * tx) * (1 - ty) + (at(ix, jy) * (1 - tx) + at(jx, jy) * tx) * ty;
            } else {
                const int sx0 = int(x / scale), sx1 = std::min(p1 - p0, std::max(sx0 + 1, int((x + 1) / scale)));
                const int sy0 = int(y / scale), sy1 = std::min(bottom - top, std::max(sy0 + 1, int((y + 1) / scale)));
                for (int sy = sy0; sy < sy1; ++sy)
                    for (int sx = sx0; sx < sx1; ++sx)
                        v += at(sx, sy);
                v /= float(std::max(1, (sx1 - sx0) * (sy1 - sy0)));
            }
            if (v > level)
                g.px[size_t(y + kPad) * size_t(g.width) + size_t(x + kPad)] = 0;
        }
    return g;
}

// How far down each column of a strip is to be read from so that the print's rows lie level: a band cut at
// an angle a little off the film's, or a strip that bows. A slant and a bow, in pixels of the strip.
struct Lie {
    double slant = 0; // pixels down per pixel along
    double bow = 0;   // pixels the middle lies below the ends
    double at(double x, double width) const
    {
        const double u = 2 * x / width - 1;
        return slant * (x - 0.5 * width) + bow * (1.0 / 3.0 - u * u);
    }
};

// The slant and bow that make the rows of the strip's density most uneven: print, the picture's edge and
// the sprocket holes all run along the film, so their rows come out sharpest when levelled.
Lie lieOf(const Density &m)
{
    const int reach = m.height; // rows a column may move either way
    std::vector<double> rows(size_t(m.height + 2 * reach));
    std::vector<int> count(rows.size());
    double mean = 0;
    for (float v : m.d)
        mean += v;
    mean /= double(std::max<size_t>(1, m.d.size()));
    // Rows that reach past the strip's ends hold fewer pixels: each row's sum is measured against what an
    // even picture would give it, so that moving the columns of one changes nothing.
    auto sharpness = [&](const Lie &lie) {
        std::fill(rows.begin(), rows.end(), 0.0);
        std::fill(count.begin(), count.end(), 0);
        for (int x = 0; x < m.width; ++x) {
            const int dy = std::clamp(int(std::lround(lie.at(x + 0.5, m.width))), -reach, reach);
            for (int y = 0; y < m.height; ++y) {
                rows[size_t(y - dy + reach)] += m.d[size_t(y) * size_t(m.width) + size_t(x)];
                ++count[size_t(y - dy + reach)];
            }
        }
        double e = 0;
        for (size_t r = 0; r < rows.size(); ++r) {
            const double off = rows[r] - mean * count[r];
            e += off * off;
        }
        return e;
    };
    Lie best;
    double bestSharpness = sharpness(best);
    const double level = bestSharpness;
    auto tryLie = [&](Lie l) {
        if (const double e = sharpness(l); e > bestSharpness * 1.0001) {
            bestSharpness = e;
            best = l;
        }
    };
    // At most about 5 degrees off: the band's angle is known to a step or two.
    const double most = std::min(0.09, 0.8 * m.height / std::max(1, m.width));
    const double step = std::max(0.002, 0.5 / std::max(1, m.width));
    for (double s = -most; s <= most; s += step)
        tryLie({s, 0});
    // Gently, and only where it plainly helps: haze round the holes bends as readily as print.
    const Lie straight = best;
    const double straightSharpness = bestSharpness;
    for (int k = -4; k <= 4; ++k)
        tryLie({straight.slant, k * m.height / 24.0});
    if (bestSharpness < 1.02 * straightSharpness) {
        best = straight;
        bestSharpness = straightSharpness;
    }
    // Print cut level is left as it is unless moving it plainly sharpens its rows: a short name on a long
    // strip moves little of the whole.
    if (bestSharpness < 1.1 * level)
        return {};
    const Lie coarse = best;
    for (int k = -4; k <= 4; ++k)
        tryLie({coarse.slant + k * step / 4, coarse.bow});
    return best;
}

// The strip with each column moved up or down by `lie` (scaled from a map f times coarser), read in
// between rows; what comes from beyond the strip is bare light.
Image levelled(const Image &s, const Lie &lie, int f)
{
    Image out(s.width, s.height);
    for (int x = 0; x < s.width; ++x) {
        const double dy = f * lie.at((x + 0.5) / f, double(s.width) / f);
        for (int y = 0; y < s.height; ++y) {
            const double sy = y + dy;
            const int y0 = int(std::floor(sy));
            const float t = float(sy - y0);
            float *o = out.row(y) + 3 * x;
            for (int c = 0; c < 3; ++c) {
                const float a = y0 >= 0 && y0 < s.height ? s.row(y0)[3 * x + c] : 1.f;
                const float b = y0 + 1 >= 0 && y0 + 1 < s.height ? s.row(y0 + 1)[3 * x + c] : 1.f;
                o[c] = a * (1 - t) + b * t;
            }
        }
    }
    return out;
}

// The light through a strip's film near each point, and a coarse picture of its density (blocks of f x f
// pixels, the grain evened out): where the print lies and how it runs are found on that.
struct StripLook {
    FilmLight film;
    int f = 1;
    Density coarse;
};

StripLook lookAt(const Image &strip, float clip, float film)
{
    StripLook look{localFilmLight(strip, clip, film), std::max(1, strip.height / 100), {}};
    look.coarse = densityMap(strip, clip, look.film, 0, strip.height, look.f);
    blur(look.coarse.d, look.coarse.width, look.coarse.height, 1);
    return look;
}

Prepared prepareLevel(const Image &strip, float clip, StripLook look, const std::function<void()> &rowOfMarks);

// rowOfMarks is called as soon as the strip is seen to carry a row of marks, before its pictures are made. `film`:
// the light through its clear film where the finder measured it (0: taken from the strip itself).
Prepared prepare(const Image &strip, float clip, float film, const std::function<void()> &rowOfMarks = {})
{
    if (strip.width < 8 || strip.height < 4)
        return {};
    StripLook look = lookAt(strip, clip, film);
    // Levelled by its fine marks (print), not by what is broad and may be cut by the strip's sides (haze
    // round the holes, the picture, a holder).
    Density fine = look.coarse;
    flattenBackground(fine.d, fine.width, fine.height, std::max(2, fine.height / 25));
    const Lie lie = lieOf(fine);
    auto level = [&](const Lie &l) { return std::fabs(l.slant) * fine.width < 0.5 && std::fabs(l.bow) < 0.5; };
    // The bow that sharpens the rows most may be the haze round the holes bending, and the slant a picture's
    // edge: where the print is lost so, it is looked for with the slant alone, then as cut.
    std::vector<Lie> tries{lie};
    if (!level(lie) && std::fabs(lie.bow) >= 0.5 && !level({lie.slant, 0}))
        tries.push_back({lie.slant, 0});
    if (!level(lie))
        tries.push_back({});
    for (const Lie &l : tries) {
        Prepared p;
        if (level(l)) {
            p = prepareLevel(strip, clip, look, rowOfMarks);
        } else {
            const Image levelStrip = levelled(strip, l, look.f);
            p = prepareLevel(levelStrip, clip, lookAt(levelStrip, clip, film), rowOfMarks);
        }
        if (!p.pictures.empty())
            return p;
    }
    return {};
}

Prepared prepareLevel(const Image &strip, float clip, StripLook look, const std::function<void()> &rowOfMarks)
{
    const FilmLight &film = look.film;
    // The band of print and the letters' size first, on the coarse picture of the strip.
    const int f = look.f;
    Density &coarse = look.coarse;
    // Lines across that are mostly dense are not film (the picture or a holder beside the band): left out.
    filmRowsOnly(coarse);
    // Print may cover a thousandth of the strip: its darkest block, after the blur has evened out the grain.
    const float roughTop = *std::max_element(coarse.d.begin(), coarse.d.end());
    if (roughTop < 0.08f)
        return {}; // clear film only
    const int shortest = std::max(3, (kSmallestLetter + f - 1) / f); // fewer rows are grain and noise
    PrintBand found = printBand(coarse, 0.35f * roughTop, shortest);
    // Where no row of marks shows, or its marks run deeper than a row of letters or as tall as most of the
    // strip, the print has run together with the sprocket holes, a holder or the picture beside it (a row
    // that reaches the picture's edge; a veil of light leaving the print faint beside them): its letters are
    // looked for one by one instead, at lower levels too and with what is broad taken away.
    const bool deep = (found.bottom - found.top) > 4 * found.marks.height;
    const bool rowless = found.marks.count == 0;
    if (rowless || deep || 2 * found.marks.height > coarse.height) {
        Density fine = coarse;
        flattenBackground(fine.d, fine.width, fine.height, std::max(2, fine.height / 25));
        const float fineTop = *std::max_element(fine.d.begin(), fine.d.end());
        PrintBand letters;
        for (const Density *m : {&coarse, &fine})
            for (float share : {0.35f, 0.2f, 0.1f})
                if (PrintBand row = letterRow(*m, share * (m == &coarse ? roughTop : fineTop), shortest);
                    row.marks.count > letters.marks.count)
                    letters = row;
        if (letters.marks.count > 0)
            found = letters;
    }
    const Marks marks = found.marks;
    int top = found.top, bottom = found.bottom;
    const int letter = f * marks.height;
    // A row of print is about a letter high: marks strewn over many rows are a picture's texture.
    if (letter < 4 || marks.count == 0 || (bottom - top) * f > 4 * letter)
        return {};
    if (rowOfMarks)
        rowOfMarks();
    // Then that band alone, at full resolution, with the blur that joins the letters' dots.
    const int y0 = std::max(0, top * f - letter), y1 = std::min(strip.height, bottom * f + letter);
    Density band = densityMap(strip, clip, film, y0, y1, 1);
    // A row reaching the picture's edge has the picture's lines beside its letters, dense nearly all along:
    // no print, left out.
    filmRowsOnly(band, 9, top * f - y0, bottom * f - y0);
    const int w = band.width;
    std::vector<float> &d = band.d;
    // Letters under a dozen pixels have dots closer than a pixel, already joined by the lens: blurring them
    // further runs the strokes of one letter together.
    blur(d, w, band.height, int(std::lround(letter / 24.0)));
    // As printed, and with the broad haze taken away: each reads best on some film.
    std::vector<float> flat = d;
    flattenBackground(flat, w, band.height, std::max(2, letter / 4));
    const float peak = topOf(d), flatPeak = topOf(flat);
    // How like a name the print is. Marks under a legible letter's size are as often a picture's fine texture:
    // they count as no letters. The coarse picture may join a DX code's narrow bars into letter-like marks:
    // where the band at full size splits the row into more marks, its letters are those that stay letters.
    int letters = marks.letters;
    if (const Marks sharp = marksInRow(band, 0.35f * peak, top * f - y0, bottom * f - y0); sharp.count > marks.count)
        letters = std::min(letters, sharp.letters);
    // A row of bars holding a stray letter-like mark or two is no name.
    if (letter < kLegible || 3 * letters < marks.count)
        letters = 0;
    top = 0;
    bottom = band.height;
    // Its letters become kLetter pixels high.
    const double scale = std::clamp(double(kLetter) / letter, 0.1, 4.0);
    // Only the columns that carry print, and a letter either side.
    int x0 = w, x1 = 0;
    for (int y = 0; y < band.height; ++y)
        for (int x = 0; x < w; ++x)
            if (d[size_t(y) * size_t(w) + size_t(x)] > 0.4f * peak) {
                x0 = std::min(x0, x);
                x1 = std::max(x1, x + 1);
            }
    x0 = std::max(0, x0 - letter);
    x1 = std::min(w, x1 + letter);
    if (x1 <= x0)
        return {};
    // A long strip is read in overlapping pieces: a reading's time grows with its width.
    const int piece = std::max(16 * letter, int(kWidest / scale));
    const int overlap = 8 * letter;
    // The band's density as printed and without the haze, kept for the pictures made later.
    struct Source {
        std::vector<float> plain, flat;
        float peak, flatPeak;
        std::vector<std::pair<int, int>> pieces;
    };
    auto source = std::make_shared<Source>(Source{std::move(band.d), std::move(flat), peak, flatPeak, {}});
    auto picture = [source, w, top, bottom, scale](size_t piece, bool plain, double size, float share) {
        const auto [p0, p1] = source->pieces[piece];
        return render(plain ? source->plain : source->flat, w, p0, p1, top, bottom, scale * size,
                      share * (plain ? source->peak : source->flatPeak));
    };
    Prepared out;
    out.marks = marks.count;
    out.letters = letters;
    out.rowless = rowless;
    for (int p0 = x0; p0 < x1; p0 += piece - overlap) {
        const int p1 = std::min(x1, p0 + piece);
        source->pieces.emplace_back(p0, p1);
        // Two pictures: bold print without the haze at the reader's letter size, and thinner as printed at
        // three quarters of it (dotted figures misread at one size often read at the other).
        out.pictures.push_back(picture(source->pieces.size() - 1, false, 1.0, 0.4f));
        out.pictures.push_back(picture(source->pieces.size() - 1, true, 0.75, 0.55f));
        if (p1 == x1)
            break;
    }
    out.retry = [picture](size_t piece, int which) {
        return which == 0 ? picture(piece, false, 0.75, 0.4f) : which == 1 ? picture(piece, true, 1.0, 0.55f)
                                                              : picture(piece, false, 0.6, 0.4f);
    };
    return out;
}

Gray oriented(const Gray &g, bool turned, bool mirrored)
{
    Gray o = g;
    const int w = g.width, h = g.height;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            int sx = mirrored != turned ? w - 1 - x : x; // mirrored: left-right; turned: both axes
            int sy = turned ? h - 1 - y : y;
            o.px[size_t(y) * size_t(w) + size_t(x)] = g.px[size_t(sy) * size_t(w) + size_t(sx)];
        }
    return o;
}

// ---------------------------------------------------------------------------------------------------------
// Recognition

struct Read {
    std::vector<std::string> lines;
    std::vector<ReadWord> words;
    int confidence = 0;
};

// Reading stops once a film is named, after a set number of readings or of the pictures' pixels read, and
// preparing after a set number of a strip's pixels, whatever the photo holds: a frame covered in print gives
// hundreds of lines. The bound counts work, never time, so that a photo gets one answer however busy the
// machine is (a roll converted three photos at once gets one film); cutting the strips out of the photo has a
// bound of its own (kMostCutPixels). The clock stops a reading only far past what that work ever takes, as a
// safety against a machine that gives the reading no time at all.
constexpr size_t kMostReadings = 16;
constexpr size_t kMostReadPixels = 3'000'000; // of the pictures read: a reading's work grows with its size
constexpr size_t kMostPreparedPixels = 6'000'000;
constexpr auto kLongest = std::chrono::seconds(30);

} // namespace

// What the reading may still spend, shared by the threads that do its work.
struct EdgeReader::Bound {
    std::atomic<bool> abandoned{false}; // the photo's conversion is over (it failed): stop at once
    std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::now() + kLongest;
    bool late() const { return std::chrono::steady_clock::now() >= deadline; }
    bool over() const { return abandoned || late(); }
};

namespace {

// Whether a reading is to stop: the answer is known, the reading is over, or the picture was cut from the plan.
struct StopFlags {
    const std::atomic<bool> &decided;
    const EdgeReader::Bound &bound;
    const std::atomic<bool> *dropped = nullptr;
    bool operator()() const { return decided || bound.over() || (dropped && *dropped); }
};

// What the reading did, for tests and diagnosis: written to the file $TONDRA_EDGE_TRACE names, when set.
struct ReadingTrace {
    bool started = false; // Tesseract was started
    size_t readings = 0;  // readings weighed, in the plan's order
    size_t made = 0;      // readings made, those read ahead of the answer included
    void write(const char *stopped) const
    {
        const char *path = std::getenv("TONDRA_EDGE_TRACE");
        if (!path || !*path)
            return;
        if (FILE *f = std::fopen(path, "w")) {
            std::fprintf(f, "{\"tesseract\": %s, \"readings\": %zu, \"made\": %zu, \"most\": %zu, \"stopped\": \"%s\"}\n",
                         started ? "true" : "false", readings, made, kMostReadings, stopped);
            std::fclose(f);
        }
    }
};

// Tesseract started on a thread of its own, so that it loads while the strips are still being prepared.
// Whoever owns it waits for that thread: the program never ends while it is inside Tesseract.
class ReaderLoading {
public:
    ReaderLoading(const std::string &tessdata, std::function<void(bool)> seen) : tessdata_(tessdata), seen_(std::move(seen)) {}
    // From any thread; later calls do nothing.
    void start()
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (!loading_.valid() && !tessdata_.empty()) {
            loading_ = std::async(std::launch::async, openTesseract, tessdata_);
            seen_(true);
        }
    }
    bool started()
    {
        std::lock_guard<std::mutex> hold(lock_);
        return loading_.valid();
    }
    // The reader, once loaded; null where it could not be (or was never started).
    Tess take()
    {
        std::lock_guard<std::mutex> hold(lock_);
        return loading_.valid() ? loading_.get() : nullptr;
    }

private:
    std::string tessdata_;
    std::function<void(bool)> seen_; // told once print shows
    std::mutex lock_;
    std::future<Tess> loading_;
};

std::string trimmed(const std::string &s)
{
    const auto b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos)
        return {};
    return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

// Reads one picture; gives up (reading nothing) as soon as `enough` says so.
Read recognise(TessBaseAPI *api, const Gray &g, const StopFlags &enough)
{
    const TessLib *t = tessLib();
    Read r;
    t->setImage(api, g.px.data(), g.width, g.height, 1, g.width);
    std::unique_ptr<ETEXT_DESC, void (*)(ETEXT_DESC *)> monitor(t->createMonitor(), t->deleteMonitor);
    t->setCancel(monitor.get(), [](void *flags, int) { return (*static_cast<const StopFlags *>(flags))(); });
    t->setCancelThis(monitor.get(), const_cast<StopFlags *>(&enough));
    if (t->recognize(api, monitor.get()) != 0 || enough())
        return r;
    std::unique_ptr<char, void (*)(const char *)> text(t->text(api), t->deleteText);
    r.confidence = t->confidence(api);
    r.words = wordsRead(api);
    std::string all = text ? text.get() : "";
    size_t from = 0;
    while (from <= all.size()) {
        size_t to = all.find('\n', from);
        if (to == std::string::npos)
            to = all.size();
        std::string line = trimmed(all.substr(from, to - from));
        if (std::any_of(line.begin(), line.end(), [](unsigned char c) { return std::isalnum(c); }))
            r.lines.push_back(std::move(line));
        from = to + 1;
    }
    return r;
}

} // namespace

std::vector<EdgeStrip> findEdgeStrips(const Image &analysis, float clip, const std::array<double, 3> &filmBase,
                                      int fullWidth, int fullHeight, const CropFull &crop)
{
    std::vector<EdgeStrip> strips;
    if (analysis.width < 16 || analysis.height < 16 || !crop)
        return strips;
    // The film's own clear base, not the brightest light of the photo: that is what lies behind the film (a
    // window, a light table, a white page), against which clear film is too dark to count.
    const float base = float((filmBase[0] + filmBase[1] + filmBase[2]) / 3);
    if (!(base > 0))
        return strips;
    for (Side side : {Side::Top, Side::Bottom, Side::Left, Side::Right}) {
        if (auto [begin, end] = clearRun(analysis, side, clip, base); end > begin)
            if (auto [from, to] = printedLines(analysis, side, clip, begin, end); to > from)
                strips.push_back({cutStrip(side, from, to, analysis, fullWidth, fullHeight, crop), true,
                                  placeOf(side, begin, end, analysis)});
    }
    return strips;
}

namespace {


// Runs f on this thread inside an OpenMP region of our own. Tesseract's recognition asks OpenMP for many threads
// for the small jobs a strip gives; on a busy machine they wait on each other far longer than they work. Inside
// a region of our own, nested regions get one thread: f runs on the first thread, the second has nothing to do.
template <typename F>
void withOneOpenMPThread(F &&f)
{
    omp_set_max_active_levels(1);
#pragma omp parallel num_threads(2)
    if (omp_get_thread_num() == 0)
        f();
}

// The pictures to read, in the order their readings are weighed: a plan decided by the photo alone, never by
// which reader is quicker. Two readers take pictures ahead of the one to be weighed next, but a reading counts
// only once every reading before it in the plan has been weighed: the first that names a stock is the answer,
// and what was read after it is left out. A reading that nearly names a stock puts the same print at other
// sizes right after it in the plan, which is then cut to its bounds again; a reading cut from the plan is
// stopped.
struct ReadingPlan {
    struct Entry {
        Gray picture;
        size_t view = 0;      // the strip and orientation the picture shows the print in
        size_t piece = 0;     // and the piece of that strip
        bool retried = false; // its print is read again at other sizes already, or this is such a picture
        size_t id = 0;
        bool taken = false, read = false;
        std::shared_ptr<std::atomic<bool>> dropped = std::make_shared<std::atomic<bool>>(false);
        Read result;
    };
    // A picture a reader has taken.
    struct Taken {
        size_t id;
        Gray picture;
        std::shared_ptr<std::atomic<bool>> dropped;
    };

    explicit ReadingPlan(const Calibration &c) : cal(c) {}
    const Calibration &cal;
    std::vector<Prepared> prepared;
    std::vector<Entry> entries;
    size_t weighed = 0;                 // entries [0, weighed) are weighed
    std::optional<size_t> naming;       // the entry whose reading names a stock
    std::atomic<bool> decided{false};   // the answer is known: no reading is needed any more
    bool bounded = false;               // pictures were left out of the plan: too many, or too many pixels
    size_t made = 0, ids = 0;           // readings made (read ahead included); ids given
    std::mutex lock;
    std::condition_variable changed;

    // While the plan is made: one more picture, unless that passes a bound.
    bool add(Gray picture, size_t view, size_t piece)
    {
        size_t pixels = picture.px.size();
        for (const Entry &e : entries)
            pixels += e.picture.px.size();
        if (entries.size() >= kMostReadings || pixels > kMostReadPixels) {
            bounded = true;
            return false;
        }
        entries.push_back(entry(std::move(picture), view, piece, false));
        return true;
    }

    Entry entry(Gray picture, size_t view, size_t piece, bool retried)
    {
        Entry e;
        e.picture = std::move(picture);
        e.view = view;
        e.piece = piece;
        e.retried = retried;
        e.id = ids++;
        return e;
    }

    // Under the lock: the first picture no reader has taken yet, or nothing.
    std::optional<Taken> take()
    {
        for (size_t i = weighed; i < entries.size(); ++i)
            if (Entry &e = entries[i]; !e.taken) {
                e.taken = true;
                ++made;
                return Taken{e.id, e.picture, e.dropped};
            }
        return std::nullopt;
    }

    // A reading made: weighs it and every reading after it that is in already, in the plan's order. `whole`:
    // it was not stopped halfway.
    void deliver(size_t id, Read read, bool whole)
    {
        std::lock_guard<std::mutex> hold(lock);
        const auto e = std::find_if(entries.begin(), entries.end(), [&](const Entry &x) { return x.id == id; });
        if (e == entries.end() || !whole)
            return; // cut from the plan meanwhile, or the reading is over
        e->result = std::move(read);
        e->read = true;
        while (!decided && weighed < entries.size() && entries[weighed].read) {
            const Entry &w = entries[weighed];
            if (stockFromEdge(cal, w.result.lines)) {
                naming = weighed;
                decided = true;
            } else if (!w.retried && nearlyNames(cal, w.result.lines)) {
                readAgain(weighed);
            }
            ++weighed;
        }
        if (weighed == entries.size())
            decided = true;
        changed.notify_all();
    }

    // Nearly a film's name (a figure misread): the same print, seen the same way, at other sizes next, in place
    // of the last pictures of the plan.
    void readAgain(size_t i)
    {
        const size_t view = entries[i].view, piece = entries[i].piece;
        const Prepared &p = prepared[view / 4];
        const int k = int(view % 4);
        for (Entry &later : std::span(entries).subspan(i + 1))
            later.retried = later.retried || (later.view == view && later.piece == piece);
        std::vector<Entry> again;
        for (int which = 0; which < 3; ++which)
            again.push_back(entry(oriented(p.retry(piece, which), k & 1, k & 2), view, piece, true));
        entries.insert(entries.begin() + long(i + 1), std::make_move_iterator(again.begin()),
                       std::make_move_iterator(again.end()));
        // The bounds again, on the plan as it now is: its first pictures within both.
        size_t pixels = 0, keep = 0;
        for (; keep < entries.size() && keep < kMostReadings; ++keep) {
            pixels += entries[keep].picture.px.size();
            if (keep > i && pixels > kMostReadPixels)
                break;
        }
        if (keep < entries.size()) {
            bounded = true;
            for (Entry &cut : std::span(entries).subspan(keep))
                *cut.dropped = true;
            entries.resize(keep);
        }
    }

    // Under the lock: whether a reader has something to do or the reading is over.
    bool ready() const
    {
        return decided || std::any_of(entries.begin() + long(weighed), entries.end(), [](const Entry &e) { return !e.taken; });
    }
};

// Takes the plan's pictures in turn, reading ahead of the one to be weighed next, until `most` are read or the
// answer is known.
void readPlan(TessBaseAPI *api, ReadingPlan &plan, const EdgeReader::Bound &bound, size_t most = kMostReadings)
{
    const StopFlags over{plan.decided, bound};
    for (size_t n = 0; n < most && !over(); ++n) {
        std::optional<ReadingPlan::Taken> taken;
        {
            std::unique_lock<std::mutex> hold(plan.lock);
            // Every picture left is being read: the other reader's reading may still add some, or end the plan.
            while (!plan.ready() && !over())
                plan.changed.wait_for(hold, std::chrono::milliseconds(10));
            if (over() || !(taken = plan.take()))
                return;
        }
        shuffleForTests(0);
        const StopFlags stop{plan.decided, bound, taken->dropped.get()};
        Read read = recognise(api, taken->picture, stop);
        plan.deliver(taken->id, std::move(read), !stop());
    }
}

// A second reader, started once the first reading has named nothing: it loads on a thread of its own and then
// reads ahead in the plan beside the first, unless the reading is over by then.
struct Helper {
    std::mutex lock;
    std::condition_variable finished;
    bool closed = false;  // taking no more readers
    bool reading = false; // the second reader is at work
};

std::future<void> startHelper(std::shared_ptr<ReadingPlan> plan, std::shared_ptr<Helper> helper,
                              const std::string &tessdata, const EdgeReader::Bound &bound)
{
    return std::async(std::launch::async, [plan, helper, tessdata, &bound] {
        Tess api = openTesseract(tessdata);
        {
            std::lock_guard<std::mutex> hold(helper->lock);
            if (!api || helper->closed)
                return;
            helper->reading = true; // the first reader now waits for this one before it collects the readings
        }
        withOneOpenMPThread([&] { readPlan(api.get(), *plan, bound); });
        std::lock_guard<std::mutex> hold(helper->lock);
        helper->reading = false;
        helper->finished.notify_all();
    });
}

// The strips as they come, prepared by two threads in turn: preparing a wide strip costs about as much as
// reading it, and the strips found anywhere come while the first ones are prepared. Each keeps its place, so
// the order of reading never hangs on which thread was quicker.
struct Preparing {
    std::mutex lock;
    std::condition_variable more;
    std::vector<const EdgeStrip *> strips;
    std::vector<Prepared> prepared; // as strips
    size_t next = 0;
    size_t pixels = 0;     // of the strips taken so far
    bool complete = false; // every strip is in

    void add(const std::vector<EdgeStrip> &some, bool last)
    {
        std::lock_guard<std::mutex> hold(lock);
        for (const EdgeStrip &s : some)
            strips.push_back(&s);
        prepared.resize(strips.size());
        complete = last;
        more.notify_all();
    }
};

// Takes the strips in turn until every one is taken. Each strip's pixels are counted against the bound as it
// is taken, in the strips' order, so that which strips are prepared never hangs on which thread was quicker:
// strips wide and full of print take long to prepare, and past the bound the rest are left.
void prepareInTurn(Preparing &p, ReaderLoading &reader, const EdgeReader::Bound &bound)
{
    for (;;) {
        const EdgeStrip *strip;
        size_t i;
        {
            std::unique_lock<std::mutex> hold(p.lock);
            p.more.wait(hold, [&] { return p.next < p.strips.size() || p.complete; });
            if (p.next >= p.strips.size())
                return;
            i = p.next++;
            strip = p.strips[i];
            p.pixels += strip->pixels.px.size() / 3;
            if (p.pixels > kMostPreparedPixels)
                continue;
        }
        if (bound.over())
            continue;
        shuffleForTests(1);
        // The side finder hands over only strips with rows of marks along them: the reader loads while they are
        // prepared. A band of clear film anywhere may be a scene's bright patch, until it shows a row of marks.
        if (strip->alongSide)
            reader.start();
        Prepared done = prepare(strip->pixels, 0.97f, strip->film, [&] { reader.start(); });
        std::lock_guard<std::mutex> hold(p.lock);
        // Along a band, and down a side, the strip's rows run across the photo's columns: a mirror of the photo.
        done.mirrored = !strip->alongSide || strip->place.angle == 0;
        p.prepared[i] = std::move(done);
    }
}

// Reads the strips as they come: the first ones while the photo is still being searched for the rest. `helper`
// gets the second reader's thread, which may still be loading when the reading is over.
EdgeReading readStrips(const std::vector<EdgeStrip> &first, std::future<std::vector<EdgeStrip>> rest,
                       const Calibration &cal, const std::string &tessdata, EdgeReader::Bound &bound,
                       std::future<void> &helper, const std::function<void(bool)> &seen,
                       const std::function<void()> &firstMissed)
{
    EdgeReading out;
    auto shared = std::make_shared<ReadingPlan>(cal);
    ReadingPlan &plan = *shared;
    // Only a strip that carries a row of marks is worth starting the reader for (its libraries included); it then
    // loads while the strips are prepared.
    ReaderLoading reader(tessdata, seen);
    Preparing preparing;
    preparing.add(first, false);
    std::vector<EdgeStrip> later;
    std::future<void> restIn = std::async(std::launch::async, [&] { preparing.add(later = rest.get(), true); });
    std::future<void> second = std::async(std::launch::async, [&] { prepareInTurn(preparing, reader, bound); });
    prepareInTurn(preparing, reader, bound);
    second.get();
    restIn.get();
    seen(reader.started()); // every strip is prepared: print showed on one, or on none
    std::vector<Prepared> &prepared = plan.prepared;
    for (Prepared &p : preparing.prepared)
        if (!p.pictures.empty())
            prepared.push_back(std::move(p));
    // Strips whose print holds legible letters of one height first, those with more marks first among them; of
    // as many, those along the photo's sides (they come first). A DX code's bars and a picture's fine texture
    // are many marks but no letters: read first, their strips would use up the readings before the name.
    // Strips whose letters showed only one by one come last: a picture's texture shows so more often than print.
    std::stable_sort(prepared.begin(), prepared.end(), [](const Prepared &a, const Prepared &b) {
        if (a.rowless != b.rowless)
            return b.rowless;
        return (a.letters > 0) != (b.letters > 0) ? a.letters > 0 : a.marks > b.marks;
    });
    // Each strip's first piece in bold print first, the likeliest strip's first, then the rest of their pieces,
    // then their thinner print at a second size: a long strip's pieces would otherwise use up the readings
    // before the next strip's first.
    for (size_t pass = 0; pass < 4; ++pass)
        for (size_t n = 0; n < prepared.size(); ++n) {
            const size_t thin = pass / 2, otherPieces = pass % 2; // pictures: each piece's bold, then its thin
            const size_t end = otherPieces ? prepared[n].pictures.size() : std::min(thin + 1, prepared[n].pictures.size());
            for (size_t i = thin + 2 * otherPieces; i < end; i += 2)
                // The strip lies along any side and the film may face either way: four readings each, print
                // as the photo shows it first (then turned half round), seen through the base after.
                for (int j = 0; j < 4; ++j) {
                    const int k = prepared[n].mirrored ? j ^ 2 : j;
                    if (!plan.add(oriented(prepared[n].pictures[i], k & 1, k & 2), 4 * n + size_t(k), i / 2))
                        break;
                }
        }
    ReadingTrace trace;
    trace.started = out.printSeen = reader.started();
    if (plan.entries.empty() || !reader.started()) {
        trace.write("none");
        return out;
    }
    // One reader takes the first picture (starting a reader costs more than most readings), a second one joins
    // when that names nothing. Both stop once the answer is known or the time is up.
    auto joining = std::make_shared<Helper>();
    if (Tess api = reader.take()) {
        readPlan(api.get(), plan, bound, 1);
        if (!plan.decided && !bound.over()) {
            if (firstMissed)
                firstMissed();
            helper = startHelper(shared, joining, tessdata, bound);
        }
        readPlan(api.get(), plan, bound);
    }
    {
        std::unique_lock<std::mutex> hold(joining->lock);
        joining->closed = true;
        joining->finished.wait(hold, [&] { return !joining->reading; });
    }
    std::lock_guard<std::mutex> hold(plan.lock);
    trace.readings = plan.weighed;
    trace.made = plan.made;
    trace.write(plan.naming ? "named" : bound.late() ? "time" : plan.weighed >= kMostReadings || plan.bounded ? "most" : "all");
    const std::span weighed(plan.entries.data(), plan.weighed);
    if (plan.naming) {
        const ReadingPlan::Entry &named = weighed[*plan.naming];
        out.lines = named.result.lines;
        out.frame = frameBesideName(named.result.words, inkOf(named.picture.width, named.picture.height, named.picture.px));
        // The number beside the name may be clear only in another picture of the same print, seen the same way.
        for (const ReadingPlan::Entry &e : weighed.first(*plan.naming))
            if (out.frame.empty() && e.view == named.view && e.result.confidence >= 60)
                out.frame = frameBesideName(e.result.words, inkOf(e.picture.width, e.picture.height, e.picture.px));
        return out;
    }
    // Nothing named: the clearest reading, the first of as clear ones.
    int best = -1;
    for (const ReadingPlan::Entry &e : weighed) {
        const Read &read = e.result;
        if (read.confidence < 60 || read.confidence <= best ||
            std::none_of(read.lines.begin(), read.lines.end(), [](const std::string &l) { return l.size() >= 2; }))
            continue; // unclear, or a lone character
        best = read.confidence;
        out.lines = read.lines;
        out.frame = frameBesideName(read.words, inkOf(e.picture.width, e.picture.height, e.picture.px));
    }
    return out;
}
} // namespace

struct EdgeReader::Work {
    Work(const Calibration &c, std::string data) : cal(c), tessdata(std::move(data)) {}
    const Calibration &cal;
    std::string tessdata;
    Bound bound;
    std::promise<std::vector<EdgeStrip>> rest;
    bool restGiven = false;
    std::future<void> helper; // a second reader's thread, which may outlast the reading while it loads
    std::future<EdgeReading> reading;
    std::function<void()> firstMissed;
    std::promise<bool> seen;
    std::shared_future<bool> seenSoon = seen.get_future().share();
    std::once_flag told;
    bool noFilm = false;

    void tell(bool print)
    {
        std::call_once(told, [&] { seen.set_value(print); });
    }

    void giveRest(std::vector<EdgeStrip> strips)
    {
        if (!restGiven)
            rest.set_value(std::move(strips));
        restGiven = true;
    }
    void start(std::vector<EdgeStrip> strips)
    {
        reading = std::async(std::launch::async, [this, first = std::move(strips), later = rest.get_future()]() mutable {
            EdgeReading out;
            withOneOpenMPThread([&] {
                out = readStrips(first, std::move(later), cal, tessdata, bound, helper, [this](bool print) { tell(print); },
                                 firstMissed);
            });
            return out;
        });
    }
};

EdgeReader::EdgeReader(const Calibration &cal, std::string tessdata) : work_(std::make_unique<Work>(cal, std::move(tessdata))) {}

EdgeReader::~EdgeReader()
{
    if (!work_->reading.valid())
        return;
    work_->bound.abandoned = true;
    work_->giveRest({});
    work_->reading.wait();
}

void EdgeReader::first(std::vector<EdgeStrip> strips)
{
    if (!strips.empty())
        work_->start(std::move(strips));
}

void EdgeReader::rest(std::vector<EdgeStrip> strips)
{
    Work &w = *work_;
    if (w.reading.valid()) {
        w.giveRest(std::move(strips));
    } else if (!strips.empty()) {
        w.start(std::move(strips));
        w.giveRest({});
    }
}

void EdgeReader::whenFirstMisses(std::function<void()> told)
{
    work_->firstMissed = std::move(told);
}

bool EdgeReader::showsNoPrint()
{
    Work &w = *work_;
    if (!w.reading.valid())
        return true;
    w.giveRest({});
    return w.seenSoon.wait_for(std::chrono::seconds(0)) == std::future_status::ready && !w.seenSoon.get();
}

void EdgeReader::noFilm() { work_->noFilm = true; }

EdgeReading EdgeReader::result()
{
    Work &w = *work_;
    if (!w.reading.valid()) {
        ReadingTrace().write(w.noFilm ? "no film" : "none");
        return {};
    }
    w.giveRest({});
    return w.reading.get();
}

Json edgeToJson(const EdgeReading &r, const Stock *stock)
{
    Json j = Json::object();
    j["stock"] = stock ? Json(stock->value) : Json(nullptr);
    j["lines"] = Json::array();
    for (const auto &l : r.lines)
        j["lines"].push_back(l);
    j["frame"] = r.frame.empty() ? Json(nullptr) : Json(r.frame);
    return j;
}

std::string tessdataFolder()
{
    std::error_code ec;
    const std::string programDir = std::filesystem::read_symlink("/proc/self/exe", ec).parent_path().string();
    auto holds = [](const std::string &dir) {
        struct stat st {};
        return !dir.empty() && ::stat((dir + "/eng.traineddata").c_str(), &st) == 0 && S_ISREG(st.st_mode);
    };
    if (const char *env = std::getenv("TESSDATA_PREFIX"); env && holds(env))
        return env;
    for (const std::string &dir : {programDir + "/tesseract/share/tessdata", std::string("/usr/share/tesseract-ocr/5/tessdata")})
        if (holds(dir))
            return dir;
    return {};
}

} // namespace tondra

