#include "edgelayout.h"
#include "edgeplace.h"
#include "edgetess.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <condition_variable>
#include <future>
#include <mutex>
#include <numbers>
#include <tuple>
#include <vector>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace tondra {

GammaBytes::GammaBytes(float white) : white_(white)
{
    for (int v = 1; v < 256; ++v)
        from_[size_t(v)] = float(std::pow((v - 0.5) / 255.0, 2.2) * white);
}

unsigned char GammaBytes::exact(float light) const
{
    return (unsigned char)std::lround(255.0 * std::pow(std::min(1.0, double(light) / white_), 1 / 2.2));
}

unsigned char GammaBytes::operator()(float light) const
{
    const long v = std::upper_bound(from_.begin() + 1, from_.end(), light) - from_.begin() - 1;
    auto near = [&](long b) { return b >= 1 && b <= 255 && std::fabs(light - from_[size_t(b)]) <= 1e-5f * from_[size_t(b)]; };
    return near(v) || near(v + 1) ? exact(light) : (unsigned char)v;
}

namespace {

constexpr int kReducedSide = 2000;   // the long side the photo is looked at on
constexpr size_t kMostLines = 12;    // lines read per layout
constexpr size_t kMostReadings = 24; // pictures read per layout (four views of each line)
constexpr int kLetterHeight = 34;    // a line's letters are read at about this height, as the strips' are
constexpr int kWidestLine = 3000;    // pixels of one line given to the reader
constexpr size_t kMostMarks = 2500;  // small dark marks a photo may hold for its layout to be analysed
constexpr auto kSafety = std::chrono::seconds(30); // far past the bound: a reading stuck on a starved machine
constexpr int kLowerPriority = 5;                  // the layout threads' nice value

struct Gray8 {
    int width = 0, height = 0;
    std::vector<unsigned char> px;
};

// The same at the photo's full size: not zeroed first, as writing it is the first touch of its pages.
struct FineGray {
    int width = 0, height = 0;
    Buffer<unsigned char> px;
};

// The photo as the layout sees it, and at its finest for reading the lines found (one byte a pixel, light's
// square root: a light table's or a window's glare keeps the print's steps).
struct Photo {
    LightPlane reduced;
    FineGray fine;
    int factor = 1; // fine pixels a reduced pixel spans each way
};

// A fine pixel: 255 times the square root of its light relative to the clip, rounded half up (as lround would,
// without its call on every pixel of the photo).
inline unsigned char fineByte(float relative)
{
    const float v = 255 * std::sqrt(std::clamp(relative, 0.f, 1.f));
    const int whole = int(v);
    return (unsigned char)(whole + (v - float(whole) >= 0.5f));
}

// The photo reduced by a whole factor to about kReducedSide on its long side, cut and averaged in bands so
// that no full-size float picture is held. Empty where the photo cannot be cut.
Photo reduced(int fullW, int fullH, float clip, const CropFull &crop, const std::function<bool()> &unwanted)
{
    const int f = std::max(1, (std::max(fullW, fullH) + kReducedSide - 1) / kReducedSide);
    Photo photo;
    photo.factor = f;
    LightPlane &out = photo.reduced;
    out.width = fullW / f;
    out.height = fullH / f;
    if (out.width < 64 || out.height < 64)
        return {};
    out.light.assign(size_t(out.width) * size_t(out.height), 0.f);
    const int rowsPerBand = f * ((f % 2) ? 256 : 128); // an even number of full rows: raw quads stay whole
    const int cutW = out.width * f - (out.width * f) % 2;
    FineGray &fine = photo.fine;
    fine.width = cutW;
    fine.height = out.height * f;
    fine.px = Buffer<unsigned char>(size_t(fine.width) * size_t(fine.height));
    std::vector<unsigned char> written(size_t(fine.height), 0);
    for (int y0 = 0; y0 < out.height * f; y0 += rowsPerBand) {
        const int rows = std::min(rowsPerBand, out.height * f - y0) / 2 * 2;
        if (rows <= 0)
            break;
        if (unwanted())
            return {};
        const Image band = crop(0, y0, cutW, rows);
        if (band.width != cutW || band.height != rows)
            return {};
        const int across = cutW / f;
#pragma omp parallel
        {
            std::vector<float> sum(static_cast<size_t>(across));
            std::vector<unsigned char> clipped(static_cast<size_t>(across));
#pragma omp for schedule(dynamic, 8)
            for (int by = 0; by < rows / f; ++by) {
                std::fill(sum.begin(), sum.end(), 0.f);
                std::fill(clipped.begin(), clipped.end(), 0);
                // Row by row, each pixel's light taken once: the fine picture is written in order.
                for (int dy = 0; dy < f; ++dy) {
                    const float *src = band.row(by * f + dy);
                    unsigned char *dst = fine.px.data() + size_t(y0 + by * f + dy) * size_t(fine.width);
                    for (int bx = 0; bx < across; ++bx)
                        for (int dx = 0; dx < f; ++dx) {
                            const float *p = src + 3 * (bx * f + dx);
                            const float l = lightOf(p);
                            clipped[size_t(bx)] |= clippedAt(p, clip);
                            sum[size_t(bx)] += l;
                            dst[bx * f + dx] = fineByte(l / clip);
                        }
                    std::fill(dst + across * f, dst + fine.width, 255);
                    written[size_t(y0 + by * f + dy)] = 1;
                }
                float *light = out.light.data() + size_t(y0 / f + by) * size_t(out.width);
                for (int bx = 0; bx < across; ++bx)
                    light[bx] = clipped[size_t(bx)] ? kClippedLight : sum[size_t(bx)] / float(f * f);
            }
        }
    }
    // Rows no reduced pixel covers: as light as bare light, which is no print.
    for (int y = 0; y < fine.height; ++y)
        if (!written[size_t(y)])
            std::fill_n(fine.px.data() + size_t(y) * size_t(fine.width), fine.width, 255);
    return photo;
}

// The plane turned a quarter round (clockwise): lines down the photo run across.
LightPlane turned(const LightPlane &p)
{
    LightPlane out{p.height, p.width, std::vector<float>(p.light.size())};
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x)
            out.light[size_t(x) * size_t(out.width) + size_t(p.height - 1 - y)] = p.at(x, y);
    return out;
}

// A small turn about the picture's centre (the film's slant): a view's (x, y) shows the picture at the centre
// plus (x, y)'s offset turned by the slant. What falls outside the picture is bare light: no print, not film.
struct Slant {
    double cosA = 1, sinA = 0;
    bool none() const { return sinA == 0; }
    // The source point of (x, y) on a picture of w x h.
    std::pair<int, int> source(double x, double y, int w, int h) const
    {
        const double cx = 0.5 * w, cy = 0.5 * h, dx = x + 0.5 - cx, dy = y + 0.5 - cy;
        return {int(std::floor(cx + dx * cosA - dy * sinA)), int(std::floor(cy + dx * sinA + dy * cosA))};
    }
};

LightPlane slanted(const LightPlane &p, const Slant &s)
{
    LightPlane out{p.width, p.height, std::vector<float>(p.light.size(), kClippedLight)};
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x)
            if (const auto [sx, sy] = s.source(x, y, p.width, p.height);
                sx >= 0 && sy >= 0 && sx < p.width && sy < p.height)
                out.light[size_t(y) * size_t(p.width) + size_t(x)] = p.at(sx, sy);
    return out;
}

// Dark print on light film, as the reader expects, with the light's gamma so that faint print keeps its steps.
// White is the film's own clear base where it is known: a light table or a window behind the film outshines
// it, and measured on them the film and its print would be one grey. Stops early, giving nothing, once `stop`
// is set.
Gray8 grayOf(const LightPlane &p, float filmLight, const std::atomic<bool> &stop)
{
    std::vector<float> some;
    for (size_t i = 0; i < p.light.size(); i += 7)
        if (p.light[i] < kClippedLight)
            some.push_back(p.light[i]);
    float white = std::max(1e-6f, percentile(std::move(some), 0.995));
    if (filmLight > 0)
        white = std::min(white, filmLight);
    const GammaBytes byte(white);
    Gray8 g{p.width, p.height, std::vector<unsigned char>(p.light.size())};
    for (size_t i = 0; i < p.light.size(); ++i) {
        if (i % 65536 == 0 && stop)
            return {};
        g.px[i] = byte(p.light[i]);
    }
    return g;
}

struct Box {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    int width() const { return x1 - x0; }
    int height() const { return y1 - y0; }
    bool operator==(const Box &) const = default;
};

// The fine picture as a layout saw the photo: turned a quarter round (clockwise) or not.
struct FineView {
    const FineGray &fine;
    int factor;
    bool turned;
    double film = 255; // the clear film's level: what shines behind the film is no whiter than it
    Slant slant;
    int width() const { return turned ? fine.height : fine.width; }
    int height() const { return turned ? fine.width : fine.height; }
    double at(int x, int y) const
    {
        int fx = turned ? y : x, fy = turned ? fine.height - 1 - x : y;
        if (!slant.none()) {
            std::tie(fx, fy) = slant.source(fx, fy, fine.width, fine.height);
            if (fx < 0 || fy < 0 || fx >= fine.width || fy >= fine.height)
                return 255;
        }
        return fine.px[size_t(fy) * size_t(fine.width) + size_t(fx)];
    }
};

// A connected patch of a mask (touching at sides): its bounds and its pixels' count.
struct Patch {
    int x0, y0, x1, y1;
    size_t area = 0;
    int height() const { return y1 - y0; }
};

// Calls `take(first pixel, patch)` with each patch of `mask` (w x h) in turn, clearing it, for as long as `take`
// says to go on.
template <class Take>
void eachPatch(std::vector<unsigned char> &mask, int w, int h, Take take)
{
    std::vector<size_t> todo;
    for (size_t i = 0; i < mask.size(); ++i) {
        if (!mask[i]) {
            if (i % 65536 == 0 && !take(i, Patch{0, 0, 0, 0, 0}))
                return;
            continue;
        }
        mask[i] = 0;
        todo.assign(1, i);
        Patch p{w, h, 0, 0};
        while (!todo.empty()) {
            const size_t j = todo.back();
            todo.pop_back();
            ++p.area;
            const int x = int(j % size_t(w)), y = int(j / size_t(w));
            p.x0 = std::min(p.x0, x), p.y0 = std::min(p.y0, y), p.x1 = std::max(p.x1, x + 1), p.y1 = std::max(p.y1, y + 1);
            for (const auto &[dx, dy] : {std::pair{1, 0}, {-1, 0}, {0, 1}, {0, -1}})
                if (x + dx >= 0 && x + dx < w && y + dy >= 0 && y + dy < h)
                    if (const size_t k = size_t(y + dy) * size_t(w) + size_t(x + dx); mask[k]) {
                        mask[k] = 0;
                        todo.push_back(k);
                    }
        }
        if (!take(i, p))
            return;
    }
}

// Where a line's letters lie at full size: rows [y0, y1) of the fine view and their height. A line found on the
// reduced photo may hold more than its print (small print's box takes in the pictures' edges or the holes beside
// it), and its height there is no measure of letters a few reduced pixels high.
struct LetterRow {
    int x0 = 0, x1 = 0, y0 = 0, y1 = 0; // the words read: those with most letters, and their neighbours as room allows
    double letter = 0;                  // 0: no row of letters found
};

LetterRow letterRow(const FineView &g, const Box &b)
{
    const int margin = std::max(2, b.height() / 2) * g.factor;
    const int x0 = std::max(0, b.x0 * g.factor - margin), x1 = std::min(g.width(), b.x1 * g.factor + margin);
    const int y0 = std::max(0, b.y0 * g.factor - margin), y1 = std::min(g.height(), b.y1 * g.factor + margin);
    const int w = x1 - x0, h = y1 - y0;
    if (w < 8 || h < 8 || size_t(w) * size_t(h) > 16'000'000)
        return {};
    // A slight blur joins the dots that edge letters are printed with.
    std::vector<float> v(size_t(w) * size_t(h)), tmp(v.size());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            v[size_t(y) * size_t(w) + size_t(x)] = float(g.at(x0 + x, y0 + y));
    for (int pass = 0; pass < 2; ++pass) {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const size_t i = size_t(y) * size_t(w);
                tmp[i + size_t(x)] = (v[i + size_t(std::max(0, x - 1))] + v[i + size_t(x)] + v[i + size_t(std::min(w - 1, x + 1))]) / 3;
            }
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                v[size_t(y) * size_t(w) + size_t(x)] = (tmp[size_t(std::max(0, y - 1)) * size_t(w) + size_t(x)] + tmp[size_t(y) * size_t(w) + size_t(x)] +
                                                        tmp[size_t(std::min(h - 1, y + 1)) * size_t(w) + size_t(x)]) / 3;
    }
    std::vector<float> some;
    for (size_t i = 0; i < v.size(); i += 7)
        some.push_back(v[i]);
    const float black = percentile(some, 0.02);
    const float white = std::min(float(g.film), percentile(some, 0.9));
    if (white - black < 16)
        return {};
    // Print is plainly darker than the film round it (a quarter of the way to the darkest at least).
    const float level = white - std::max(12.f, 0.25f * (white - black));
    std::vector<unsigned char> dark(v.size());
    for (size_t i = 0; i < v.size(); ++i)
        dark[i] = v[i] < level;
    using Mark = Patch;
    std::vector<Mark> marks;
    eachPatch(dark, w, h, [&](size_t, const Patch &m) {
        // A letter (or a few run together): at least 6 pixels high, not a bar, not cut by the line's box (a
        // picture or a holder reaching into it).
        if (m.area > 0 && m.height() >= 6 && m.x1 - m.x0 <= 3 * m.height() && m.y0 > 0 && m.y1 < h)
            marks.push_back(m);
        return true;
    });
    // The most marks of about one height on one row: the print.
    size_t bestCount = 0;
    LetterRow best;
    for (const Mark &c : marks) {
        std::vector<const Mark *> row;
        for (const Mark &d : marks)
            if (std::abs(d.height() - c.height()) * 4 <= c.height() && 2 * d.y0 + d.height() > 2 * c.y0 &&
                2 * d.y0 + d.height() < 2 * c.y1)
                row.push_back(&d);
        if (row.size() < 3 || row.size() <= bestCount)
            continue;
        bestCount = row.size();
        std::vector<float> heights;
        for (const Mark *d : row)
            heights.push_back(float(d->height()));
        const double letter = percentile(heights, 0.5);
        // The row's other marks too (letters of other heights, a dash, a figure run together with its neighbour).
        int top = h, bottom = 0;
        for (const Mark *d : row)
            top = std::min(top, d->y0), bottom = std::max(bottom, d->y1);
        row.clear();
        for (const Mark &d : marks)
            if (2 * d.y0 + d.height() > 2 * top && 2 * d.y0 + d.height() < 2 * bottom && d.height() <= 2 * (bottom - top))
                row.push_back(&d);
        // Words: marks less than two letters apart. A rebate's print comes again frame after frame: what is read
        // is the word with most letters, then the words beside it while the picture stays readable in one piece.
        std::sort(row.begin(), row.end(), [](const Mark *a, const Mark *b) { return a->x0 < b->x0; });
        std::vector<std::pair<size_t, size_t>> words; // [first, last) marks of each
        for (size_t i = 0; i < row.size(); ++i)
            if (i == 0 || row[i]->x0 - row[i - 1]->x1 > 2 * letter)
                words.push_back({i, i + 1});
            else
                words.back().second = i + 1;
        size_t most = 0;
        for (size_t i = 1; i < words.size(); ++i)
            if (words[i].second - words[i].first > words[most].second - words[most].first)
                most = i;
        const double widest = kWidestLine * letter / kLetterHeight - 8 * letter; // in fine pixels, room aside
        size_t first = most, last = most + 1;
        auto span = [&](size_t a, size_t b) { return row[words[b - 1].second - 1]->x1 - row[words[a].first]->x0; };
        for (bool grew = true; grew;) {
            grew = false;
            if (last < words.size() && span(first, last + 1) <= widest)
                ++last, grew = true;
            if (first > 0 && span(first - 1, last) <= widest)
                --first, grew = true;
        }
        LetterRow r{w, 0, h, 0, letter};
        for (size_t i = words[first].first; i < words[last - 1].second; ++i) {
            r.x0 = std::min(r.x0, row[i]->x0), r.x1 = std::max(r.x1, row[i]->x1);
            r.y0 = std::min(r.y0, row[i]->y0), r.y1 = std::max(r.y1, row[i]->y1);
        }
        r.x0 += x0, r.x1 += x0, r.y0 += y0, r.y1 += y0;
        best = r;
    }
    return best;
}

// The line (a box on the reduced picture) at its finest, at about the reading height, seen as print may lie:
// view bit 0 turns it half round, bit 1 mirrors it; `size` scales the letters' height read. Where the row of its
// letters shows at full size, only that row, scaled by their height. Empty where it would be too wide to read.
Gray8 linePicture(const FineView &g, const Box &b, const LetterRow &row, int view, double size)
{
    const bool letters = row.letter > 0;
    // Along the row, room for letters the words left out (one run into the film's edge, a figure further on).
    const int margin = letters ? int(std::ceil(0.6 * row.letter)) : std::max(2, b.height() / 2) * g.factor;
    const int room = letters ? int(std::ceil(3 * row.letter)) : margin;
    const int x0 = std::max(0, (letters ? row.x0 : b.x0 * g.factor) - room);
    const int x1 = std::min(g.width(), (letters ? row.x1 : b.x1 * g.factor) + room);
    const int y0 = std::max(0, (letters ? row.y0 : b.y0 * g.factor) - margin);
    const int y1 = std::min(g.height(), (letters ? row.y1 : b.y1 * g.factor) + margin);
    if (x1 - x0 < 2 || y1 - y0 < 2)
        return {};
    const double letter = row.letter > 0 ? row.letter : b.height() * g.factor;
    const double scale = std::clamp(size * kLetterHeight / letter, 0.25, 4.0);
    Gray8 out{int((x1 - x0) * scale), int((y1 - y0) * scale), {}};
    if (out.width > kWidestLine || out.width < 8 || out.height < 8)
        return {};
    out.px.resize(size_t(out.width) * size_t(out.height));
    // The line's own film white and print black: film on a light table or under glare is grey in the photo. Where
    // its letters show, measured on their rows only: a holder's black beside faint print is no measure of it.
    std::vector<float> levels;
    const int ly0 = letters ? std::max(y0, row.y0) : y0, ly1 = letters ? std::min(y1, row.y1) : y1;
    const int step = std::max(1, (x1 - x0) * (ly1 - ly0) / 40000);
    for (int y = ly0; y < ly1; y += step)
        for (int x = x0 + (y % step); x < x1; x += step)
            levels.push_back(float(g.at(x, y)));
    const double black = percentile(levels, 0.02);
    const double white = std::max(black + 16.0, std::min(g.film, double(percentile(levels, 0.9))));
    const bool half = view & 1, mirror = view & 2;
    for (int y = 0; y < out.height; ++y)
        for (int x = 0; x < out.width; ++x) {
            // Enlarged between pixels; reduced by the mean of the pixels each one covers.
            double v = 0;
            if (scale >= 1) {
                const double fx = std::clamp((x + 0.5) / scale - 0.5, 0.0, double(x1 - x0 - 1));
                const double fy = std::clamp((y + 0.5) / scale - 0.5, 0.0, double(y1 - y0 - 1));
                const int ix = int(fx), iy = int(fy);
                const int jx = std::min(ix + 1, x1 - x0 - 1), jy = std::min(iy + 1, y1 - y0 - 1);
                const double tx = fx - ix, ty = fy - iy;
                auto at = [&](int cx, int cy) { return g.at(x0 + cx, y0 + cy); };
                v = (at(ix, iy) * (1 - tx) + at(jx, iy) * tx) * (1 - ty) + (at(ix, jy) * (1 - tx) + at(jx, jy) * tx) * ty;
            } else {
                const int sx0 = int(x / scale), sx1 = std::min(x1 - x0, std::max(sx0 + 1, int((x + 1) / scale)));
                const int sy0 = int(y / scale), sy1 = std::min(y1 - y0, std::max(sy0 + 1, int((y + 1) / scale)));
                for (int sy = sy0; sy < sy1; ++sy)
                    for (int sx = sx0; sx < sx1; ++sx)
                        v += g.at(x0 + sx, y0 + sy);
                v /= double(std::max(1, (sx1 - sx0) * (sy1 - sy0)));
            }
            const int ox = half != mirror ? out.width - 1 - x : x, oy = half ? out.height - 1 - y : y;
            out.px[size_t(oy) * size_t(out.width) + size_t(ox)] = (unsigned char)std::lround(255 * std::clamp((v - black) / (white - black), 0.0, 1.0));
        }
    return out;
}

// The small dark marks on light ground (letters, their dots, specks): what the layout analysis's work grows
// with, faster than their number (a frame covered in print takes it minutes). Counted up to `most`.
// Stops early, giving `most`, once `stop` is set.
size_t smallMarks(const Gray8 &g, size_t most, const std::atomic<bool> &stop)
{
    const float light = percentile(std::vector<float>(g.px.begin(), g.px.end()), 0.9);
    std::vector<unsigned char> dark(g.px.size());
    for (size_t i = 0; i < g.px.size(); ++i)
        dark[i] = g.px[i] < 0.6f * light;
    size_t marks = 0;
    eachPatch(dark, g.width, g.height, [&](size_t i, const Patch &p) {
        if (i % 65536 == 0 && stop) {
            marks = most;
            return false;
        }
        marks += p.area >= 2 && p.area <= 400;
        return marks < most;
    });
    return marks;
}

// Where a line's marks lie, measured along the slant of their feet: print left a little askew by a measured
// film angle runs on past its ends along that slant, not along the box's rows (which there cross the
// sprocket holes). Where the marks lie level, the box itself.
PrintPlace placeOf(const Box &b, const std::vector<Box> &marks)
{
    std::vector<const Box *> in;
    for (const Box &m : marks)
        if (m.x0 >= b.x0 && m.x1 <= b.x1 && m.y0 >= b.y0 && m.y1 <= b.y1)
            in.push_back(&m);
    double slope = 0;
    if (in.size() >= 4) {
        double sx = 0, sy = 0, sxx = 0, sxy = 0;
        for (const Box *m : in) {
            const double x = 0.5 * (m->x0 + m->x1), y = m->y1;
            sx += x, sy += y, sxx += x * x, sxy += x * y;
        }
        const double n = double(in.size()), spread = n * sxx - sx * sx;
        if (spread > 0)
            slope = std::clamp((n * sxy - sx * sy) / spread, -0.1, 0.1);
    }
    const double turn = std::atan(slope), nx = -std::sin(turn), ny = std::cos(turn);
    PrintPlace place{std::numbers::pi / 2 + turn, 1e9, -1e9, 1e9, -1e9};
    auto take = [&](double x, double y) {
        const double across = x * nx + y * ny, along = -x * ny + y * nx;
        place.across0 = std::min(place.across0, across), place.across1 = std::max(place.across1, across);
        place.along0 = std::min(place.along0, along), place.along1 = std::max(place.along1, along);
    };
    if (slope == 0)
        in.assign(1, &b);
    for (const Box *m : in)
        for (const double x : {m->x0, m->x1 - 1})
            for (const double y : {m->y0, m->y1 - 1})
                take(x, y);
    return place;
}

// The text lines Tesseract's layout analysis finds that are long enough to be a name (four times as long as
// high at least) and lie on a film's edge, longest for their height first.
std::vector<Box> layoutLines(TessBaseAPI *api, const Gray8 &g, const LightPlane &p)
{
    const TessLib *t = tessLib();
    t->setMode(api, tesseract::PSM_SPARSE_TEXT);
    t->setImage(api, g.px.data(), g.width, g.height, 1, g.width);
    TessPageIterator *it = t->analyseLayout(api);
    if (!it)
        return {};
    // Each line with its marks (the layout's symbols), in one walk over the marks.
    std::vector<std::pair<Box, std::vector<Box>>> found;
    do {
        Box line, mark;
        if (!t->boundingBox(it, tesseract::RIL_TEXTLINE, &line.x0, &line.y0, &line.x1, &line.y1))
            continue;
        if (found.empty() || found.back().first != line)
            found.push_back({line, {}});
        if (t->boundingBox(it, tesseract::RIL_SYMBOL, &mark.x0, &mark.y0, &mark.x1, &mark.y1))
            found.back().second.push_back(mark);
    } while (t->nextItem(it, tesseract::RIL_SYMBOL));
    t->deleteIterator(it);
    std::vector<Box> lines;
    for (const auto &[b, marks] : found)
        if (b.height() >= 6 && b.width() >= 4 * b.height() && 10 * b.height() <= p.height &&
            lineOnFilmEdge(p, placeOf(b, marks)))
            lines.push_back(b);
    std::stable_sort(lines.begin(), lines.end(), [](const Box &a, const Box &b) {
        return double(a.width()) / a.height() > double(b.width()) / b.height();
    });
    if (lines.size() > kMostLines)
        lines.resize(kMostLines);
    return lines;
}

std::string oneLine(const char *text)
{
    std::string s;
    for (const char *c = text; c && *c; ++c)
        s += *c == '\n' ? ' ' : *c;
    const auto b = s.find_first_not_of(' ');
    return b == std::string::npos ? std::string() : s.substr(b, s.find_last_not_of(' ') - b + 1);
}

} // namespace

// The layouts in the order their lines are weighed, whichever thread finishes first: as the photo is, turned a
// quarter round, then the same turned back by the film's slant.
constexpr int kLayouts = 4;

struct LayoutReader::Work {
    Work(const Calibration &c, std::string data) : cal(c), tessdata(std::move(data)) {}
    const Calibration &cal;
    std::string tessdata;
    float filmLight = 0; // the clear film base's light, 0 where unknown
    std::atomic<bool> stopped{false};
    std::mutex gateLock;
    std::condition_variable gate;
    bool going = false, analysing = false;
    std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::now() + kSafety;
    std::vector<std::future<void>> threads;

    // What each layout found, read and named. A layout stops once one before it names a stock: the answer is the
    // first layout's, in their order, that names one.
    struct Outcome {
        std::atomic<bool> named{false};
        EdgeReading reading;
        size_t lines = 0, readings = 0;
        std::vector<std::string> read; // every line read, for the trace
    };
    std::array<Outcome, kLayouts> outcomes; // each written by its own thread, read once the threads are over

    std::atomic<bool> tesseract{false}; // a reader was started
    std::atomic<size_t> marksSeen{0};
    double reduceSeconds = 0;

    // The clear film's level on the fine picture (its light's square root, as there).
    double fineFilm(float clip) const
    {
        return filmLight > 0 && clip > 0 ? 255 * std::sqrt(std::clamp(double(filmLight) / clip, 0.0, 1.0)) : 255;
    }

    // Whether layout k is to stop: the reading is over, or a layout before it named a stock.
    bool over(int k) const
    {
        for (int j = 0; j < k; ++j)
            if (outcomes[size_t(j)].named)
                return true;
        return stopped || std::chrono::steady_clock::now() >= deadline;
    }

    // A line read: joined with the lines read on the same row of the same view (one rebate), it may name a film.
    struct Found {
        int view;
        Box box;
        std::string text;
        std::string frame; // the frame number beside the name on the line's picture
    };

    // Sets one of the gate's flags and wakes the threads waiting at it.
    template <class Flag>
    void let(Flag &flag)
    {
        std::lock_guard<std::mutex> hold(gateLock);
        flag = true;
        gate.notify_all();
    }

    // Waits for go() or stop(); whether layout k goes on.
    bool goes(int k)
    {
        std::unique_lock<std::mutex> hold(gateLock);
        gate.wait_until(hold, deadline, [&] { return going || stopped; });
        return going && !over(k);
    }

    // Waits for analyse(), go() or stop(); whether layout k looks for lines.
    bool analyses(int k)
    {
        std::unique_lock<std::mutex> hold(gateLock);
        gate.wait_until(hold, deadline, [&] { return analysing || going || stopped; });
        return (analysing || going) && !over(k);
    }

    // Layout k: the photo as it is or turned a quarter round, and turned back by `slant`.
    void layOut(const Photo &photo, bool quarter, float clip, const Slant &slant, int k)
    {
        Outcome &outcome = outcomes[size_t(k)];
        // The strip reader finds most print sooner: on a busy machine it comes first.
        ::setpriority(PRIO_PROCESS, pid_t(::syscall(SYS_gettid)), kLowerPriority);
        const FineView fine{photo.fine, photo.factor, quarter, fineFilm(clip), slant};
        // The reduced photo itself where it needs no turning: no copy of it.
        const LightPlane tilted = slant.none() ? LightPlane{} : slanted(photo.reduced, slant);
        const LightPlane &upright = slant.none() ? photo.reduced : tilted;
        const LightPlane quartered = quarter ? turned(upright) : LightPlane{};
        const LightPlane &plane = quarter ? quartered : upright;
        // While the strips are read: what can be stopped at once should the lines not be wanted. The layout
        // analysis cannot, and waits until the strips' first reading has named nothing.
        const Gray8 gray = grayOf(plane, filmLight, stopped);
        const size_t marks = gray.px.empty() ? kMostMarks : smallMarks(gray, kMostMarks, stopped);
        marksSeen = std::max(marksSeen.load(), marks);
        if (marks >= kMostMarks || over(k))
            return;
        tesseract = true;
        Tess api = openTesseract(tessdata);
        if (!api || !analyses(k))
            return;
        const TessLib *t = tessLib();
        // Edge print is dark on clear film: light letters on a dark ground are a scene's.
        t->setVariable(api.get(), "tessedit_do_invert", "0");
        // Print is told from its own film's ground, not from the photo's: glare and the light behind the film
        // leave no one level that parts print from film everywhere (Sauvola's local threshold).
        t->setVariable(api.get(), "thresholding_method", "2");
        const std::vector<Box> lines = layoutLines(api.get(), gray, plane);
        if (!goes(k))
            return;
        outcome.lines = lines.size();
        t->setMode(api.get(), tesseract::PSM_SINGLE_LINE);
        struct Cancel {
            const Work *work;
            int k;
        } cancel{this, k};
        std::unique_ptr<ETEXT_DESC, void (*)(ETEXT_DESC *)> monitor(t->createMonitor(), t->deleteMonitor);
        t->setCancel(monitor.get(), [](void *c, int) {
            const auto *self = static_cast<const Cancel *>(c);
            return self->work->over(self->k);
        });
        t->setCancelThis(monitor.get(), &cancel);
        std::vector<Found> found;
        // Each line's letters at full size; the lines whose letters show there are read first.
        std::vector<std::pair<Box, LetterRow>> rows;
        for (const Box &b : lines)
            rows.push_back({b, letterRow(fine, b)});
        std::stable_partition(rows.begin(), rows.end(), [](const auto &r) { return r.second.letter > 0; });
        // One picture of the line read; whether reading goes on.
        auto readLine = [&](const Box &b, const LetterRow &row, int view, double size) {
            if (over(k) || outcome.readings >= kMostReadings)
                return false;
            const Gray8 g = linePicture(fine, b, row, view, size);
            if (g.px.empty())
                return true;
            ++outcome.readings;
            shuffleForTests(2);
            t->setImage(api.get(), g.px.data(), g.width, g.height, 1, g.width);
            if (t->recognize(api.get(), monitor.get()) != 0 || over(k))
                return false;
            std::unique_ptr<char, void (*)(const char *)> text(t->text(api.get()), t->deleteText);
            std::string line = oneLine(text.get());
            if (line.empty())
                return true;
            outcome.read.push_back(line);
            found.push_back({view, b, std::move(line), frameBesideName(wordsRead(api.get()), inkOf(g.width, g.height, g.px))});
            if (std::vector<std::string> rebate = sameRow(found); stockFromEdge(cal, rebate)) {
                outcome.reading.lines = std::move(rebate);
                outcome.reading.frame = frameOnRow(found);
                outcome.named = true;
                return false;
            }
            return true;
        };
        // Every line as the photo shows it first, turned half round next, then seen through the base: those whose
        // letters show at full size in every view before the rest.
        const auto others = std::find_if(rows.begin(), rows.end(), [](const auto &r) { return r.second.letter == 0; });
        for (const auto &[from, to] : {std::pair{rows.begin(), others}, std::pair{others, rows.end()}})
            for (int view = 0; view < 4; ++view)
                for (auto r = from; r != to; ++r) {
                    const auto &[b, row] = *r;
                    if (!readLine(b, row, view, 1.0))
                        return;
                    // Dotted figures misread at one size often read at another ("PORTRA 166").
                    if (found.empty() || found.back().box != b || found.back().view != view ||
                        !nearlyNames(cal, sameRow(found)))
                        continue;
                    for (const double size : {0.75, 0.6, 1.3})
                        if (!readLine(b, row, view, size))
                            return;
                }
    }

    // The lines of the last one's view whose rows overlap its own.
    static std::vector<const Found *> sameRowFound(const std::vector<Found> &found)
    {
        const Found &last = found.back();
        std::vector<const Found *> out{&last};
        for (size_t i = 0; i + 1 < found.size(); ++i) {
            const Box &b = found[i].box;
            // Another reading of the same line is no other part of the rebate.
            if (found[i].view == last.view && b != last.box && b.y0 < last.box.y1 && last.box.y0 < b.y1)
                out.push_back(&found[i]);
        }
        return out;
    }

    static std::vector<std::string> sameRow(const std::vector<Found> &found)
    {
        std::vector<std::string> out;
        for (const Found *f : sameRowFound(found))
            out.push_back(f->text);
        return out;
    }

    // The frame number read beside the name on one of those lines, the last one's first.
    static std::string frameOnRow(const std::vector<Found> &found)
    {
        for (const Found *f : sameRowFound(found))
            if (!f->frame.empty())
                return f->frame;
        return {};
    }

};

LayoutReader::LayoutReader(const Calibration &cal, std::string tessdata) : work_(std::make_unique<Work>(cal, std::move(tessdata))) {}

LayoutReader::~LayoutReader()
{
    stop();
    for (auto &l : work_->threads)
        l.wait();
}

void LayoutReader::start(int fullWidth, int fullHeight, float clip, float filmLight, double filmAngle,
                         const CropFull &crop, const std::function<bool()> &unwanted)
{
    work_->filmLight = filmLight;
    if (work_->tessdata.empty() || !tessLib())
        return;
    const auto from = std::chrono::steady_clock::now();
    auto photo = std::make_shared<Photo>(reduced(fullWidth, fullHeight, clip, crop, unwanted));
    work_->reduceSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
    if (photo->reduced.light.empty() || unwanted())
        return;
    Work *w = work_.get();
    // Layout analysis finds the same lines whether print stands upright or upside down, mirrored or not: two
    // layouts, a quarter turn apart, each on its own thread with its own reader.
    for (const bool quarter : {false, true})
        w->threads.push_back(std::async(std::launch::async, [w, photo, clip, quarter] {
            w->layOut(*photo, quarter, clip, {}, quarter ? 1 : 0);
        }));
    // Text lines are found only nearly level: where the film lies aslant, a third thread looks at the photo
    // turned by its slant off the nearest quarter turn, its print then level or upright.
    constexpr double kPlainSlant = 2.5 * std::numbers::pi / 180;
    const double quarterTurn = std::numbers::pi / 2;
    const double off = filmAngle - quarterTurn * std::round(filmAngle / quarterTurn);
    if (std::fabs(off) >= kPlainSlant) {
        const Slant slant{std::cos(off), std::sin(off)};
        w->threads.push_back(std::async(std::launch::async, [w, photo, clip, slant] {
            for (const bool quarter : {false, true})
                w->layOut(*photo, quarter, clip, slant, quarter ? 3 : 2);
        }));
    }
}

void LayoutReader::go() { work_->let(work_->going); }

void LayoutReader::analyse() { work_->let(work_->analysing); }

void LayoutReader::stop() { work_->let(work_->stopped); }

EdgeReading LayoutReader::result()
{
    Work &w = *work_;
    for (auto &l : w.threads)
        l.get();
    w.threads.clear();
    // The first layout, in their order, that names a stock; what the layouts up to it found and read.
    EdgeReading best;
    size_t lines = 0, readings = 0;
    Json read = Json::array();
    for (const Work::Outcome &o : w.outcomes) {
        lines += o.lines;
        readings += o.readings;
        for (const std::string &l : o.read)
            read.push_back(l);
        if (o.named) {
            best = o.reading;
            break;
        }
    }
    // What the reading did, for tests and diagnosis (the reduction's time is the decoding thread's).
    if (const char *path = std::getenv("TONDRA_LAYOUT_TRACE"); path && *path)
        if (FILE *f = std::fopen(path, "w")) {
            std::fprintf(f, "{\"tesseract\": %s, \"lines\": %zu, \"readings\": %zu, \"named\": %s, \"marks\": %zu, \"reduce_s\": %.3f, \"read\": %s}\n",
                         w.tesseract ? "true" : "false", lines, readings, best.lines.empty() ? "false" : "true",
                         w.marksSeen.load(), w.reduceSeconds, read.dump().c_str());
            std::fclose(f);
        }
    return best;
}

} // namespace tondra
