#include "platform/JpegThumbnail.h"

#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

namespace tondra::platform {

namespace {

struct ErrorManager {
    jpeg_error_mgr base;
    std::jmp_buf jump;
};

[[noreturn]] void leave(j_common_ptr info)
{
    std::longjmp(reinterpret_cast<ErrorManager *>(info->err)->jump, 1);
}

void quiet(j_common_ptr, int) {}

// Plain C state only between setjmp and longjmp: nothing here has a destructor to skip.
bool decodeInto(const unsigned char *data, unsigned long size, QSize target, QImage *out)
{
    jpeg_decompress_struct info;
    ErrorManager errors;
    info.err = jpeg_std_error(&errors.base);
    errors.base.error_exit = leave;
    errors.base.emit_message = quiet;
    if (setjmp(errors.jump)) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, data, size);
    jpeg_read_header(&info, TRUE);
    if (info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    // The smallest n/8 whose output still covers the target.
    info.scale_denom = 8;
    info.scale_num = 8;
    for (unsigned n = 1; n <= 8; ++n) {
        if (info.image_width * n / 8 >= unsigned(target.width()) && info.image_height * n / 8 >= unsigned(target.height())) {
            info.scale_num = n;
            break;
        }
    }
    // Format_RGB32's byte order on little-endian machines, with the fourth byte 0xFF as it requires.
    info.out_color_space = JCS_EXT_BGRA;
    // Thumbnails: the fast transform and plain upsampling cost nothing visible at this size.
    info.dct_method = JDCT_IFAST;
    info.do_fancy_upsampling = FALSE;
    jpeg_start_decompress(&info);
    *out = QImage(int(info.output_width), int(info.output_height), QImage::Format_RGB32);
    if (out->isNull()) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = out->scanLine(int(info.output_scanline));
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return true;
}

} // namespace

QImage decodeJpegNear(const QByteArray &bytes, QSize target)
{
    static_assert(Q_BYTE_ORDER == Q_LITTLE_ENDIAN, "BGRA is Format_RGB32 only on little-endian machines");
    if (bytes.size() < 4 || uchar(bytes[0]) != 0xFF || uchar(bytes[1]) != 0xD8 || target.isEmpty())
        return {};
    QImage image;
    if (!decodeInto(reinterpret_cast<const unsigned char *>(bytes.constData()), static_cast<unsigned long>(bytes.size()),
                    target, &image))
        return {};
    return image;
}

} // namespace tondra::platform
