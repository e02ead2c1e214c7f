#include "edge.h"

#include <tesseract/capi.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <filesystem>
#include <atomic>
#include <future>
#include <thread>
#include <limits>
#include <memory>
#include <sys/stat.h>

namespace tondra {

namespace {

// ---------------------------------------------------------------------------------------------------------
// Finding the strip

enum class Side { Top, Bottom, Left, Right };

float lightOf(const float *p) { return (p[0] + p[1] + p[2]) * (1.0f / 3.0f); }
bool clipped(const float *p, float clip) { return p[0] >= clip || p[1] >= clip || p[2] >= clip; }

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

float percentile(std::vector<float> v, double q)
{
    if (v.empty())
        return 0;
    const size_t k = std::min(v.size() - 1, size_t(q * double(v.size())));
    std::nth_element(v.begin(), v.begin() + long(k), v.end());
    return v[k];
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
            n += clipped(p, clip) || lightOf(p) >= 0.6f * base;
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
    if (end - begin < std::max(3, int(0.015 * shortSide)))
        return {0, 0};
    return {begin, end};
}

// Whether clear film carries print: a few marks plainly denser than the film around them.
bool carriesPrint(const Image &a, Side side, float clip, int begin, int end)
{
    const bool across = side == Side::Top || side == Side::Bottom;
    const int length = across ? a.width : a.height;
    std::vector<float> light;
    for (int d = begin; d < end - 1; ++d) // the last line may blend into the picture
        for (int i = 0; i < length; ++i)
            if (const float *p = at(a, side, d, i); !clipped(p, clip))
                light.push_back(lightOf(p));
    if (light.size() < 32)
        return false;
    const float film = percentile(light, 0.5);
    // Clear film is even (grain aside), unlike a sky or a thin shadow along the side of a picture.
    if (percentile(light, 0.9) - percentile(light, 0.3) > 0.08f * film)
        return false;
    const auto marks = size_t(std::count_if(light.begin(), light.end(), [&](float v) { return v < 0.85f * film; }));
    return marks >= 3 && marks >= light.size() / 500 && marks <= light.size() * 4 / 10;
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

constexpr int kLetter = 26;
constexpr int kPad = 12;
// Readers at once. One is quickest where the first reading or two name the film (the common case): more
// readers start at the same time, and starting costs more than a reading.
constexpr size_t kReaders = 1;

struct Gray {
    int width = 0, height = 0;
    std::vector<unsigned char> px;
};

// How much denser than the clear film each pixel is, 0..1 (light through the holes counts as clear).
struct Density {
    int width = 0, height = 0;
    std::vector<float> d;
};

// The light through clear film: most of a strip is clear.
float filmLight(const Image &s, float clip)
{
    std::vector<float> light;
    const int step = std::max(1, int(size_t(s.width) * size_t(s.height) / 200000));
    for (int y = 0; y < s.height; y += 3)
        for (int x = y % step; x < s.width; x += step)
            if (const float *p = s.row(y) + 3 * x; !clipped(p, clip))
                light.push_back(lightOf(p));
    return std::max(1e-6f, percentile(std::move(light), 0.8));
}

// The density of rows [y0, y1) of the strip, averaged over blocks of f x f pixels.
Density densityMap(const Image &s, float clip, float film, int y0, int y1, int f)
{
    Density out;
    out.width = s.width / f;
    out.height = (y1 - y0) / f;
    out.d.assign(size_t(out.width) * size_t(out.height), 0.f);
    const float share = 1.f / float(f * f);
    for (int y = 0; y < out.height; ++y)
        for (int k = 0; k < f; ++k) {
            const float *row = s.row(y0 + y * f + k);
            float *dst = out.d.data() + size_t(y) * size_t(out.width);
            for (int x = 0; x < out.width * f; ++x) {
                const float *p = row + 3 * x;
                dst[x / f] += share * (clipped(p, clip) ? 0.f : std::clamp(1.f - lightOf(p) / film, 0.f, 1.f));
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

// Height of the print: the tallest band of rows that carry marks [top, bottom); 0 when no row does.
int printHeight(const std::vector<float> &d, int w, int h, float level, int &top, int &bottom)
{
    std::vector<int> marks(size_t(h), 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            marks[size_t(y)] += d[size_t(y) * size_t(w) + size_t(x)] > level;
    const int need = std::max(2, w / 400);
    const int gap = std::max(2, h / 40);
    int best = 0, run = -1, last = -1;
    top = 0, bottom = h;
    for (int y = 0; y <= h; ++y) {
        const bool on = y < h && marks[size_t(y)] >= need;
        if (on) {
            if (run < 0 || y - last > gap)
                run = y;
            last = y;
        } else if (run >= 0 && (y == h || y - last > gap)) {
            if (last - run + 1 > best) {
                best = last - run + 1;
                top = run;
                bottom = last + 1;
            }
            run = -1;
        }
    }
    return best;
}

// The strip as black print on white, once for each darkness that counts as print: bold strokes read best
// where the print is faint or small, thin ones where letters are close.
std::vector<Gray> prepare(const Image &strip, float clip)
{
    if (strip.width < 8 || strip.height < 4)
        return {};
    const float film = filmLight(strip, clip);
    // The band of print and the letters' size first, on a coarse picture of the strip.
    const int f = std::max(1, strip.height / 100);
    Density coarse = densityMap(strip, clip, film, 0, strip.height, f);
    blur(coarse.d, coarse.width, coarse.height, 1);
    // Print may cover a thousandth of the strip: its darkest block, after the blur has evened out the grain.
    const float roughTop = *std::max_element(coarse.d.begin(), coarse.d.end());
    if (roughTop < 0.08f)
        return {}; // clear film only
    int top = 0, bottom = 0;
    const int letter = f * printHeight(coarse.d, coarse.width, coarse.height, 0.35f * roughTop, top, bottom);
    if (letter < 4)
        return {};
    // Then that band alone, at full resolution, with the blur that joins the letters' dots.
    const int y0 = std::max(0, top * f - letter / 2), y1 = std::min(strip.height, bottom * f + letter / 2);
    Density band = densityMap(strip, clip, film, y0, y1, 1);
    const int w = band.width;
    std::vector<float> &d = band.d;
    blur(d, w, band.height, std::max(1, int(std::lround(letter / 16.0))));
    const float peak = topOf(d);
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
    std::vector<Gray> out;
    for (float share : {0.4f, 0.55f}) {
        const float level = share * peak;
        Gray g;
        g.width = int((x1 - x0) * scale) + 2 * kPad;
        g.height = int((bottom - top) * scale) + 2 * kPad;
        g.px.assign(size_t(g.width) * size_t(g.height), 255);
        for (int y = kPad; y < g.height - kPad; ++y) {
            const int sy = std::min(bottom - 1, top + int((y - kPad + 0.5) / scale));
            for (int x = kPad; x < g.width - kPad; ++x) {
                const int sx = std::min(x1 - 1, x0 + int((x - kPad + 0.5) / scale));
                if (d[size_t(sy) * size_t(w) + size_t(sx)] > level)
                    g.px[size_t(y) * size_t(g.width) + size_t(x)] = 0;
            }
        }
        out.push_back(std::move(g));
    }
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
    int confidence = 0;
};

// Tesseract and its many libraries are loaded only when a strip is read: linked in, they would add their
// loading time to every run of the program, photos without an edge and later previews included.
struct TessLib {
    TessBaseAPI *(*create)();
    void (*destroy)(TessBaseAPI *);
    void (*end)(TessBaseAPI *);
    int (*init)(TessBaseAPI *, const char *, const char *, TessOcrEngineMode, char **, int, char **, char **, size_t, BOOL);
    void (*setMode)(TessBaseAPI *, TessPageSegMode);
    BOOL (*setVariable)(TessBaseAPI *, const char *, const char *);
    void (*setImage)(TessBaseAPI *, const unsigned char *, int, int, int, int);
    int (*recognize)(TessBaseAPI *, ETEXT_DESC *);
    char *(*text)(TessBaseAPI *);
    int (*confidence)(TessBaseAPI *);
    void (*deleteText)(const char *);
    ETEXT_DESC *(*createMonitor)();
    void (*deleteMonitor)(ETEXT_DESC *);
    void (*setCancel)(ETEXT_DESC *, TessCancelFunc);
    void (*setCancelThis)(ETEXT_DESC *, void *);
};

template <typename F>
bool bind(void *lib, const char *name, F &f)
{
    f = reinterpret_cast<F>(::dlsym(lib, name));
    return f != nullptr;
}

// The library, or null where it cannot be loaded (then nothing is read).
const TessLib *tessLib()
{
    static const std::unique_ptr<TessLib> lib = []() -> std::unique_ptr<TessLib> {
        void *h = ::dlopen("libtesseract.so.5", RTLD_NOW | RTLD_LOCAL);
        auto t = std::make_unique<TessLib>();
        if (!h || !bind(h, "TessBaseAPICreate", t->create) || !bind(h, "TessBaseAPIDelete", t->destroy) ||
            !bind(h, "TessBaseAPIEnd", t->end) || !bind(h, "TessBaseAPIInit4", t->init) ||
            !bind(h, "TessBaseAPISetPageSegMode", t->setMode) || !bind(h, "TessBaseAPISetVariable", t->setVariable) ||
            !bind(h, "TessBaseAPISetImage", t->setImage) || !bind(h, "TessBaseAPIRecognize", t->recognize) ||
            !bind(h, "TessBaseAPIGetUTF8Text", t->text) || !bind(h, "TessBaseAPIMeanTextConf", t->confidence) ||
            !bind(h, "TessDeleteText", t->deleteText) || !bind(h, "TessMonitorCreate", t->createMonitor) ||
            !bind(h, "TessMonitorDelete", t->deleteMonitor) || !bind(h, "TessMonitorSetCancelFunc", t->setCancel) ||
            !bind(h, "TessMonitorSetCancelThis", t->setCancelThis))
            return nullptr;
        return t;
    }();
    return lib.get();
}

struct TessEnd {
    void operator()(TessBaseAPI *api) const
    {
        tessLib()->end(api);
        tessLib()->destroy(api);
    }
};
using Tess = std::unique_ptr<TessBaseAPI, TessEnd>;

Tess openTesseract(const std::string &tessdata)
{
    const TessLib *t = tessLib();
    if (!t)
        return nullptr;
    Tess api(t->create());
    // Edge print is names and numbers, not words: no dictionaries, which also makes starting quick.
    const char *names[] = {"load_system_dawg", "load_freq_dawg", "load_punc_dawg", "load_number_dawg",
                           "load_unambig_dawg", "load_bigram_dawg"};
    const char *values[] = {"0", "0", "0", "0", "0", "0"};
    if (t->init(api.get(), tessdata.c_str(), "eng", tesseract::OEM_LSTM_ONLY, nullptr, 0, const_cast<char **>(names),
                const_cast<char **>(values), std::size(names), 0) != 0)
        return nullptr;
    t->setMode(api.get(), tesseract::PSM_SPARSE_TEXT);
    t->setVariable(api.get(), "user_defined_dpi", "300");
    t->setVariable(api.get(), "debug_file", "/dev/null");
    t->setVariable(api.get(), "tessedit_char_whitelist", "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+- ");
    return api;
}

std::string trimmed(const std::string &s)
{
    const auto b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos)
        return {};
    return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

// Reads one picture; gives up (reading nothing) as soon as `enough` is set.
Read recognise(TessBaseAPI *api, const Gray &g, const std::atomic<bool> &enough)
{
    const TessLib *t = tessLib();
    Read r;
    t->setImage(api, g.px.data(), g.width, g.height, 1, g.width);
    std::unique_ptr<ETEXT_DESC, void (*)(ETEXT_DESC *)> monitor(t->createMonitor(), t->deleteMonitor);
    t->setCancel(monitor.get(), [](void *flag, int) { return static_cast<const std::atomic<bool> *>(flag)->load(); });
    t->setCancelThis(monitor.get(), const_cast<std::atomic<bool> *>(&enough));
    if (t->recognize(api, monitor.get()) != 0 || enough)
        return r;
    std::unique_ptr<char, void (*)(const char *)> text(t->text(api), t->deleteText);
    r.confidence = t->confidence(api);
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

// ---------------------------------------------------------------------------------------------------------
// Matching

constexpr int kNever = std::numeric_limits<int>::max() / 4;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

std::string compact(const std::string &s)
{
    std::string out;
    for (unsigned char c : s)
        if (std::isalnum(c) || c == '+')
            out += char(std::toupper(c));
    return out;
}

// Letters a reader takes for the digit printed (never another digit).
bool digitLike(char printed, char read)
{
    static const char *const like[10] = {"ODQ", "ILT", "Z", "", "A", "S", "G", "", "B", ""};
    return read >= 'A' && read <= 'Z' && std::strchr(like[printed - '0'], read) != nullptr;
}

int allowedErrors(const std::string &pattern)
{
    const auto letters = std::count_if(pattern.begin(), pattern.end(), [](char c) { return !isDigit(c); });
    return letters <= 2 ? 0 : letters <= 5 ? 1 : 2;
}

// Fewest edits that turn some stretch of `text` into `pattern`, where a digit of the pattern is never
// dropped or replaced by another digit and a stretch never runs on into more digits (160 is not 1600).
int edits(const std::string &pattern, const std::string &text)
{
    const size_t m = pattern.size();
    if (m == 0)
        return kNever;
    std::vector<int> cost(m + 1), prev(m + 1);
    std::vector<size_t> start(m + 1), prevStart(m + 1);
    int best = kNever;
    for (size_t i = 0; i <= m; ++i) {
        prev[i] = i == 0 ? 0 : prev[i - 1] + (isDigit(pattern[i - 1]) ? kNever : 1);
        prev[i] = std::min(prev[i], kNever);
        prevStart[i] = 0;
    }
    auto insertable = [&](size_t i) { // a stray character after pattern[i - 1]
        return !(i > 0 && isDigit(pattern[i - 1])) && !(i < m && isDigit(pattern[i]));
    };
    for (size_t j = 1; j <= text.size(); ++j) {
        const char t = text[j - 1];
        cost[0] = 0;
        start[0] = j;
        for (size_t i = 1; i <= m; ++i) {
            const char p = pattern[i - 1];
            const int change = p == t ? 0 : isDigit(p) ? (digitLike(p, t) ? 1 : kNever) : 1;
            int c = std::min(kNever, prev[i - 1] + change);
            size_t s = prevStart[i - 1];
            if (insertable(i) && prev[i] + 1 < c) {
                c = prev[i] + 1;
                s = prevStart[i];
            }
            if (!isDigit(p) && cost[i - 1] + 1 < c) {
                c = cost[i - 1] + 1;
                s = start[i - 1];
            }
            cost[i] = c;
            start[i] = s;
        }
        const bool endsClean = !isDigit(pattern.back()) || j == text.size() || !isDigit(text[j]);
        const size_t s = start[m];
        const bool startsClean = !isDigit(pattern.front()) || s == 0 || !isDigit(text[s - 1]);
        if (endsClean && startsClean)
            best = std::min(best, cost[m]);
        std::swap(cost, prev);
        std::swap(start, prevStart);
    }
    return best;
}

bool isFrameNumber(const std::string &w)
{
    if (w.empty() || w.size() > 3)
        return false;
    const size_t digits = size_t(std::count_if(w.begin(), w.end(), isDigit));
    const bool a = w.back() == 'A';
    return digits >= 1 && digits <= 2 && digits + (a ? 1 : 0) == w.size() && (a || w.size() == digits);
}

std::string frameOf(const std::vector<std::string> &lines)
{
    std::string plain;
    for (const auto &line : lines) {
        std::string word;
        for (size_t i = 0; i <= line.size(); ++i) {
            const char c = i < line.size() ? char(std::toupper((unsigned char)line[i])) : ' ';
            if (std::isalnum((unsigned char)c)) {
                word += c;
                continue;
            }
            if (isFrameNumber(word)) {
                if (word.back() == 'A')
                    return word; // the half-frame mark is what frame numbers alone carry
                if (plain.empty())
                    plain = word;
            }
            word.clear();
        }
    }
    return plain;
}

} // namespace

std::vector<EdgeStrip> findEdgeStrips(const Image &analysis, float clip, int fullWidth, int fullHeight, const CropFull &crop)
{
    std::vector<EdgeStrip> strips;
    if (analysis.width < 16 || analysis.height < 16 || !crop)
        return strips;
    std::vector<float> light;
    light.reserve(size_t(analysis.width) * size_t(analysis.height));
    for (int y = 0; y < analysis.height; ++y)
        for (int x = 0; x < analysis.width; ++x)
            if (const float *p = analysis.row(y) + 3 * x; !clipped(p, clip))
                light.push_back(lightOf(p));
    const float base = percentile(std::move(light), 0.99); // clear film is the thinnest part of a negative
    if (!(base > 0))
        return strips;
    for (Side side : {Side::Top, Side::Bottom, Side::Left, Side::Right}) {
        auto [begin, end] = clearRun(analysis, side, clip, base);
        if (end > begin && carriesPrint(analysis, side, clip, begin, end))
            strips.push_back({cutStrip(side, begin, end, analysis, fullWidth, fullHeight, crop)});
    }
    return strips;
}

EdgeReading readEdgeStrips(const std::vector<EdgeStrip> &strips, const Calibration &cal, const std::string &tessdata)
{
    EdgeReading out;
    if (strips.empty() || tessdata.empty())
        return out;
    // The readers start (tens of milliseconds) while the strips are prepared; then they take the readings in
    // turn and stop once one names a film. The bolder print comes first: it reads best in most photos.
    std::vector<Gray> pictures;
    std::vector<Read> reads;
    std::atomic<size_t> next{0};
    std::atomic<bool> named{false};
    std::promise<void> prepared;
    std::shared_future<void> ready = prepared.get_future().share();
    auto reader = [&] {
        Tess api = openTesseract(tessdata);
        ready.wait();
        for (size_t i; api && !named && (i = next++) < pictures.size();) {
            Read r = recognise(api.get(), pictures[i], named);
            if (stockFromEdge(cal, r.lines))
                named = true; // the others stop where they are
            reads[i] = std::move(r);
        }
    };
    std::vector<std::thread> readers;
    for (size_t k = 0; k < kReaders; ++k)
        readers.emplace_back(reader);
    for (const auto &s : strips)
        for (const Gray &g : prepare(s.pixels, 0.97f))
            // The strip lies along any side and the film may face either way: four readings each.
            for (int k = 0; k < 4; ++k)
                pictures.push_back(oriented(g, k & 1, k & 2));
    reads.resize(pictures.size());
    prepared.set_value();
    for (auto &t : readers)
        t.join();
    int bestScore = -1;
    for (Read &r : reads) {
        if (r.lines.empty())
            continue;
        int score = r.confidence;
        if (stockFromEdge(cal, r.lines))
            score += 1000;
        else if (r.confidence < 60 || std::count_if(r.lines.begin(), r.lines.end(), [](const std::string &l) {
                     return l.size() >= 2;
                 }) == 0)
            continue; // unclear or a lone character, and naming nothing
        if (score > bestScore) {
            bestScore = score;
            out.lines = std::move(r.lines);
        }
    }
    out.frame = frameOf(out.lines);
    return out;
}

const Stock *stockFromEdge(const Calibration &cal, const std::vector<std::string> &lines)
{
    const Stock *best = nullptr;
    int bestErrors = kNever;
    size_t bestLength = 0;
    for (const std::string &line : lines) {
        const std::string text = compact(line);
        for (const Stock &s : cal.stocks)
            for (const std::string &printed : s.edge) {
                const std::string pattern = compact(printed);
                const int e = edits(pattern, text);
                if (e > allowedErrors(pattern))
                    continue;
                if (e < bestErrors || (e == bestErrors && pattern.size() > bestLength)) {
                    best = &s;
                    bestErrors = e;
                    bestLength = pattern.size();
                }
            }
    }
    return best;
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

