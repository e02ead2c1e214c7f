#include "writer.h"

#include "files.h"
#include "codes.h"

#include <exiv2/exiv2.hpp>
#include <jpeglib.h>
#include <lcms2.h>
#include <tiffio.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <omp.h>
#include <unistd.h>

namespace tondra {

namespace {

// Why a write failed, in words a user acts on: a full disk is said as such.
std::string writeError(int err)
{
    return err == ENOSPC || err == EDQUOT ? "the disk is full" : std::strerror(err);
}

// Output rows [oy0, oy1) of the turned picture, quantised by put(dst pixel, src pixel), into dst (ow * 3
// values per row).
template <typename Picture, typename T, typename Put>
void quantiseRows(const Picture &img, int rotate, int oy0, int oy1, T *dst, const Put &put)
{
    const int w = img.width, h = img.height;
    const bool swap = rotate == 90 || rotate == 270;
    const int ow = swap ? h : w;
    if (!swap) {
        for (int oy = oy0; oy < oy1; ++oy) {
            const int sy = rotate == 180 ? h - 1 - oy : oy;
            const auto *src = img.row(sy);
            T *d = dst + size_t(oy - oy0) * ow * 3;
            if (rotate == 180)
                for (int ox = 0; ox < ow; ++ox)
                    put(d + 3 * ox, src + 3 * (w - 1 - ox));
            else
                for (int ox = 0; ox < ow; ++ox)
                    put(d + 3 * ox, src + 3 * ox);
        }
        return;
    }
    // Turned a quarter: output rows are source columns; walk source rows for cache-friendly reads.
    for (int ox = 0; ox < ow; ++ox) {
        const int sy = rotate == 90 ? h - 1 - ox : ox;
        const auto *src = img.row(sy);
        for (int oy = oy0; oy < oy1; ++oy) {
            const int sx = rotate == 90 ? oy : w - 1 - oy;
            put(dst + (size_t(oy - oy0) * ow + ox) * 3, src + 3 * sx);
        }
    }
}

// The sRGB profile the pictures are encoded in, so that colour-managed viewers show them as meant.
const std::vector<unsigned char> &srgbProfile()
{
    static const std::vector<unsigned char> bytes = [] {
        std::vector<unsigned char> out;
        cmsHPROFILE p = cmsCreate_sRGBProfile();
        cmsUInt32Number size = 0;
        if (p && cmsSaveProfileToMem(p, nullptr, &size) && size > 0) {
            out.resize(size);
            if (!cmsSaveProfileToMem(p, out.data(), &size))
                out.clear();
        }
        if (p)
            cmsCloseProfile(p);
        if (out.empty())
            throw std::runtime_error("cannot make the sRGB colour profile");
        return out;
    }();
    return bytes;
}

struct JpegErr {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

void jpegFail(j_common_ptr cinfo)
{
    auto *err = reinterpret_cast<JpegErr *>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, err->message);
    std::longjmp(err->jump, 1);
}

// Rows handed to the encoder at a time: a band's rows are made a few at a time, so that they are still in the
// cache when the encoder reads them and each thread's buffer stays small.
constexpr int kEncodeRows = 16;

// One complete baseline JPEG in memory, of output rows [y0, y1) that fill makes kEncodeRows at a time into
// rgb (room for kEncodeRows rows of w pixels). Every band uses the same tables, so bands can be joined.
// profile: written into this band's header (the first band's header is the file's).
template <typename Fill>
std::vector<unsigned char> encodeJpeg(const Fill &fill, int y0, int y1, int w, int quality, bool full, bool profile,
                                      unsigned char *rgb, std::string &error)
{
    jpeg_compress_struct cinfo;
    JpegErr err;
    unsigned char *mem = nullptr;
    unsigned long memSize = 0;
    cinfo.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = jpegFail;
    err.message[0] = 0;
    if (setjmp(err.jump)) {
        jpeg_destroy_compress(&cinfo);
        std::free(mem);
        error = err.message;
        return {};
    }
    jpeg_create_compress(&cinfo);
    jpeg_mem_dest(&cinfo, &mem, &memSize);
    cinfo.image_width = JDIMENSION(w);
    cinfo.image_height = JDIMENSION(y1 - y0);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    cinfo.optimize_coding = FALSE;
    cinfo.dct_method = JDCT_ISLOW;
    if (full)
        for (int c = 0; c < 3; ++c)
            cinfo.comp_info[c].h_samp_factor = cinfo.comp_info[c].v_samp_factor = 1;
    jpeg_start_compress(&cinfo, TRUE);
    if (profile)
        jpeg_write_icc_profile(&cinfo, srgbProfile().data(), unsigned(srgbProfile().size()));
    for (int y = y0; y < y1; y += kEncodeRows) {
        const int n = std::min(kEncodeRows, y1 - y);
        fill(y, y + n, rgb);
        JSAMPROW rows[kEncodeRows];
        for (int i = 0; i < n; ++i)
            rows[i] = rgb + size_t(i) * size_t(w) * 3;
        for (int done = 0; done < n;)
            done += int(jpeg_write_scanlines(&cinfo, rows + done, JDIMENSION(n - done)));
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    std::vector<unsigned char> out(mem, mem + memSize);
    std::free(mem);
    return out;
}

// Offset of the first byte after the SOS header, and of the SOS marker itself.
bool findScan(const std::vector<unsigned char> &j, size_t &sos, size_t &data)
{
    size_t p = 2;
    while (p + 4 <= j.size()) {
        if (j[p] != 0xFF)
            return false;
        unsigned marker = j[p + 1];
        size_t len = size_t(j[p + 2]) << 8 | j[p + 3];
        if (marker == 0xDA) {
            sos = p;
            data = p + 2 + len;
            return data <= j.size();
        }
        p += 2 + len;
    }
    return false;
}

// JPEG encoding in parallel: horizontal bands are encoded on their own and joined with restart markers
// (each band starts with fresh DC prediction, exactly what a restart interval means).
// fill(y0, y1, rgb) puts output rows [y0, y1) of the ow x oh picture into rgb; it is called from many threads.
template <typename Fill>
void writeJpeg(FILE *f, int ow, int oh, int quality, const Fill &fill)
{
    // Made here, not inside the parallel bands, which must not throw.
    srgbProfile();
    const bool full = quality >= 90; // keep full colour resolution at high quality
    const int mcu = full ? 8 : 16;
    const int mcusPerRow = (ow + mcu - 1) / mcu;
    const int mcuRows = (oh + mcu - 1) / mcu;
    int threads = 1;
#pragma omp parallel
#pragma omp single
    threads = omp_get_num_threads();
    int perBand = std::max(1, mcuRows / (threads * 4));
    perBand = std::min(perBand, std::max(1, 65535 / mcusPerRow));
    const int bandRows = perBand * mcu;
    const int bands = (oh + bandRows - 1) / bandRows;
    std::vector<std::vector<unsigned char>> parts(static_cast<size_t>(bands));
    std::vector<std::string> errors(static_cast<size_t>(bands));
#pragma omp parallel
    {
        // Not zeroed first: every row is written whole before it is read.
        Scratch<unsigned char> space;
        unsigned char *const rgb = space.get(size_t(kEncodeRows) * size_t(ow) * 3);
#pragma omp for schedule(dynamic, 1)
        for (int b = 0; b < bands; ++b) {
            const int y0 = b * bandRows, y1 = std::min(oh, y0 + bandRows);
            parts[size_t(b)] = encodeJpeg(fill, y0, y1, ow, quality, full, b == 0, rgb, errors[size_t(b)]);
        }
    }
    for (const auto &e : errors)
        if (!e.empty())
            throw InputError("Cannot write the JPEG file: " + e);
    auto write = [&](const unsigned char *p, size_t n) {
        if (std::fwrite(p, 1, n, f) != n)
            throw InputError("Cannot write the JPEG file: " + writeError(errno));
    };
    if (bands == 1) {
        write(parts[0].data(), parts[0].size());
        return;
    }
    std::vector<unsigned char> head;
    for (int b = 0; b < bands; ++b) {
        const auto &j = parts[size_t(b)];
        size_t sos = 0, data = 0;
        if (j.size() < 4 || !findScan(j, sos, data) || j[j.size() - 2] != 0xFF || j[j.size() - 1] != 0xD9)
            throw InputError("Cannot write the JPEG file: the encoder gave an unexpected stream");
        if (b == 0) {
            head.assign(j.begin(), j.begin() + long(sos));
            // The frame header carries the whole height.
            for (size_t p = 2; p + 9 <= head.size();) {
                if (head[p + 1] == 0xC0) {
                    head[p + 5] = static_cast<unsigned char>(oh >> 8);
                    head[p + 6] = static_cast<unsigned char>(oh & 0xFF);
                    break;
                }
                p += 2 + (size_t(head[p + 2]) << 8 | head[p + 3]);
            }
            const unsigned interval = unsigned(perBand * mcusPerRow);
            const unsigned char dri[] = {0xFF, 0xDD, 0x00, 0x04, static_cast<unsigned char>(interval >> 8),
                                         static_cast<unsigned char>(interval & 0xFF)};
            head.insert(head.end(), dri, dri + 6);
            head.insert(head.end(), j.begin() + long(sos), j.begin() + long(data));
            write(head.data(), head.size());
        } else {
            const unsigned char rst[] = {0xFF, static_cast<unsigned char>(0xD0 + ((b - 1) & 7))};
            write(rst, 2);
        }
        write(j.data() + data, j.size() - 2 - data);
    }
    const unsigned char eoi[] = {0xFF, 0xD9};
    write(eoi, 2);
}

thread_local std::string tiffMessage;

void tiffError(const char *, const char *fmt, va_list ap)
{
    char buf[512];
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    tiffMessage = buf;
}

// libtiff writes through these, so that the reason a write failed is known (libtiff itself only says which
// part it was writing).
struct TiffSink {
    int fd;
    int error = 0;
};

tmsize_t sinkRead(thandle_t h, void *buf, tmsize_t n)
{
    return ::read(static_cast<TiffSink *>(h)->fd, buf, size_t(n));
}

tmsize_t sinkWrite(thandle_t h, void *buf, tmsize_t n)
{
    auto *sink = static_cast<TiffSink *>(h);
    const char *p = static_cast<const char *>(buf);
    tmsize_t done = 0;
    while (done < n) {
        const ssize_t put = ::write(sink->fd, p + done, size_t(n - done));
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0) {
            sink->error = put < 0 ? errno : ENOSPC; // a write of nothing: no room
            return -1;
        }
        done += put;
    }
    return done;
}

toff_t sinkSeek(thandle_t h, toff_t off, int whence)
{
    return toff_t(::lseek(static_cast<TiffSink *>(h)->fd, off_t(off), whence));
}

int sinkClose(thandle_t) { return 0; } // the pending file keeps its descriptor

toff_t sinkSize(thandle_t h)
{
    struct stat st {};
    return ::fstat(static_cast<TiffSink *>(h)->fd, &st) == 0 ? toff_t(st.st_size) : 0;
}

int sinkMap(thandle_t, void **, toff_t *) { return 0; }
void sinkUnmap(thandle_t, void *, toff_t) {}

// fill as for writeJpeg, with 16-bit codes.
template <typename Fill>
void writeTiff(int fd, const std::string &name, int w, int h, const Fill &fill)
{
    TIFFSetErrorHandler(tiffError);
    TIFFSetWarningHandler(nullptr);
    tiffMessage.clear();
    TiffSink sink{fd};
    TIFF *tif = TIFFClientOpen(name.c_str(), "w", &sink, sinkRead, sinkWrite, sinkSeek, sinkClose, sinkSize, sinkMap,
                               sinkUnmap);
    if (!tif)
        throw InputError("Cannot write the TIFF file: " + (sink.error ? writeError(sink.error) : tiffMessage));
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(w));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(h));
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 16);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    TIFFSetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tif, 0));
    TIFFSetField(tif, TIFFTAG_SOFTWARE, "Tondra Converter");
    TIFFSetField(tif, TIFFTAG_ICCPROFILE, uint32_t(srgbProfile().size()), srgbProfile().data());
    bool ok = true;
    // Rows made in pieces on every core, a chunk at a time, and written in order.
    constexpr int piece = 16, chunk = 16 * piece;
    std::vector<uint16_t> rgb(size_t(chunk) * w * 3);
    for (int y0 = 0; y0 < h && ok; y0 += chunk) {
        const int y1 = std::min(h, y0 + chunk);
#pragma omp parallel for schedule(dynamic, 1)
        for (int p = y0; p < y1; p += piece)
            fill(p, std::min(y1, p + piece), rgb.data() + size_t(p - y0) * w * 3);
        for (int y = y0; y < y1 && ok; ++y)
            ok = TIFFWriteScanline(tif, rgb.data() + size_t(y - y0) * w * 3, uint32_t(y), 0) >= 0;
    }
    ok = TIFFWriteDirectory(tif) && ok;
    TIFFClose(tif);
    if (!ok)
        throw InputError("Cannot write the TIFF file: " +
                         (sink.error ? writeError(sink.error) : tiffMessage.empty() ? std::string("write failed") : tiffMessage));
}

bool parseFocal(const std::string &text, Exiv2::URational &out)
{
    // "50", "50 mm", "35.5mm"
    size_t i = 0;
    while (i < text.size() && text[i] == ' ')
        ++i;
    size_t start = i;
    while (i < text.size() && (std::isdigit(static_cast<unsigned char>(text[i])) || text[i] == '.'))
        ++i;
    if (i == start)
        return false;
    double v = std::atof(text.substr(start, i - start).c_str());
    if (!(v > 0 && v < 100000))
        return false;
    out = Exiv2::URational(uint32_t(std::lround(v * 10)), 10);
    return true;
}

void writeMetadata(const std::string &path, const Metadata &m)
{
    try {
        Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
        Exiv2::XmpProperties::registerNs("http://ns.tondra.org/develop/1.0/", "tondra");
        auto image = Exiv2::ImageFactory::open(path);
        image->readMetadata();
        Exiv2::ExifData &exif = image->exifData();
        Exiv2::XmpData &xmp = image->xmpData();
        if (m.taken) {
            std::string d = exifDate(*m.taken);
            exif["Exif.Photo.DateTimeOriginal"] = d;
            exif["Exif.Photo.DateTimeDigitized"] = d;
        }
        if (m.film)
            xmp["Xmp.tondra.Film"] = *m.film;
        if (m.notes) {
            exif["Exif.Image.ImageDescription"] = *m.notes;
            xmp["Xmp.dc.description"] = *m.notes;
        }
        if (m.settings)
            xmp["Xmp.tondra.Settings"] = *m.settings;
        if (m.camera)
            exif["Exif.Image.Model"] = *m.camera;
        if (m.lens)
            exif["Exif.Photo.LensModel"] = *m.lens;
        if (m.focal) {
            // EXIF's FocalLength is unsigned: readers drop a signed one.
            Exiv2::URational r;
            if (parseFocal(*m.focal, r))
                exif["Exif.Photo.FocalLength"] = r;
            xmp["Xmp.tondra.FocalLength"] = *m.focal;
        }
        exif["Exif.Photo.ColorSpace"] = uint16_t(1); // sRGB
        image->writeMetadata();
    } catch (const Exiv2::AnyError &e) {
        // Exiv2 words a failed write with the system's message.
        const std::string why = e.what();
        if (why.find(std::strerror(ENOSPC)) != std::string::npos || why.find(std::strerror(EDQUOT)) != std::string::npos)
            throw InputError("Cannot write the picture's metadata: " + writeError(ENOSPC));
        throw InputError("Cannot write the picture's metadata: " + why);
    }
}

} // namespace

std::string exifDate(const std::string &t)
{
    auto digits = [&](size_t from, size_t n) {
        for (size_t k = from; k < from + n; ++k)
            if (k >= t.size() || !std::isdigit(static_cast<unsigned char>(t[k])))
                return false;
        return true;
    };
    bool dateOk = t.size() >= 10 && digits(0, 4) && t[4] == '-' && digits(5, 2) && t[7] == '-' && digits(8, 2);
    bool timeOk = t.size() == 10 || (t.size() == 16 && t[10] == 'T' && digits(11, 2) && t[13] == ':' && digits(14, 2));
    if (!dateOk || !timeOk)
        throw InputError("The date taken must read yyyy-MM-dd or yyyy-MM-ddTHH:mm");
    int month = std::stoi(t.substr(5, 2)), day = std::stoi(t.substr(8, 2));
    int hour = t.size() == 16 ? std::stoi(t.substr(11, 2)) : 0, minute = t.size() == 16 ? std::stoi(t.substr(14, 2)) : 0;
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59)
        throw InputError("The date taken is not a real date");
    std::string out = t.substr(0, 4) + ":" + t.substr(5, 2) + ":" + t.substr(8, 2) + " ";
    out += t.size() == 16 ? t.substr(11, 2) + ":" + t.substr(14, 2) + ":00" : std::string("00:00:00");
    return out;
}

namespace {

// The picture under a hidden name beside its final one, then its metadata, then the rename.
// write(file) returns the picture's size as written.
template <typename Write>
std::pair<int, int> writeFile(const OutputSpec &out, const Write &write)
{
    mode_t mask = ::umask(0);
    ::umask(mask);
    PendingFile tmp(out.path, 0666 & ~mask);
    const std::pair<int, int> size = write(tmp);
    if (out.meta.any())
        writeMetadata(tmp.path(), out.meta);
    // Once the picture is in place a stop is let go: the render answers and exits 0.
    tmp.commit(true, true);
    return size;
}

// The picture's output rows, turned, through put (see quantiseRows).
template <typename Picture, typename Put>
auto turnedRows(const Picture &img, int rotate, const Put &put)
{
    return [&img, rotate, put](int y0, int y1, auto *dst) { quantiseRows(img, rotate, y0, y1, dst, put); };
}

// Output rows straight from rows of codes made on demand: a half turn reverses them, a quarter turn needs them
// all, first kept in `whole`.
template <typename T>
CodeRows<T> turnedRows(const CodeRows<T> &rows, int w, int h, int rotate, Codes<T> &whole)
{
    if (rotate == 0)
        return rows;
    if (rotate == 180)
        return [&rows, w, h](int y0, int y1, T *dst) {
            rows(h - y1, h - y0, dst);
            const int n = y1 - y0;
            for (int i = 0; i < n / 2; ++i)
                std::swap_ranges(dst + size_t(i) * w * 3, dst + size_t(i + 1) * w * 3, dst + size_t(n - 1 - i) * w * 3);
            for (int i = 0; i < n; ++i)
                for (int x = 0; x < w / 2; ++x)
                    std::swap_ranges(dst + (size_t(i) * w + x) * 3, dst + (size_t(i) * w + x) * 3 + 3,
                                     dst + (size_t(i) * w + w - 1 - x) * 3);
        };
    whole = Codes<T>(w, h);
    constexpr int piece = 16;
#pragma omp parallel for schedule(dynamic, 1)
    for (int y = 0; y < h; y += piece)
        rows(y, std::min(h, y + piece), whole.row(y));
    return turnedRows(whole, rotate, CopyCodes<T>{});
}

template <typename Fill>
void writeJpegTo(const PendingFile &tmp, int ow, int oh, const OutputSpec &out, const Fill &fill)
{
    int fd2 = ::dup(tmp.fd());
    FILE *f = fd2 >= 0 ? ::fdopen(fd2, "wb") : nullptr;
    if (!f) {
        if (fd2 >= 0)
            ::close(fd2);
        throw InputError(std::string("Cannot write the JPEG file: ") + std::strerror(errno));
    }
    try {
        writeJpeg(f, ow, oh, out.quality, fill);
    } catch (...) {
        std::fclose(f);
        throw;
    }
    bool ok = std::fflush(f) == 0 && !std::ferror(f);
    int e = errno;
    ok = std::fclose(f) == 0 && ok;
    if (!ok)
        throw InputError("Cannot write the JPEG file: " + writeError(e));
}

std::pair<int, int> turnedSize(int w, int h, int rotate)
{
    return rotate == 90 || rotate == 270 ? std::pair{h, w} : std::pair{w, h};
}

} // namespace

std::pair<int, int> writePicture(const Image &img, const OutputSpec &out)
{
    const auto [ow, oh] = turnedSize(img.width, img.height, out.rotate);
    return writeFile(out, [&](const PendingFile &tmp) {
        if (out.tiff)
            writeTiff(tmp.fd(), tmp.path(), ow, oh, turnedRows(img, out.rotate, Quantise<uint16_t>{}));
        else if (out.linear)
            writeJpegTo(tmp, ow, oh, out, turnedRows(img, out.rotate, EncodeByTable{}));
        else
            writeJpegTo(tmp, ow, oh, out, turnedRows(img, out.rotate, Quantise<uint8_t>{}));
        return std::pair{ow, oh};
    });
}

std::pair<int, int> writePicture(int w, int h, const CodeRows<uint8_t> &rows, const OutputSpec &out)
{
    if (out.tiff)
        throw std::logic_error("8-bit codes make no 16-bit TIFF");
    const auto [ow, oh] = turnedSize(w, h, out.rotate);
    return writeFile(out, [&](const PendingFile &tmp) {
        Codes<uint8_t> whole;
        writeJpegTo(tmp, ow, oh, out, turnedRows(rows, w, h, out.rotate, whole));
        return std::pair{ow, oh};
    });
}

std::pair<int, int> writePicture(int w, int h, const CodeRows<uint16_t> &rows, const OutputSpec &out)
{
    if (!out.tiff)
        throw std::logic_error("16-bit codes are written as TIFF");
    const auto [ow, oh] = turnedSize(w, h, out.rotate);
    return writeFile(out, [&](const PendingFile &tmp) {
        Codes<uint16_t> whole;
        writeTiff(tmp.fd(), tmp.path(), ow, oh, turnedRows(rows, w, h, out.rotate, whole));
        return std::pair{ow, oh};
    });
}

} // namespace tondra
