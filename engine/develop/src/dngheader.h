// A DNG's own description of its picture, checked before decoding: LibRaw quietly replaces levels, balance
// and matrix entries it cannot use, and reads strips by the picture's size, so damage there would decode.
#pragma once

#include <string>

namespace tondra {

// Whether the file is a DNG whose header contradicts itself: a white level of 0 or 1, a black level at or
// above the white level, a zero or infinite white balance or colour matrix entry (a matrix row of zeros), a
// strip or tile count that does not fit the picture, or uncompressed strips whose size does not fit its
// width. Any other file, or one it cannot read, is not judged here: false.
bool dngHeaderDamaged(const std::string &path);

} // namespace tondra
