/*
 * Supplies the raw memory behind pixel buffers and shrinks pictures by averaging the area each
 * output pixel covers. Both downscale entry points share one row-driven loop: spans works out, per
 * axis, which input pixels an output position covers and how much its end pixels count, then each
 * thread sums weighted input rows into its own accumulator and averages that across. Memory from
 * each allocator must go back through its matching release function.
 */
#include "image.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <new>
#include <vector>
#include <sys/mman.h>

namespace tondra {

void *allocatePixels(size_t bytes)
{
    constexpr size_t kHuge = size_t(2) << 20;
    void *p = nullptr;
    if (bytes >= 4 * kHuge) {
        // aligned_alloc wants a size that is a multiple of the alignment, so 9 MiB becomes 10 MiB.
        const size_t rounded = (bytes + kHuge - 1) / kHuge * kHuge;
        p = std::aligned_alloc(kHuge, rounded);
        if (p)
            ::madvise(p, rounded, MADV_HUGEPAGE); // a hint: without it the pages are small, nothing else
    } else {
        p = std::malloc(bytes);
    }
    if (!p)
        throw std::bad_alloc();
    return p;
}

void freePixels(void *p)
{
    std::free(p);
}

void *mapPopulated(size_t bytes)
{
    void *p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
    if (p == MAP_FAILED)
        throw std::bad_alloc();
    return p;
}

void unmapPopulated(void *p, size_t bytes)
{
    if (p)
        ::munmap(p, bytes);
}

namespace {

// Source span of each output position: first index, count, and the weights of its two end pixels.
struct Span {
    int first = 0, count = 0;
    float wFirst = 1, wLast = 1;
};

std::vector<Span> spans(int in, int out)
{
    std::vector<Span> s(static_cast<size_t>(out));
    double step = double(in) / out;
    for (int o = 0; o < out; ++o) {
        // With in = 5 and out = 2 the step is 2.5: output 0 covers pixels 0 to 2 with weights 1,
        // 1, 0.5, and output 1 covers 2 to 4 with 0.5, 1, 1.
        double a = o * step, b = std::min(double(in), a + step);
        int first = int(a), last = std::min(in - 1, int(std::ceil(b)) - 1);
        Span &sp = s[size_t(o)];
        sp.first = first;
        sp.count = last - first + 1;
        sp.wFirst = float(std::min(b, double(first + 1)) - a);
        sp.wLast = sp.count > 1 ? float(b - last) : sp.wFirst;
    }
    return s;
}

} // namespace

Image downscale(const Image &in, int maxSide)
{
    int longSide = std::max(in.width, in.height);
    if (maxSide <= 0 || longSide <= maxSide)
        return in;
    return downscaleRows(in.width, in.height, maxSide,
                         [&](int y, float *row) { std::memcpy(row, in.row(y), size_t(in.width) * 3 * sizeof(float)); });
}

Image downscaleRows(int inW, int inH, int maxSide, const std::function<void(int, float *)> &fill)
{
    int longSide = std::max(inW, inH);
    double f = maxSide > 0 && longSide > maxSide ? double(maxSide) / longSide : 1.0;
    // A 4000 x 10 picture at maxSide 100 would round to 0 rows (0.25), so each side keeps at least
    // one pixel.
    int ow = std::max(1, int(std::lround(inW * f)));
    int oh = std::max(1, int(std::lround(inH * f)));
    Image out(ow, oh);
    const std::vector<Span> xs = spans(inW, ow), ys = spans(inH, oh);
#pragma omp parallel
    {
        std::vector<float> acc(size_t(inW) * 3), row(size_t(inW) * 3);
#pragma omp for schedule(dynamic, 2)
        for (int oy = 0; oy < oh; ++oy) {
            // Vertical pass into one row, then horizontal pass from it.
            const Span &sy = ys[size_t(oy)];
            std::fill(acc.begin(), acc.end(), 0.f);
            float wsumY = 0;
            for (int k = 0; k < sy.count; ++k) {
                float w = k == 0 ? sy.wFirst : (k == sy.count - 1 ? sy.wLast : 1.f);
                // Output rows that share an input row each ask for it, possibly from different
                // threads at once, so fill must allow concurrent calls and repeated rows.
                fill(sy.first + k, row.data());
                for (size_t i = 0; i < acc.size(); ++i)
                    acc[i] += w * row[i];
                wsumY += w;
            }
            float *dst = out.row(oy);
            for (int ox = 0; ox < ow; ++ox) {
                const Span &sx = xs[size_t(ox)];
                float a0 = 0, a1 = 0, a2 = 0, ws = 0;
                for (int k = 0; k < sx.count; ++k) {
                    float w = k == 0 ? sx.wFirst : (k == sx.count - 1 ? sx.wLast : 1.f);
                    const float *p = &acc[size_t(sx.first + k) * 3];
                    a0 += w * p[0];
                    a1 += w * p[1];
                    a2 += w * p[2];
                    ws += w;
                }
                // Dividing by the weights actually summed, rather than the ideal area, keeps a
                // flat picture flat despite rounding in the spans.
                float inv = 1.f / (ws * wsumY);
                dst[3 * ox] = a0 * inv;
                dst[3 * ox + 1] = a1 * inv;
                dst[3 * ox + 2] = a2 * inv;
            }
        }
    }
    return out;
}

} // namespace tondra
