// Whether a photo shows film at all, asked before its edge is read. The core takes every photo for a negative,
// a camera's photo of a scene too, whose brightest part then passes for the film base and whose printed words
// for edge print: reading them costs seconds and names nothing. Film shows what no scene does.
#pragma once

#include "calibration.h"
#include "image.h"

#include <array>

namespace tondra {

// What shows a photo to be of film.
enum class FilmSign {
    none,  // nothing: a scene, a chart, a page of print
    mask,  // its clear film carries a colour negative film's orange mask
    holes, // a row of sprocket holes: of one size, evenly spaced, clear film between them
};

// Looked for on the measurement picture, with the film base measured on it; a millisecond or two.
FilmSign filmSign(const Image &analysis, float clip, const std::array<double, 3> &base, const Calibration &cal);

// Whether clear film of this colour carries a colour negative film's mask: filmSign's first sign, and the only
// one that the clear film of a strip before a light, measured on its own, is asked for.
bool showsMask(const std::array<double, 3> &base, const Calibration &cal);

} // namespace tondra
