#pragma once

#include <QByteArray>
#include <QFile>
#include <QImage>
#include <QList>
#include <QSize>
#include <QString>

#include <memory>
#include <optional>

#include <exiv2/preview.hpp>

class LibRaw;

namespace Exiv2 {
class Image;
}

namespace tondra {

// The images a raw file carries, read without changing the file: index 0 is the raw image itself
// (its size from LibRaw, without decoding), the indexes after it are the embedded pictures that
// exiv2 lists, smallest first. Every exiv2 and LibRaw failure is caught in here: a bad or hostile
// file lists fewer images or gives no picture, it never throws. Blocking; any thread; one object
// per thread at a time.
class RawImageSource
{
public:
    // None when the file cannot be read (missing, a folder, no permission). A readable file that
    // holds no image both libraries understand opens and lists no image.
    static std::unique_ptr<RawImageSource> open(const QString &path);

    ~RawImageSource();
    RawImageSource(const RawImageSource &) = delete;
    RawImageSource &operator=(const RawImageSource &) = delete;

    int count() const;
    // Pixel width and height of the image at an index as stored; none when unknown.
    std::optional<QSize> pixelSize(int index) const;
    // The image at an index turned upright by the file's orientation, scaled to fit maxSide on its
    // longest side (never enlarged), decoded now. A null image when it cannot be made.
    QImage thumbnail(int index, int maxSide) const;

    // The file's orientation (Exif values 1 to 8; 1 when absent or unreadable).
    int orientation() const { return m_orientation; }

private:
    RawImageSource() = default;

    struct Embedded {
        QSize size;
        Exiv2::PreviewProperties properties; // as exiv2 listed it
    };

    int openLibRaw(LibRaw &raw) const;
    QImage rawHalfSize(int maxSide) const;
    QImage embedded(const Embedded &picture, int maxSide) const;

    QString m_path;
    QFile m_file; // holds the mapping m_bytes views
    QByteArray m_bytes; // the whole file mapped, or empty; outlives m_exiv2, which reads from it
    std::unique_ptr<Exiv2::Image> m_exiv2; // kept open: the pictures are read from it again
    bool m_rawReadable = false;
    QSize m_rawSize;
    QList<Embedded> m_embedded;
    int m_orientation = 1;
};

// An Exif orientation (1 to 8) applied to an image.
QImage orientedByExif(const QImage &image, int orientation);

// Fits size inside a square of maxSide, keeping its aspect ratio and never growing it.
QSize fittedSize(QSize size, int maxSide);

} // namespace tondra
