#include "edgelayout.h"
#include "edgeplace.h"
#include "edgetess.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>
#include <numbers>
#include <vector>

namespace tondra {

namespace {

constexpr int kReducedSide = 2000;   // the long side the photo is looked at on
constexpr size_t kMostLines = 12;    // lines read per layout
constexpr size_t kMostReadings = 24; // pictures read per layout (four views of each line)
constexpr int kLineHeight = 48;      // a line is read at about this height
constexpr int kWidestLine = 3000;    // pixels of one line given to the reader
constexpr auto kSafety = std::chrono::seconds(10); // far past the bound: a reading stuck on a starved machine

// The photo reduced by a whole factor to about kReducedSide on its long side, cut and averaged in bands so
// that no full-size picture is held. Empty where the photo cannot be cut.
LightPlane reduced(int fullW, int fullH, float clip, const CropFull &crop)
{
    const int f = std::max(1, (std::max(fullW, fullH) + kReducedSide - 1) / kReducedSide);
    LightPlane out;
    out.width = fullW / f;
    out.height = fullH / f;
    if (out.width < 64 || out.height < 64)
        return {};
    out.light.assign(size_t(out.width) * size_t(out.height), 0.f);
    const int rowsPerBand = f * ((f % 2) ? 256 : 128); // an even number of full rows: raw quads stay whole
    const int cutW = out.width * f - (out.width * f) % 2;
    for (int y0 = 0; y0 < out.height * f; y0 += rowsPerBand) {
        const int rows = std::min(rowsPerBand, out.height * f - y0) / 2 * 2;
        if (rows <= 0)
            break;
        const Image band = crop(0, y0, cutW, rows);
        if (band.width != cutW || band.height != rows)
            return {};
#pragma omp parallel for schedule(dynamic, 8)
        for (int by = 0; by < rows / f; ++by)
            for (int bx = 0; bx < cutW / f; ++bx) {
                float sum = 0;
                bool clipped = false;
                for (int dy = 0; dy < f; ++dy)
                    for (int dx = 0; dx < f; ++dx) {
                        const float *p = band.row(by * f + dy) + 3 * (bx * f + dx);
                        clipped = clipped || clippedAt(p, clip);
                        sum += lightOf(p);
                    }
                out.light[size_t(y0 / f + by) * size_t(out.width) + size_t(bx)] = clipped ? kClippedLight : sum / float(f * f);
            }
    }
    return out;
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

struct Gray8 {
    int width = 0, height = 0;
    std::vector<unsigned char> px;
};

// Dark print on light film, as the reader expects, with the light's gamma so that faint print keeps its steps.
Gray8 grayOf(const LightPlane &p)
{
    std::vector<float> some;
    for (size_t i = 0; i < p.light.size(); i += 7)
        if (p.light[i] < kClippedLight)
            some.push_back(p.light[i]);
    const float white = std::max(1e-6f, percentile(std::move(some), 0.995));
    Gray8 g{p.width, p.height, std::vector<unsigned char>(p.light.size())};
    for (size_t i = 0; i < p.light.size(); ++i)
        g.px[i] = (unsigned char)std::lround(255.0 * std::pow(std::min(1.0, double(p.light[i]) / white), 1 / 2.2));
    return g;
}

struct Box {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    int width() const { return x1 - x0; }
    int height() const { return y1 - y0; }
};

// The line's pixels at about the reading height, seen as print may lie: view bit 0 turns it half round,
// bit 1 mirrors it. Empty where it would be too wide to read.
Gray8 linePicture(const Gray8 &g, const Box &b, int view)
{
    const int margin = std::max(2, b.height() / 2);
    const int x0 = std::max(0, b.x0 - margin), x1 = std::min(g.width, b.x1 + margin);
    const int y0 = std::max(0, b.y0 - margin), y1 = std::min(g.height, b.y1 + margin);
    const double scale = std::clamp(double(kLineHeight) / (y1 - y0), 0.5, 4.0);
    Gray8 out{int((x1 - x0) * scale), int((y1 - y0) * scale), {}};
    if (out.width > kWidestLine || out.width < 8 || out.height < 8)
        return {};
    out.px.resize(size_t(out.width) * size_t(out.height));
    const bool half = view & 1, mirror = view & 2;
    for (int y = 0; y < out.height; ++y)
        for (int x = 0; x < out.width; ++x) {
            const double fx = std::clamp((x + 0.5) / scale - 0.5, 0.0, double(x1 - x0 - 1));
            const double fy = std::clamp((y + 0.5) / scale - 0.5, 0.0, double(y1 - y0 - 1));
            const int ix = int(fx), iy = int(fy);
            const int jx = std::min(ix + 1, x1 - x0 - 1), jy = std::min(iy + 1, y1 - y0 - 1);
            const double tx = fx - ix, ty = fy - iy;
            auto at = [&](int cx, int cy) { return double(g.px[size_t(y0 + cy) * size_t(g.width) + size_t(x0 + cx)]); };
            const double v = (at(ix, iy) * (1 - tx) + at(jx, iy) * tx) * (1 - ty) + (at(ix, jy) * (1 - tx) + at(jx, jy) * tx) * ty;
            const int ox = half != mirror ? out.width - 1 - x : x, oy = half ? out.height - 1 - y : y;
            out.px[size_t(oy) * size_t(out.width) + size_t(ox)] = (unsigned char)std::lround(v);
        }
    return out;
}

// The text lines Tesseract's layout analysis finds that are long enough to be a name (four times as long as
// high at least) and lie on a film's edge, longest for their height first.
std::vector<Box> layoutLines(TessBaseAPI *api, const Gray8 &g, const LightPlane &p)
{
    const TessLib *t = tessLib();
    t->setMode(api, tesseract::PSM_SPARSE_TEXT);
    t->setImage(api, g.px.data(), g.width, g.height, 1, g.width);
    std::vector<Box> lines;
    TessPageIterator *it = t->analyseLayout(api);
    if (!it)
        return lines;
    do {
        Box b;
        if (!t->boundingBox(it, tesseract::RIL_TEXTLINE, &b.x0, &b.y0, &b.x1, &b.y1))
            continue;
        const PrintPlace place{std::numbers::pi / 2, double(b.y0), double(b.y1 - 1), double(1 - b.x1), double(-b.x0)};
        if (b.height() >= 6 && b.width() >= 4 * b.height() && 10 * b.height() <= p.height && lineOnFilmEdge(p, place))
            lines.push_back(b);
    } while (t->nextItem(it, tesseract::RIL_TEXTLINE));
    t->deleteIterator(it);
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

struct LayoutReader::Work {
    Work(const Calibration &c, std::string data) : cal(c), tessdata(std::move(data)) {}
    const Calibration &cal;
    std::string tessdata;
    std::atomic<bool> stopped{false}, named{false};
    std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::now() + kSafety;
    std::function<void()> onNamed;
    std::mutex lock;
    EdgeReading best;
    std::vector<std::future<void>> layouts;

    std::atomic<size_t> linesFound{0}, readingsDone{0};
    double reduceSeconds = 0;

    bool over() const { return stopped || named || std::chrono::steady_clock::now() >= deadline; }

    // A line read: joined with the lines read on the same row of the same view (one rebate), it may name a film.
    struct Found {
        int view;
        Box box;
        std::string text;
    };

    void layOut(const LightPlane &plane)
    {
        Tess api = openTesseract(tessdata);
        if (!api || over())
            return;
        const TessLib *t = tessLib();
        // Edge print is dark on clear film: light letters on a dark ground are a scene's.
        t->setVariable(api.get(), "tessedit_do_invert", "0");
        const Gray8 gray = grayOf(plane);
        const std::vector<Box> lines = layoutLines(api.get(), gray, plane);
        linesFound += lines.size();
        t->setMode(api.get(), tesseract::PSM_SINGLE_LINE);
        std::unique_ptr<ETEXT_DESC, void (*)(ETEXT_DESC *)> monitor(t->createMonitor(), t->deleteMonitor);
        t->setCancel(monitor.get(), [](void *self, int) { return static_cast<const Work *>(self)->over(); });
        t->setCancelThis(monitor.get(), this);
        std::vector<Found> found;
        size_t readings = 0;
        // Every line as the photo shows it first, turned half round next, then seen through the base.
        for (int view = 0; view < 4; ++view)
            for (const Box &b : lines) {
                if (over() || readings >= kMostReadings)
                    return;
                const Gray8 g = linePicture(gray, b, view);
                if (g.px.empty())
                    continue;
                ++readings;
                ++readingsDone;
                t->setImage(api.get(), g.px.data(), g.width, g.height, 1, g.width);
                if (t->recognize(api.get(), monitor.get()) != 0 || over())
                    return;
                std::unique_ptr<char, void (*)(const char *)> text(t->text(api.get()), t->deleteText);
                std::string line = oneLine(text.get());
                if (line.empty())
                    continue;
                found.push_back({view, b, std::move(line)});
                if (std::vector<std::string> rebate = sameRow(found); stockFromEdge(cal, rebate))
                    return name(std::move(rebate));
            }
    }

    // The lines of the last one's view whose rows overlap its own.
    static std::vector<std::string> sameRow(const std::vector<Found> &found)
    {
        const Found &last = found.back();
        std::vector<std::string> out{last.text};
        for (size_t i = 0; i + 1 < found.size(); ++i) {
            const Box &b = found[i].box;
            if (found[i].view == last.view && b.y0 < last.box.y1 && last.box.y0 < b.y1)
                out.push_back(found[i].text);
        }
        return out;
    }

    void name(std::vector<std::string> lines)
    {
        {
            std::lock_guard<std::mutex> hold(lock);
            if (named)
                return;
            best.lines = std::move(lines);
            best.frame = frameOf(best.lines);
            named = true;
        }
        if (onNamed)
            onNamed();
    }
};

LayoutReader::LayoutReader(const Calibration &cal, std::string tessdata) : work_(std::make_unique<Work>(cal, std::move(tessdata))) {}

LayoutReader::~LayoutReader()
{
    stop();
    for (auto &l : work_->layouts)
        l.wait();
}

void LayoutReader::start(int fullWidth, int fullHeight, float clip, const CropFull &crop, std::function<void()> named)
{
    if (work_->tessdata.empty() || !tessLib())
        return;
    const auto from = std::chrono::steady_clock::now();
    auto plane = std::make_shared<LightPlane>(reduced(fullWidth, fullHeight, clip, crop));
    work_->reduceSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
    if (plane->light.empty())
        return;
    work_->onNamed = std::move(named);
    Work *w = work_.get();
    // Layout analysis finds the same lines whether print stands upright or upside down, mirrored or not: two
    // layouts, a quarter turn apart, each on its own thread with its own reader.
    w->layouts.push_back(std::async(std::launch::async, [w, plane] { w->layOut(*plane); }));
    w->layouts.push_back(std::async(std::launch::async, [w, plane] { w->layOut(turned(*plane)); }));
}

void LayoutReader::stop() { work_->stopped = true; }

EdgeReading LayoutReader::result()
{
    const bool started = !work_->layouts.empty();
    for (auto &l : work_->layouts)
        l.get();
    work_->layouts.clear();
    // What the reading did, for tests and diagnosis (the reduction's time is the decoding thread's).
    if (const char *path = std::getenv("TONDRA_LAYOUT_TRACE"); path && *path)
        if (FILE *f = std::fopen(path, "w")) {
            std::fprintf(f, "{\"tesseract\": %s, \"lines\": %zu, \"readings\": %zu, \"named\": %s, \"reduce_s\": %.3f}\n",
                         started ? "true" : "false", work_->linesFound.load(), work_->readingsDone.load(),
                         work_->named ? "true" : "false", work_->reduceSeconds);
            std::fclose(f);
        }
    std::lock_guard<std::mutex> hold(work_->lock);
    return work_->best;
}

} // namespace tondra
