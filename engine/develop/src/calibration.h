// Film stock data: engine/kordan/calibration.json.
#pragma once

#include "json.h"

#include <array>
#include <string>
#include <vector>

namespace tondra {

struct Stock {
    std::string value, label, group;
    bool bw = false;
    std::array<double, 3> base{};          // colour of the clear film under white light, largest channel 1
    std::array<double, 3> densityRange{};  // densities a scene can span above the base, per channel
    std::array<double, 3> gamma{};         // density per decade of exposure, per channel
    std::vector<std::string> edge;         // what the film prints on its edge ("PORTRA 160", "400TX")
};

struct Calibration {
    std::vector<Stock> stocks;
    const Stock *find(const std::string &value) const;
};

// Throws InputError with a plain message when the file is missing or malformed.
Calibration loadCalibration(const std::string &path);

} // namespace tondra
