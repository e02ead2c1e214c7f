// Raw decoding: LibRaw reads and unpacks; scaling, demosaic and the camera matrix are ours (fast, parallel),
// with LibRaw's own processing as the fallback for sensors our path does not cover.
#pragma once

#include "image.h"

#include <functional>
#include <string>

namespace tondra {

struct Decoded {
    Image image;      // linear RGB, sRGB primaries, sensor white near 1.0; full size or preview size
    Image analysis;   // the same picture at most 512 pixels on the long side, made the same way for every size
    int flipDegrees = 0; // clockwise turn the camera recorded
    int sourceLongSide = 0; // long side of the full-size picture
    float clip = 0.97f;     // values at or above this (any channel) may be clipped by the sensor
    bool fallback = false; // decoded by LibRaw's own processing
};

// Called once with the measurement picture and the clip level. Where the measurement picture is made before
// the full one, it runs on a thread of its own meanwhile, so measuring costs no time of its own.
using AnalysisReady = std::function<void(const Image &analysis, float clip)>;

// A piece of the photo at its finest (x, y, w, h in the pixels of fullWidth x fullHeight, oriented as the
// measurement picture). Valid only during the call it is handed to.
using CropFull = std::function<Image(int x, int y, int w, int h)>;
// Called once with the measurement picture and a way to cut pieces out of the photo; for most raws on a thread
// of its own while the picture is made (decodeRaw waits for it).
using DetailReady = std::function<void(const Image &analysis, float clip, int fullWidth, int fullHeight, const CropFull &crop)>;

// Called, for a full-size decode on the usual paths (2x2 Bayer sensors with square photosites, linear data), in
// place of making the full picture: once the measurement and the detail hook are done, with what is decoded so far
// (no image yet) and the full picture's rows made on demand, valid during the call. decodeRaw then returns without
// an image.
using FullReady = std::function<void(const Decoded &sofar, int width, int height, const RowSource &rows)>;

// maxSide 0 = full size; > 0 = half-size decode scaled to at most maxSide on the long side.
// Throws InputError with a plain message for unreadable, unsupported or damaged files; an exception from
// onAnalysis comes out of decodeRaw too.
// onDetail, when given, is called once the measurement picture is made, while the raw data is still at hand.
Decoded decodeRaw(const std::string &path, int maxSide, const AnalysisReady &onAnalysis = {}, const DetailReady &onDetail = {},
                  const FullReady &onFull = {});

constexpr int kAnalysisSide = 512;

} // namespace tondra
