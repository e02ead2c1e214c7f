// Neighbourhood steps on the encoded positive: dust removal, texture (local contrast), sharpening.
#pragma once

#include "image.h"
#include "settings.h"

#include <vector>


namespace tondra {

// sourceLongSide: long side of the full-size picture, so that previews look like the full render.
void applySpatial(Image &img, const Settings &s, int sourceLongSide);
// Whether applySpatial changes anything with these settings.
bool spatialSteps(const Settings &s);

// Gaussian-like blur of one plane (three box passes); exposed for tests of the core.
void blurPlane(float *plane, int w, int h, float sigma);

} // namespace tondra
