#include "rawheader.h"

#include "packed.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <cstdint>
#include <optional>
#include <set>
#include <vector>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tondra {

namespace {

enum Tag : uint16_t {
    NewSubFileType = 254, ImageWidth = 256, ImageLength = 257, BitsPerSample = 258, Compression = 259, Make = 271,
    StripOffsets = 273, Orientation = 274, SamplesPerPixel = 277, RowsPerStrip = 278, StripByteCounts = 279,
    PlanarConfiguration = 284, PhotometricInterpretation = 262, TileWidth = 322, TileLength = 323,
    TileOffsets = 324, TileByteCounts = 325, SubIFDs = 330, CFARepeatPatternDim = 33421, CFAPattern = 33422, CFAPlaneColor = 50710, ActiveArea = 50829,
    DNGVersion = 50706, LinearizationTable = 50712, BlackLevelRepeatDim = 50713, BlackLevel = 50714,
    BlackLevelDeltaH = 50715, BlackLevelDeltaV = 50716, WhiteLevel = 50717, ColorMatrix1 = 50721,
    ColorMatrix2 = 50722, CameraCalibration1 = 50723, CameraCalibration2 = 50724, AnalogBalance = 50727,
    AsShotNeutral = 50728, KodakCameraToRgb = 37400,
};

struct Entry {
    uint16_t type = 0;
    uint32_t count = 0;
    uint64_t at = 0; // where the values lie in the file
};

// Reads what a TIFF file's directories say, one value at a time, from the file itself.
class Tiff {
public:
    Tiff(int fd, uint64_t fileSize) : fd_(fd), fileSize_(fileSize) {}
    bool start()
    {
        unsigned char h[8];
        if (!read(0, h, 8))
            return false;
        if (h[0] == 'I' && h[1] == 'I')
            little_ = true;
        else if (h[0] != 'M' || h[1] != 'M')
            return false;
        return u16(2) == 42;
    }
    uint32_t firstIfd() { return u32(4); }
    // Whether all of an entry's values lie inside the file.
    bool inFile(const Entry &e) const { return size(e.type) && e.at + uint64_t(size(e.type)) * e.count <= fileSize_; }
    uint64_t fileSize() const { return fileSize_; }
    bool ok() const { return ok_; }

    uint16_t u16(uint64_t at)
    {
        unsigned char b[2]{};
        ok_ = read(at, b, 2) && ok_;
        return little_ ? uint16_t(b[0] | b[1] << 8) : uint16_t(b[1] | b[0] << 8);
    }
    uint32_t u32(uint64_t at)
    {
        const uint32_t a = u16(at), b = u16(at + 2);
        return little_ ? a | b << 16 : b | a << 16;
    }
    static int size(uint16_t type)
    {
        switch (type) {
        case 1: case 2: case 6: case 7: return 1;
        case 3: case 8: return 2;
        case 4: case 9: case 11: return 4;
        case 5: case 10: case 12: return 8;
        default: return 0;
        }
    }
    // Whole-number value i (BYTE, SHORT, LONG), or nothing (also where it lies past the end of the file).
    std::optional<uint32_t> number(const Entry &e, uint32_t i)
    {
        if (i >= e.count || !inFile(e))
            return std::nullopt;
        switch (e.type) {
        case 1: { unsigned char b = 0; ok_ = read(e.at + i, &b, 1) && ok_; return b; }
        case 3: return u16(e.at + 2 * uint64_t(i));
        case 4: return u32(e.at + 4 * uint64_t(i));
        default: return std::nullopt;
        }
    }
    // Numerator and denominator of value i; a whole number has denominator 1. Signed rationals keep the sign
    // in the numerator.
    std::optional<std::pair<int64_t, int64_t>> fraction(const Entry &e, uint32_t i)
    {
        if (i >= e.count || !inFile(e))
            return std::nullopt;
        const uint64_t at = e.at + 8 * uint64_t(i);
        switch (e.type) {
        case 5: return std::pair<int64_t, int64_t>(u32(at), u32(at + 4));
        case 10: return std::pair<int64_t, int64_t>(int32_t(u32(at)), int32_t(u32(at + 4)));
        default:
            if (auto n = number(e, i))
                return std::pair<int64_t, int64_t>(*n, 1);
            return std::nullopt;
        }
    }

private:
    bool read(uint64_t at, void *dst, size_t n)
    {
        return ::pread(fd_, dst, n, off_t(at)) == ssize_t(n);
    }
    int fd_;
    uint64_t fileSize_;
    bool little_ = false;
    bool ok_ = true;
};

using Ifd = std::vector<std::pair<uint16_t, Entry>>;

const Entry *find(const Ifd &ifd, uint16_t tag)
{
    for (const auto &[t, e] : ifd)
        if (t == tag)
            return &e;
    return nullptr;
}

// Every directory of the file: the main chain and the sub-directories, each read once. A directory that does
// not lie whole inside the file (a damaged address) is passed over, as LibRaw passes it over, so that it hides
// nothing about the others.
std::vector<Ifd> readIfds(Tiff &tiff)
{
    std::vector<Ifd> out;
    std::vector<uint32_t> todo{tiff.firstIfd()};
    std::set<uint32_t> seen;
    while (!todo.empty() && out.size() < 64 && tiff.ok()) {
        const uint32_t off = todo.back();
        todo.pop_back();
        if (!off || !seen.insert(off).second || uint64_t(off) + 2 > tiff.fileSize())
            continue;
        const uint16_t n = tiff.u16(off);
        if (uint64_t(off) + 2 + 12 * uint64_t(n) + 4 > tiff.fileSize())
            continue;
        Ifd ifd;
        for (uint32_t i = 0; i < n && tiff.ok(); ++i) {
            const uint64_t e = uint64_t(off) + 2 + 12 * uint64_t(i);
            Entry entry;
            const uint16_t tag = tiff.u16(e);
            entry.type = tiff.u16(e + 2);
            entry.count = tiff.u32(e + 4);
            const uint64_t bytes = uint64_t(Tiff::size(entry.type)) * entry.count;
            entry.at = bytes <= 4 ? e + 8 : tiff.u32(e + 8);
            ifd.emplace_back(tag, entry);
            if (tag == SubIFDs)
                for (uint32_t k = 0; k < std::min<uint32_t>(entry.count, 16); ++k)
                    if (auto sub = tiff.number(entry, k))
                        todo.push_back(*sub);
        }
        out.push_back(std::move(ifd));
        todo.push_back(tiff.u32(uint64_t(off) + 2 + 12 * uint64_t(n)));
    }
    return out;
}

uint32_t numberOr(Tiff &tiff, const Ifd &ifd, uint16_t tag, uint32_t fallback)
{
    const Entry *e = find(ifd, tag);
    auto v = e ? tiff.number(*e, 0) : std::nullopt;
    return v ? *v : fallback;
}

// No light a camera meets, and no camera's channels, are four stops apart in two channels: a balance, or a
// camera's response to white, spread wider than that is a damaged number.
constexpr double kWidestSpread = 16;

bool spreadTooWide(const double *v, int n)
{
    const double lo = *std::min_element(v, v + n), hi = *std::max_element(v, v + n);
    return !(lo > 0) || hi > kWidestSpread * lo;
}

// Balance entries: every one a finite number above zero, none further than six stops from 1, and no two
// further apart than any light.
bool badBalance(Tiff &tiff, const Entry *e)
{
    if (!e)
        return false;
    if (!tiff.inFile(*e) || e->count == 0)
        return true;
    double v[4];
    const uint32_t n = std::min<uint32_t>(e->count, 4);
    for (uint32_t i = 0; i < n; ++i) {
        auto f = tiff.fraction(*e, i);
        if (!f || f->first <= 0 || f->second <= 0 || f->first > 64 * f->second || 64 * f->first < f->second)
            return true;
        v[i] = double(f->first) / double(f->second);
    }
    return spreadTooWide(v, int(n));
}

// Matrix entries: every one finite and of a size colour matrices have (a few units at most), no row of
// zeros (the matrix is inverted). A colour matrix (from XYZ to the camera) also says how the camera sees
// daylight white: something in every channel, within four stops.
bool badMatrix(Tiff &tiff, const Entry *e, bool fromXyz)
{
    if (!e)
        return false;
    if (!tiff.inFile(*e))
        return true;
    constexpr int64_t kLargest = 16;
    constexpr double kWhite[3] = {0.9505, 1.0, 1.089}; // D65, XYZ
    const uint32_t rows = std::min<uint32_t>(e->count / 3, 4);
    double white[4] = {0, 0, 0, 0};
    for (uint32_t r = 0; r < rows; ++r) {
        bool zeros = true;
        for (uint32_t c = 0; c < 3; ++c) {
            auto f = tiff.fraction(*e, r * 3 + c);
            if (!f || f->second == 0 || std::abs(f->first) > kLargest * std::abs(f->second))
                return true;
            zeros = zeros && f->first == 0;
            white[r] += kWhite[c] * double(f->first) / double(f->second);
        }
        if (zeros)
            return true;
    }
    return fromXyz && rows >= 3 && spreadTooWide(white, int(rows));
}

// The mosaic: a repeat pattern of 1 to 16 sites each way, as many colours as sites, each one of the
// planes.
bool badMosaic(Tiff &tiff, const Ifd &raw)
{
    if (numberOr(tiff, raw, PhotometricInterpretation, 0) != 32803)
        return false;
    const Entry *dim = find(raw, CFARepeatPatternDim), *pattern = find(raw, CFAPattern);
    if (!dim || !pattern || !tiff.inFile(*dim) || !tiff.inFile(*pattern))
        return true;
    auto rows = tiff.number(*dim, 0), cols = tiff.number(*dim, 1);
    if (!rows || !cols || *rows < 1 || *cols < 1 || *rows > 16 || *cols > 16 || pattern->count != *rows * *cols)
        return true;
    const Entry *planes = find(raw, CFAPlaneColor);
    const uint32_t colours = planes && planes->count > 3 ? planes->count : 3;
    std::vector<bool> seen(colours, false);
    for (uint32_t i = 0; i < pattern->count; ++i) {
        auto c = tiff.number(*pattern, i);
        if (!c || *c >= colours)
            return true;
        seen[*c] = true;
    }
    // A sensor that never sees one of its colours could not make a colour picture.
    return std::find(seen.begin(), seen.end(), false) != seen.end();
}

// Kodak's own camera-to-RGB matrix: twelve fractions, three rows of a value LibRaw skips and three entries. It
// keeps white white, so each row's entries add up to 1: to the rounding of entries written to four decimals, a
// few ten-thousandths. A row that does not was changed, and would tint the picture.
bool badCameraToRgb(Tiff &tiff, const Entry *e)
{
    if (!e)
        return false;
    if (e->count != 12 || (e->type != 5 && e->type != 10) || !tiff.inFile(*e))
        return true;
    for (uint32_t row = 0; row < 3; ++row) {
        double sum = 0;
        for (uint32_t i = 1; i <= 3; ++i) {
            auto f = tiff.fraction(*e, 4 * row + i);
            if (!f || f->second == 0)
                return true;
            sum += double(f->first) / double(f->second);
        }
        if (!(std::abs(sum - 1) <= 0.002))
            return true;
    }
    return false;
}

// Tags of which TIFF gives a directory one value: another count is a damaged entry, whose value LibRaw would
// read from wherever the entry's address field points.
bool badCounts(const Ifd &ifd)
{
    for (uint16_t tag : {NewSubFileType, ImageWidth, ImageLength, Compression, PhotometricInterpretation, Orientation,
                         SamplesPerPixel, RowsPerStrip, PlanarConfiguration})
        if (const Entry *e = find(ifd, tag); e && e->count != 1)
            return true;
    return false;
}

// TIFF keeps a directory's entries in ascending order of their tags. A tag number out of order was changed: the
// entry it names is missing (Kodak's matrix, say), and another stands in its place.
bool unsorted(const Ifd &ifd)
{
    for (size_t i = 1; i < ifd.size(); ++i)
        if (ifd[i].first <= ifd[i - 1].first)
            return true;
    return false;
}

// Kodak's matrix under another number, a bit of its tag flipped: twelve signed fractions, and no matrix.
bool renamedMatrix(const std::vector<Ifd> &ifds)
{
    bool matrix = false, likeOne = false;
    for (const Ifd &ifd : ifds)
        for (const auto &[tag, e] : ifd) {
            matrix = matrix || tag == KodakCameraToRgb;
            likeOne = likeOne || (e.type == 10 && e.count == 12);
        }
    return likeOne && !matrix;
}

// Whether the camera's maker, as the first directory names it, begins with `maker` (any case).
bool madeBy(Tiff &tiff, const Ifd &main, const char *maker)
{
    const Entry *e = find(main, Make);
    const size_t n = std::strlen(maker);
    if (!e || e->type != 2 || e->count < n || !tiff.inFile(*e))
        return false;
    for (size_t i = 0; i < n; ++i) {
        auto c = tiff.number(Entry{1, e->count, e->at}, uint32_t(i));
        if (!c || std::tolower(int(*c)) != std::tolower(int(maker[i])))
            return false;
    }
    return true;
}

// The samples: 8 to 32 bits each, as DNG has them; the active area inside the picture.
bool badSamples(Tiff &tiff, const Ifd &raw)
{
    const Entry *bits = find(raw, BitsPerSample);
    if (!bits || !tiff.inFile(*bits) || bits->count == 0 || bits->count > 4)
        return true;
    for (uint32_t i = 0; i < bits->count; ++i) {
        auto b = tiff.number(*bits, i);
        if (!b || *b < 8 || *b > 32)
            return true;
    }
    if (const Entry *area = find(raw, ActiveArea)) {
        const uint32_t w = numberOr(tiff, raw, ImageWidth, 0), h = numberOr(tiff, raw, ImageLength, 0);
        uint32_t v[4];
        if (!tiff.inFile(*area) || area->count != 4)
            return true;
        for (uint32_t i = 0; i < 4; ++i) {
            auto f = tiff.number(*area, i);
            if (!f)
                return true;
            v[i] = *f;
        }
        if (v[0] >= v[2] || v[1] >= v[3] || v[2] > h || v[3] > w)
            return true;
    }
    return false;
}

// Levels: a white level above 1 for each sample, black levels below it, and as many values as the
// picture has places for: BlackLevel one per position of its repeat pattern and sample, the deltas one
// per column or row. A linearisation table must cover the data: no camera encodes its samples in fewer than
// 256 levels (or all the levels its bits hold, below 8 bits).
bool badLevels(Tiff &tiff, const Ifd &raw)
{
    const uint32_t spp = std::max<uint32_t>(numberOr(tiff, raw, SamplesPerPixel, 1), 1);
    const Entry *white = find(raw, WhiteLevel), *black = find(raw, BlackLevel);
    if ((white && (!tiff.inFile(*white) || white->count == 0 || white->count > std::max(spp, 4u))) ||
        (black && (!tiff.inFile(*black) || black->count == 0)))
        return true;
    uint32_t repeat = 1;
    if (const Entry *dim = find(raw, BlackLevelRepeatDim)) {
        auto rows = tiff.number(*dim, 0), cols = tiff.number(*dim, 1);
        if (!tiff.inFile(*dim) || !rows || !cols || *rows < 1 || *cols < 1 || *rows > 16 || *cols > 16)
            return true;
        repeat = *rows * *cols;
    }
    if (black && black->count > std::max(repeat * spp, 4u))
        return true;
    const Entry *deltaH = find(raw, BlackLevelDeltaH), *deltaV = find(raw, BlackLevelDeltaV);
    if ((deltaH && (!tiff.inFile(*deltaH) || deltaH->count > numberOr(tiff, raw, ImageWidth, 0))) ||
        (deltaV && (!tiff.inFile(*deltaV) || deltaV->count > numberOr(tiff, raw, ImageLength, 0))))
        return true;
    if (const Entry *table = find(raw, LinearizationTable)) {
        const uint32_t bits = std::clamp<uint32_t>(numberOr(tiff, raw, BitsPerSample, 16), 1, 16);
        if (!tiff.inFile(*table) || table->count > 0x10000 || table->count < std::min<uint32_t>(256, 1u << bits))
            return true;
    }
    uint32_t lowestWhite = UINT32_MAX;
    for (uint32_t i = 0; white && i < white->count && i < 4; ++i) {
        auto v = tiff.number(*white, i);
        if (!v || *v < 2)
            return true;
        lowestWhite = std::min(lowestWhite, *v);
    }
    for (uint32_t i = 0; black && white && i < black->count && i < 64; ++i) {
        auto f = tiff.fraction(*black, i);
        // No camera spends half its range below black.
        if (!f || f->second == 0 || 2 * f->first >= int64_t(lowestWhite) * f->second)
            return true;
    }
    return false;
}

// Strips or tiles: as many offsets as sizes, and in a DNG as many as the picture needs, inside the file;
// uncompressed strips of a DNG hold exactly their rows (a few bytes of padding allowed), so a changed width
// shows.
bool badLayout(Tiff &tiff, const Ifd &raw, bool dng)
{
    const uint32_t w = numberOr(tiff, raw, ImageWidth, 0), h = numberOr(tiff, raw, ImageLength, 0);
    if (!w || !h)
        return false; // LibRaw judges a picture without a size
    const uint32_t spp = numberOr(tiff, raw, SamplesPerPixel, 1);
    const uint32_t planes = numberOr(tiff, raw, PlanarConfiguration, 1) == 2 ? std::max<uint32_t>(spp, 1) : 1;
    const Entry *offsets = find(raw, TileOffsets), *sizes = find(raw, TileByteCounts);
    uint64_t expected = 0;
    const bool tiled = offsets != nullptr;
    const bool uncompressed = numberOr(tiff, raw, Compression, 1) == 1;
    uint32_t rowsPerStrip = h;
    if (tiled) {
        const uint32_t tw = numberOr(tiff, raw, TileWidth, 0), th = numberOr(tiff, raw, TileLength, 0);
        if (!tw || !th)
            return dng;
        expected = uint64_t((w + tw - 1) / tw) * ((h + th - 1) / th) * planes;
    } else {
        offsets = find(raw, StripOffsets);
        sizes = find(raw, StripByteCounts);
        if (!offsets)
            return dng; // a DNG's picture always says where it lies
        rowsPerStrip = std::clamp<uint32_t>(numberOr(tiff, raw, RowsPerStrip, h), 1, h);
        expected = uint64_t((h + rowsPerStrip - 1) / rowsPerStrip) * planes;
    }
    if (!tiff.inFile(*offsets) || (sizes && !tiff.inFile(*sizes)))
        return true;
    if (!dng) // writers of other raws are not all strict about the strips the picture needs
        return sizes && sizes->count != offsets->count;
    if (!sizes || offsets->count != expected || sizes->count != expected)
        return true;
    // Every strip or tile inside the file.
    for (uint32_t i = 0; i < expected && i < 4096; ++i) {
        auto at = tiff.number(*offsets, i), bytes = tiff.number(*sizes, i);
        if (!at || !bytes || uint64_t(*at) + *bytes > tiff.fileSize())
            return true;
    }
    const uint32_t bits = numberOr(tiff, raw, BitsPerSample, 0);
    if (tiled || !uncompressed || bits < 8 || bits > 16)
        return false; // compressed data carries its own size
    const uint64_t rowBytes = packedRowBytes(size_t(w) * (planes == 1 ? spp : 1), int(bits));
    constexpr uint64_t kPadding = 16;
    for (uint32_t i = 0; i < expected; ++i) {
        const uint32_t first = (i % ((h + rowsPerStrip - 1) / rowsPerStrip)) * rowsPerStrip;
        const uint64_t need = uint64_t(std::min(rowsPerStrip, h - first)) * rowBytes;
        auto got = tiff.number(*sizes, i);
        if (!got || *got < need || *got > need + kPadding)
            return true;
    }
    return false;
}

// Whether the values of a tag that sets the picture's colours or levels lie inside the picture's own data:
// a damaged offset, pointing the tag at samples.
bool valuesInPicture(Tiff &tiff, const Ifd &main, const Ifd &raw)
{
    const bool tiled = find(raw, TileOffsets) != nullptr;
    const Entry *offsets = find(raw, tiled ? TileOffsets : StripOffsets);
    const Entry *sizes = find(raw, tiled ? TileByteCounts : StripByteCounts);
    if (!offsets || !sizes)
        return false;
    std::vector<std::pair<uint64_t, uint64_t>> data; // [from, to) of every strip or tile
    for (uint32_t i = 0; i < offsets->count && i < sizes->count && i < 4096; ++i) {
        auto at = tiff.number(*offsets, i), bytes = tiff.number(*sizes, i);
        if (at && bytes)
            data.emplace_back(*at, uint64_t(*at) + *bytes);
    }
    auto inData = [&](const Entry *e) {
        if (!e)
            return false;
        const uint64_t bytes = uint64_t(Tiff::size(e->type)) * e->count;
        if (bytes <= 4)
            return false; // in the entry itself
        for (const auto &[from, to] : data)
            if (e->at < to && e->at + bytes > from)
                return true;
        return false;
    };
    for (uint16_t tag : {AsShotNeutral, AnalogBalance, ColorMatrix1, ColorMatrix2, CameraCalibration1, CameraCalibration2})
        if (inData(find(main, tag)))
            return true;
    for (uint16_t tag : {LinearizationTable, BlackLevel, BlackLevelDeltaH, BlackLevelDeltaV, WhiteLevel, CFAPattern})
        if (inData(find(raw, tag)))
            return true;
    return false;
}

bool tiffDamaged(Tiff &tiff)
{
    const std::vector<Ifd> ifds = readIfds(tiff);
    if (ifds.empty())
        return false;
    const bool dng = find(ifds[0], DNGVersion) != nullptr;
    for (const Ifd &ifd : ifds)
        if (badCounts(ifd))
            return true;
    // DNG writers and Kodak's cameras keep the order; other makers' raws are not all held to it.
    const bool kodak = madeBy(tiff, ifds[0], "Eastman Kodak") || madeBy(tiff, ifds[0], "Kodak");
    if (dng || kodak)
        for (const Ifd &ifd : ifds)
            if (unsorted(ifd))
                return true;
    if (kodak && renamedMatrix(ifds))
        return true;
    // The full-size picture: the largest directory marked as the main picture.
    const Ifd *raw = nullptr;
    uint64_t largest = 0;
    for (const Ifd &ifd : ifds) {
        const uint64_t area = uint64_t(numberOr(tiff, ifd, ImageWidth, 0)) * numberOr(tiff, ifd, ImageLength, 0);
        if (numberOr(tiff, ifd, NewSubFileType, 0) == 0 && area > largest) {
            largest = area;
            raw = &ifd;
        }
    }
    if (!dng) {
        for (const Ifd &ifd : ifds)
            if (badCameraToRgb(tiff, find(ifd, KodakCameraToRgb)))
                return true;
        // Other raws name their mosaic when they like; one that is named must hold up.
        const bool mosaicNamed = raw && find(*raw, CFARepeatPatternDim) && find(*raw, CFAPattern);
        return raw && (badLayout(tiff, *raw, false) || (mosaicNamed && badMosaic(tiff, *raw)));
    }
    const Ifd &main = ifds[0];
    if (raw && valuesInPicture(tiff, main, *raw))
        return true;
    return badBalance(tiff, find(main, AsShotNeutral)) || badBalance(tiff, find(main, AnalogBalance)) ||
           badMatrix(tiff, find(main, ColorMatrix1), true) || badMatrix(tiff, find(main, ColorMatrix2), true) ||
           badMatrix(tiff, find(main, CameraCalibration1), false) ||
           badMatrix(tiff, find(main, CameraCalibration2), false) ||
           (raw && (badLevels(tiff, *raw) || badSamples(tiff, *raw) || badMosaic(tiff, *raw) ||
                    badLayout(tiff, *raw, true)));
}

// Canon's CIFF (CRW): a heap of records, its directory at its end, sub-heaps nested the same way.
class Ciff {
public:
    Ciff(int fd, uint64_t fileSize) : fd_(fd), fileSize_(fileSize) {}
    bool start()
    {
        unsigned char h[14];
        if (!read(0, h, 14) || h[0] != 'I' || h[1] != 'I' || std::memcmp(h + 6, "HEAPCCDR", 8) != 0)
            return false;
        const uint32_t headerLength = le32(h + 2);
        return headerLength >= 14 && headerLength < fileSize_ && walk(headerLength, fileSize_, 0);
    }
    // The picture's size against the sensor's: the crop the sensor reports lies on the sensor, and the picture
    // is no larger than that crop.
    bool damaged() const
    {
        if (!sensor_ || !image_)
            return false;
        const uint16_t *s = sensorInfo_;
        const uint32_t width = s[1], height = s[2], left = s[5], top = s[6], right = s[7], bottom = s[8];
        if (right <= left || bottom <= top)
            return false; // no crop given
        if (right >= width || bottom >= height)
            return true;
        return imageWidth_ > right - left + 1 || imageHeight_ > bottom - top + 1;
    }
    bool ok() const { return ok_; }

private:
    static uint32_t le32(const unsigned char *b) { return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24; }
    bool read(uint64_t at, void *dst, size_t n) { return ::pread(fd_, dst, n, off_t(at)) == ssize_t(n); }
    bool walk(uint64_t start, uint64_t end, int depth)
    {
        unsigned char b[10];
        if (depth > 4 || end < start + 6 || !read(end - 4, b, 4))
            return ok_ = false;
        const uint64_t dir = start + le32(b);
        if (!read(dir, b, 2))
            return ok_ = false;
        const uint32_t n = uint32_t(b[0]) | uint32_t(b[1]) << 8;
        for (uint32_t i = 0; i < n && i < 1024 && ok_; ++i) {
            if (!read(dir + 2 + 10 * uint64_t(i), b, 10))
                return ok_ = false;
            const uint32_t type = uint32_t(b[0]) | uint32_t(b[1]) << 8;
            const uint32_t size = le32(b + 2), at = le32(b + 6);
            if (type >> 14) // the value is in the entry itself
                continue;
            const uint64_t from = start + at, to = from + size;
            if (to > end)
                return ok_ = false; // a record outside its heap: LibRaw's reading judges the rest
            const uint32_t kind = type & 0x3fff;
            if ((type >> 8) == 0x28 || (type >> 8) == 0x30)
                walk(from, to, depth + 1);
            else if (kind == 0x1031 && size >= 18)
                sensor_ = read(from, sensorInfo_, 18);
            else if (kind == 0x1810 && size >= 8) {
                unsigned char v[8];
                image_ = read(from, v, 8);
                imageWidth_ = le32(v);
                imageHeight_ = le32(v + 4);
            }
        }
        return ok_;
    }
    int fd_;
    uint64_t fileSize_;
    bool ok_ = true, sensor_ = false, image_ = false;
    uint16_t sensorInfo_[9]{};
    uint32_t imageWidth_ = 0, imageHeight_ = 0;
};

} // namespace

bool rawHeaderDamaged(const std::string &path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return false;
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    Tiff tiff(fd, uint64_t(st.st_size));
    if (tiff.start()) {
        const bool damaged = tiffDamaged(tiff);
        return damaged && tiff.ok();
    }
    Ciff ciff(fd, uint64_t(st.st_size));
    return ciff.start() && ciff.damaged();
}

} // namespace tondra
