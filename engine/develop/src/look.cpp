#include "look.h"

#include "fastmath.h"

#include <algorithm>
#include <cmath>

namespace tondra {

namespace {

constexpr int kBand = 64; // rows per task in the neighbourhood steps

void boxRows(float *p, int w, int h, int r)
{
#pragma omp parallel
    {
        std::vector<float> line(static_cast<size_t>(w));
#pragma omp for schedule(static)
        for (int y = 0; y < h; ++y) {
            float *row = p + size_t(y) * w;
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

void boxCols(float *p, int w, int h, int r)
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
                std::copy(p + size_t(y) * w + x0, p + size_t(y) * w + x1, col.data() + size_t(y) * sw);
            std::fill(acc.begin(), acc.end(), 0.0);
            for (int k = -r; k <= r; ++k) {
                const float *src = col.data() + size_t(std::clamp(k, 0, h - 1)) * sw;
                for (int x = 0; x < sw; ++x)
                    acc[size_t(x)] += src[x];
            }
            const float inv = 1.f / float(2 * r + 1);
            for (int y = 0; y < h; ++y) {
                float *dst = p + size_t(y) * w + x0;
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

void lumaPlane(const Image &img, float *y)
{
    const size_t n = size_t(img.width) * img.height;
    const float *px = img.px.data();
#pragma omp parallel for schedule(static)
    for (size_t i = 0; i < n; ++i)
        y[i] = 0.2126f * px[3 * i] + 0.7152f * px[3 * i + 1] + 0.0722f * px[3 * i + 2];
}

// Adds amount * (luma - smooth) to every channel of rows [y0, y1); smooth holds those rows only.
void addDetailRows(Image &img, const float *luma, const float *smooth, int y0, int y1, float amount)
{
    const size_t w = size_t(img.width);
    for (int y = y0; y < y1; ++y) {
        float *px = img.row(y);
        const float *l = luma + size_t(y) * w, *s = smooth + size_t(y - y0) * w;
        for (size_t x = 0; x < w; ++x) {
            float d = amount * (l[x] - s[x]);
            for (int c = 0; c < 3; ++c) {
                float v = px[3 * x + c] + d;
                px[3 * x + c] = v < 0.f ? 0.f : (v > 1.f ? 1.f : v);
            }
        }
    }
}

// Unsharp mask with a small Gaussian, band by band: the blur of each band is made from the luma plane
// (never from rows another band is changing) and lives only in the band's own buffers.
void sharpen(Image &img, float *luma, float sigma, float amount)
{
    const int w = img.width, h = img.height;
    const int r = std::max(1, int(std::ceil(3 * sigma)));
    std::vector<float> k(size_t(2 * r + 1));
    float sum = 0;
    for (int i = -r; i <= r; ++i)
        sum += k[size_t(i + r)] = std::exp(-0.5f * float(i * i) / (sigma * sigma));
    for (float &v : k)
        v /= sum;
    lumaPlane(img, luma);
    const int bands = (h + kBand - 1) / kBand;
#pragma omp parallel
    {
        std::vector<float> horiz(size_t(kBand + 2 * r) * w), blur(size_t(kBand) * w);
#pragma omp for schedule(static)
        for (int b = 0; b < bands; ++b) {
            const int y0 = b * kBand, y1 = std::min(h, y0 + kBand);
            for (int y = y0 - r; y < y1 + r; ++y) {
                const float *src = luma + size_t(std::clamp(y, 0, h - 1)) * w;
                float *dst = horiz.data() + size_t(y - y0 + r) * w;
                for (int x = 0; x < w; ++x) {
                    float acc = 0;
                    for (int i = -r; i <= r; ++i)
                        acc += k[size_t(i + r)] * src[std::clamp(x + i, 0, w - 1)];
                    dst[x] = acc;
                }
            }
            for (int y = y0; y < y1; ++y) {
                float *dst = blur.data() + size_t(y - y0) * w;
                std::fill(dst, dst + w, 0.f);
                for (int i = -r; i <= r; ++i) {
                    const float *src = horiz.data() + size_t(y - y0 + r + i) * w;
                    const float kv = k[size_t(i + r)];
                    for (int x = 0; x < w; ++x)
                        dst[x] += kv * src[x];
                }
            }
            addDetailRows(img, luma, blur.data(), y0, y1, amount);
        }
    }
}

// Local contrast at a large radius: luma minus its wide blur, scaled.
void texture(Image &img, float *luma, float sigma, float amount)
{
    const int w = img.width, h = img.height;
    lumaPlane(img, luma);
    Buffer<float> wide(size_t(w) * h);
    std::memcpy(wide.data(), luma, size_t(w) * h * sizeof(float));
    blurPlane(wide.data(), w, h, sigma);
    const int bands = (h + kBand - 1) / kBand;
#pragma omp parallel for schedule(static)
    for (int b = 0; b < bands; ++b) {
        const int y0 = b * kBand, y1 = std::min(h, y0 + kBand);
        addDetailRows(img, luma, wide.data() + size_t(y0) * w, y0, y1, amount);
    }
}

// Dust on the film blocks light: on the positive it shows as small bright specks. A grey-scale opening
// (min then max over a square) removes bright spots narrower than its window; only strong, small
// differences are replaced. Band by band, from the luma plane.
void removeDust(Image &img, float *luma, int radius)
{
    const int w = img.width, h = img.height, r = radius, halo = 2 * radius;
    constexpr float threshold = 0.06f;
    lumaPlane(img, luma);
    const int bands = (h + kBand - 1) / kBand;
#pragma omp parallel
    {
        const int rows = kBand + 2 * halo;
        std::vector<float> a(size_t(rows) * w), b(size_t(rows) * w);
        // One pass of min or max, horizontal then vertical, over rows [from, to) of the band buffer.
        auto pass = [&](std::vector<float> &src, std::vector<float> &tmp, int from, int to, bool takeMax) {
            for (int y = from; y < to; ++y) {
                const float *s = src.data() + size_t(y) * w;
                float *d = tmp.data() + size_t(y) * w;
                for (int x = 0; x < w; ++x) {
                    float v = s[x];
                    for (int i = std::max(0, x - r); i <= std::min(w - 1, x + r); ++i)
                        v = takeMax ? std::max(v, s[i]) : std::min(v, s[i]);
                    d[x] = v;
                }
            }
            for (int y = from + r; y < to - r; ++y) {
                float *d = src.data() + size_t(y) * w;
                const float *t0 = tmp.data() + size_t(y) * w;
                std::copy(t0, t0 + w, d);
                for (int i = -r; i <= r; ++i) {
                    const float *t = tmp.data() + size_t(y + i) * w;
                    for (int x = 0; x < w; ++x)
                        d[x] = takeMax ? std::max(d[x], t[x]) : std::min(d[x], t[x]);
                }
            }
        };
#pragma omp for schedule(static)
        for (int bi = 0; bi < bands; ++bi) {
            const int y0 = bi * kBand, y1 = std::min(h, y0 + kBand);
            const int n = (y1 - y0) + 2 * halo;
            for (int y = 0; y < n; ++y) {
                const float *src = luma + size_t(std::clamp(y0 - halo + y, 0, h - 1)) * w;
                std::copy(src, src + w, a.data() + size_t(y) * w);
            }
            pass(a, b, 0, n, false);      // erode: valid rows [r, n - r)
            pass(a, b, r, n - r, true);   // dilate: valid rows [2r, n - 2r)
            for (int y = y0; y < y1; ++y) {
                float *px = img.row(y);
                const float *l = luma + size_t(y) * w, *o = a.data() + size_t(y - y0 + halo) * w;
                for (int x = 0; x < w; ++x) {
                    float speck = l[x] - o[x];
                    if (speck <= threshold)
                        continue;
                    // Scaled down rather than lowered alike: a speck has the hue of what it covers, brightened.
                    float weight = smoothstep(threshold, 2.f * threshold, speck);
                    const float keep = 1.f - weight * speck / l[x];
                    for (int c = 0; c < 3; ++c)
                        px[3 * x + c] = std::clamp(px[3 * x + c] * keep, 0.f, 1.f);
                }
            }
        }
    }
}

} // namespace

void blurPlane(float *plane, int w, int h, float sigma)
{
    int r = std::max(1, int(std::lround(std::sqrt(double(sigma) * sigma + 0.25) - 0.5)));
    r = std::min(r, std::max(1, std::min(w, h) / 2));
    for (int pass = 0; pass < 3; ++pass) {
        boxRows(plane, w, h, r);
        boxCols(plane, w, h, r);
    }
}

bool spatialSteps(const Settings &s)
{
    return s.dust || s.texture != 0 || s.sharpen != Sharpen::Off;
}

void applySpatial(Image &img, const Settings &s, int sourceLongSide)
{
    if (!spatialSteps(s))
        return;
    const int longSide = std::max(img.width, img.height);
    const float scale = sourceLongSide > 0 ? std::min(1.f, float(longSide) / float(sourceLongSide)) : 1.f;
    Buffer<float> luma(size_t(img.width) * img.height);
    if (s.dust) {
        // Specks of a few pixels on a full-size frame; the window shrinks with the preview.
        float full = std::max(2.f, float(sourceLongSide) / 1500.f);
        removeDust(img, luma.data(), std::max(1, int(std::lround(full * scale))));
    }
    if (s.texture != 0) {
        float t = float(s.texture) / 100.f;
        texture(img, luma.data(), std::max(2.f, 0.006f * float(longSide)), t > 0 ? 1.0f * t : 0.7f * t);
    }
    if (s.sharpen != Sharpen::Off) {
        float amount = s.sharpen == Sharpen::Light ? 0.35f : s.sharpen == Sharpen::Medium ? 0.7f : 1.2f;
        // One pixel at full size; a preview gets the same look, so its radius shrinks with it.
        sharpen(img, luma.data(), std::max(0.5f, scale), amount);
    }
}

} // namespace tondra
