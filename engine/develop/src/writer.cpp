#include "writer.h"

#include <exiv2/exiv2.hpp>
#include <jpeglib.h>
#include <tiffio.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tondra {

namespace {

// Quantised, turned copy of the picture.
template <typename T>
std::vector<T> quantise(const Image &img, int rotate, int &ow, int &oh)
{
    const int w = img.width, h = img.height;
    const bool swap = rotate == 90 || rotate == 270;
    ow = swap ? h : w;
    oh = swap ? w : h;
    const float scale = float((1u << (8 * sizeof(T))) - 1u);
    std::vector<T> out(size_t(ow) * oh * 3);
#pragma omp parallel for schedule(static)
    for (int oy = 0; oy < oh; ++oy) {
        T *dst = out.data() + size_t(oy) * ow * 3;
        for (int ox = 0; ox < ow; ++ox) {
            int sx, sy;
            switch (rotate) {
            case 90: sx = oy; sy = h - 1 - ox; break;
            case 180: sx = w - 1 - ox; sy = h - 1 - oy; break;
            case 270: sx = w - 1 - oy; sy = ox; break;
            default: sx = ox; sy = oy; break;
            }
            const float *src = img.row(sy) + 3 * sx;
            for (int c = 0; c < 3; ++c) {
                float v = std::clamp(src[c], 0.f, 1.f) * scale + 0.5f;
                dst[3 * ox + c] = T(v);
            }
        }
    }
    return out;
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

void writeJpeg(FILE *f, const std::vector<unsigned char> &rgb, int w, int h, int quality)
{
    jpeg_compress_struct cinfo;
    JpegErr err;
    cinfo.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = jpegFail;
    err.message[0] = 0;
    if (setjmp(err.jump)) {
        jpeg_destroy_compress(&cinfo);
        throw InputError(std::string("Cannot write the JPEG file: ") + err.message);
    }
    jpeg_create_compress(&cinfo);
    jpeg_stdio_dest(&cinfo, f);
    cinfo.image_width = JDIMENSION(w);
    cinfo.image_height = JDIMENSION(h);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    cinfo.dct_method = JDCT_ISLOW;
    if (quality >= 90) {
        // Keep full colour resolution at high quality.
        for (int c = 0; c < 3; ++c) {
            cinfo.comp_info[c].h_samp_factor = 1;
            cinfo.comp_info[c].v_samp_factor = 1;
        }
    }
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(rgb.data() + size_t(cinfo.next_scanline) * w * 3);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
}

thread_local std::string tiffMessage;

void tiffError(const char *, const char *fmt, va_list ap)
{
    char buf[512];
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    tiffMessage = buf;
}

void writeTiff(int fd, const std::string &name, const std::vector<uint16_t> &rgb, int w, int h)
{
    TIFFSetErrorHandler(tiffError);
    TIFFSetWarningHandler(nullptr);
    tiffMessage.clear();
    // libtiff closes the descriptor with TIFFClose; give it its own.
    int own = ::dup(fd);
    if (own < 0)
        throw InputError(std::string("Cannot write the TIFF file: ") + std::strerror(errno));
    TIFF *tif = TIFFFdOpen(own, name.c_str(), "w");
    if (!tif) {
        ::close(own);
        throw InputError("Cannot write the TIFF file: " + tiffMessage);
    }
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
    bool ok = true;
    for (int y = 0; y < h && ok; ++y)
        ok = TIFFWriteScanline(tif, const_cast<uint16_t *>(rgb.data() + size_t(y) * w * 3), uint32_t(y), 0) >= 0;
    ok = TIFFWriteDirectory(tif) && ok;
    TIFFClose(tif);
    if (!ok)
        throw InputError("Cannot write the TIFF file: " + (tiffMessage.empty() ? std::string("write failed") : tiffMessage));
}

bool parseFocal(const std::string &text, Exiv2::Rational &out)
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
    out = Exiv2::Rational(int32_t(std::lround(v * 10)), 10);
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
            Exiv2::Rational r;
            if (parseFocal(*m.focal, r))
                exif["Exif.Photo.FocalLength"] = r;
            xmp["Xmp.tondra.FocalLength"] = *m.focal;
        }
        exif["Exif.Photo.ColorSpace"] = uint16_t(1); // sRGB
        image->writeMetadata();
    } catch (const Exiv2::AnyError &e) {
        throw InputError(std::string("Cannot write the picture's metadata: ") + e.what());
    }
}

struct TempFile {
    std::string path;
    int fd = -1;
    bool keep = false;
    ~TempFile()
    {
        if (fd >= 0)
            ::close(fd);
        if (!keep && !path.empty())
            ::unlink(path.c_str());
    }
};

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

std::pair<int, int> writePicture(const Image &img, const OutputSpec &out)
{
    namespace fs = std::filesystem;
    fs::path final(out.path);
    if (final.filename().empty())
        throw InputError("The output path names no file");
    fs::path dir = final.parent_path().empty() ? fs::path(".") : final.parent_path();
    TempFile tmp;
    std::string hidden = ".";
    hidden += final.filename().string();
    hidden += ".XXXXXX";
    tmp.path = (dir / hidden).string();
    std::vector<char> templ(tmp.path.begin(), tmp.path.end());
    templ.push_back('\0');
    tmp.fd = ::mkstemp(templ.data());
    if (tmp.fd < 0) {
        int e = errno;
        tmp.path.clear();
        throw InputError("Cannot write " + final.filename().string() + ": " + std::strerror(e));
    }
    tmp.path = templ.data();
    ::fcntl(tmp.fd, F_SETFD, FD_CLOEXEC);
    mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(tmp.fd, 0666 & ~mask);

    int ow = 0, oh = 0;
    if (out.tiff) {
        std::vector<uint16_t> rgb = quantise<uint16_t>(img, out.rotate, ow, oh);
        writeTiff(tmp.fd, tmp.path, rgb, ow, oh);
    } else {
        std::vector<unsigned char> rgb = quantise<unsigned char>(img, out.rotate, ow, oh);
        int fd2 = ::dup(tmp.fd);
        FILE *f = fd2 >= 0 ? ::fdopen(fd2, "wb") : nullptr;
        if (!f) {
            if (fd2 >= 0)
                ::close(fd2);
            throw InputError(std::string("Cannot write the JPEG file: ") + std::strerror(errno));
        }
        try {
            writeJpeg(f, rgb, ow, oh, out.quality);
        } catch (...) {
            std::fclose(f);
            throw;
        }
        bool ok = std::fflush(f) == 0 && !std::ferror(f);
        int e = errno;
        ok = std::fclose(f) == 0 && ok;
        if (!ok)
            throw InputError(std::string("Cannot write the JPEG file: ") + std::strerror(e));
    }
    if (out.meta.any())
        writeMetadata(tmp.path, out.meta);
    if (::rename(tmp.path.c_str(), final.c_str()) != 0)
        throw InputError("Cannot write " + final.filename().string() + ": " + std::strerror(errno));
    tmp.keep = true;
    return {ow, oh};
}

} // namespace tondra
