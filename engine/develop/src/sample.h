// What a preview render keeps of its photo, so that the next render of the same photo (another setting,
// another film) skips decoding and, for a film measured before, measuring.
#pragma once

#include "calibration.h"
#include "edge.h"
#include "negative.h"
#include "raw.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tondra {

struct Sample {
    Decoded decoded;              // the preview-size linear picture, the measurement picture and their facts
    std::array<double, 3> base{}; // the film base, measured on the measurement picture
    bool colour = false;          // whether the frame shows colours
    // The frame measured for each film, with the film's data as it was then.
    std::vector<std::pair<Stock, Measure>> measures;
    EdgeReading edge; // what the film edge reads: a photo is read once
    bool edgeRead = false; // a chosen film's preview leaves the edge unread, to show its picture sooner

    const Measure *measureFor(const Stock &stock) const;
};

// A sample file and what it must match to be used: the photo as it is now (path, size, modification
// time, file identity), the preview size and this very program.
class SampleFile {
public:
    // Takes the photo's identity now, before it is decoded: a photo changed meanwhile leaves a stale sample.
    SampleFile(std::string path, const std::string &input, int maxSide);
    // The sample, or nothing when the file is missing, damaged, or was made for anything else.
    std::optional<Sample> read() const;
    // Replaces the file whole, mode 0600; only a regular file is replaced. A sample that cannot be written
    // is simply not kept: false.
    bool write(const Sample &s) const;

private:
    std::string path_;
    std::string key_; // the identity a sample must carry, as written in its header
};

} // namespace tondra
