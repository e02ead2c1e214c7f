#pragma once

#include <QString>

namespace tondra {

// "--thumb-check": prints the sizes of a file's images and of its thumbnail, two lines on standard
// output, before any window or model exists. Returns the exit status: 0 with a thumbnail, else 2.
int runThumbCheck(const QString &path);

} // namespace tondra
