/*
 * Makes small images from the pictures embedded in raw files and keeps them in one cache shared by
 * the whole program. image() looks in the cache, waits for a slot of the gate, runs make() on its
 * own pool and stores the result. make() itself goes from sizes() through choose() to the source's
 * thumbnail. The mutex guards the cache, so the functions that touch it lock it themselves.
 */
#include "library/Thumbnails.h"

#include "core/OffMainPool.h"
#include "platform/RawImageSource.h"

#include <QCache>
#include <QCoroFuture>
#include <QMutex>
#include <QMutexLocker>
#include <QPainter>
#include <QTimer>
#include <QtConcurrent>

#include <cmath>

namespace tondra {

namespace {

struct Cache {
    QMutex mutex;
    QCache<QString, QImage> images{Thumbnails::cacheLimit};
};

Cache &cache()
{
    static Cache *instance = new Cache; // lives for the whole run
    return *instance;
}

constexpr int gateSlots = 4;

} // namespace

Gate &Thumbnails::gate()
{
    static Gate *instance = new Gate(gateSlots);
    return *instance;
}

QImage Thumbnails::cached(const QString &path)
{
    Cache &c = cache();
    QMutexLocker lock(&c.mutex);
    const QImage *image = c.images.object(path);
    // Copied while the lock is held, since a later insert may evict the entry and delete the image
    // behind the pointer.
    return image ? *image : QImage();
}

qint64 Thumbnails::cachedCost()
{
    Cache &c = cache();
    QMutexLocker lock(&c.mutex);
    return c.images.totalCost();
}

void Thumbnails::store(const QString &path, const QImage &image)
{
    Cache &c = cache();
    QMutexLocker lock(&c.mutex);
    // The cache owns the new image and deletes it on eviction. An entry already held for the path
    // is replaced.
    c.images.insert(path, new QImage(image), cost(image));
}

namespace {

// As many threads as the gate has slots: the same few threads make every thumbnail, so the buffers
// they keep stay warm from file to file (the shared pool would start a fresh thread for many of them).
QThreadPool &makerPool()
{
    static QThreadPool *pool = [] {
        auto *p = new QThreadPool;
        p->setMaxThreadCount(gateSlots);
        return p;
    }();
    return *pool;
}

} // namespace

QCoro::Task<QImage> Thumbnails::image(QString path, CancelHandle cancel)
{
    if (QImage hit = cached(path); !hit.isNull())
        co_return hit;
    Gate::Entry entry = gate().enter();
    co_await entry;
    // The slot goes back once this call has returned, whatever it returns.
    struct GiveBack {
        ~GiveBack() { QTimer::singleShot(0, [] { gate().leave(); }); }
    } giveBack;
    // Checked after the wait, because a caller may have lost interest while queued. A cancel
    // during the making is not looked at here, and the finished image is still cached.
    if (cancel.isCancelled())
        co_return QImage();
    QFuture<QImage> future = QtConcurrent::run(&makerPool(), [path] { return make(path); });
    const QImage made = co_await future;
    if (!made.isNull())
        store(path, made);
    co_return made;
}

// Looks at indexes 0 to 5 at most. An image without a size is skipped but keeps its index, so a
// position in the list can differ from Size::index.
QList<Thumbnails::Size> Thumbnails::sizes(const RawImageSource &source)
{
    QList<Size> result;
    const int n = std::min(source.count(), 6);
    for (int index = 0; index < n; ++index) {
        const std::optional<QSize> size = source.pixelSize(index);
        if (!size)
            continue;
        result.append({index, std::max(size->width(), size->height())});
    }
    return result;
}

// With longest sides 160, 1024, 1616 and 6000 the first pass picks 1024; with 160, 320 and 6000
// the second picks 320. On a tie the earlier image stays. An empty list gives none.
std::optional<int> Thumbnails::choose(const QList<Size> &sizes)
{
    const Size *best = nullptr;
    for (const Size &s : sizes)
        if (s.longest >= 400 && s.longest <= 3000 && (!best || s.longest < best->longest))
            best = &s;
    if (!best)
        for (const Size &s : sizes)
            if (s.longest <= 3000 && (!best || s.longest > best->longest))
                best = &s;
    if (best)
        return best->index;
    if (sizes.size() == 1)
        return sizes.front().index;
    return std::nullopt;
}

QImage Thumbnails::make(const QString &path)
{
    const std::unique_ptr<RawImageSource> source = RawImageSource::open(path);
    if (!source)
        return {};
    const std::optional<int> index = choose(sizes(*source));
    if (!index)
        return {};
    return source->thumbnail(*index, maxSide);
}

QImage Thumbnails::turned(const QImage &image, int degrees)
{
    // The remainder keeps the sign of the angle, so -90 becomes 270 here.
    int d = degrees % 360;
    if (d < 0)
        d += 360;
    if (d == 0 || image.isNull())
        return image;
    const int w = image.width();
    const int h = image.height();
    QImage result(d == 180 ? QSize(w, h) : QSize(h, w), QImage::Format_ARGB32_Premultiplied);
    result.fill(Qt::transparent);
    QPainter painter(&result);
    // Qt's y axis grows downward, so a positive angle already turns clockwise.
    painter.translate(result.width() / 2.0, result.height() / 2.0);
    painter.rotate(d);
    painter.translate(-w / 2.0, -h / 2.0);
    painter.drawImage(QPointF(0, 0), image);
    painter.end();
    return result;
}

qint64 Thumbnails::cost(const QImage &image)
{
    const qint64 w = std::llround(double(image.width()));
    const qint64 h = std::llround(double(image.height()));
    const qint64 product = w * h;
    // Four bytes per pixel: 480 by 320 counts as 614400, so about 200 such images fit the limit. A
    // null image costs 1.
    return product <= 0 ? 1 : product * 4;
}

} // namespace tondra
