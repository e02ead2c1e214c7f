#include "look.h"

#include "fastmath.h"

#include <algorithm>
#include <cmath>
#include <omp.h>

namespace tondra {

namespace {

void boxRows(std::vector<float> &p, int w, int h, int r)
{
#pragma omp parallel
    {
        std::vector<float> line(static_cast<size_t>(w));
#pragma omp for schedule(static)
        for (int y = 0; y < h; ++y) {
            float *row = p.data() + size_t(y) * w;
            std::copy(row, row + w, line.begin());
            // Edges repeat the outermost pixel.
            double acc = 0;
            for (int k = -r; k <= r; ++k)
                acc += line[size_t(std::clamp(k, 0, w - 1))];
            const float inv = 1.f / float(2 * r + 1);
            for (int x = 0; x < w; ++x) {
                row[x] = float(acc) * inv;
                acc += line[size_t(std::min(x + r + 1, w - 1))] - line[size_t(std::max(x - r, 0))];
            }
        }
    }
}

void boxCols(std::vector<float> &p, int w, int h, int r)
{
    constexpr int stripe = 256;
    const int stripes = (w + stripe - 1) / stripe;
#pragma omp parallel
    {
        std::vector<double> acc(stripe);
        std::vector<float> col(size_t(h) * stripe);
#pragma omp for schedule(static)
        for (int sIdx = 0; sIdx < stripes; ++sIdx) {
            const int x0 = sIdx * stripe, x1 = std::min(w, x0 + stripe), sw = x1 - x0;
            for (int y = 0; y < h; ++y)
                std::copy(p.data() + size_t(y) * w + x0, p.data() + size_t(y) * w + x1, col.data() + size_t(y) * sw);
            std::fill(acc.begin(), acc.end(), 0.0);
            for (int k = -r; k <= r; ++k) {
                const float *src = col.data() + size_t(std::clamp(k, 0, h - 1)) * sw;
                for (int x = 0; x < sw; ++x)
                    acc[size_t(x)] += src[x];
            }
            const float inv = 1.f / float(2 * r + 1);
            for (int y = 0; y < h; ++y) {
                float *dst = p.data() + size_t(y) * w + x0;
                const float *add = col.data() + size_t(std::min(y + r + 1, h - 1)) * sw;
                const float *sub = col.data() + size_t(std::max(y - r, 0)) * sw;
                for (int x = 0; x < sw; ++x) {
                    dst[x] = float(acc[size_t(x)]) * inv;
                    acc[size_t(x)] += double(add[x]) - double(sub[x]);
                }
            }
        }
    }
}

// Separable min (erode) or max (dilate) over a (2r+1) square.
void rankFilter(std::vector<float> &p, int w, int h, int r, bool takeMax)
{
    std::vector<float> tmp(p.size());
#pragma omp parallel for schedule(static)
    for (int y = 0; y < h; ++y) {
        const float *src = p.data() + size_t(y) * w;
        float *dst = tmp.data() + size_t(y) * w;
        for (int x = 0; x < w; ++x) {
            float v = src[x];
            for (int k = std::max(0, x - r); k <= std::min(w - 1, x + r); ++k)
                v = takeMax ? std::max(v, src[k]) : std::min(v, src[k]);
            dst[x] = v;
        }
    }
#pragma omp parallel for schedule(static)
    for (int y = 0; y < h; ++y) {
        float *dst = p.data() + size_t(y) * w;
        for (int x = 0; x < w; ++x)
            dst[x] = tmp[size_t(y) * w + x];
        for (int k = std::max(0, y - r); k <= std::min(h - 1, y + r); ++k) {
            const float *src = tmp.data() + size_t(k) * w;
            for (int x = 0; x < w; ++x)
                dst[x] = takeMax ? std::max(dst[x], src[x]) : std::min(dst[x], src[x]);
        }
    }
}

std::vector<float> lumaPlane(const Image &img)
{
    std::vector<float> y(size_t(img.width) * img.height);
    const float *px = img.px.data();
#pragma omp parallel for schedule(static)
    for (size_t i = 0; i < y.size(); ++i)
        y[i] = 0.2126f * px[3 * i] + 0.7152f * px[3 * i + 1] + 0.0722f * px[3 * i + 2];
    return y;
}

// Adds amount * (luma - blurred luma) to every channel.
void addDetail(Image &img, const std::vector<float> &luma, const std::vector<float> &blurred, float amount)
{
    float *px = img.px.data();
#pragma omp parallel for schedule(static)
    for (size_t i = 0; i < luma.size(); ++i) {
        float d = amount * (luma[i] - blurred[i]);
        for (int c = 0; c < 3; ++c)
            px[3 * i + c] = std::clamp(px[3 * i + c] + d, 0.f, 1.f);
    }
}

// Dust on the film blocks light: on the positive it shows as small bright specks. A grey-scale opening
// removes bright spots narrower than its window; only strong, small differences are replaced.
void removeDust(Image &img, int radius)
{
    std::vector<float> luma = lumaPlane(img);
    std::vector<float> opened = luma;
    rankFilter(opened, img.width, img.height, radius, false);
    rankFilter(opened, img.width, img.height, radius, true);
    constexpr float threshold = 0.06f;
    float *px = img.px.data();
#pragma omp parallel for schedule(static)
    for (size_t i = 0; i < luma.size(); ++i) {
        float speck = luma[i] - opened[i];
        if (speck <= threshold)
            continue;
        float weight = smoothstep(threshold, 2.f * threshold, speck);
        for (int c = 0; c < 3; ++c)
            px[3 * i + c] = std::clamp(px[3 * i + c] - weight * speck, 0.f, 1.f);
    }
}

} // namespace

void blurPlane(std::vector<float> &plane, int w, int h, float sigma)
{
    int r = std::max(1, int(std::lround(std::sqrt(double(sigma) * sigma + 0.25) - 0.5)));
    r = std::min(r, std::max(1, std::min(w, h) / 2));
    for (int pass = 0; pass < 3; ++pass) {
        boxRows(plane, w, h, r);
        boxCols(plane, w, h, r);
    }
}

void applySpatial(Image &img, const Settings &s, int sourceLongSide)
{
    const int longSide = std::max(img.width, img.height);
    const float scale = sourceLongSide > 0 ? std::min(1.f, float(longSide) / float(sourceLongSide)) : 1.f;
    if (s.dust) {
        // Specks of a few pixels on a full-size frame; the window shrinks with the preview.
        float full = std::max(2.f, float(sourceLongSide) / 1500.f);
        removeDust(img, std::max(1, int(std::lround(full * scale))));
    }
    if (s.texture != 0) {
        std::vector<float> luma = lumaPlane(img);
        std::vector<float> blurred = luma;
        blurPlane(blurred, img.width, img.height, std::max(2.f, 0.006f * float(longSide)));
        float t = float(s.texture) / 100.f;
        addDetail(img, luma, blurred, t > 0 ? 1.0f * t : 0.7f * t);
    }
    if (s.sharpen != Sharpen::Off) {
        float amount = s.sharpen == Sharpen::Light ? 0.35f : s.sharpen == Sharpen::Medium ? 0.7f : 1.2f;
        std::vector<float> luma = lumaPlane(img);
        std::vector<float> blurred = luma;
        blurPlane(blurred, img.width, img.height, 1.0f);
        addDetail(img, luma, blurred, amount);
    }
}

} // namespace tondra
