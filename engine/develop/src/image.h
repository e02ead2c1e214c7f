// Interleaved float RGB picture; values are linear light unless a step says otherwise.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

namespace tondra {

// A failure caused by the input or the request: reported as one plain line, exit status 1.
struct InputError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct Image {
    int width = 0;
    int height = 0;
    std::vector<float> px; // width * height * 3

    Image() = default;
    Image(int w, int h) : width(w), height(h), px(size_t(w) * size_t(h) * 3) {}
    float *row(int y) { return px.data() + size_t(y) * size_t(width) * 3; }
    const float *row(int y) const { return px.data() + size_t(y) * size_t(width) * 3; }
    bool empty() const { return width <= 0 || height <= 0; }
};

// Area-average downscale so that the long side is at most maxSide (no-op when already small enough).
Image downscale(const Image &in, int maxSide);

} // namespace tondra
