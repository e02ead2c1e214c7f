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
        // On the bits, without a branch: negative values and NaN give 0, values from 1 up 255.
        int32_t bits;
        std::memcpy(&bits, &x, 4);
        bits = bits < 0 || bits > kInfinity ? 0 : bits;
        bits = bits < int32_t(kOne) ? bits : int32_t(kOne);
        // The bucket's code, one more past its step: two loads side by side rather than one after the other.
        const uint32_t bucket = uint32_t(bits) >> kShift;
        return uint8_t(first_[bucket] + ((uint32_t(bits) & kInBucket) > step_[bucket]));
    }

private:
    SrgbTable();
    // Buckets of the float's bits (positive floats are ordered as their bits are): each spans 1/128 of its
    // power of two, where the codes rise by less than one step (about 0.9 at most, just below 1.0; the
    // constructor checks it).
    static constexpr int kShift = 16;
    static constexpr uint32_t kInBucket = (1u << kShift) - 1;
    static constexpr uint32_t kOne = 0x3F800000u;     // the bits of 1.0f
    static constexpr int32_t kInfinity = 0x7F800000; // and of infinity; above it lies NaN
    static constexpr size_t kBuckets = (kOne >> kShift) + 1;
    uint8_t first_[kBuckets]; // code of each bucket's smallest value
    // The bits within each bucket (below kShift) after which the next code starts: one less than its smallest
    // value's; kInBucket where it starts in a later bucket.
    uint16_t step_[kBuckets];
};

} // namespace tondra
