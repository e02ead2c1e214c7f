// Which stock the lines read on a film edge name: letters may be misread, a speed never.
#pragma once

#include "calibration.h"

#include <string>
#include <vector>

namespace tondra {

// The stock whose edge printing the lines show, null when none. The lines of one rebate are matched together
// too (a name and its speed far apart come back as two lines). A name read without its speed names a stock
// only where no other stock carries that name; the maker's name alone names nothing.
const Stock *stockFromEdge(const Calibration &cal, const std::vector<std::string> &lines);

// Whether the lines would name a stock were their figures other figures ("PORTRA 168"): worth reading again,
// never enough to name one.
bool nearlyNames(const Calibration &cal, const std::vector<std::string> &lines);

// The frame number the lines show ("12", "12A"), or "".
std::string frameOf(const std::vector<std::string> &lines);

// A glyph the reader recognised, and its box on the picture read (pixels, y down).
struct Glyph {
    char c = 0;
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

// A word as read: its glyphs in order.
struct ReadWord {
    std::vector<Glyph> glyphs;
};

// The picture read as ink or not (dark print on white), row by row.
struct InkMap {
    int width = 0, height = 0;
    std::vector<unsigned char> dark;
    bool at(int x, int y) const { return dark[size_t(y) * size_t(width) + size_t(x)] != 0; }
};

// A picture read (dark print on light ground, 8 bits), as ink or not.
InkMap inkOf(int width, int height, const std::vector<unsigned char> &px);

// The frame number among the words read on one picture of a rebate ("12", "12A"), or "", measured on the
// picture's ink: the reader's own boxes take in what stands next to a glyph. A film maker prints the number in
// the same row as the film's name, in figures as high as its letters and no wider, apart from each other and
// from what stands beside them: a number read from the corner of a holder, a frame's edge or a sprocket hole is
// taller or out of the row, and a figure over two figures' ink is two read as one ("18" as "8"). Without the
// name's letters beside it nothing is taken: a wrong number is worse than none.
std::string frameBesideName(const std::vector<ReadWord> &words, const InkMap &ink);

} // namespace tondra
