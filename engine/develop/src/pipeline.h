// The two jobs of the command-line program, on parsed requests.
#pragma once

#include "json.h"

#include <string>

namespace tondra {

// Runs one render request (the JSON object the engine sends) and returns the reply object.
Json renderRequest(const Json &request, const std::string &defaultCalibration);

// Measures one raw file; film "" = detect.
Json analyseFile(const std::string &input, const std::string &calibration, const std::string &film, int maxSide);

} // namespace tondra
