// Branch-free log2/exp2 that the compiler can vectorise; accurate to about 1e-6 relative,
// well below one step of 16-bit output.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

namespace tondra {

inline float fastLog2(float x)
{
    // x = m * 2^e with m in [sqrt(1/2), sqrt(2)); log2(m) by the atanh series.
    x = x > 1e-30f ? x : 1e-30f;
    uint32_t bits;
    std::memcpy(&bits, &x, 4);
    // Above sqrt(2) (mantissa bits 0x3504F3) the mantissa is halved through its exponent (126, not 127):
    // chosen on the bits, one series serves both halves, where a choice between floats made the compiler
    // work out the series for both.
    const uint32_t mantissa = bits & 0x007FFFFFu;
    const uint32_t high = uint32_t(mantissa > 0x3504F3u);
    int32_t e = int32_t((bits >> 23) & 0xFF) - 127 + int32_t(high);
    uint32_t mb = mantissa | (0x3F800000u - (high << 23));
    float m;
    std::memcpy(&m, &mb, 4);
    float t = (m - 1.f) / (m + 1.f);
    float t2 = t * t;
    float series = t * (1.f + t2 * (1.f / 3.f + t2 * (1.f / 5.f + t2 * (1.f / 7.f + t2 * (1.f / 9.f)))));
    return float(e) + series * 2.88539008f; // 2 / ln 2
}

inline float fastExp2(float x)
{
    // Written so that NaN takes the low end too: converting NaN to an integer is undefined.
    x = x > -126.f ? (x < 126.f ? x : 126.f) : -126.f;
    // x + 127 is positive, so truncation is the floor (no libm call: the loop stays vectorisable).
    float shifted = x + 127.f;
    int32_t i = int32_t(shifted);
    float f = shifted - float(i) - 0.5f; // in [-0.5, 0.5)
    float y = f * 0.69314718f;
    float p = 1.f + y * (1.f + y * (0.5f + y * (1.f / 6.f + y * (1.f / 24.f + y * (1.f / 120.f + y * (1.f / 720.f))))));
    p *= 1.41421356f;
    uint32_t bits = uint32_t(i) << 23;
    float scale;
    std::memcpy(&scale, &bits, 4);
    return p * scale;
}

inline float fastPow(float x, float y) { return x <= 0.f ? 0.f : fastExp2(y * fastLog2(x)); }

inline float srgbEncode(float v)
{
    v = v < 0.f ? 0.f : (v > 1.f ? 1.f : v);
    return v <= 0.0031308f ? 12.92f * v : 1.055f * fastPow(v, 1.f / 2.4f) - 0.055f;
}

inline float srgbDecode(float e)
{
    return e <= 0.04045f ? e / 12.92f : fastPow((e + 0.055f) / 1.055f, 2.4f);
}

inline float smoothstep(float a, float b, float x)
{
    float t = (x - a) / (b - a);
    t = t < 0.f ? 0.f : (t > 1.f ? 1.f : t);
    return t * t * (3.f - 2.f * t);
}

} // namespace tondra
