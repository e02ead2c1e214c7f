// From a developed pixel to the codes a file holds.
#pragma once

#include "srgbtable.h"

#include <cstdint>

namespace tondra {

// Encoded values 0..1 to T's whole range.
template <typename T>
struct Quantise {
    void operator()(T *d, const float *src) const
    {
        constexpr float scale = float((1u << (8 * sizeof(T))) - 1u);
        for (int c = 0; c < 3; ++c) {
            float v = src[c] < 0.f ? 0.f : (src[c] > 1.f ? 1.f : src[c]);
            d[c] = T(v * scale + 0.5f);
        }
    }
};

// Linear values to 8-bit sRGB codes.
struct EncodeByTable {
    const SrgbTable &table = SrgbTable::get();
    void operator()(uint8_t *d, const float *src) const
    {
        for (int c = 0; c < 3; ++c)
            d[c] = table.code(src[c]);
    }
};

// Codes taken as they are.
template <typename T>
struct CopyCodes {
    void operator()(T *d, const T *src) const
    {
        d[0] = src[0];
        d[1] = src[1];
        d[2] = src[2];
    }
};

} // namespace tondra
