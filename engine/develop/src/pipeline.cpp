#include "pipeline.h"

#include "calibration.h"
#include "edge.h"
#include "edgelayout.h"
#include "edgeplace.h"
#include "files.h"
#include "filmsigns.h"
#include "look.h"
#include "negative.h"
#include "raw.h"
#include "sample.h"
#include "settings.h"
#include "writer.h"

#include <algorithm>
#include <cmath>
#include <future>
#include <mutex>
#include <optional>
#include <sys/stat.h>

namespace tondra {

namespace {

std::string stringField(const Json &req, const char *key, bool required, const std::string &fallback = {})
{
    const Json *v = member(req, key);
    if (!v || v->is_null()) {
        if (required)
            throw InputError(std::string("The request lacks \"") + key + "\"");
        return fallback;
    }
    if (!v->is_string())
        throw InputError(std::string("\"") + key + "\" must be text");
    return v->get_ref<const std::string &>();
}

int intField(const Json &req, const char *key, int fallback, int lo, int hi)
{
    const Json *v = member(req, key);
    if (!v || v->is_null())
        return fallback;
    if (!v->is_number() || v->get<double>() != std::floor(v->get<double>()) || v->get<double>() < lo || v->get<double>() > hi)
        throw InputError(std::string("\"") + key + "\" must be a whole number from " + std::to_string(lo) + " to " + std::to_string(hi));
    return int(v->get<double>());
}

Metadata parseMetadata(const Json *j)
{
    Metadata m;
    if (!j || j->is_null())
        return m;
    if (!j->is_object())
        throw InputError("\"metadata\" must be an object");
    for (const auto &[key, v] : j->items()) {
        if (!v.is_string())
            throw InputError("Metadata \"" + key + "\" must be text");
        const std::string &s = v.get_ref<const std::string &>();
        if (key == "taken") {
            exifDate(s); // checked now, before any work
            m.taken = s;
        } else if (key == "film") m.film = s;
        else if (key == "notes") m.notes = s;
        else if (key == "settings") m.settings = s;
        else if (key == "camera") m.camera = s;
        else if (key == "lens") m.lens = s;
        else if (key == "focal") m.focal = s;
        else if (key == "film_detected") {
            if (s != "on")
                throw InputError("Metadata \"film_detected\" must be on");
            m.filmDetected = true;
        }
        else throw InputError("Unknown metadata \"" + key + "\"");
    }
    return m;
}

// A sample file is a preview's, and must never stand for the photo or the picture.
void checkSample(const std::string &input, const std::string &output, const std::string &sample, int maxSide)
{
    if (maxSide <= 0)
        throw InputError("\"sample\" is only for previews (with \"max_side\")");
    if (sample.size() > kMaxPathBytes)
        throw InputError("The sample's path is too long");
    struct stat s {}, other {};
    const bool exists = ::stat(sample.c_str(), &s) == 0;
    for (const std::string *p : {&input, &output})
        if (sample == *p || (exists && ::stat(p->c_str(), &other) == 0 && s.st_dev == other.st_dev && s.st_ino == other.st_ino))
            throw InputError("\"sample\" must name a file of its own");
}

const Stock &chooseStock(const Calibration &cal, const std::string &film, const Detection &det)
{
    if (film.empty())
        return *det.stock;
    const Stock *s = cal.find(film);
    if (!s)
        throw InputError("Unknown film \"" + film + "\"");
    return *s;
}

// The film base, measured once on the measurement picture by whichever of the measuring and the edge-finding
// threads needs it first; the other waits for it.
class SharedBase {
public:
    const std::array<double, 3> &of(const Image &analysis, float clip)
    {
        std::call_once(once_, [&] { base_ = measureBase(analysis, clip); });
        return base_;
    }

private:
    std::once_flag once_;
    std::array<double, 3> base_{};
};

// Whether a strip lies on a film's edge: clear film inside the picture (a sign's dark ground) names nothing.
bool onFilmEdge(const StripPlace &place, const LightPlane &light)
{
    return bandOnFilmEdge(light, {place.angle, place.rho0, place.rho1, place.t0, place.t1});
}

std::vector<EdgeStrip> onFilmEdge(std::vector<EdgeStrip> strips, const LightPlane &light)
{
    std::erase_if(strips, [&](const EdgeStrip &s) { return !onFilmEdge(s.place, light); });
    return strips;
}

// Reads the film edge while the photo is decoded, two ways: strips of clear film cut out on the decoding thread
// and read on a thread of its own, then, where they showed print but named no film or light shines round the
// film, the text lines that Tesseract's layout analysis finds on the photo (reduced while it is at hand).
struct EdgeRead {
    EdgeRead(const Calibration &c, SharedBase &b, bool want = true) : cal(c), base(b), wanted(want) {}
    const Calibration &cal;
    SharedBase &base;
    bool wanted;
    std::mutex layoutLock; // the reading's thread may tell the layout to look for lines while it is made
    bool firstMissed = false;
    std::unique_ptr<LayoutReader> layout;
    bool backdrop = false; // the film lies on a light table or against a window
    std::optional<EdgeReader> reader; // ended first: its thread tells the layout

    DetailReady hook()
    {
        return [this](const Image &analysis, float clip, int fullW, int fullH, const CropFull &crop) {
            if (!wanted)
                return;
            reader.emplace(cal, tessdataFolder());
            reader->whenFirstMisses([this] {
                std::lock_guard<std::mutex> hold(layoutLock);
                firstMissed = true;
                if (layout)
                    layout->analyse();
            });
            // Film along the photo's sides first (a scan, a frame filling the photo), then anywhere; a photo that
            // shows no film (a scene, a chart, a box with printed words) is not searched or read. Before a light
            // table or a window the base measured may be the light's: the clear film along the edges against it
            // is the film's own, and shows its mask (black-and-white film's holes shine brighter than the light
            // measured already).
            const std::array<double, 3> &filmBase = base.of(analysis, clip);
            const auto showsFilm = [&] {
                if (filmSign(analysis, clip, filmBase, cal) != FilmSign::none)
                    return true;
                const auto films = filmBeforeLight(analysis, clip, filmBase);
                return std::any_of(films.begin(), films.end(), [&](const std::array<double, 3> &own) {
                    return showsMask(own, cal);
                });
            };
            if (!showsFilm()) {
                reader->noFilm();
                return;
            }
            const LightPlane light = lightPlane(analysis, clip);
            std::vector<EdgeStrip> alongSides = onFilmEdge(findEdgeStrips(analysis, clip, filmBase, fullW, fullH, crop), light);
            std::vector<StripPlace> cut;
            size_t cutPixels = 0; // the bound on cutting holds for both finders together
            for (const EdgeStrip &s : alongSides) {
                cut.push_back(s.place);
                cutPixels += s.pixels.px.size() / 3;
            }
            const bool film = !alongSides.empty();
            reader->first(std::move(alongSides));
            std::vector<EdgeStrip> bands =
                findFilmStrips(analysis, clip, filmBase, cut, fullW, fullH, crop,
                               kMostCutPixels - std::min(kMostCutPixels, cutPixels),
                               [&](const StripPlace &place) { return onFilmEdge(place, light); });
            // The whole photo is searched only where film shows (a strip of clear film was found, or light
            // shines round the film, where the strips' clear film may be lost in it): a camera's photo of a
            // scene pays nothing more.
            const float filmLight = float((filmBase[0] + filmBase[1] + filmBase[2]) / 3);
            backdrop = lightBehindFilm(light, filmLight);
            const bool search = film || !bands.empty() || backdrop;
            const double filmAngle = bands.empty() ? 0 : bands.front().place.angle; // the band most marked
            reader->rest(std::move(bands));
            // The lines are read only where a strip showed print or light shines round the film (see result()):
            // otherwise the photo's reduction for them stops once every strip is prepared without showing any.
            if (search) {
                auto lines = std::make_unique<LayoutReader>(cal, tessdataFolder());
                lines->start(fullW, fullH, clip, filmLight, filmAngle, crop,
                             [this] { return !backdrop && reader->showsNoPrint(); });
                std::lock_guard<std::mutex> hold(layoutLock);
                layout = std::move(lines);
                if (firstMissed)
                    layout->analyse();
            }
        };
    }
    EdgeReading result()
    {
        EdgeReading strips = reader ? reader->result() : EdgeReading{};
        if (!layout)
            return strips;
        // Without light round the film, strips that saw no print leave nothing for the lines to find.
        if (stockFromEdge(cal, strips.lines) || (!strips.printSeen && !backdrop)) {
            layout.reset(); // its threads end at once, or once a layout they are looking for is found
            return strips;
        }
        layout->go();
        EdgeReading lines = layout->result();
        return stockFromEdge(cal, lines.lines) ? lines : strips;
    }
};

// On Auto-detect the stock that the edge names wins over the base colour's guess.
void preferEdge(Detection &det, const Stock *edgeStock)
{
    if (edgeStock) {
        det.stock = edgeStock;
        det.confidence = 1.0;
    }
}

// At or above this a detection names the film; below it the base colour matched no stock well enough, and
// the nearest one's data only stood in.
constexpr double kConfidentDetection = 0.5;

// The film a picture records on Auto-detect: detected only when it was, else just whose data was used.
std::string recordedFilm(const Detection &det, const Stock *edgeStock)
{
    if (edgeStock)
        return det.stock->label + " (detected from the film edge)";
    if (det.confidence >= kConfidentDetection)
        return det.stock->label + " (detected from the film base colour)";
    return det.stock->label + " (film not recognised; converted with this film's data)";
}

void addDetection(Json &reply, const Detection &det, const EdgeReading &edge, const Stock *edgeStock,
                  bool edgeRead = true)
{
    reply["detected"] = det.stock->value;
    reply["detected_by"] = edgeStock ? "edge" : "base";
    reply["confidence"] = det.confidence;
    reply["edge"] = edgeRead ? edgeToJson(edge, edgeStock) : Json(nullptr); // null: not read, not "nothing legible"
}

} // namespace

Json renderRequest(const Json &req, const std::string &defaultCalibration)
{
    if (!req.is_object())
        throw InputError("The request must be a JSON object");
    static const char *known[] = {"input", "output", "format", "quality", "max_side", "rotate", "calibration",
                                  "film", "settings", "roll", "metadata", "sample"};
    for (const auto &m : req.items())
        if (std::find_if(std::begin(known), std::end(known), [&](const char *k) { return m.key() == k; }) == std::end(known))
            throw InputError("Unknown request field \"" + m.key() + "\"");

    const std::string input = stringField(req, "input", true);
    OutputSpec out;
    out.path = stringField(req, "output", true);
    checkOutput(input, out.path);
    const std::string format = stringField(req, "format", false, "jpg");
    if (format != "jpg" && format != "tiff")
        throw InputError("\"format\" must be jpg or tiff");
    out.tiff = format == "tiff";
    out.quality = intField(req, "quality", 95, 1, 100);
    const int maxSide = intField(req, "max_side", 0, 0, 1 << 20);
    const int rotate = intField(req, "rotate", 0, 0, 270);
    if (rotate % 90 != 0)
        throw InputError("\"rotate\" must be 0, 90, 180 or 270");
    const std::string film = stringField(req, "film", false);
    const Json *settingsJson = member(req, "settings");
    Settings settings = parseSettings(settingsJson ? *settingsJson : Json());
    out.meta = parseMetadata(member(req, "metadata"));
    std::vector<Measure> roll;
    if (const Json *r = member(req, "roll"); r && !r->is_null()) {
        if (!r->is_array())
            throw InputError("\"roll\" must be a list of measures");
        for (const Json &m : *r)
            roll.push_back(measureFromJson(m));
    }
    const std::string samplePath = stringField(req, "sample", false);
    if (!samplePath.empty())
        checkSample(input, out.path, samplePath, maxSide);
    Calibration cal = loadCalibration(stringField(req, "calibration", false, defaultCalibration));
    if (!film.empty() && !cal.find(film))
        throw InputError("Unknown film \"" + film + "\"");

    Detection det;
    const Stock *stock = nullptr;
    Measure frame;
    std::optional<SampleFile> sampleFile;
    if (!samplePath.empty())
        sampleFile.emplace(samplePath, input, maxSide);
    std::optional<Sample> sample = sampleFile ? sampleFile->read() : std::nullopt;
    if (sample && film.empty() && !sample->edgeRead)
        sample.reset(); // detection needs the edge, and reading it needs the raw data at hand
    bool keep = false;
    const Stock *edgeStock = nullptr;
    std::optional<std::pair<int, int>> written; // the picture's size once it is written
    auto plan = [&] { return planConversion(*stock, frame, roll, settings); };
    auto prepareOutput = [&](int flipDegrees) {
        out.rotate = (rotate + flipDegrees) % 360;
        if (out.meta.filmDetected && film.empty() && !out.meta.film)
            out.meta.film = recordedFilm(det, edgeStock);
    };
    auto writeBands = [&](int width, int height, const RowSource &rows, int flipDegrees) {
        prepareOutput(flipDegrees);
        const Conversion conv = plan();
        return out.tiff ? writePicture(width, height, tiffCodeRows(width, height, rows, conv, settings), out)
                        : writePicture(width, height, jpegCodeRows(width, height, rows, conv, settings), out);
    };
    if (sample) { // decoded before: only a film not measured yet costs a measurement
        det = detectStock(cal, sample->base, sample->colour);
        edgeStock = stockFromEdge(cal, sample->edge.lines);
        preferEdge(det, edgeStock);
        stock = &chooseStock(cal, film, det);
        if (const Measure *m = sample->measureFor(*stock)) {
            frame = *m;
        } else {
            frame = measure(sample->decoded.analysis, sample->decoded.clip, sample->base, *stock);
            sample->measures.emplace_back(*stock, frame);
            keep = true;
        }
    } else {
        sample.emplace();
        std::array<double, 3> base{};
        bool colour = false;
        // A chosen film needs the edge only for the preview's question, which is read after the picture.
        SharedBase sharedBase;
        EdgeRead edge{cal, sharedBase, film.empty()};
        // Once the picture is decoded and its edge read: the film detected, and measured with its data.
        auto settle = [&](const Decoded &d) {
            sample->base = base;
            sample->colour = colour;
            sample->edge = edge.result();
            sample->edgeRead = film.empty();
            edgeStock = stockFromEdge(cal, sample->edge.lines);
            preferEdge(det, edgeStock);
            if (film.empty() && stock != det.stock) { // measured with the base colour's guess
                stock = det.stock;
                frame = measure(d.analysis, d.clip, base, *stock);
            }
            sample->measures.emplace_back(*stock, frame);
        };
        // A full-size picture without the neighbourhood steps is developed band by band as it is decoded.
        FullReady banded;
        if (maxSide == 0 && !spatialSteps(settings))
            banded = [&](const Decoded &d, int width, int height, const RowSource &rows) {
                settle(d);
                written = writeBands(width, height, rows, d.flipDegrees);
            };
        // Measured while the full picture is still being decoded.
        sample->decoded = decodeRaw(input, maxSide, [&](const Image &analysis, float clip) {
            base = sharedBase.of(analysis, clip);
            colour = showsColour(analysis, clip, base);
            det = detectStock(cal, base, colour);
            stock = &chooseStock(cal, film, det);
            frame = measure(analysis, clip, base, *stock);
        }, edge.hook(), banded);
        if (!written)
            settle(sample->decoded);
        keep = sampleFile.has_value();
    }
    if (!written) {
        Decoded &d = sample->decoded;
        // The sample keeps the linear picture: it is written meanwhile, and the render develops a copy.
        std::future<bool> keeping;
        if (keep)
            keeping = std::async(std::launch::async, [&] { return sampleFile->write(*sample); });
        Image img = keep ? Image(d.image) : std::move(d.image);
        prepareOutput(d.flipDegrees);
        // Neighbourhood steps are sized from the full picture, so a preview looks like the full render.
        out.linear = develop(img, plan(), settings, d.sourceLongSide, !out.tiff);
        written = writePicture(img, out);
        if (keeping.valid())
            keeping.wait(); // a sample that could not be kept only costs the next preview its speed
    }
    const auto [w, h] = *written;

    Json reply = Json::object();
    reply["width"] = w;
    reply["height"] = h;
    reply["film"] = stock->value;
    addDetection(reply, det, sample->edge, edgeStock, sample->edgeRead);
    reply["balance"] = settings.balance == Mode::Roll && !roll.empty() ? "roll" : "frame";
    return reply;
}

Json analyseFile(const std::string &input, const std::string &calibration, const std::string &film, int maxSide)
{
    Calibration cal = loadCalibration(calibration);
    if (!film.empty() && !cal.find(film))
        throw InputError("Unknown film \"" + film + "\"");
    // The measurement always uses the same small picture, whatever size the renders have.
    (void)maxSide;
    SharedBase sharedBase;
    EdgeRead edge{cal, sharedBase};
    Decoded d = decodeRaw(input, kAnalysisSide, {}, edge.hook());
    const auto base = sharedBase.of(d.analysis, d.clip);
    Detection det = detectStock(cal, base, showsColour(d.analysis, d.clip, base));
    const EdgeReading reading = edge.result();
    const Stock *edgeStock = stockFromEdge(cal, reading.lines);
    preferEdge(det, edgeStock);
    const Stock &stock = chooseStock(cal, film, det);
    Measure m = measure(d.analysis, d.clip, base, stock);
    double top = std::max({m.base[0], m.base[1], m.base[2]});
    Json baseColour = Json::array();
    for (double v : m.base)
        baseColour.push_back(Json(std::round(v / top * 10000.0) / 10000.0));
    Json reply = Json::object();
    reply["base"] = baseColour;
    reply["bw"] = stock.bw;
    addDetection(reply, det, reading, edgeStock);
    reply["measure"] = measureToJson(m);
    return reply;
}

} // namespace tondra
