// From a photographed negative to a positive: film base, densities, black and white points, tone.
#pragma once

#include "calibration.h"
#include "image.h"
#include "json.h"
#include "settings.h"

#include <array>
#include <vector>

namespace tondra {

// What one photo tells about its film and exposure. Roll mode pools these over a batch.
struct Measure {
    std::array<double, 3> base{};  // linear value of the clear film (the brightest unexposed part)
    std::array<double, 3> white{}; // log10 of the value at the white point (densest scene part), per channel
    std::array<double, 3> black{}; // log10 of the value at the black point (thinnest scene part), per channel
    double monoWhite = 0, monoBlack = 0; // the same for the mean of the three channels
};

// clip: values at or above it in any channel may be saturated and are left out.
Measure measure(const Image &analysis, float clip);
Json measureToJson(const Measure &m);
// Throws InputError when the object is not one this program wrote.
Measure measureFromJson(const Json &j);

struct Detection {
    const Stock *stock = nullptr;
    double confidence = 0;
};
// The stock whose film base matches the measured one best, and how sure that is (0..1).
Detection detectStock(const Calibration &cal, const Measure &m);

// Per-channel mapping from the negative's linear values to a linear positive (white point = 1).
struct Conversion {
    bool bw = false;
    float log2White[3]{}; // log2 of the negative value that becomes white
    float invGamma[3]{};
    float blackP[3]{};    // positive value of each channel's black point
    float blackTarget = 0; // the common black all channels are brought to
};

Conversion planConversion(const Stock &stock, const Measure &frame, const std::vector<Measure> &roll, const Settings &s);

// Turns the negative into the finished positive, in place: conversion, colour and tone adjustments,
// then sRGB encoding (values 0..1, encoded) and the spatial steps (dust, texture, sharpening).
void develop(Image &img, const Conversion &conv, const Settings &s, int sourceLongSide);

} // namespace tondra
