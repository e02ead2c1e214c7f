/*
 * Walks the directories of a TIFF-style file and tests whether the numbers a DNG gives about its
 * picture agree with one another. dngHeaderDamaged opens the file, has readIfds collect the
 * directories through Tiff, picks the full-size picture and runs the bad... checks on it and on
 * the first directory. Values are fetched from the file only when a check asks for them, so the
 * descriptor must stay open throughout. A failed read is remembered in Tiff and turns the final
 * answer into false, since the checks may then have judged values that were never read.
 */
#include "dngheader.h"

#include "packed.h"

#include <algorithm>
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
    NewSubFileType = 254, ImageWidth = 256, ImageLength = 257, BitsPerSample = 258, Compression = 259,
    StripOffsets = 273, SamplesPerPixel = 277, RowsPerStrip = 278, StripByteCounts = 279, PlanarConfiguration = 284,
    TileWidth = 322, TileLength = 323, TileOffsets = 324, TileByteCounts = 325, SubIFDs = 330,
    DNGVersion = 50706, BlackLevel = 50714, WhiteLevel = 50717, ColorMatrix1 = 50721, ColorMatrix2 = 50722,
    AnalogBalance = 50727, AsShotNeutral = 50728,
};

struct Entry {
    uint16_t type = 0;
    uint32_t count = 0;
    uint64_t at = 0; // where the values lie in the file
};

// Reads what a TIFF file's directories say, one value at a time, from the file itself.
class Tiff {
public:
    // Borrows the descriptor: the caller keeps it open while this object reads and closes it
    // afterwards.
    explicit Tiff(int fd) : fd_(fd) {}
    bool start()
    {
        unsigned char h[8];
        if (!read(0, h, 8))
            return false;
        if (h[0] == 'I' && h[1] == 'I')
            little_ = true;
        else if (h[0] != 'M' || h[1] != 'M')
            return false;
        // The byte order must be known before this first number is read: the bytes 2A 00 give 42
        // only when read as little-endian.
        return u16(2) == 42;
    }
    uint32_t firstIfd() { return u32(4); }
    bool ok() const { return ok_; }

    uint16_t u16(uint64_t at)
    {
        unsigned char b[2]{};
        // ok_ stays false after one failed read, and the value returned then means nothing.
        // Callers may go on reading and ask ok() once at the end.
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
        // An unknown type has size 0, so its entry counts as held in place; number and fraction
        // then return nothing for it.
        default: return 0;
        }
    }
    // Whole-number value i (BYTE, SHORT, LONG), or nothing.
    std::optional<uint32_t> number(const Entry &e, uint32_t i)
    {
        // Asking past the count or for a type that is no whole number is not a read failure: it
        // returns nothing and leaves ok() as it was.
        if (i >= e.count)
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
        if (i >= e.count)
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

// Every directory of the file: the main chain and the sub-directories, each read once.
std::vector<Ifd> readIfds(Tiff &tiff)
{
    std::vector<Ifd> out;
    std::vector<uint32_t> todo{tiff.firstIfd()};
    std::set<uint32_t> seen;
    // The cap of 64 directories and the set of offsets already seen end the walk even where
    // damaged offsets form a loop.
    while (!todo.empty() && out.size() < 64 && tiff.ok()) {
        const uint32_t off = todo.back();
        todo.pop_back();
        if (!off || !seen.insert(off).second)
            continue;
        const uint16_t n = tiff.u16(off);
        Ifd ifd;
        for (uint32_t i = 0; i < n && tiff.ok(); ++i) {
            const uint64_t e = uint64_t(off) + 2 + 12 * uint64_t(i);
            Entry entry;
            const uint16_t tag = tiff.u16(e);
            entry.type = tiff.u16(e + 2);
            entry.count = tiff.u32(e + 4);
            const uint64_t bytes = uint64_t(Tiff::size(entry.type)) * entry.count;
            // Values of four bytes or fewer sit in the entry itself, longer ones at the offset it
            // holds: two SHORTs (4 bytes) are read at e + 8, three (6 bytes) from where e + 8
            // points.
            entry.at = bytes <= 4 ? e + 8 : tiff.u32(e + 8);
            ifd.emplace_back(tag, entry);
            if (tag == SubIFDs)
                for (uint32_t k = 0; k < std::min<uint32_t>(entry.count, 16); ++k)
                    if (auto sub = tiff.number(entry, k))
                        todo.push_back(*sub);
        }
        out.push_back(std::move(ifd));
        // The offset of the next directory follows the last 12-byte entry. Pushed last, it is
        // taken first, so the main chain is walked before the sub-directories; an offset of 0 ends
        // it.
        todo.push_back(tiff.u32(uint64_t(off) + 2 + 12 * uint64_t(n)));
    }
    return out;
}

// The fallback also stands in for a tag that is present but empty or not of a whole-number type.
uint32_t numberOr(Tiff &tiff, const Ifd &ifd, uint16_t tag, uint32_t fallback)
{
    const Entry *e = find(ifd, tag);
    auto v = e ? tiff.number(*e, 0) : std::nullopt;
    return v ? *v : fallback;
}

// Balance entries: every one a finite number above zero.
bool badBalance(Tiff &tiff, const Entry *e)
{
    for (uint32_t i = 0; e && i < e->count && i < 4; ++i) {
        auto f = tiff.fraction(*e, i);
        // A zero denominator would make the entry infinite. A missing tag never gets here and
        // counts as good.
        if (!f || f->first <= 0 || f->second <= 0)
            return true;
    }
    return false;
}

// Matrix entries: every one finite, no row of zeros (the matrix is inverted).
bool badMatrix(Tiff &tiff, const Entry *e)
{
    if (!e)
        return false;
    // Three columns to a row: 9 entries make 3 rows, and 12 make 4.
    const uint32_t rows = e->count / 3;
    for (uint32_t r = 0; r < rows && r < 4; ++r) {
        bool zeros = true;
        for (uint32_t c = 0; c < 3; ++c) {
            auto f = tiff.fraction(*e, r * 3 + c);
            if (!f || f->second == 0)
                return true;
            zeros = zeros && f->first == 0;
        }
        if (zeros)
            return true;
    }
    return false;
}

bool badLevels(Tiff &tiff, const Ifd &raw)
{
    const Entry *white = find(raw, WhiteLevel), *black = find(raw, BlackLevel);
    uint32_t lowestWhite = UINT32_MAX;
    for (uint32_t i = 0; white && i < white->count && i < 4; ++i) {
        auto v = tiff.number(*white, i);
        if (!v || *v < 2)
            return true;
        // Black is held against the lowest white level, so that it must lie below each one read.
        lowestWhite = std::min(lowestWhite, *v);
    }
    for (uint32_t i = 0; black && white && i < black->count && i < 64; ++i) {
        auto f = tiff.fraction(*black, i);
        // Compares by multiplying instead of dividing, which keeps fractions exact: a black level
        // of 4094/4 against a white level of 1023 compares 4094 with 4092 and is damaged.
        if (!f || f->second == 0 || f->first >= int64_t(lowestWhite) * f->second)
            return true;
    }
    return false;
}

// Strips or tiles: as many as the picture needs, offsets and sizes alike; uncompressed strips hold exactly
// their rows (a few bytes of padding allowed), so a changed width shows.
bool badLayout(Tiff &tiff, const Ifd &raw)
{
    const uint32_t w = numberOr(tiff, raw, ImageWidth, 0), h = numberOr(tiff, raw, ImageLength, 0);
    if (!w || !h)
        return false; // LibRaw judges a picture without a size
    const uint32_t spp = numberOr(tiff, raw, SamplesPerPixel, 1);
    // With planar configuration 2 each sample has its own set of strips or tiles, so the expected
    // count is multiplied by the samples per pixel.
    const uint32_t planes = numberOr(tiff, raw, PlanarConfiguration, 1) == 2 ? std::max<uint32_t>(spp, 1) : 1;
    const Entry *offsets = find(raw, TileOffsets), *sizes = find(raw, TileByteCounts);
    uint64_t expected = 0;
    const bool tiled = offsets != nullptr;
    uint32_t rowsPerStrip = h;
    if (tiled) {
        const uint32_t tw = numberOr(tiff, raw, TileWidth, 0), th = numberOr(tiff, raw, TileLength, 0);
        if (!tw || !th)
            return true;
        // Partial tiles at the right and bottom count as whole ones: 6000 x 4000 in tiles of 256
        // needs 24 x 16 = 384 for each plane.
        expected = uint64_t((w + tw - 1) / tw) * ((h + th - 1) / th) * planes;
    } else {
        offsets = find(raw, StripOffsets);
        sizes = find(raw, StripByteCounts);
        if (!offsets)
            return false;
        // A missing RowsPerStrip means one strip for the whole height, and so does a value beyond
        // it. The lower bound of 1 keeps a stored 0 out of the division below.
        rowsPerStrip = std::clamp<uint32_t>(numberOr(tiff, raw, RowsPerStrip, h), 1, h);
        expected = uint64_t((h + rowsPerStrip - 1) / rowsPerStrip) * planes;
    }
    if (!sizes || offsets->count != expected || sizes->count != expected)
        return true;
    const uint32_t bits = numberOr(tiff, raw, BitsPerSample, 0);
    if (tiled || numberOr(tiff, raw, Compression, 1) != 1 || bits < 8 || bits > 16)
        return false; // compressed data carries its own size
    // In a single plane the samples of a pixel lie side by side, so a row holds width times
    // samples; in separate planes it holds the width alone.
    const uint64_t rowBytes = packedRowBytes(size_t(w) * (planes == 1 ? spp : 1), int(bits));
    constexpr uint64_t kPadding = 16;
    for (uint32_t i = 0; i < expected; ++i) {
        // The remainder starts again at row 0 for each plane. With 100 rows in strips of 32 the
        // strips start at 0, 32, 64 and 96, and the last needs only 4 rows of data.
        const uint32_t first = (i % ((h + rowsPerStrip - 1) / rowsPerStrip)) * rowsPerStrip;
        const uint64_t need = uint64_t(std::min(rowsPerStrip, h - first)) * rowBytes;
        auto got = tiff.number(*sizes, i);
        if (!got || *got < need || *got > need + kPadding)
            return true;
    }
    return false;
}

} // namespace

bool dngHeaderDamaged(const std::string &path)
{
    // O_NONBLOCK keeps the open from waiting for a writer when the path is a named pipe.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return false;
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    Tiff tiff(fd);
    if (!tiff.start())
        return false;
    const std::vector<Ifd> ifds = readIfds(tiff);
    // readIfds puts the first directory of the main chain first, and the version tag is looked for
    // there alone.
    if (ifds.empty() || !find(ifds[0], DNGVersion))
        return false;
    // The full-size picture: the largest directory marked as the main picture.
    const Ifd *raw = nullptr;
    uint64_t largest = 0;
    for (const Ifd &ifd : ifds) {
        const uint64_t area = uint64_t(numberOr(tiff, ifd, ImageWidth, 0)) * numberOr(tiff, ifd, ImageLength, 0);
        // A directory without the subfile tag counts as a main picture. One without a size has
        // area 0 and is never chosen, so raw can stay null.
        if (numberOr(tiff, ifd, NewSubFileType, 0) == 0 && area > largest) {
            largest = area;
            raw = &ifd;
        }
    }
    const Ifd &main = ifds[0];
    // Balance and matrices are taken from the first directory, levels and layout from the chosen
    // picture, which may be a sub-directory.
    const bool damaged = badBalance(tiff, find(main, AsShotNeutral)) || badBalance(tiff, find(main, AnalogBalance)) ||
                         badMatrix(tiff, find(main, ColorMatrix1)) || badMatrix(tiff, find(main, ColorMatrix2)) ||
                         (raw && (badLevels(tiff, *raw) || badLayout(tiff, *raw)));
    return damaged && tiff.ok();
}

} // namespace tondra
