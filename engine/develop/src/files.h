// What the core may read and where it may write: regular files only, and never over the photo it reads.
#pragma once

#include <cstddef>
#include <string>

namespace tondra {

// The whole of a regular file of at most maxBytes. A FIFO, a device or a folder is refused without
// waiting on it; what names the file in messages is `what`. Throws InputError.
std::string readRegularFile(const std::string &path, size_t maxBytes, const std::string &what);

// Refuses an output path that names anything but a regular file (or nothing yet), or the input itself
// (the same file, also through a link). Throws InputError.
void checkOutput(const std::string &input, const std::string &output);

constexpr size_t kMaxPathBytes = 4095;

} // namespace tondra
