// Light that does not pass through the film: open sprocket holes seen against a light table.
#pragma once

#include "image.h"

#include <array>
#include <vector>

namespace tondra {

// Grows a mask (w * h, 0 or 1) by r pixels in every direction, a square's reach.
void dilate(std::vector<unsigned char> &mask, int w, int h, int r);

// Open sprocket holes lit from behind, as a mask over the picture (their glow on the film included), or an empty
// mask where there are none. bright: the colour of the brightest light found so far, which the holes may be.
std::vector<unsigned char> sprocketHoles(const Image &a, const std::array<double, 3> &bright);

} // namespace tondra
