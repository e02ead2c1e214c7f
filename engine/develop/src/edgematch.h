// Which stock the lines read on a film edge name: letters may be misread, a speed never.
#pragma once

#include "calibration.h"

#include <string>
#include <vector>

namespace tondra {

// The stock whose edge printing the lines show, null when none. The lines of one rebate are matched together
// too (a name and its speed far apart come back as two lines). A name read without its speed names a stock
// only where no other stock carries that name; the maker's name alone names nothing.
const Stock *stockFromEdge(const Calibration &cal, const std::vector<std::string> &lines);

// Whether the lines would name a stock were their figures other figures ("PORTRA 168"): worth reading again,
// never enough to name one.
bool nearlyNames(const Calibration &cal, const std::vector<std::string> &lines);

// The frame number the lines show ("12", "12A"), or "".
std::string frameOf(const std::vector<std::string> &lines);

} // namespace tondra
