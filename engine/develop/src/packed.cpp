#include "packed.h"

namespace tondra {

Buffer<uint16_t> unpackBits(const unsigned char *src, int bits, size_t values, int rows)
{
    Buffer<uint16_t> out(values * size_t(rows));
    const size_t rowBytes = packedRowBytes(values, bits);
    const uint32_t mask = (1u << bits) - 1;
    // Three bytes hold any sample of up to 17 bits wherever it starts; the last samples of a row read
    // only the bytes the row has.
    size_t safe = values;
    while (safe > 0 && ((safe - 1) * size_t(bits)) / 8 + 3 > rowBytes)
        --safe;
#pragma omp parallel for schedule(static)
    for (int y = 0; y < rows; ++y) {
        const unsigned char *p = src + size_t(y) * rowBytes;
        uint16_t *dst = out.data() + size_t(y) * values;
        for (size_t i = 0; i < safe; ++i) {
            const size_t bit = i * size_t(bits);
            const unsigned char *b = p + bit / 8;
            const uint32_t word = uint32_t(b[0]) << 16 | uint32_t(b[1]) << 8 | b[2];
            dst[i] = uint16_t(word >> (24 - int(bit % 8) - bits) & mask);
        }
        for (size_t i = safe; i < values; ++i) {
            const size_t bit = i * size_t(bits);
            uint32_t word = 0;
            for (size_t k = 0; k < 3; ++k) {
                const size_t at = bit / 8 + k;
                word = word << 8 | (at < rowBytes ? p[at] : 0u);
            }
            dst[i] = uint16_t(word >> (24 - int(bit % 8) - bits) & mask);
        }
    }
    return out;
}

} // namespace tondra
