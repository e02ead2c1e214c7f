// Writing the finished picture: JPEG or 16-bit TIFF in sRGB, turned, with optional metadata.
#pragma once

#include "image.h"

#include <cstdint>
#include <optional>
#include <string>

namespace tondra {

struct Metadata {
    std::optional<std::string> taken, film, notes, settings, camera, lens, focal;
    bool filmDetected = false; // record the film the render detects, and how, as the film
    bool any() const { return taken || film || notes || settings || camera || lens || focal; }
};

struct OutputSpec {
    std::string path;
    bool tiff = false;
    int quality = 95;
    int rotate = 0; // clockwise: 0, 90, 180, 270
    Metadata meta;
    bool linear = false; // JPEG only: img holds linear values, encoded as they are written
};

// img holds sRGB-encoded values 0..1 (or linear ones, see OutputSpec::linear). The file appears under its final name only when complete.
// Returns the written size (width, height) after turning.
std::pair<int, int> writePicture(const Image &img, const OutputSpec &out);
// The same for a w x h picture whose codes are made on demand, band by band as they are written: 8-bit ones as
// JPEG, 16-bit ones as TIFF (out.linear unused). rows is called from many threads at once.
std::pair<int, int> writePicture(int w, int h, const CodeRows<uint8_t> &rows, const OutputSpec &out);
std::pair<int, int> writePicture(int w, int h, const CodeRows<uint16_t> &rows, const OutputSpec &out);

// "yyyy-MM-dd" or "yyyy-MM-ddTHH:mm" to the Exif form; throws InputError otherwise.
std::string exifDate(const std::string &taken);

} // namespace tondra
