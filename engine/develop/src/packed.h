// Samples packed tighter than 16 bits, as uncompressed DNGs of 10, 12 or 14 bits hold them.
#pragma once

#include "image.h"

#include <cstddef>
#include <cstdint>

namespace tondra {

// Bytes one row of `values` samples of `bits` bits takes: every row starts on a byte.
inline size_t packedRowBytes(size_t values, int bits)
{
    return (values * size_t(bits) + 7) / 8;
}

// Spreads `rows` rows of `values` samples each, packed most significant bit first, to one 16-bit value per
// sample (rows of `values`), on every core. bits: 1..16.
Buffer<uint16_t> unpackBits(const unsigned char *src, int bits, size_t values, int rows);

} // namespace tondra
