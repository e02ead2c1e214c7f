// The printing on the film edge: the strip outside the picture that carries the maker's name, the speed and
// the frame numbers. Found on the measurement picture, read with Tesseract at full resolution.
#pragma once

#include "calibration.h"
#include "edgematch.h"
#include "image.h"
#include "json.h"
#include "raw.h"

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tondra {

struct EdgeReading {
    std::vector<std::string> lines; // the lines read, as read
    std::string frame;              // the frame number ("12", "12A"), or ""
    bool printSeen = false;         // a strip showed a row of marks (print, or what looks like it)
};

// Where a strip was found on the measurement picture: the angle of its normal (radians, 0 for a strip
// down the picture, pi/2 for one across), the distances along the normal it spans and how far it runs along
// its length (t0 = t1: across the whole photo).
struct StripPlace {
    double angle = 0, rho0 = 0, rho1 = 0, t0 = 0, t1 = 0;
};

// An edge strip to read: a full-resolution piece, turned so that the strip runs across.
struct EdgeStrip {
    Image pixels;
    bool alongSide = false; // found along a side of the photo
    StripPlace place;
    // The light through its clear film where the finder measured it on the photo (0: the strip's own): a strip
    // cut beside a light table or a window holds much of what shines past the film.
    float film = 0;
};

// The strips along the picture's sides that look like a film edge (clear film with print on it), cut
// out of the photo. `base` is the film base measured on the picture. Nothing for a photo without one; costs a
// few milliseconds either way.
std::vector<EdgeStrip> findEdgeStrips(const Image &analysis, float clip, const std::array<double, 3> &base,
                                      int fullWidth, int fullHeight, const CropFull &crop);

// The most pixels cut out of the photo for reading (its strips along the sides and its bands together): the
// reading's bound counts work, and cutting strips out of a contact sheet costs as much as reading them.
constexpr size_t kMostCutPixels = 6'000'000;

// The clear film's colour of each strip that may lie before bare light (a light table, a window): edges with that
// light behind them, passing one share of it all along, a film's width apart. Such a photo's measured base may be
// the light's, neither masked nor darker than the holes; the film's own may show either. A few milliseconds.
std::vector<std::array<double, 3>> filmBeforeLight(const Image &analysis, float clip, const std::array<double, 3> &base);

// Bands of clear film anywhere in the photo and at any angle (strips in a holder, on a light table, several
// in one photo), and rows of print beside a picture's edge where clear film runs on beyond it (a surround of
// the base's own colour), each cut out of the photo at full resolution and straightened so that it runs across.
// `base` is the film base measured on the picture; `cut` are strips already cut (along the sides), not cut
// again. Strips are cut, those with most marks first, until `mostPixels` of the photo are taken; only those
// `keep` takes, when given, judged before their pixels are cut. Costs a few milliseconds where there is none.
std::vector<EdgeStrip> findFilmStrips(const Image &analysis, float clip, const std::array<double, 3> &base,
                                      const std::vector<StripPlace> &cut, int fullWidth, int fullHeight,
                                      const CropFull &crop, size_t mostPixels = kMostCutPixels,
                                      const std::function<bool(const StripPlace &)> &keep = {});

// Reads the strips in each of their orientations (turned and mirrored) and keeps the reading that names a
// film, else the clearest one; nothing when nothing legible is there or no recognition data is found
// (tessdata: the folder tessdataFolder() gives). The reading runs on a thread of its own from the first strips
// handed to it, while the photo is searched for the rest. Tesseract is started only once a strip along the
// photo's sides is handed over (only those with rows of marks are) or another strip shows a row of marks, and
// loads while the strips are prepared. Everything from making the reader on (finding and cutting the strips
// included) stops after a bounded amount of work, whatever the photo holds.
class EdgeReader {
public:
    EdgeReader(const Calibration &cal, std::string tessdata);
    EdgeReader(const EdgeReader &) = delete;
    EdgeReader &operator=(const EdgeReader &) = delete;
    ~EdgeReader(); // stops the reading and waits for its threads
    void first(std::vector<EdgeStrip> strips); // strips to read at once
    void rest(std::vector<EdgeStrip> strips);  // the last strips (called once, on the same thread as first)
    // `told` is called (on the reading's thread) once the first reading has named nothing. Before first().
    void whenFirstMisses(std::function<void()> told);
    // Whether every strip is prepared and none showed a row of marks (print, or what looks like it); false
    // while that is not known yet. Ends the strips handed over, as result() does.
    bool showsNoPrint();
    // The photo shows no film: nothing is handed over or read.
    void noFilm();
    EdgeReading result(); // waits for the reading

    struct Bound;

private:
    struct Work;
    std::unique_ptr<Work> work_;
};

// {"stock": value or null, "lines": [...], "frame": text or null}
Json edgeToJson(const EdgeReading &r, const Stock *stock);

// The recognition data folder: $TESSDATA_PREFIX, else the engine's tesseract/share/tessdata beside this
// program, else Debian's. Empty when none holds the English data.
std::string tessdataFolder();

} // namespace tondra
