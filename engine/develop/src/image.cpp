#include "image.h"

#include <algorithm>
#include <cmath>

namespace tondra {

Image downscale(const Image &in, int maxSide)
{
    int longSide = std::max(in.width, in.height);
    if (maxSide <= 0 || longSide <= maxSide)
        return in;
    double f = double(maxSide) / longSide;
    int ow = std::max(1, int(std::lround(in.width * f)));
    int oh = std::max(1, int(std::lround(in.height * f)));
    Image out(ow, oh);
    double sx = double(in.width) / ow, sy = double(in.height) / oh;
    // Box filter with fractional coverage at the edges of each source span.
#pragma omp parallel for schedule(dynamic, 8)
    for (int oy = 0; oy < oh; ++oy) {
        double y0 = oy * sy, y1 = y0 + sy;
        std::vector<double> acc(size_t(ow) * 3, 0.0);
        std::vector<double> wsum(size_t(ow), 0.0);
        for (int y = int(y0); y < std::min(in.height, int(std::ceil(y1))); ++y) {
            double wy = std::min(y1, double(y + 1)) - std::max(y0, double(y));
            if (wy <= 0)
                continue;
            const float *src = in.row(y);
            for (int ox = 0; ox < ow; ++ox) {
                double x0 = ox * sx, x1 = x0 + sx;
                double a0 = 0, a1 = 0, a2 = 0, ws = 0;
                for (int x = int(x0); x < std::min(in.width, int(std::ceil(x1))); ++x) {
                    double w = (std::min(x1, double(x + 1)) - std::max(x0, double(x))) * wy;
                    if (w <= 0)
                        continue;
                    a0 += w * src[3 * x];
                    a1 += w * src[3 * x + 1];
                    a2 += w * src[3 * x + 2];
                    ws += w;
                }
                acc[3 * ox] += a0;
                acc[3 * ox + 1] += a1;
                acc[3 * ox + 2] += a2;
                wsum[ox] += ws;
            }
        }
        float *dst = out.row(oy);
        for (int ox = 0; ox < ow; ++ox) {
            double w = wsum[ox] > 0 ? wsum[ox] : 1;
            dst[3 * ox] = float(acc[3 * ox] / w);
            dst[3 * ox + 1] = float(acc[3 * ox + 1] / w);
            dst[3 * ox + 2] = float(acc[3 * ox + 2] / w);
        }
    }
    return out;
}

} // namespace tondra
