#include "platform/RawImageSource.h"

#include "platform/JpegThumbnail.h"

#include <QBuffer>
#include <QFileInfo>
#include <QImageReader>
#include <QTransform>

#include <exiv2/exiv2.hpp>
#include <libraw/libraw.h>

#include <limits>
#include <mutex>

namespace tondra {

namespace {

// exiv2 wants its XMP parser set up once before threads use it, and writes warnings about odd files
// to stderr unless told to keep quiet.
void initExiv2Once()
{
    static std::once_flag once;
    std::call_once(once, [] {
        Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
        Exiv2::XmpParser::initialize();
    });
}

// The whole file in memory when it is a CRW, so that exiv2 and LibRaw parse one copy of it (exiv2 would
// otherwise read it into a zeroed buffer of its own and never use that). Read, not mapped: a file cut
// short meanwhile then gives a short read instead of SIGBUS. The buffer is kept per thread, so its pages
// stay in place from file to file; a source still holding the last one makes the next read take a fresh
// one. Empty for other files, which the libraries open by path.
QByteArray crwContents(QFile &file)
{
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray head = file.read(64);
    try {
        if (head.isEmpty()
            || Exiv2::ImageFactory::getType(reinterpret_cast<const Exiv2::byte *>(head.constData()), long(head.size()))
                   != Exiv2::ImageType::crw)
            return {};
    } catch (...) {
        return {};
    }
    const qint64 size = file.size();
    if (size <= 0 || size >= qint64(std::numeric_limits<int>::max()))
        return {};
    thread_local QByteArray buffer;
    if (!buffer.isDetached() || buffer.capacity() < size)
        buffer = QByteArray(int(size), Qt::Uninitialized);
    else
        buffer.resize(int(size));
    if (!file.seek(0) || file.read(buffer.data(), size) != size)
        return {};
    file.close();
    return buffer;
}

std::unique_ptr<Exiv2::Image> openExiv2(const QString &path, const QByteArray &bytes)
{
    initExiv2Once();
    try {
        auto image = bytes.isEmpty()
            ? Exiv2::ImageFactory::open(QFile::encodeName(path).toStdString())
            : Exiv2::ImageFactory::open(reinterpret_cast<const Exiv2::byte *>(bytes.constData()), long(bytes.size()));
        if (image.get() == nullptr)
            return {};
        if (auto *crw = dynamic_cast<Exiv2::CrwImage *>(image.get()); crw && !bytes.isEmpty()) {
            // What CrwImage::readMetadata does, less its copy of the whole file into a zeroed buffer
            // it never uses: the type is already checked and the file is in memory.
            Exiv2::CrwParser::decode(crw, reinterpret_cast<const Exiv2::byte *>(bytes.constData()),
                                     uint32_t(bytes.size()));
        } else {
            image->readMetadata();
        }
        return std::unique_ptr<Exiv2::Image>(image.release());
    } catch (...) {
        // Not a format exiv2 knows, or a broken one: the file simply lists no embedded picture.
        return {};
    }
}

int exifOrientation(const Exiv2::Image &image)
{
    try {
        const Exiv2::ExifData &exif = image.exifData();
        auto it = exif.findKey(Exiv2::ExifKey("Exif.Image.Orientation"));
        if (it == exif.end() || it->count() < 1)
            return 1;
        const long value = it->toLong();
        return value >= 1 && value <= 8 ? int(value) : 1;
    } catch (...) {
        return 1;
    }
}

// One LibRaw per thread, emptied after each use: the object is large, and making a new one for
// every file costs more than reading the file's header.
LibRaw &threadLibRaw()
{
    thread_local std::unique_ptr<LibRaw> raw = std::make_unique<LibRaw>();
    return *raw;
}

struct Recycle {
    LibRaw &raw;
    ~Recycle()
    {
        raw.recycle();
        // recycle() keeps the output settings; the next file starts from LibRaw's defaults.
        raw.imgdata.params.half_size = 0;
        raw.imgdata.params.output_bps = 8;
        raw.imgdata.params.use_camera_wb = 0;
    }
};

} // namespace

QSize fittedSize(QSize size, int maxSide)
{
    if (size.isEmpty() || maxSide <= 0)
        return {};
    const int longest = std::max(size.width(), size.height());
    if (longest <= maxSide)
        return size;
    const double scale = double(maxSide) / longest;
    return QSize(std::max(1, int(std::lround(size.width() * scale))),
                 std::max(1, int(std::lround(size.height() * scale))));
}

QImage orientedByExif(const QImage &image, int orientation)
{
    QTransform t;
    switch (orientation) {
    case 2: t.scale(-1, 1); break;
    case 3: t.rotate(180); break;
    case 4: t.scale(1, -1); break;
    case 5: t.scale(-1, 1); t.rotate(90); break; // QTransform applies the last call first
    case 6: t.rotate(90); break;
    case 7: t.scale(-1, 1); t.rotate(-90); break;
    case 8: t.rotate(-90); break;
    default: return image;
    }
    return image.transformed(t);
}

std::unique_ptr<RawImageSource> RawImageSource::open(const QString &path)
{
    const QFileInfo info(path);
    if (!info.isFile() || !info.isReadable())
        return {};
    std::unique_ptr<RawImageSource> source(new RawImageSource);
    source->m_path = info.absoluteFilePath();
    source->m_file.setFileName(source->m_path);
    source->m_bytes = crwContents(source->m_file);
    if (source->m_bytes.isEmpty())
        source->m_file.close();

    {
        // The raw image's size, read from the file's header: nothing is decoded here.
        LibRaw &raw = threadLibRaw();
        const Recycle recycle{raw};
        try {
            if (source->openLibRaw(raw) == LIBRAW_SUCCESS
                && raw.imgdata.sizes.width > 0 && raw.imgdata.sizes.height > 0) {
                source->m_rawReadable = true;
                source->m_rawSize = QSize(raw.imgdata.sizes.width, raw.imgdata.sizes.height);
            }
        } catch (...) {
            source->m_rawReadable = false;
        }
    }

    if (auto image = openExiv2(source->m_path, source->m_bytes)) {
        source->m_orientation = exifOrientation(*image);
        try {
            Exiv2::PreviewManager previews(*image);
            const Exiv2::PreviewPropertiesList list = previews.getPreviewProperties();
            for (const Exiv2::PreviewProperties &properties : list)
                source->m_embedded.append({QSize(int(properties.width_), int(properties.height_)), properties});
        } catch (...) {
            source->m_embedded.clear();
        }
        source->m_exiv2 = std::move(image);
    }
    return source;
}

RawImageSource::~RawImageSource() = default;

int RawImageSource::openLibRaw(LibRaw &raw) const
{
    if (m_bytes.isEmpty())
        return raw.open_file(QFile::encodeName(m_path).constData());
    // LibRaw only reads the buffer; it outlives every use of raw (recycled before returning).
    return raw.open_buffer(const_cast<char *>(m_bytes.constData()), size_t(m_bytes.size()));
}

int RawImageSource::count() const
{
    // A file neither library can read holds no image at all.
    if (!m_rawReadable && m_embedded.isEmpty())
        return 0;
    return 1 + int(m_embedded.size());
}

std::optional<QSize> RawImageSource::pixelSize(int index) const
{
    if (index == 0)
        return m_rawReadable ? std::optional<QSize>(m_rawSize) : std::nullopt;
    if (index < 1 || index > m_embedded.size())
        return std::nullopt;
    const QSize size = m_embedded[index - 1].size;
    if (size.width() <= 0 || size.height() <= 0)
        return std::nullopt;
    return size;
}

QImage RawImageSource::thumbnail(int index, int maxSide) const
{
    if (!pixelSize(index))
        return {};
    try {
        return index == 0 ? rawHalfSize(maxSide) : embedded(m_embedded[index - 1], maxSide);
    } catch (...) {
        return {};
    }
}

QImage RawImageSource::embedded(const Embedded &picture, int maxSide) const
{
    QByteArray bytes;
    {
        if (!m_exiv2)
            return {};
        try {
            // The properties listed at open name the picture: listing them again would parse it twice.
            Exiv2::PreviewManager previews(*m_exiv2);
            const Exiv2::PreviewImage preview = previews.getPreviewImage(picture.properties);
            bytes = QByteArray(reinterpret_cast<const char *>(preview.pData()), int(preview.size()));
        } catch (...) {
            return {};
        }
    }
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // The orientation comes from the raw file's own Exif data, not from the picture's.
    reader.setAutoTransform(false);
    const QSize stored = reader.size().isValid() ? reader.size() : picture.size;
    const QSize target = fittedSize(stored, maxSide);
    if (target.isEmpty())
        return {};
    // Embedded pictures are nearly always JPEGs: libjpeg scales those while decoding, by any n/8.
    if (QImage near = platform::decodeJpegNear(bytes, target); !near.isNull()) {
        if (near.size() != target)
            near = near.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        return orientedByExif(near, m_orientation);
    }
    // Decoders shrink fast only by halves (a JPEG's DCT at 1/2, 1/4, 1/8); any other factor takes a
    // slow path. Shrink by the largest such factor that stays at or above the target, then scale.
    int factor = 1;
    while (factor < 8 && stored.width() / (factor * 2) >= target.width()
           && stored.height() / (factor * 2) >= target.height())
        factor *= 2;
    if (factor > 1)
        reader.setScaledSize(QSize((stored.width() + factor - 1) / factor, (stored.height() + factor - 1) / factor));
    // The decoder reuses an image of the right size and format: one per thread keeps its pages
    // mapped from file to file, where a fresh one would fault each page in again.
    thread_local QImage decoded;
    if (!reader.read(&decoded) || decoded.isNull())
        return {};
    if (decoded.size() != target) {
        const QImage scaled = decoded.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        // Kept only while small, so idle pool threads hold little.
        if (decoded.sizeInBytes() > 4 * 1024 * 1024)
            decoded = QImage();
        return orientedByExif(scaled, m_orientation);
    }
    // Returned as it is, the image must not be the one the next file decodes into.
    QImage image = decoded;
    decoded = QImage();
    return orientedByExif(image, m_orientation);
}

QImage RawImageSource::rawHalfSize(int maxSide) const
{
    LibRaw &raw = threadLibRaw();
    const Recycle recycle{raw};
    // Half size is four times less work; a raw too small for it is decoded whole, so the thumbnail
    // still reaches its full size.
    raw.imgdata.params.half_size = std::max(m_rawSize.width(), m_rawSize.height()) / 2 >= maxSide ? 1 : 0;
    raw.imgdata.params.output_bps = 8;
    raw.imgdata.params.use_camera_wb = 1;
    if (openLibRaw(raw) != LIBRAW_SUCCESS)
        return {};
    if (raw.unpack() != LIBRAW_SUCCESS)
        return {};
    if (raw.dcraw_process() != LIBRAW_SUCCESS)
        return {};
    int error = LIBRAW_SUCCESS;
    libraw_processed_image_t *mem = raw.dcraw_make_mem_image(&error);
    if (!mem || error != LIBRAW_SUCCESS) {
        LibRaw::dcraw_clear_mem(mem);
        return {};
    }
    QImage image;
    if (mem->type == LIBRAW_IMAGE_BITMAP && mem->bits == 8 && (mem->colors == 3 || mem->colors == 1)) {
        const QImage::Format format = mem->colors == 3 ? QImage::Format_RGB888 : QImage::Format_Grayscale8;
        const int stride = mem->width * mem->colors;
        // Four bytes a pixel: rows without padding, the form painting is fastest with.
        image = QImage(mem->data, mem->width, mem->height, stride, format).convertToFormat(QImage::Format_RGB32);
    }
    LibRaw::dcraw_clear_mem(mem);
    if (image.isNull())
        return {};
    // LibRaw has already turned the picture by the file's own flip.
    const QSize target = fittedSize(image.size(), maxSide);
    if (target != image.size())
        image = image.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return image;
}

} // namespace tondra
