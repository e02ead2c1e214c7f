// A raw file's own description of its picture, checked before decoding: LibRaw quietly replaces levels,
// balance and matrix entries it cannot use, and reads strips by the picture's size, so damage there would
// decode.
#pragma once

#include <string>

namespace tondra {

// Whether the file's header holds what no camera writes. A DNG: a white level of 0 or 1, a black level at or
// above half the white level, a balance or colour matrix entry that is zero, not finite or far beyond any
// camera's (a matrix row of zeros; a balance, or the camera's response to white, spread over more than four
// stops), more level values than the picture has places for, a linearisation table too short for the data,
// samples of under 8 or over 32 bits, a mosaic pattern or active area that does not fit, a strip or tile count
// that does not fit the picture, strips or tiles past the end of the file, or uncompressed strips whose size
// does not fit its width. Another TIFF-based raw: strip offsets and sizes of different counts. A CIFF raw
// (CRW): a picture larger than the crop its sensor reports. Values that lie past the end of the file, or
// (colour and level values) inside the picture's data, are damage too. Any other file, or one it cannot
// read, is not judged here: false.
bool rawHeaderDamaged(const std::string &path);

} // namespace tondra
