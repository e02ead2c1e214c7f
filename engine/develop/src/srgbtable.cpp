#include "srgbtable.h"

#include "fastmath.h"

#include <limits>
#include <stdexcept>

namespace tondra {

namespace {

// What the encoded path gives: srgbEncode, then clamped and rounded as the writer quantises.
unsigned encodedCode(float x)
{
    float v = srgbEncode(x);
    v = v < 0.f ? 0.f : (v > 1.f ? 1.f : v);
    return unsigned(uint8_t(v * 255.f + 0.5f));
}

float fromBits(uint32_t bits)
{
    float x;
    std::memcpy(&x, &bits, 4);
    return x;
}

} // namespace

const SrgbTable &SrgbTable::get()
{
    static const SrgbTable table;
    return table;
}

SrgbTable::SrgbTable()
{
    // The codes never fall as the value rises (checked over every float from 0 to 1), so each code's
    // smallest value is found by bisection over the bits.
    int32_t lowest[257]; // bits of the smallest value of each code; [256] above every value
    lowest[0] = 0;
    for (unsigned c = 1; c < 256; ++c) {
        uint32_t below = 0, at = kOne; // codes below c and at least c
        while (below + 1 < at) {
            const uint32_t mid = below + (at - below) / 2;
            (encodedCode(fromBits(mid)) >= c ? at : below) = mid;
        }
        lowest[c] = int32_t(at);
    }
    lowest[256] = std::numeric_limits<int32_t>::max();
    unsigned c = 0;
    for (uint32_t b = 0; b < kBuckets; ++b) {
        while (int32_t(b << kShift) >= lowest[c + 1])
            ++c;
        first_[b] = uint8_t(c);
        const int32_t last = b == kBuckets - 1 ? int32_t(kOne) : int32_t(((b + 1) << kShift) - 1);
        if (last >= lowest[c + 2 > 256 ? 256 : c + 2])
            throw std::logic_error("a bucket of the sRGB table holds two steps");
        // The next code starts past this bucket's first value (else it would be the bucket's code).
        step_[b] = last >= lowest[c + 1] ? uint16_t((uint32_t(lowest[c + 1]) & kInBucket) - 1) : uint16_t(kInBucket);
    }
}

} // namespace tondra
