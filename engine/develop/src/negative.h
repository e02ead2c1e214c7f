// From a photographed negative to a positive: film base, densities, black and white points, tone.
#pragma once

#include "calibration.h"
#include "image.h"
#include "json.h"
#include "settings.h"

#include <array>
#include <optional>
#include <vector>

namespace tondra {

// What one photo tells about its film and exposure. Roll mode pools these over a batch.
// Everything is kept as densities above the base (log10 of the base over the value), so that a batch can
// re-read every frame with the contrasts it pools. Log exposure: L = density / gamma + offset, per channel.
struct Measure {
    std::array<double, 3> base{};    // linear value of the clear film (the brightest unexposed part)
    std::array<double, 3> gamma{};   // each channel's contrast (density per decade), measured on the picture
    std::array<double, 3> neutral{}; // densities of the picture's greys (the densest cluster of colour differences)
    double middle = 0, top = 0;      // green density of the frame's median and of its densest part (all but 0.3%)
    double monoGamma = 0, monoMiddle = 0, monoTop = 0; // the same for the mean of the three channels (black-and-white film)
    // Share of the frame thinner than the film's speed point (0.1 over the base; the three layers' mean, or that
    // of the channels' mean on black-and-white film): shadows crowded into the toe. Only a frame's own exposure
    // uses it.
    double thin = 0;
    // Green density of the frame's brightest twentieth of a percent, its brightest channel once balanced: lamps,
    // lit windows or speculars where they are in view. Only a frame's own exposure uses it.
    double lamps = 0;
    // Green density of the frame's darks (its thinnest 2 %; the channels' mean on black-and-white film): how far
    // below its densest part they reach. Only a frame's own exposure uses it.
    double dark = 0;
    // Each channel's densest part (all but 0.3%): how bright the densest part is under another balance. Absent
    // from measures written before it was kept.
    std::optional<std::array<double, 3>> tops;
};
// The film base alone, from the measurement picture: enough to detect the stock.
// clip: values at or above it in any channel may be saturated and are left out.
std::array<double, 3> measureBase(const Image &analysis, float clip);
// Contrast, balance and white point of the picture, starting from the stock's data.
Measure measure(const Image &analysis, float clip, const std::array<double, 3> &base, const Stock &stock);
Json measureToJson(const Measure &m);
// Throws InputError when the object is not one this program wrote.
Measure measureFromJson(const Json &j);
// Whether every number of the measure is one this program can write: finite, bases and contrasts above 0.
bool measureSound(const Measure &m);

struct Detection {
    const Stock *stock = nullptr;
    double confidence = 0;
};
// Whether the frame shows colours, which black-and-white film cannot.
bool showsColour(const Image &analysis, float clip, const std::array<double, 3> &base);
// The stock whose film base matches the measured one best, and how sure that is (0..1); a picture in
// colour is never taken for black-and-white film.
Detection detectStock(const Calibration &cal, const std::array<double, 3> &base, bool colourPicture);

// Per-channel mapping from the negative's linear values to a linear positive (white point = 1): each
// channel's density over its clear film read back off the straight line, so that the clear film prints as
// black, and the toe's lightness given back alike to the three channels.
struct Conversion {
    bool bw = false;
    float log2Base[3]{};   // log2 of the clear film's value
    float invGamma[3]{};    // 1 / contrast
    float toe = 1;          // width of the toe whose lightness is given back (decades of exposure; 1: none)
    float log2Gain[3]{};    // log2 of the factor that takes the channel's white to 1
    float log2Opaque[3]{};  // log2 of the negative value denser than any film: the holder, the scan's surround
};

Conversion planConversion(const Stock &stock, const Measure &frame, const std::vector<Measure> &roll, const Settings &s);

// Turns the negative into the finished positive, in place: conversion, colour and tone adjustments,
// then sRGB encoding (values 0..1, encoded) and the spatial steps (dust, texture, sharpening).
// mayStayLinear: the picture goes to an 8-bit file, whose writer can encode it by table; then, unless a
// spatial step needs encoded values, the values stay linear and the function returns true.
bool develop(Image &img, const Conversion &conv, const Settings &s, int sourceLongSide, bool mayStayLinear = false);

// The same for a picture made on demand (w x h): the finished picture's rows made on demand in turn, as the codes
// of an 8-bit JPEG or a 16-bit TIFF, exactly as develop() and the writer make them, without the picture's floats
// held whole. Only without the spatial steps (spatialSteps), which need the whole picture. Whatever rows reads
// from must outlive the result.
CodeRows<uint8_t> jpegCodeRows(int w, int h, const RowSource &rows, const Conversion &conv, const Settings &s);
CodeRows<uint16_t> tiffCodeRows(int w, int h, const RowSource &rows, const Conversion &conv, const Settings &s);

} // namespace tondra
