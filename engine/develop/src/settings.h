// The look a render asks for. Every value is checked when the request is read.
#pragma once

#include "json.h"

#include <string>

namespace tondra {

enum class Mode { Frame, Roll };
enum class Sharpen { Off, Light, Medium, Strong };
enum class BwTone { Neutral, Warm, Cool };

struct Settings {
    Mode balance = Mode::Frame;
    Mode exposure = Mode::Frame;
    int warmth = 0, tint = 0, brightness = 0, contrast = 0, saturation = 0, shadows = 0, highlights = 0;
    int texture = 0;
    Sharpen sharpen = Sharpen::Off;
    bool dust = false;
    BwTone bwTone = BwTone::Neutral;
};

// Throws InputError naming the key or value at fault.
Settings parseSettings(const Json &settings);

} // namespace tondra
