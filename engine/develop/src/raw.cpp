#include "raw.h"

#include "ceilings.h"
#include "rawheader.h"
#include "packed.h"

#include <libraw/libraw.h>
#include <omp.h>

#include <algorithm>
#include <climits>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <vector>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tondra {

namespace {

class Raw : public LibRaw {
public:
    using LibRaw::adjust_bl;
};

std::string baseName(const std::string &path)
{
    return std::filesystem::path(path).filename().string();
}

int flipToDegrees(int flip)
{
    switch (flip) {
    case 3: return 180;
    case 5: return 270;
    case 6: return 90;
    default: return 0;
    }
}

// Everything our own path needs to turn a raw sample into scaled, white-balanced camera RGB.
struct Scale {
    float black[4][16][16]; // by colour slot, then (row % 16, col % 16) of the black pattern
    float mul[4];          // white balance / (white - black), per colour slot
    int cfa[16][16];       // colour slot of each position, 0..3 (3 = second green)
    float m[3][3];         // camera RGB -> linear sRGB
    float clip;            // lowest scaled value at which a channel saturates
};

// The visible photosites, wherever they are: LibRaw's unpacked buffer or the mapped file.
struct RawView {
    const ushort *data = nullptr;
    size_t pitch = 0; // in samples
    int samples = 1;  // per photosite: 1 for a mosaic, 3 or 4 for linear (already demosaiced) data
    int top = 0, left = 0;
    const ushort *row(int y) const { return data + size_t(y + top) * pitch + size_t(left) * samples; }
};

Scale makeScale(Raw &lr)
{
    auto &C = lr.imgdata.color;
    Scale s{};
    float wb[4];
    bool camOk = C.cam_mul[0] > 0 && C.cam_mul[1] > 0 && C.cam_mul[2] > 0;
    for (int c = 0; c < 4; ++c)
        wb[c] = camOk ? C.cam_mul[c] : C.pre_mul[c];
    if (!(wb[0] > 0 && wb[1] > 0 && wb[2] > 0))
        wb[0] = wb[1] = wb[2] = 1;
    if (!(wb[3] > 0))
        wb[3] = wb[1];
    float g = wb[1];
    s.clip = std::min({wb[0], wb[1], wb[2]}) / g;
    const unsigned cb4 = C.cblack[4], cb5 = C.cblack[5];
    const bool pattern = cb4 && cb5 && size_t(cb4) * cb5 + 6 <= LIBRAW_CBLACK_SIZE;
    for (int c = 0; c < 4; ++c) {
        float range = float(C.maximum) - float(C.cblack[c]);
        if (range < 1)
            range = 1;
        s.mul[c] = wb[c] / g / range;
        for (int r = 0; r < 16; ++r)
            for (int q = 0; q < 16; ++q)
                s.black[c][r][q] = float(C.cblack[c]) + (pattern ? float(C.cblack[6 + (r % cb4) * cb5 + q % cb5]) : 0.f);
    }
    for (int r = 0; r < 16; ++r)
        for (int q = 0; q < 16; ++q) {
            int col = lr.imgdata.idata.filters ? lr.COLOR(r, q) : 0;
            s.cfa[r][q] = (col < 0 || col > 3) ? 1 : col;
        }
    for (int i = 0; i < 3; ++i)
        for (int c = 0; c < 3; ++c)
            s.m[i][c] = C.rgb_cam[i][c];
    // A camera without a matrix leaves zeros here; keep its colours as they are.
    if (std::fabs(s.m[0][0]) + std::fabs(s.m[1][1]) + std::fabs(s.m[2][2]) < 1e-6)
        for (int i = 0; i < 3; ++i)
            for (int c = 0; c < 3; ++c)
                s.m[i][c] = i == c ? 1.f : 0.f;
    return s;
}

inline void toWorking(const Scale &s, const float cam[3], float *out)
{
    for (int i = 0; i < 3; ++i)
        out[i] = s.m[i][0] * cam[0] + s.m[i][1] * cam[1] + s.m[i][2] * cam[2];
}

// Scaled CFA plane of the visible area (one float per photosite, colour slot from s.cfa).
Buffer<float> cfaPlane(const RawView &raw, const Scale &s, int w, int h)
{
    Buffer<float> plane(size_t(w) * h);
#pragma omp parallel for schedule(static)
    for (int y = 0; y < h; ++y) {
        const ushort *src = raw.row(y);
        float *dst = plane.data() + size_t(y) * w;
        const int *cfaRow = s.cfa[y & 15];
        for (int x = 0; x < w; ++x) {
            int c = cfaRow[x & 15];
            float v = (float(src[x]) - s.black[c][y & 15][x & 15]) * s.mul[c];
            dst[x] = v > 0 ? v : 0;
        }
    }
    return plane;
}

// 2x2 binning straight from the raw data: one RGB pixel per quad (the preview and the measurement).
Image binHalf(const RawView &raw, const Scale &s, int w, int h)
{
    Image out(w / 2, h / 2);
#pragma omp parallel for schedule(static)
    for (int y = 0; y < out.height; ++y) {
        float *dst = out.row(y);
        const ushort *rows[2] = {raw.row(2 * y), raw.row(2 * y + 1)};
        for (int x = 0; x < out.width; ++x) {
            float sum[3] = {0, 0, 0};
            int n[3] = {0, 0, 0};
            for (int dy = 0; dy < 2; ++dy)
                for (int dx = 0; dx < 2; ++dx) {
                    int yy = 2 * y + dy, xx = 2 * x + dx;
                    int c = s.cfa[yy & 15][xx & 15];
                    float v = (float(rows[dy][xx]) - s.black[c][yy & 15][xx & 15]) * s.mul[c];
                    if (c == 3) c = 1;
                    sum[c] += v > 0 ? v : 0;
                    ++n[c];
                }
            float cam[3];
            for (int c = 0; c < 3; ++c)
                cam[c] = n[c] ? sum[c] / float(n[c]) : 0.f;
            toWorking(s, cam, dst + 3 * x);
        }
    }
    return out;
}

// Bilinear demosaic: each missing colour is the mean of its neighbours in the 3x3 window.
Image demosaicBilinear(const Buffer<float> &plane, const Scale &s, int w, int h)
{
    // Neighbour offsets per colour for each phase of the pattern (rows repeat every 8, columns every 2).
    struct Phase {
        int own;
        int count[3];
        int dy[3][8], dx[3][8];
    };
    Phase phases[16][16];
    for (int py = 0; py < 16; ++py)
        for (int px = 0; px < 16; ++px) {
            Phase &p = phases[py][px];
            int own = s.cfa[py][px];
            p.own = own == 3 ? 1 : own;
            for (int c = 0; c < 3; ++c)
                p.count[c] = 0;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    if (!dy && !dx)
                        continue;
                    int c = s.cfa[(py + dy + 16) & 15][(px + dx + 16) & 15];
                    if (c == 3) c = 1;
                    if (c == p.own)
                        continue;
                    int k = p.count[c]++;
                    p.dy[c][k] = dy;
                    p.dx[c][k] = dx;
                }
        }
    Image out(w, h);
#pragma omp parallel for schedule(static)
    for (int y = 0; y < h; ++y) {
        float *dst = out.row(y);
        const Phase *prow = phases[y & 15];
        bool edgeRow = y == 0 || y == h - 1;
        for (int x = 0; x < w; ++x) {
            const Phase &p = prow[x & 15];
            float cam[3];
            const float *centre = plane.data() + size_t(y) * w + x;
            bool edge = edgeRow || x == 0 || x == w - 1;
            for (int c = 0; c < 3; ++c) {
                if (c == p.own) {
                    cam[c] = *centre;
                    continue;
                }
                float sum = 0;
                int n = 0;
                for (int k = 0; k < p.count[c]; ++k) {
                    int yy = y + p.dy[c][k], xx = x + p.dx[c][k];
                    if (edge && (yy < 0 || yy >= h || xx < 0 || xx >= w))
                        continue;
                    sum += plane[size_t(yy) * w + xx];
                    ++n;
                }
                cam[c] = n ? sum / n : *centre;
            }
            toWorking(s, cam, dst + 3 * x);
        }
    }
    return out;
}

// The common case: a 2x2 colour pattern with a 2x2 (or flat) black pattern.
struct Bayer2 {
    int slot[2][2];   // 0 red, 1 green, 2 blue
    float black[2][2];
    float mul[2][2];
};

bool asBayer2(const Scale &s, Bayer2 &b)
{
    for (int r = 0; r < 16; ++r)
        for (int q = 0; q < 16; ++q) {
            int c = s.cfa[r][q];
            if (c != s.cfa[r & 1][q & 1] || s.black[c][r][q] != s.black[c][r & 1][q & 1])
                return false;
        }
    int count[3] = {0, 0, 0};
    for (int r = 0; r < 2; ++r)
        for (int q = 0; q < 2; ++q) {
            int c = s.cfa[r][q];
            b.slot[r][q] = c == 3 ? 1 : c;
            b.black[r][q] = s.black[c][r][q];
            b.mul[r][q] = s.mul[c];
            ++count[b.slot[r][q]];
        }
    // Red and blue once, green twice, greens on one diagonal.
    const bool greensDiagonal = (b.slot[0][0] == 1 && b.slot[1][1] == 1) || (b.slot[0][1] == 1 && b.slot[1][0] == 1);
    return count[0] == 1 && count[1] == 2 && count[2] == 1 && greensDiagonal;
}

// 2x2 binning straight from the raw data, scaled down on the way: one RGB value per quad, area-averaged.
// One photosite of each quad: where it lies in its row (pointer to the first quad's) and how it is scaled.
struct QuadSite {
    const ushort *p;
    float black, mul;
    float at(int x) const
    {
        const float v = (float(p[2 * x]) - black) * mul;
        return v > 0.f ? v : 0.f;
    }
};

// One half-size row: red, the mean of the greens, blue, through the camera matrix. Branch-free over the row,
// so that it vectorises.
__attribute__((target_clones("avx2", "default")))
void binRow(QuadSite r, QuadSite g1, QuadSite g2, QuadSite b, const Scale &s, int n, float *dst)
{
    float m[3][3];
    std::memcpy(m, s.m, sizeof m);
    for (int x = 0; x < n; ++x) {
        const float cam[3] = {r.at(x), 0.5f * (g1.at(x) + g2.at(x)), b.at(x)};
        for (int i = 0; i < 3; ++i)
            dst[3 * x + i] = m[i][0] * cam[0] + m[i][1] * cam[1] + m[i][2] * cam[2];
    }
}

Image binHalf2(const RawView &raw, const Scale &s, const Bayer2 &b, int w, int h, int maxSide)
{
    // Position (within the quad) of red, of blue, and of the two greens.
    int rPos = 0, bPos = 0, g1 = -1, g2 = -1;
    for (int k = 0; k < 4; ++k) {
        int c = b.slot[k >> 1][k & 1];
        if (c == 0) rPos = k;
        else if (c == 2) bPos = k;
        else if (g1 < 0) g1 = k;
        else g2 = k;
    }
    return downscaleRows(w / 2, h / 2, maxSide, [&](int y, float *dst) {
        const ushort *rows[2] = {raw.row(2 * y), raw.row(2 * y + 1)};
        auto site = [&](int k) {
            return QuadSite{rows[k >> 1] + (k & 1), b.black[k >> 1][k & 1], b.mul[k >> 1][k & 1]};
        };
        binRow(site(rPos), site(g1), site(g2), site(bPos), s, w / 2, dst);
    });
}

// Demosaic for a 2x2 pattern, straight from the raw data: each thread scales its band of rows (with two
// mirrored rows and columns around it), then fills in the two missing colours of every pixel with the
// gradient-corrected linear filters of Malvar, He and Cutler (2004). Each estimate is kept within the range
// of the neighbours bilinear interpolation would use: the negative's steep density curve would turn any
// overshoot at an edge into a visible speck.
//
// Each band row is kept as two half rows, its even and its odd columns, so that every site of one half row
// has the same colour: the filters then run over a half row in a loop without a branch, which vectorises.
namespace mosaic {

// Five neighbouring band rows (-2..2) of one half (`same`: the site's own columns) and the three middle rows
// of the other half, shifted so that the site at index i has other[r][i] on its left and other[r][i + 1] on
// its right.
struct Sites {
    const float *same[5];
    const float *other[3];
};

// Working RGB of one site, planar.
struct Out {
    float *r, *g, *b;
};

// The camera matrix copied out of the Scale, so that the loops keep it in registers.
struct Matrix {
    explicit Matrix(const Scale &s) { std::memcpy(m, s.m, sizeof m); }
    float m[3][3];
    void put(const float cam[3], const Out &o, int i) const
    {
        o.r[i] = m[0][0] * cam[0] + m[0][1] * cam[1] + m[0][2] * cam[2];
        o.g[i] = m[1][0] * cam[0] + m[1][1] * cam[1] + m[1][2] * cam[2];
        o.b[i] = m[2][0] * cam[0] + m[2][1] * cam[1] + m[2][2] * cam[2];
    }
};

// Red or blue sites (own 0 or 2): green from the four beside, the other colour from the four diagonal.
__attribute__((target_clones("avx2", "default")))
void colourSites(int own, const Sites &n, const Scale &s, int count, const Out &o)
{
    const float *n2 = n.same[0], *n1 = n.same[1], *c = n.same[2], *s1 = n.same[3], *s2 = n.same[4];
    const float *nd = n.other[0], *cd = n.other[1], *sd = n.other[2];
    const Matrix m(s);
    // The outputs never overlap the rows read; told so, the compiler vectorises despite the many pointers.
#pragma GCC ivdep
    for (int i = 0; i < count; ++i) {
        const float C = c[i];
        const float diag = nd[i] + nd[i + 1] + sd[i] + sd[i + 1];
        const float far = n2[i] + s2[i] + c[i - 1] + c[i + 1];
        const float g = (4.f * C + 2.f * (n1[i] + s1[i] + cd[i] + cd[i + 1]) - far) * 0.125f;
        const float d = (6.f * C + 2.f * diag - 1.5f * far) * 0.125f;
        const float gLo = std::min(std::min(n1[i], s1[i]), std::min(cd[i], cd[i + 1]));
        const float gHi = std::max(std::max(n1[i], s1[i]), std::max(cd[i], cd[i + 1]));
        const float dLo = std::min(std::min(nd[i], nd[i + 1]), std::min(sd[i], sd[i + 1]));
        const float dHi = std::max(std::max(nd[i], nd[i + 1]), std::max(sd[i], sd[i + 1]));
        const float G = std::clamp(g, gLo, gHi), D = std::clamp(d, dLo, dHi);
        const float cam[3] = {own == 0 ? C : D, G, own == 0 ? D : C};
        m.put(cam, o, i);
    }
}

// Green sites whose left and right neighbours are colour `across` (0 or 2); above and below is the other one.
__attribute__((target_clones("avx2", "default")))
void greenSites(int across, const Sites &n, const Scale &s, int count, const Out &o)
{
    const float *n2 = n.same[0], *n1 = n.same[1], *c = n.same[2], *s1 = n.same[3], *s2 = n.same[4];
    const float *nd = n.other[0], *cd = n.other[1], *sd = n.other[2];
    const Matrix m(s);
    // The outputs never overlap the rows read; told so, the compiler vectorises despite the many pointers.
#pragma GCC ivdep
    for (int i = 0; i < count; ++i) {
        const float C = c[i];
        const float diag = nd[i] + nd[i + 1] + sd[i] + sd[i + 1];
        const float h2 = c[i - 1] + c[i + 1], v2 = n2[i] + s2[i];
        const float a = (5.f * C + 4.f * (cd[i] + cd[i + 1]) - diag - h2 + 0.5f * v2) * 0.125f;
        const float v = (5.f * C + 4.f * (n1[i] + s1[i]) - diag - v2 + 0.5f * h2) * 0.125f;
        const float A = std::clamp(a, std::min(cd[i], cd[i + 1]), std::max(cd[i], cd[i + 1]));
        const float V = std::clamp(v, std::min(n1[i], s1[i]), std::max(n1[i], s1[i]));
        const float cam[3] = {across == 0 ? A : V, C, across == 0 ? V : A};
        m.put(cam, o, i);
    }
}

void sitesOf(int slot, int across, const Sites &n, const Scale &s, int count, const Out &o)
{
    if (slot == 1)
        greenSites(across, n, s, count, o);
    else
        colourSites(slot, n, s, count, o);
}

// One output row. even[r], odd[r]: the half rows of band rows -2..2 around it (index -1 and the one past
// the end are the mirrored columns); slotEven, slotOdd: the colours of its even and odd columns.
// planar: room for 6 half rows of working RGB.
void row(const float *const even[5], const float *const odd[5], int slotEven, int slotOdd, const Scale &s, int w,
         float *planar, float *dst)
{
    const int nEven = (w + 1) / 2, nOdd = w / 2, half = nEven;
    const Out oe{planar, planar + half, planar + 2 * half}, oo{planar + 3 * half, planar + 4 * half, planar + 5 * half};
    // An even site has odd columns i - 1 and i beside it; an odd site has even columns i and i + 1.
    const Sites evenSites{{even[0], even[1], even[2], even[3], even[4]}, {odd[1] - 1, odd[2] - 1, odd[3] - 1}};
    const Sites oddSites{{odd[0], odd[1], odd[2], odd[3], odd[4]}, {even[1], even[2], even[3]}};
    sitesOf(slotEven, slotOdd, evenSites, s, nEven, oe);
    sitesOf(slotOdd, slotEven, oddSites, s, nOdd, oo);
    for (int i = 0; i < nOdd; ++i) {
        float *p = dst + 6 * i;
        p[0] = oe.r[i];
        p[1] = oe.g[i];
        p[2] = oe.b[i];
        p[3] = oo.r[i];
        p[4] = oo.g[i];
        p[5] = oo.b[i];
    }
    if (w & 1) {
        float *p = dst + 3 * (w - 1);
        p[0] = oe.r[nOdd];
        p[1] = oe.g[nOdd];
        p[2] = oe.b[nOdd];
    }
}

} // namespace mosaic

// Rows [y0, y1) of the demosaiced picture into dst (3 * w floats each); rows and planar are working space.
void demosaicRows(const RawView &raw, const Scale &s, const Bayer2 &b, int w, int h, int y0, int y1, float *dst,
                  Scratch<float> &rowSpace, Scratch<float> &planarSpace)
{
    constexpr int pad = 2;
    // A half row with one mirrored column on each side.
    const int half = (w + 1) / 2, halfStride = half + 2;
    const int stride = 2 * halfStride;
    float *const rows = rowSpace.get(size_t(y1 - y0 + 2 * pad) * stride);
    float *const planar = planarSpace.get(size_t(6) * half);
    for (int y = y0 - pad; y < y1 + pad; ++y) {
        // Mirroring by two keeps the colour of each photosite.
        int sy = y;
        while (sy < 0 || sy >= h)
            sy = sy < 0 ? sy + 2 : sy - 2;
        sy = std::clamp(sy, 0, h - 1);
        const ushort *src = raw.row(sy);
        float *even = rows + size_t(y - y0 + pad) * stride + 1, *odd = even + halfStride;
        const float b0 = b.black[sy & 1][0], b1 = b.black[sy & 1][1];
        const float m0 = b.mul[sy & 1][0], m1 = b.mul[sy & 1][1];
        for (int i = 0; i < w / 2; ++i) {
            float v0 = (float(src[2 * i]) - b0) * m0, v1 = (float(src[2 * i + 1]) - b1) * m1;
            even[i] = v0 > 0.f ? v0 : 0.f;
            odd[i] = v1 > 0.f ? v1 : 0.f;
        }
        // Columns -2, -1 mirror 0, 1; columns w, w + 1 mirror w - 2, w - 1.
        if (w & 1) {
            float v = (float(src[w - 1]) - b0) * m0;
            even[w / 2] = v > 0.f ? v : 0.f;
            odd[w / 2] = odd[w / 2 - 1];
            even[w / 2 + 1] = even[w / 2];
        } else {
            even[w / 2] = even[w / 2 - 1];
            odd[w / 2] = odd[w / 2 - 1];
        }
        even[-1] = even[0];
        odd[-1] = odd[0];
    }
    for (int y = y0; y < y1; ++y) {
        const float *even[5], *odd[5];
        for (int r = 0; r < 5; ++r) {
            even[r] = rows + size_t(y - y0 + r) * stride + 1;
            odd[r] = even[r] + halfStride;
        }
        mosaic::row(even, odd, b.slot[y & 1][0], b.slot[y & 1][1], s, w, planar, dst + size_t(y - y0) * w * 3);
    }
}

Image demosaic2(const RawView &raw, const Scale &s, const Bayer2 &b, int w, int h)
{
    Image out(w, h);
    constexpr int band = 32;
    const int bands = (h + band - 1) / band;
#pragma omp parallel
    {
        // Kept by each thread: the edge reading demosaics many small pieces, and mapping the rows afresh for each
        // costs more than the piece.
        thread_local Scratch<float> rows, planar;
        // Band by band as threads come free: a core taken by another program holds up no one.
#pragma omp for schedule(dynamic, 1)
        for (int bi = 0; bi < bands; ++bi) {
            const int y0 = bi * band;
            demosaicRows(raw, s, b, w, h, y0, std::min(h, y0 + band), out.row(y0), rows, planar);
        }
    }
    return out;
}

// Non-square photosites: stretch the short way with linear interpolation, as LibRaw does.
Image stretch(const Image &in, double aspect)
{
    const bool tall = aspect < 1;
    const int ow = tall ? in.width : int(in.width * aspect + 0.5);
    const int oh = tall ? int(in.height / aspect + 0.5) : in.height;
    Image out(ow, oh);
    const double step = tall ? aspect : 1.0 / aspect;
#pragma omp parallel for schedule(static)
    for (int y = 0; y < oh; ++y) {
        float *dst = out.row(y);
        if (tall) {
            double pos = y * step;
            int y0 = std::min(int(pos), in.height - 1), y1 = std::min(y0 + 1, in.height - 1);
            float f = float(pos - y0);
            const float *a = in.row(y0), *b = in.row(y1);
            for (int i = 0; i < ow * 3; ++i)
                dst[i] = a[i] * (1 - f) + b[i] * f;
        } else {
            const float *src = in.row(y);
            for (int x = 0; x < ow; ++x) {
                double pos = x * step;
                int x0 = std::min(int(pos), in.width - 1), x1 = std::min(x0 + 1, in.width - 1);
                float f = float(pos - x0);
                for (int c = 0; c < 3; ++c)
                    dst[3 * x + c] = src[3 * x0 + c] * (1 - f) + src[3 * x1 + c] * f;
            }
        }
    }
    return out;
}

// A row of linear data (see linearRow) without a black pattern (one black level per channel), worked out
// without a branch, so that it vectorises. Samples: per photosite (3 or 4); Step: as linearRow's `step`.
template <int Samples, int Step>
inline void flatBlackRow(const ushort *const rows[2], const float black[3], const float mul[3], const float m[3][3],
                         int count, float *dst)
{
    constexpr float share = 1.f / float(Step * Step);
    for (int x = 0; x < count; ++x) {
        float cam[3] = {0, 0, 0};
        for (int dy = 0; dy < Step; ++dy)
            for (int dx = 0; dx < Step; ++dx)
                for (int c = 0; c < 3; ++c) {
                    const float v = (float(rows[dy][(x * Step + dx) * Samples + c]) - black[c]) * mul[c];
                    cam[c] += v > 0 ? v : 0;
                }
        for (int c = 0; c < 3; ++c)
            cam[c] *= share;
        for (int i = 0; i < 3; ++i)
            dst[3 * x + i] = m[i][0] * cam[0] + m[i][1] * cam[1] + m[i][2] * cam[2];
    }
}

__attribute__((target_clones("avx2", "default")))
void flatBlackRow(const ushort *const rows[2], int samples, int step, const Scale &s, int count, float *dst)
{
    const float black[3] = {s.black[0][0][0], s.black[1][0][0], s.black[2][0][0]};
    const float mul[3] = {s.mul[0], s.mul[1], s.mul[2]};
    float m[3][3];
    std::memcpy(m, s.m, sizeof m);
    if (samples == 3)
        step == 1 ? flatBlackRow<3, 1>(rows, black, mul, m, count, dst) : flatBlackRow<3, 2>(rows, black, mul, m, count, dst);
    else
        step == 1 ? flatBlackRow<4, 1>(rows, black, mul, m, count, dst) : flatBlackRow<4, 2>(rows, black, mul, m, count, dst);
}

bool flatBlack(const Scale &s)
{
    for (int c = 0; c < 3; ++c)
        for (int r = 0; r < 16; ++r)
            for (int q = 0; q < 16; ++q)
                if (s.black[c][r][q] != s.black[c][0][0])
                    return false;
    return true;
}

// Linear (already demosaiced) raw data: three or four samples per photosite. One output row from `rows`
// input rows averaged in blocks of rows x rows (1: full size, 2: half size). flat: flatBlack(s), worked out
// once per picture.
void linearRow(const RawView &raw, const Scale &s, int w, int y, int step, bool flat, float *dst)
{
    const int n = raw.samples;
    if (flat && (n == 3 || n == 4)) {
        const ushort *rows[2] = {raw.row(y * step), raw.row(y * step + step - 1)};
        flatBlackRow(rows, n, step, s, w / step, dst);
        return;
    }
    const float share = 1.f / float(step * step);
    for (int x = 0; x < w / step; ++x) {
        float cam[3] = {0, 0, 0};
        for (int dy = 0; dy < step; ++dy) {
            const int yy = y * step + dy;
            const ushort *src = raw.row(yy);
            const int r = yy & 15;
            for (int dx = 0; dx < step; ++dx) {
                const int xx = x * step + dx;
                for (int c = 0; c < 3; ++c) {
                    const float v = (float(src[size_t(xx) * n + c]) - s.black[c][r][xx & 15]) * s.mul[c];
                    cam[c] += v > 0 ? v : 0;
                }
            }
        }
        for (int c = 0; c < 3; ++c)
            cam[c] *= share;
        toWorking(s, cam, dst + 3 * x);
    }
}

Image linearImage(const RawView &raw, const Scale &s, int w, int h)
{
    Image out(w, h);
    const bool flat = flatBlack(s);
#pragma omp parallel for schedule(dynamic, 16)
    for (int y = 0; y < h; ++y)
        linearRow(raw, s, w, y, 1, flat, out.row(y));
    return out;
}

// Half size, scaled down on the way to at most maxSide (0: half size as it is).
Image linearHalf(const RawView &raw, const Scale &s, int w, int h, int maxSide)
{
    const bool flat = flatBlack(s);
    return downscaleRows(w / 2, h / 2, maxSide, [&](int y, float *dst) { linearRow(raw, s, w, y, 2, flat, dst); });
}

// LibRaw and the JPEG decoder inside it print warnings on standard error. The program promises one line
// there, so catch that text while LibRaw runs and judge it: a short or corrupt file is a damaged file.
class StderrCatch {
public:
    StderrCatch()
    {
        std::fflush(stderr);
        mem_ = ::memfd_create("libraw-messages", MFD_CLOEXEC);
        saved_ = mem_ >= 0 ? ::dup(2) : -1;
        if (saved_ >= 0)
            ::dup2(mem_, 2);
    }
    ~StderrCatch() { restore(); }
    std::string text()
    {
        restore();
        std::string out;
        if (mem_ < 0)
            return out;
        char buf[4096];
        ssize_t n;
        ::lseek(mem_, 0, SEEK_SET);
        while ((n = ::read(mem_, buf, sizeof buf)) > 0 && out.size() < 65536)
            out.append(buf, size_t(n));
        return out;
    }

private:
    void restore()
    {
        if (saved_ >= 0) {
            std::fflush(stderr);
            ::dup2(saved_, 2);
            ::close(saved_);
            saved_ = -1;
        }
    }
    int mem_ = -1, saved_ = -1;
};

bool soundsDamaged(const std::string &messages)
{
    for (const char *p : {"end of file", "Premature end", "Corrupt", "corrupt", "data error", "Bogus"})
        if (messages.find(p) != std::string::npos)
            return true;
    return false;
}

void noDataErrorPrint(void *, const char *, const int) {}

// LibRaw's file reader, counting what the decoder asks of the file. Decoders fill whatever they cannot
// read with zeros or stale memory and carry on, so bytes asked for past the end of the file are the surest
// sign of data that lies outside it.
class CountingFile : public LibRaw_file_datastream {
public:
    using LibRaw_file_datastream::LibRaw_file_datastream;
    int read(void *ptr, size_t size, size_t nmemb) override
    {
        int got = LibRaw_file_datastream::read(ptr, size, nmemb);
        if (counting) {
            const INT64 whole = got > 0 ? INT64(got) : 0;
            consumed += whole * INT64(size);
            const INT64 shortBy = (INT64(nmemb) - whole) * INT64(size);
            if (whole == 0 && shortBy > 0)
                pastEnd(shortBy);
            else
                ahead = shortBy; // a block read that met the end is read-ahead, unless more is asked for
            stopWhenCut();
        }
        return got;
    }
    int get_char() override
    {
        int c = LibRaw_file_datastream::get_char();
        if (counting) {
            if (c < 0) {
                pastEnd(1);
            } else {
                consumed++;
                ahead = 0;
            }
            stopWhenCut();
        }
        return c;
    }
    // Bit readers fill their buffer a few bytes ahead of the bits they hand out, and some decoders read
    // their data in blocks (the JPEG reader of lossy DNGs): a sound file whose data runs to its very end is
    // asked for a little more, or for a block that meets the end, and no more. LibRaw itself fails a bit
    // reader that hands out bits it never read; what is left is a file whose end is missing, and then more of
    // it is missing than any read-ahead (a few bytes: 2 on a DC50 file).
    bool cutShort() const { return missing > 256; }
    // A decoder asked for what the file does not hold goes no further: what it would make of the rest is
    // refused in any case, and some decoders first work through all they asked for (Kodak's JPEG decoder swaps
    // the bytes of a buffer as long as its damaged size says). LibRaw answers the exception as a damaged file;
    // one thrown in a parallel region would end the program, so there the count alone decides, afterwards.
    void stopWhenCut() const
    {
        if (cutShort() && !omp_in_parallel())
            throw LIBRAW_EXCEPTION_IO_EOF;
    }
    bool counting = false;
    INT64 consumed = 0;
    INT64 missing = 0;

private:
    // Asked for more once the end was met: what the read that met it fell short by was wanted too.
    void pastEnd(INT64 bytes)
    {
        missing += bytes + ahead;
        ahead = 0;
    }
    INT64 ahead = 0;
};

// No raw format spends less than half a bit on a photosite: a picture larger than that is made up
// (a damaged size field) and would decode as mostly empty memory. JPEG-coded data (Kodak's lossy modes, lossy
// DNGs) goes below that, but never below one bit on each 8x8 block of its first component (the shortest code
// of a block's first coefficient), and one of its pixels stands for two photosites at most: 1024 photosites a
// byte. (Arithmetic coding, which no camera writes, could go further; the ceilings bound it.)
bool sizeFitsFile(INT64 photosites, INT64 bytes, bool jpegCoded)
{
    return photosites <= bytes * (jpegCoded ? 1024 : 16);
}

bool jpegCoded(Raw &lr)
{
    libraw_decoder_info_t info{};
    if (lr.get_decoder_info(&info) != LIBRAW_SUCCESS || !info.decoder_name)
        return false;
    for (const char *name : {"kodak_jpeg_load_raw()", "lossy_dng_load_raw()"})
        if (std::strcmp(info.decoder_name, name) == 0)
            return true;
    return false;
}

// Real sensors sit on a black pedestal with noise around it; a sample of exactly 0 below a pedestal is
// a zeroed block of the file (or data the decoder never reached), not light.
bool degenerateSamples(const RawView &raw, const libraw_colordata_t &C, int w, int h)
{
    unsigned pedestal = C.black + std::min({C.cblack[0], C.cblack[1], C.cblack[2], C.cblack[3]});
    if (pedestal < 16 || w <= 0 || h <= 0)
        return false;
    long long zeros = 0, seen = 0;
#pragma omp parallel for schedule(static) reduction(+ : zeros, seen)
    for (int y = 0; y < h; y += 3) {
        const ushort *row = raw.row(y);
        // LibRaw's unpacked linear data has a fourth, empty sample per photosite.
        const int used = std::min(raw.samples, 3);
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < used; ++c)
                zeros += row[size_t(x) * raw.samples + c] == 0;
        seen += w * used;
    }
    return zeros * 100 > seen; // more than 1%
}

// Whole rows of one extreme sample (0, or at or above the white level) are a block of the file overwritten
// (with zeros, or with 0xFF as erased storage reads), or what the camera saw: an opaque holder reads 0 on a
// sensor without a pedestal, and a bare light table clips. The ends of the band tell them apart: a run of
// damaged bytes starts and ends part-way along a row (that row sound up to one photosite and blank from there
// on, or the other way round), while a holder's, a light table's or a scanner border's edge runs on into the
// next row too, or is not cut across a row at all. Packed and compressed data decode row by row, so a run of
// bytes stays a run of photosites; a decoder that turns each row round (Kodak's DC120) keeps it a run, round
// the row's end. A frame blank but for a part of its first and last rows (lost from part-way along the one to
// part-way along the other) holds no picture at all.
enum class Blank : char { none, zero, top };

struct BandRows {
    const RawView &raw;
    int w;
    int used; // samples per photosite looked at (LibRaw's linear data has an empty fourth)
    unsigned white;

    bool is(const ushort *row, int x, Blank kind) const
    {
        for (int c = 0; c < used; ++c) {
            const ushort v = row[size_t(x) * raw.samples + c];
            if (kind == Blank::zero ? v != 0 : v < white)
                return false;
        }
        return true;
    }
    // Within the blur of an edge of that kind: near the sensor's floor, or three quarters of the way to white.
    bool near(const ushort *row, int x, Blank kind) const
    {
        for (int c = 0; c < used; ++c) {
            const ushort v = row[size_t(x) * raw.samples + c];
            if (kind == Blank::zero ? v > white / 64 : v < white / 4 * 3)
                return false;
        }
        return true;
    }
    Blank whole(int y) const
    {
        const ushort *row = raw.row(y);
        for (Blank kind : {Blank::zero, Blank::top}) {
            bool all = true;
            for (int x = 0; x < w && all; ++x)
                all = is(row, x, kind);
            if (all)
                return kind;
        }
        return Blank::none;
    }
    // Row y, beside a band of `kind`, is cut: it holds a run of the band's value a part of the row long (the
    // longest, counted round the row's end), and neither does the row beyond (y + away) carry the edge on over
    // the run, nor does the row itself fade out of the run as a blurred edge that runs along it does. The frame's
    // first or last row has no row beyond: what it holds is judged by its fading alone (an edge of light or of a
    // holder that reaches the frame's side covers that row too, and starts the band there).
    bool cut(int y, int away, int h, Blank kind) const
    {
        const int beyond = y + away;
        const bool outermost = beyond < 0 || beyond >= h;
        const ushort *row = raw.row(y);
        int first = 0; // a photosite outside the band's value: runs are counted from just past it
        while (first < w && is(row, first, kind))
            ++first;
        if (first == w)
            return false;
        int longest = 0, start = 0, run = 0;
        for (int i = 1; i <= w; ++i) {
            const int x = (first + i) % w;
            if (is(row, x, kind)) {
                ++run;
                continue;
            }
            if (run > longest) {
                longest = run;
                start = x - run;
            }
            run = 0;
        }
        constexpr int kShortest = 4; // shorter runs are a few clipped or black photosites of the picture
        if (longest < kShortest)
            return false;
        start = (start % w + w) % w;
        if (!outermost) {
            const ushort *next = raw.row(beyond);
            int carried = 0;
            for (int i = 0; i < longest; ++i)
                carried += near(next, (start + i) % w, kind);
            if (carried * 2 >= longest)
                return false;
        }
        // Past the photosite next to each end of the run (which packed data may share with the damage).
        const auto fades = [&](int from, int step) {
            for (int d = 2; d <= 5; ++d) {
                const int x = from + step * d;
                if (x < 0 || x >= w || !near(row, x, kind))
                    return false;
            }
            return true;
        };
        return !(fades(start, -1) || fades((start + longest - 1) % w, 1));
    }
};

bool blankRows(const RawView &raw, const libraw_colordata_t &C, int w, int h)
{
    if (w <= 0 || h <= 0)
        return false;
    const bool pedestal = C.black + std::min({C.cblack[0], C.cblack[1], C.cblack[2], C.cblack[3]}) >= 16;
    const BandRows rows{raw, w, std::min(raw.samples, 3), std::max(C.maximum, 1u)};
    std::vector<Blank> blank(size_t(h), Blank::none);
#pragma omp parallel for schedule(static)
    for (int y = 0; y < h; ++y)
        blank[size_t(y)] = rows.whole(y);
    // Blank from its second row to the last but one: what is left of a picture is at most a part of its first and
    // last rows, where a run of lost data began and ended.
    if (h >= 3 && blank[1] != Blank::none &&
        std::all_of(blank.begin() + 1, blank.end() - 1, [&](Blank b) { return b == blank[1]; }))
        return true;
    for (int y = 0; y < h;) {
        const Blank kind = blank[size_t(y)];
        int end = y + 1;
        while (end < h && blank[size_t(end)] == kind)
            ++end;
        if (kind != Blank::none) {
            if (y == 0 && end == h)
                return true; // nothing but one value: no picture to convert
            if ((y > 0 && rows.cut(y - 1, -1, h, kind)) || (end < h && rows.cut(end, 1, h, kind)))
                return true;
            // 0 below a pedestal is no light at all: four rows of it inside the picture are damage.
            if (kind == Blank::zero && pedestal && end - y >= 4 && y > 0 && end < h)
                return true;
        }
        y = end;
    }
    return false;
}

// No light a camera meets, and no camera's response to daylight, is four stops apart in two channels: a
// balance like that is a damaged number.
bool implausibleBalance(const float mul[4])
{
    if (!(mul[0] > 0 && mul[1] > 0 && mul[2] > 0))
        return false; // not given: LibRaw falls back to another
    const float lo = std::min({mul[0], mul[1], mul[2]}), hi = std::max({mul[0], mul[1], mul[2]});
    return hi > 16 * lo;
}

// Levels, balance and matrix as LibRaw has them: a white level at or below the black level (or of 0 or 1)
// would turn the picture flat white, a balance or matrix entry that is not a finite number a strong cast.
bool unsoundColour(const libraw_colordata_t &C, int colors)
{
    unsigned black = 0;
    for (int c = 0; c < 4; ++c)
        black = std::max(black, C.cblack[c]);
    const unsigned cb4 = C.cblack[4], cb5 = C.cblack[5];
    if (cb4 && cb5 && size_t(cb4) * cb5 + 6 <= LIBRAW_CBLACK_SIZE) {
        unsigned top = 0;
        for (size_t i = 0; i < size_t(cb4) * cb5; ++i)
            top = std::max(top, C.cblack[6 + i]);
        black += top;
    }
    // No camera spends half its range below black.
    if (C.maximum < 2 || 2 * (size_t(C.black) + black) >= C.maximum)
        return true;
    // LibRaw marks a camera balance that is not there (or that asks for an automatic one) with a first
    // entry of -1: the daylight balance serves.
    const bool camAbsent = C.cam_mul[0] == -1.f;
    for (int c = 0; c < 4; ++c)
        if (!std::isfinite(C.pre_mul[c]) || C.pre_mul[c] < 0 ||
            (!camAbsent && (!std::isfinite(C.cam_mul[c]) || C.cam_mul[c] < 0)))
            return true;
    if ((!camAbsent && implausibleBalance(C.cam_mul)) || implausibleBalance(C.pre_mul))
        return true;
    for (int i = 0; i < 3; ++i)
        for (int c = 0; c < 4; ++c)
            if (!std::isfinite(C.rgb_cam[i][c]))
                return true;
    // LibRaw drops a camera channel that its matrix says sees no white: the picture would lack it. (A matrix
    // of zeros is no matrix at all: the colours are kept as they are.)
    bool anyEntry = false, channelLeftOut = false;
    for (int c = 0; c < std::min(colors, 3); ++c) {
        const bool zeros = C.rgb_cam[0][c] == 0 && C.rgb_cam[1][c] == 0 && C.rgb_cam[2][c] == 0;
        anyEntry = anyEntry || !zeros;
        channelLeftOut = channelLeftOut || zeros;
    }
    return anyEntry && channelLeftOut;
}

// Uncompressed 16-bit little-endian DNGs in strips, Bayer or linear (three samples, as scanners write),
// need no decoding at all: LibRaw would copy the contiguous samples from the data offset row by row. Map
// the file and read them where they lie.
class MappedFile {
public:
    MappedFile() = default;
    MappedFile(const MappedFile &) = delete;
    MappedFile &operator=(const MappedFile &) = delete;
    ~MappedFile()
    {
        if (data_ != MAP_FAILED && data_)
            ::munmap(data_, size_);
    }
    bool open(const std::string &path, size_t size)
    {
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return false;
        void *p = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
        ::close(fd);
        if (p == MAP_FAILED)
            return false;
        data_ = p;
        size_ = size;
        return true;
    }
    const unsigned char *bytes() const { return static_cast<const unsigned char *>(data_); }

private:
    void *data_ = nullptr;
    size_t size_ = 0;
};

// Samples per photosite of a DNG that can be read from the mapped file, or 0; bits per sample in `bits`.
// 16-bit samples are used where they lie; tighter ones (10, 12, 14 bits) are spread out on every core,
// as LibRaw would do one byte at a time: rows one after the other from the data offset, each starting on a
// byte, most significant bit first. Only little-endian files, whose 16-bit samples are native; LibRaw's
// unpacking of the big-endian ones is what this reading is checked against.
int mappableSamples(Raw &lr, off_t fileSize, int &bits)
{
    libraw_decoder_info_t info{};
    if (lr.get_decoder_info(&info) != LIBRAW_SUCCESS || !info.decoder_name)
        return 0;
    const auto &U = lr.get_internal_data_pointer()->unpacker_data;
    const auto &S = lr.imgdata.sizes;
    const auto &C = lr.imgdata.color;
    const auto &I = lr.imgdata.idata;
    const bool bayer = U.tiff_samples == 1 && I.filters >= 1000;
    const bool linear = U.tiff_samples == 3 && I.filters == 0 && I.colors == 3;
    bits = U.tiff_bps;
    if (std::strcmp(info.decoder_name, "packed_dng_load_raw()") != 0 || bits < 8 || bits > 16 || !(bayer || linear) ||
        U.tiff_compress != 1 || U.order != 0x4949 || U.tile_width != INT_MAX || U.tile_length != INT_MAX ||
        U.data_offset <= 0 || (bits == 16 && U.data_offset % 2 != 0) || U.zero_after_ff)
        return 0;
    const size_t rowBytes = packedRowBytes(size_t(S.raw_width) * U.tiff_samples, bits);
    if (U.data_offset + INT64(rowBytes) * S.raw_height > INT64(fileSize))
        return 0;
    // A linearisation table would change the samples.
    for (int i = 0; i < 0x10000; ++i)
        if (C.curve[i] != i)
            return 0;
    return U.tiff_samples;
}

const char *librawWords(int rc)
{
    switch (rc) {
    case LIBRAW_FILE_UNSUPPORTED: return "it is not a raw photo this converter can read, or it is damaged";
    case LIBRAW_IO_ERROR: return "the file is damaged or incomplete";
    case LIBRAW_DATA_ERROR: return "the file is damaged or incomplete";
    case LIBRAW_UNSUFFICIENT_MEMORY: return "there is not enough memory to decode it";
    case LIBRAW_TOO_BIG: return "the picture is too big to decode";
    case LIBRAW_REQUEST_FOR_NONEXISTENT_IMAGE: return "it holds no picture";
    default: return libraw_strerror(rc);
    }
}

// LibRaw's own pipeline, linear 16-bit sRGB without brightening or turning.
Image fallbackDecode(Raw &lr, bool half, const std::string &name)
{
    auto &P = lr.imgdata.params;
    P.output_bps = 16;
    P.gamm[0] = 1.0;
    P.gamm[1] = 1.0;
    P.no_auto_bright = 1;
    P.use_camera_wb = lr.imgdata.color.cam_mul[0] == -1.f ? 0 : 1; // -1: no camera balance, use daylight
    P.output_color = 1;
    P.half_size = half ? 1 : 0;
    P.user_flip = 0;
    P.user_qual = 0; // bilinear: these are small, older sensors, and speed matters more
    int rc = lr.dcraw_process();
    if (rc != LIBRAW_SUCCESS)
        throw InputError(name + " could not be decoded: " + librawWords(rc));
    int err = 0;
    libraw_processed_image_t *mem = lr.dcraw_make_mem_image(&err);
    if (!mem)
        throw InputError(name + " could not be decoded: " + librawWords(err));
    std::unique_ptr<libraw_processed_image_t, void (*)(libraw_processed_image_t *)> guard(mem, LibRaw::dcraw_clear_mem);
    if (mem->type != LIBRAW_IMAGE_BITMAP || mem->colors < 1 || mem->bits != 16)
        throw InputError(name + " could not be decoded: unexpected picture layout");
    Image out(mem->width, mem->height);
    const auto *src = reinterpret_cast<const ushort *>(mem->data);
    const int colors = mem->colors;
#pragma omp parallel for schedule(static)
    for (int y = 0; y < out.height; ++y) {
        float *dst = out.row(y);
        const ushort *s = src + size_t(y) * out.width * colors;
        for (int x = 0; x < out.width; ++x)
            for (int c = 0; c < 3; ++c)
                dst[3 * x + c] = s[x * colors + (colors >= 3 ? c : 0)] / 65535.f;
    }
    return out;
}

} // namespace

namespace {

// Where x, y, w, h lie inside the photo, on whole 2x2 quads, so that a mosaic keeps its pattern.
bool fitQuads(int &x, int &y, int &cw, int &ch, int w, int h)
{
    const int x1 = std::min(w, x + cw), y1 = std::min(h, y + ch);
    x = std::max(0, x) & ~1;
    y = std::max(0, y) & ~1;
    cw = (x1 - x) & ~1;
    ch = (y1 - y) & ~1;
    return cw >= 2 && ch >= 2;
}

RawView pieceOf(RawView v, int x, int y)
{
    v.top += y;
    v.left += x;
    return v;
}

Image cropImage(const Image &img, int x, int y, int cw, int ch)
{
    if (!fitQuads(x, y, cw, ch, img.width, img.height))
        return {};
    Image out(cw, ch);
    for (int r = 0; r < ch; ++r)
        std::copy_n(img.row(y + r) + 3 * x, 3 * cw, out.row(r));
    return out;
}

} // namespace

Decoded decodeRaw(const std::string &path, int maxSide, const AnalysisReady &onAnalysis, const DetailReady &onDetail,
                  const FullReady &onFull)
{
    const std::string name = baseName(path);
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        throw InputError("Cannot read " + name + ": " + std::strerror(errno));
    if (!S_ISREG(st.st_mode))
        throw InputError("Cannot read " + name + ": it is not a file");

    const std::string damaged = "Cannot decode " + name + ": the file is damaged or incomplete";
    if (rawHeaderDamaged(path))
        throw InputError(damaged);
    // The stream outlives the decoder that reads from it.
    auto file = std::make_unique<CountingFile>(path.c_str());
    if (!file->valid())
        throw InputError("Cannot read " + name + ": " + std::strerror(errno));
    auto lr = std::make_unique<Raw>();
    lr->set_dataerror_handler(noDataErrorPrint, nullptr);
    StderrCatch caught;
    // LibRaw reads the file under ceilings sized by the picture its header describes; running out of memory
    // there is the damage's doing, not the machine's.
    std::optional<DecodeCeilings> ceilings(std::in_place, damaged);
    const auto refusal = [&](int rc, const char *verb) {
        return rc == LIBRAW_UNSUFFICIENT_MEMORY ? damaged : verb + name + ": " + librawWords(rc);
    };
    int rc = lr->open_datastream(file.get());
    if (rc != LIBRAW_SUCCESS)
        throw InputError(refusal(rc, "Cannot open "));
    MappedFile mapped;
    RawView view;
    auto &S = lr->imgdata.sizes;
    const auto &U = lr->get_internal_data_pointer()->unpacker_data;
    const bool jpeg = jpegCoded(*lr);
    if (S.raw_width < 1 || S.raw_height < 1 || !sizeFitsFile(INT64(S.raw_width) * S.raw_height, INT64(st.st_size), jpeg))
        throw InputError(damaged);
    // JPEG-coded data is read whole, as long as its header says it is.
    if (jpeg && U.data_size > 0 && U.data_offset + INT64(U.data_size) > INT64(st.st_size))
        throw InputError(damaged);
    const bool fujiRotated = lr->is_fuji_rotated() != 0; // its visible size is not in raw coordinates
    if (!fujiRotated && (S.top_margin + S.height > S.raw_height || S.left_margin + S.width > S.raw_width))
        throw InputError(damaged);
    // LibRaw's buffer has room for the larger of the raw and the visible picture, and a few rows more.
    ceilings->allow(INT64(std::max(S.raw_width, S.width)) * (std::max(S.raw_height, S.height) + 8),
                    INT64(st.st_size));
    Buffer<ushort> spread; // samples of fewer than 16 bits, one ushort each
    int bits = 16;
    if (const int samples = mappableSamples(*lr, st.st_size, bits); samples && mapped.open(path, size_t(st.st_size))) {
        ceilings.reset(); // no decoder: the samples are read where they lie
        const unsigned char *start = mapped.bytes() + lr->get_internal_data_pointer()->unpacker_data.data_offset;
        if (bits == 16) {
            view.data = reinterpret_cast<const ushort *>(start);
        } else {
            spread = unpackBits(start, bits, size_t(S.raw_width) * samples, S.raw_height);
            view.data = spread.data();
        }
        view.samples = samples;
        view.pitch = size_t(S.raw_width) * samples;
    } else {
        file->counting = true;
        rc = lr->unpack();
        file->counting = false;
        if (rc != LIBRAW_SUCCESS)
            throw InputError(refusal(rc, "Cannot decode "));
        // LibRaw fills missing data with zeros and only flags it; a short file is a damaged file, and so
        // is one whose picture came from far fewer bytes than any raw format needs, or whose decoding took far
        // longer than any sound file's.
        if (U.data_error || soundsDamaged(caught.text()) || file->cutShort() ||
            !sizeFitsFile(INT64(S.raw_width) * S.raw_height, file->consumed, jpeg) || ceilings->end())
            throw InputError(damaged);
        ceilings.reset();
        const auto &R = lr->imgdata.rawdata;
        view.data = R.raw_image ? R.raw_image : R.color4_image ? &R.color4_image[0][0] : R.color3_image ? &R.color3_image[0][0] : nullptr;
        view.samples = R.raw_image ? 1 : R.color4_image ? 4 : 3;
        view.pitch = S.raw_pitch / 2;
    }
    view.top = S.top_margin;
    view.left = S.left_margin;
    if (unsoundColour(lr->imgdata.color, lr->imgdata.idata.colors))
        throw InputError(damaged);
    if (view.data && !fujiRotated &&
        (degenerateSamples(view, lr->imgdata.color, S.width, S.height) || blankRows(view, lr->imgdata.color, S.width, S.height)))
        throw InputError(damaged);

    Decoded d;
    // Destroyed before d: a decode that fails waits for the measurement that reads d.analysis.
    std::future<void> measuring;
    d.flipDegrees = flipToDegrees(lr->imgdata.sizes.flip);
    const bool preview = maxSide > 0;
    bool handedOver = false; // the full picture went to onFull

    auto &I = lr->imgdata.idata;
    const int w = S.width, h = S.height;
    const bool squarePixels = std::fabs(S.pixel_aspect - 1.0) < 1e-3;
    const bool fuji = lr->is_fuji_rotated() != 0;
    const bool bayer = view.data && view.samples == 1 && I.filters >= 1000 && I.colors == 3 && !fuji;
    const bool linear = view.data && view.samples >= 3 && I.filters == 0 && I.colors == 3 && squarePixels;
    // A plain 2x2 pattern (greens on a diagonal) and at most a 2x2 black pattern: our fastest path,
    // which also handles non-square photosites.
    bool pattern2 = bayer && lr->imgdata.color.cblack[4] <= 2 && lr->imgdata.color.cblack[5] <= 2;
    if (pattern2) {
        int count[4] = {0, 0, 0, 0};
        for (int r = 0; r < 16 && pattern2; ++r)
            for (int q = 0; q < 16 && pattern2; ++q)
                pattern2 = lr->COLOR(r, q) == lr->COLOR(r & 1, q & 1);
        for (int k = 0; k < 4; ++k) {
            int c = lr->COLOR(k >> 1, k & 1);
            ++count[c == 3 ? 1 : std::clamp(c, 0, 2)];
        }
        const int g00 = lr->COLOR(0, 0), g11 = lr->COLOR(1, 1), g01 = lr->COLOR(0, 1), g10 = lr->COLOR(1, 0);
        auto green = [](int c) { return c == 1 || c == 3; };
        pattern2 = pattern2 && count[0] == 1 && count[1] == 2 && count[2] == 1 &&
                   ((green(g00) && green(g11)) || (green(g01) && green(g10)));
    }

    if (w < 4 || h < 4)
        throw InputError("Cannot decode " + name + ": the picture is too small");

    d.sourceLongSide = std::max(w, h);
    if ((bayer && (squarePixels || pattern2)) || linear) {
        lr->adjust_bl();
        Scale s = makeScale(*lr);
        d.clip = 0.97f * s.clip;
        // The measurement picture first, measured on a thread of its own while the full picture is made.
        auto measureSoon = [&](Image analysis) {
            d.analysis = std::move(analysis);
            if (onAnalysis)
                measuring = std::async(std::launch::async, onAnalysis, std::cref(d.analysis), d.clip);
        };
        // A preview scaled straight from the half-size picture; the analysis alone (maxSide = kAnalysisSide)
        // needs no second picture.
        auto previewFrom = [&](auto &&halfScaled) { return maxSide == kAnalysisSide ? d.analysis : halfScaled(maxSide); };
        // The detail hook only reads the raw data: it runs beside the making of the picture, which waits for it
        // before the raw data goes. A full picture handed over row by row waits for the hook and the measurement
        // first, which decide how it is developed.
        auto besideDetail = [&](const CropFull &crop, auto &&make, const RowSource &rows) {
            std::future<void> detail;
            if (onDetail)
                detail = std::async(std::launch::async, [&] { onDetail(d.analysis, d.clip, w, h, crop); });
            if (preview || !onFull) {
                d.image = make();
                if (detail.valid())
                    detail.get();
                return;
            }
            if (detail.valid())
                detail.get();
            if (measuring.valid())
                measuring.get();
            onFull(d, w, h, rows);
            handedOver = true;
        };
        Bayer2 b2;
        if (bayer && asBayer2(s, b2) && squarePixels) {
            auto halfScaled = [&](int side) { return binHalf2(view, s, b2, w, h, side); };
            measureSoon(halfScaled(kAnalysisSide));
            besideDetail([&](int x, int y, int cw, int ch) {
                return fitQuads(x, y, cw, ch, w, h) ? demosaic2(pieceOf(view, x, y), s, b2, cw, ch) : Image();
            }, [&] { return preview ? previewFrom(halfScaled) : demosaic2(view, s, b2, w, h); },
            [&](int y0, int y1, float *dst) {
                thread_local Scratch<float> rows, planar;
                demosaicRows(view, s, b2, w, h, y0, y1, dst, rows, planar);
            });
            lr->recycle();
        } else if (linear) {
            auto halfScaled = [&](int side) { return linearHalf(view, s, w, h, side); };
            measureSoon(halfScaled(kAnalysisSide));
            const bool flat = flatBlack(s);
            besideDetail([&](int x, int y, int cw, int ch) {
                return fitQuads(x, y, cw, ch, w, h) ? linearImage(pieceOf(view, x, y), s, cw, ch) : Image();
            }, [&] { return preview ? previewFrom(halfScaled) : linearImage(view, s, w, h); },
            [&](int y0, int y1, float *dst) {
                for (int y = y0; y < y1; ++y)
                    linearRow(view, s, w, y, 1, flat, dst + size_t(y - y0) * w * 3);
            });
            lr->recycle();
        } else {
            Image half;
            if (asBayer2(s, b2) && !squarePixels) {
                half = stretch(binHalf2(view, s, b2, w, h, 0), S.pixel_aspect);
                d.sourceLongSide = std::max(half.width, half.height) * 2;
            } else {
                half = binHalf(view, s, w, h);
            }
            measureSoon(downscale(half, kAnalysisSide));
            if (onDetail)
                onDetail(d.analysis, d.clip, half.width, half.height,
                         [&](int x, int y, int cw, int ch) { return cropImage(half, x, y, cw, ch); });
            if (preview) {
                d.image = downscale(half, maxSide);
            } else if (asBayer2(s, b2)) {
                d.image = stretch(demosaic2(view, s, b2, w, h), S.pixel_aspect);
            } else {
                Buffer<float> plane = cfaPlane(view, s, w, h);
                lr->recycle();
                d.image = demosaicBilinear(plane, s, w, h);
            }
            lr->recycle();
        }
    } else {
        d.fallback = true;
        StderrCatch caughtLater;
        Image img = fallbackDecode(*lr, preview, name);
        if (soundsDamaged(caughtLater.text()))
            throw InputError("Cannot decode " + name + ": the file is damaged or incomplete");
        lr->recycle();
        d.sourceLongSide = std::max(img.width, img.height) * (preview ? 2 : 1);
        d.analysis = downscale(img, kAnalysisSide);
        if (onDetail)
            onDetail(d.analysis, d.clip, img.width, img.height,
                     [&](int x, int y, int cw, int ch) { return cropImage(img, x, y, cw, ch); });
        d.image = preview ? downscale(img, maxSide) : std::move(img);
    }
    if (handedOver)
        return d;
    if (d.image.empty())
        throw InputError("Cannot decode " + name + ": the picture is empty");
    if (measuring.valid())
        measuring.get();
    else if (onAnalysis)
        onAnalysis(d.analysis, d.clip);
    return d;
}

} // namespace tondra
