#pragma once

#include "core/Cancellation.h"
#include "library/Gate.h"

#include <QCoroTask>
#include <QImage>
#include <QList>
#include <QString>

#include <optional>

namespace tondra {

class RawImageSource;

// Thumbnails of raw files, made from the pictures they embed: at most 480 pixels on the longest
// side, turned upright, never enlarged; cached for the whole run by path, at most four made at a time.
class Thumbnails
{
public:
    Thumbnails() = delete;

    static constexpr int maxSide = 480;
    static constexpr qint64 cacheLimit = 120 * 1024 * 1024;

    // One image of a file: its index and its longest side in pixels.
    struct Size {
        int index = 0;
        int longest = 0;
        friend bool operator==(const Size &, const Size &) = default;
    };

    // The file's thumbnail from the cache, or made off the main thread once a slot of the gate is
    // free; a null image when none can be made. A caller cancelled while it waits for its slot gets
    // none and hands the slot on. Main thread.
    static QCoro::Task<QImage> image(QString path, CancelHandle cancel = {});

    // (index, longest side) for the first six images of the source that have pixel sizes.
    static QList<Size> sizes(const RawImageSource &source);
    // The image to make the thumbnail from: the smallest from 400 to 3000 pixels, else the largest
    // up to 3000, else the only one there is.
    static std::optional<int> choose(const QList<Size> &sizes);
    // The thumbnail, or a null image. Blocking; any thread.
    static QImage make(const QString &path);
    // The image turned clockwise by a multiple of 90 degrees.
    static QImage turned(const QImage &image, int degrees);
    // Bytes an image counts for in the cache.
    static qint64 cost(const QImage &image);

    static Gate &gate();
    // What the cache holds for a path (null when nothing), and its total cost.
    static QImage cached(const QString &path);
    static qint64 cachedCost();
    static void store(const QString &path, const QImage &image);
};

} // namespace tondra
