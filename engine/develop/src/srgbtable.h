// 8-bit sRGB codes straight from linear values, by table: exactly the code that srgbEncode followed by
// rounding to 8 bits gives, at a fraction of its cost.
#pragma once

#include <cstdint>
#include <cstring>

namespace tondra {

class SrgbTable {
public:
    // The one table, made on first use.
    static const SrgbTable &get();

    uint8_t code(float x) const
    {
        x = x > 0.f ? x : 0.f; // NaN from degenerate data becomes 0, as encoding makes it
        x = x < 1.f ? x : 1.f;
        uint32_t bits;
        std::memcpy(&bits, &x, 4);
        const unsigned c = first_[bits >> kShift];
        return uint8_t(c + (x >= lowest_[c + 1])); // no bucket holds two steps
    }

private:
    SrgbTable();
    // Buckets of the float's bits (positive floats are ordered as their bits are): each spans 1/128 of its
    // power of two, where the codes rise by less than one step (about 0.9 at most, just below 1.0; the
    // constructor checks it).
    static constexpr int kShift = 16;
    static constexpr uint32_t kOne = 0x3F800000u; // the bits of 1.0f
    uint8_t first_[(kOne >> kShift) + 1]; // code of each bucket's smallest value
    float lowest_[257];                   // smallest value of each code; [256] is infinity
};

} // namespace tondra
