/*
 * Holds the photos of the next batch and fills the list either from a folder the engine lists or
 * from files checked on a worker thread. Both ways take a new generation number, wait, and drop
 * their result if a later open has begun meanwhile. What survives goes through set(), which
 * removes duplicates, applies the limits and resets the selection and the batch date.
 * openStarted() and openEnded() must stay paired around the wait, or the busy state sticks.
 * attach() has to come before openFolder(), which does nothing without a client; the built-in
 * limits apply until the engine's arrive.
 */
#include "library/PhotosModel.h"

#include "host/EngineClient.h"
#include "core/ByteSize.h"
#include "core/JsonRead.h"
#include "core/NaturalOrder.h"
#include "core/OffMainPool.h"
#include "library/TakenText.h"

#include <QCoroFuture>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QSettings>
#include <QtConcurrent>

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>

namespace tondra {

namespace {

const QString recentKey = QStringLiteral("recentFolders");
constexpr qint64 largestListedSize = qint64(1) << 53;

// QSettings cannot be copied; returning it directly works because the object is built in the
// caller's place.
QSettings userDefaults()
{
    return QSettings(QStringLiteral("Tondra"), QStringLiteral("Tondra Converter"));
}

// QSettings gives a one-element list back as a plain string.
QStringList storedRecent()
{
    const QVariant value = userDefaults().value(recentKey);
    switch (value.typeId()) {
    case QMetaType::QStringList:
        return value.toStringList();
    case QMetaType::QString:
        return {value.toString()};
    case QMetaType::QVariantList: {
        QStringList list;
        for (const QVariant &item : value.toList()) {
            // One entry that is not text discards the whole stored list instead of keeping part of
            // it.
            if (item.typeId() != QMetaType::QString)
                return {};
            list.append(item.toString());
        }
        return list;
    }
    // Also the case of a first run, when nothing is stored and the variant is invalid.
    default:
        return {};
    }
}

// Absolute, cleaned, no trailing slash: the one spelling of a folder in the recent list.
QString folderPath(const QString &path)
{
    // A relative path is resolved against the current directory, then "/p/./raw/" becomes
    // "/p/raw". Symbolic links are not followed, so a link and its target count as two folders.
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

QString lastComponent(const QString &path)
{
    const QString cleaned = QDir::cleanPath(path);
    const QString name = QFileInfo(cleaned).fileName();
    return name.isEmpty() ? cleaned : name;
}

// "." and the extension in lower case; "." for a name without one (a leading dot starts no extension).
QString dottedExtension(const QString &name)
{
    // "IMG.ARW" gives ".arw", "a.b.DNG" gives ".dng", and ".arw" gives "." because its only dot is
    // at index 0.
    const qsizetype dot = name.lastIndexOf(u'.');
    if (dot <= 0)
        return QStringLiteral(".");
    return u'.' + name.mid(dot + 1).toLower();
}

// Keeps a warning short: of seven names the first five are shown, followed by an ellipsis. Callers
// print the full count themselves.
QString namesList(const QStringList &names)
{
    QString text = names.mid(0, 5).join(QStringLiteral(", "));
    if (names.size() > 5)
        text += QStringLiteral(", \u2026");
    return text;
}

// The upper bound is the right answer only for amounts that are not negative, as file sizes here
// are.
qint64 saturatingAdd(qint64 a, qint64 b)
{
    qint64 sum = 0;
    return __builtin_add_overflow(a, b, &sum) ? std::numeric_limits<qint64>::max() : sum;
}

// What the worker reports for an accepted file. It becomes a Photo, with its id, back on the
// model's thread.
struct FoundFile {
    QString path;
    QString name;
    qint64 size = 0;
};

// Each URL ends up in exactly one of the two lists, and both keep the order in which the URLs
// came.
struct Scan {
    QList<FoundFile> found;
    QStringList skipped;
};

// Off the main thread: looks at the chosen paths only (existence, kind, size), never inside files.
Scan scanFiles(const QList<QUrl> &urls, const QSet<QString> &extensions)
{
    Scan scan;
    for (const QUrl &url : urls) {
        const QString path = url.toLocalFile();
        const QString name = lastComponent(path);
        const QFileInfo info(path);
        // A URL that is not a local file gives an empty path and is skipped here. Folders are
        // skipped too; open() handles a lone folder before it gets this far.
        if (path.isEmpty() || !info.exists() || info.isDir()) {
            scan.skipped.append(name);
            continue;
        }
        // An empty set accepts nothing; it does not mean "any extension".
        if (extensions.isEmpty() || !extensions.contains(dottedExtension(name))) {
            scan.skipped.append(name);
            continue;
        }
        scan.found.append({path, name, std::max<qint64>(info.size(), 0)});
    }
    return scan;
}

} // namespace

// The recent folders are read once, here; after that m_recent is the working copy and setRecent()
// writes changes back. The extensions are a starting set that loadLimits() replaces when the
// engine sends its own.
PhotosModel::PhotosModel(QObject *parent)
    : QObject(parent)
    , m_recent(storedRecent())
    , m_extensions({".arw", ".dng", ".nef", ".cr2", ".cr3", ".raf", ".orf", ".rw2"})
    , m_panels(std::make_unique<FileDialogPanels>())
{
}

PhotosModel::~PhotosModel() = default;

// Any id is accepted, also one that is not in the list; null clears the selection. As in the other
// setters, an unchanged value emits nothing, so a view that writes back what it was just told does
// not start a loop.
void PhotosModel::setSelected(const QUuid &id)
{
    if (m_selected == id)
        return;
    m_selected = id;
    emit selectedChanged();
}

void PhotosModel::setBatchTaken(const QString &taken)
{
    if (m_batchTaken == taken)
        return;
    m_batchTaken = taken;
    emit batchTakenChanged();
}

void PhotosModel::setTile(double width)
{
    if (m_tile == width)
        return;
    m_tile = width;
    emit tileChanged();
}

// The panel must not be null: the open commands call it without a check.
void PhotosModel::setPanels(std::unique_ptr<OpenPanels> panels)
{
    m_panels = std::move(panels);
}

void PhotosModel::attach(EngineClient *client)
{
    // Set before the load, which takes its client from this field.
    m_client = client;
    // Runs on by itself; the caller goes on at once.
    loadLimits();
}

// Makes two requests one after the other, each with its own try block, so a failure of the first
// does not stop the second. Fields that are missing or of the wrong type leave the current values
// alone.
QCoro::Task<> PhotosModel::loadLimits()
{
    // The model may be destroyed during a wait. This weak pointer lives in the coroutine and must
    // be tested after each co_await, before any member is touched.
    QPointer<PhotosModel> self(this);
    QPointer<EngineClient> client = m_client;
    if (!client)
        co_return;

    try {
        const QString path = QStringLiteral("/api/engines");
        const QMap<QString, QString> query;
        // The path and query are named locals, so they live in the coroutine for as long as the
        // request runs.
        const QJsonValue reply = co_await client->get(path, query);
        if (!self)
            co_return;
        const QJsonValue limits = reply.toObject().value(QStringLiteral("limits"));
        if (limits.isObject()) {
            const QJsonObject object = limits.toObject();
            bool changed = false;
            // A value the fields cannot hold counts as mistyped and keeps the old one.
            const std::optional<qint64> files = json::optInteger(object.value(QStringLiteral("max_files")));
            if (files && *files >= 0 && *files != m_maxFiles) {
                m_maxFiles = *files;
                changed = true;
            }
            const std::optional<double> mebibytes = json::optNumber(object.value(QStringLiteral("max_job_mb")));
            if (mebibytes && *mebibytes >= 0) {
                // The limit may be a fraction: 1.5 gives 1572864 bytes. Any part of a byte is cut
                // off.
                const double bytes = std::trunc(*mebibytes * 1024.0 * 1024.0);
                // The bound is 2 to the power 63, the first double too large for qint64. It is
                // tested before the conversion, which would be undefined for such a value.
                if (bytes < 9223372036854775808.0 && qint64(bytes) != m_maxBytes) {
                    m_maxBytes = qint64(bytes);
                    changed = true;
                }
            }
            const QJsonValue list = object.value(QStringLiteral("extensions"));
            if (list.isArray()) {
                QSet<QString> extensions;
                bool allText = true;
                for (const QJsonValue &item : list.toArray()) {
                    // A single item that is not text rejects the whole list, so the old extensions
                    // stay complete and are not mixed with half a new set.
                    if (!item.isString()) {
                        allText = false;
                        break;
                    }
                    extensions.insert(item.toString().toLower());
                }
                if (allText && extensions != m_extensions) {
                    m_extensions = extensions;
                    changed = true;
                }
            }
            // One signal covers all three limits, after they are all in place, so a listener never
            // sees a half-updated set.
            if (changed)
                emit limitsChanged();
        }
    } catch (const std::exception &) {
        // Keeps what it had; the next attach tries again.
    }
    // The first wait may have outlived the client as well as the model, whether it ended in a
    // reply or an exception.
    if (!self || !client)
        co_return;

    try {
        const QString path = QStringLiteral("/api/local/settings");
        const QMap<QString, QString> query;
        const QJsonValue reply = co_await client->get(path, query);
        if (!self)
            co_return;
        // No signal tells of this folder; the open commands read it each time they show a panel.
        if (const std::optional<QString> folder = json::optText(reply.toObject().value(QStringLiteral("photos_dir"))))
            m_photosDir = *folder;
    } catch (const std::exception &) {
    }
}

void PhotosModel::openFolderPanel()
{
    PanelOptions options;
    options.folders = true;
    options.prompt = QStringLiteral("Open");
    options.message = QStringLiteral("Choose a folder of raw photos");
    options.startIn = m_photosDir;
    const QList<QUrl> chosen = m_panels->choose(options);
    if (chosen.isEmpty())
        return;
    // The returned task is dropped on purpose: the coroutine has already started and carries on
    // without it.
    openFolder(chosen.first());
}

void PhotosModel::openFilesPanel()
{
    PanelOptions options;
    options.multiple = true;
    options.prompt = QStringLiteral("Open");
    options.message = QStringLiteral("Choose raw photos");
    options.startIn = m_photosDir;
    const QList<QUrl> chosen = m_panels->choose(options);
    if (chosen.isEmpty())
        return;
    open(chosen);
}

// Shows the files the engine lists for one folder, in the engine's order and without checking
// extensions again. An empty folder still replaces the old photos; a failed request clears them
// and leaves only the warning. The URL is taken by value because the caller's may be gone after
// the wait.
QCoro::Task<> PhotosModel::openFolder(QUrl folder)
{
    QPointer<PhotosModel> self(this);
    QPointer<EngineClient> client = m_client;
    if (!client)
        co_return;

    const QString path = folderPath(folder.toLocalFile());
    const QString shortName = lastComponent(path);
    // Raising the number makes every open still waiting out of date; each compares its own copy
    // when it wakes up. With two quick clicks, the first holds 1, the second 2, and only 2 still
    // matches.
    const quint64 generation = ++m_generation;
    openStarted();

    // Stays empty if the request throws, which is how the code below tells a failure from an empty
    // listing.
    std::optional<QJsonValue> reply;
    QString failure;
    try {
        const QString route = QStringLiteral("/api/local/folder");
        const QMap<QString, QString> query{{QStringLiteral("path"), path}};
        reply = co_await client->get(route, query);
    } catch (const std::exception &error) {
        failure = EngineClient::errorText(error);
    }
    if (!self)
        co_return;

    if (generation == m_generation) {
        if (reply) {
            const QJsonObject listing = reply->toObject();
            QList<Photo> photos;
            for (const QJsonValue &item : listing.value(QStringLiteral("files")).toArray()) {
                const QJsonObject entry = item.toObject();
                const std::optional<QString> filePath = json::optText(entry.value(QStringLiteral("path")));
                const std::optional<QString> name = json::optText(entry.value(QStringLiteral("name")));
                // An entry without a path or a name is left out without a warning.
                if (!filePath || !name)
                    continue;
                // Whole bytes, clamped to what a double holds exactly so that sums stay honest.
                const double size = json::number(entry, QStringLiteral("size"), 0);
                // The range is tested on the double, before the conversion, because converting a
                // value too large for qint64 is undefined.
                const qint64 bytes = size <= 0 ? 0 : size >= double(largestListedSize) ? largestListedSize : qint64(size);
                photos.append({QUuid::createUuid(), *filePath, *name, bytes, 0, QString()});
            }
            setLabel(json::optText(listing.value(QStringLiteral("name"))).value_or(shortName));
            // Only a folder the engine could list gets into the recent list.
            remember(path);
            QStringList extra;
            if (photos.isEmpty())
                extra.append(QStringLiteral("No raw photos in ") + shortName
                             + QStringLiteral(". Photos in sub-folders are not included."));
            set(photos, extra);
            emit folderOpened();
        } else {
            clear();
            // Must follow clear(), which empties the warnings.
            setWarnings({shortName + QStringLiteral(": ") + failure});
        }
    }
    // Runs for an outdated open too: its result is dropped, but it was counted in openStarted().
    openEnded();
}

// A single folder is passed on to openFolder(). Otherwise the paths are checked on the worker
// pool, and what is accepted replaces the current photos. If nothing is accepted, the current
// photos, label and selection stay and only the warnings change.
QCoro::Task<> PhotosModel::open(QList<QUrl> urls)
{
    QPointer<PhotosModel> self(this);
    if (urls.size() == 1 && QFileInfo(urls.first().toLocalFile()).isDir()) {
        const QUrl folder = urls.first();
        co_await openFolder(folder);
        co_return;
    }

    const quint64 generation = ++m_generation;
    openStarted();
    const QSet<QString> extensions = m_extensions;

    // The worker gets its own copies of the URLs and extensions, so it never reads the model,
    // which may change or be destroyed meanwhile.
    QFuture<Scan> future = QtConcurrent::run(&offMainPool(), [urls, extensions] { return scanFiles(urls, extensions); });
    const Scan scan = co_await future;
    if (!self)
        co_return;

    if (generation == m_generation) {
        QList<Photo> photos;
        for (const FoundFile &file : scan.found)
            photos.append({QUuid::createUuid(), file.path, file.name, file.size, 0, QString()});
        QStringList extra;
        if (!scan.skipped.isEmpty())
            extra.append(QStringLiteral("Not raw files, ignored (") + QString::number(scan.skipped.size())
                         + QStringLiteral("): ") + namesList(scan.skipped));
        if (!photos.isEmpty()) {
            setLabel(QString());
            const NaturalOrder order;
            // Sorting comes before set(), so the limits there keep the first photos in name order,
            // not in the order they were picked. Equal names keep their picked order.
            std::stable_sort(photos.begin(), photos.end(),
                             [&order](const Photo &a, const Photo &b) { return order(a.name, b.name); });
            set(photos, extra);
            emit folderOpened();
        } else {
            setWarnings(extra);
        }
    }
    openEnded();
}

// Narrows the list in three steps whose order matters: duplicates, then the number of photos, then
// their total size. A repeated path thus uses up no place, and photos beyond the count use up no
// bytes.
void PhotosModel::set(QList<Photo> photos, QStringList extraWarnings)
{
    QList<Photo> unique;
    QSet<QString> paths;
    for (const Photo &photo : photos) {
        // The first photo with a given path wins. Paths are compared as plain text.
        if (paths.contains(photo.path))
            continue;
        paths.insert(photo.path);
        unique.append(photo);
    }

    QStringList warnings = extraWarnings;
    if (unique.size() > m_maxFiles) {
        // The cast cannot lose anything, since the limit is known here to be smaller than the
        // list's size.
        unique = unique.mid(0, qsizetype(m_maxFiles));
        warnings.append(QStringLiteral("Only the first ") + QString::number(m_maxFiles)
                        + QStringLiteral(" photos are used per batch."));
    }

    QList<Photo> kept;
    QStringList leftOut;
    qint64 total = 0;
    for (const Photo &photo : unique) {
        // total never exceeds maxBytes, so this cannot overflow.
        if (photo.size <= m_maxBytes - total) {
            kept.append(photo);
            total += photo.size;
        } else {
            leftOut.append(photo.name);
        }
    }
    if (!leftOut.isEmpty())
        warnings.append(QStringLiteral("Over the ") + byteCountText(m_maxBytes) + QStringLiteral(" batch limit, left out (")
                        + QString::number(leftOut.size()) + QStringLiteral("): ") + namesList(leftOut)
                        + QStringLiteral(" \u2014 convert them as a second batch"));

    // The photos go first, so that whoever hears of the new selection finds that photo in the
    // list.
    setPhotos(kept);
    setSelected(kept.isEmpty() ? QUuid() : kept.first().id);
    setBatchTaken(QString());
    setWarnings(warnings);
}

// An unknown id changes nothing. If the selected photo goes, the first one left is selected, or
// none when the list is now empty; any other selection stays.
void PhotosModel::remove(const QUuid &id)
{
    QList<Photo> photos = m_photos;
    const auto gone = std::remove_if(photos.begin(), photos.end(), [&](const Photo &photo) { return photo.id == id; });
    if (gone == photos.end())
        return;
    photos.erase(gone, photos.end());
    setPhotos(photos);
    if (m_selected == id)
        setSelected(photos.isEmpty() ? QUuid() : photos.first().id);
}

void PhotosModel::rotate(const QUuid &id)
{
    for (qsizetype i = 0; i < m_photos.size(); ++i) {
        if (m_photos.at(i).id == id) {
            // A quarter turn clockwise: 0, 90, 180, 270, and from 270 back to 0.
            m_photos[i].rotation = (m_photos.at(i).rotation + 90) % 360;
            emit photosChanged();
            return;
        }
    }
}

// An empty text is accepted without the range check: it removes the photo's own date, and
// takenOf() then falls back to the batch date. A date out of range, or an unknown id, is ignored.
void PhotosModel::setTaken(const QUuid &id, const QString &taken)
{
    if (!taken.isEmpty() && !TakenText::inRange(taken))
        return;
    for (qsizetype i = 0; i < m_photos.size(); ++i) {
        if (m_photos.at(i).id == id) {
            if (m_photos.at(i).taken != taken) {
                m_photos[i].taken = taken;
                emit photosChanged();
            }
            return;
        }
    }
}

QString PhotosModel::takenOf(const Photo &photo) const
{
    return photo.taken.isEmpty() ? m_batchTaken : photo.taken;
}

// Puts the folder first and drops its older entry, so opening it again moves it to the top. Past
// the limit of 8 the oldest entries fall off the end.
void PhotosModel::remember(const QString &folder)
{
    const QString path = folderPath(folder);
    QStringList list{path};
    for (const QString &entry : std::as_const(m_recent)) {
        // Stored entries may be spelled differently, so they are also compared in cleaned form;
        // "/p/raw/" matches "/p/raw".
        if (entry != path && folderPath(entry) != path)
            list.append(entry);
    }
    setRecent(list.mid(0, recentLimit));
}

void PhotosModel::forget(const QString &folder)
{
    const QString path = folderPath(folder);
    QStringList list;
    for (const QString &entry : std::as_const(m_recent)) {
        if (entry != path && folderPath(entry) != path)
            list.append(entry);
    }
    setRecent(list);
}

void PhotosModel::clear()
{
    setPhotos({});
    setSelected(QUuid());
    setWarnings({});
    setLabel(QString());
    setBatchTaken(QString());
}

QString PhotosModel::summary() const
{
    if (m_photos.isEmpty())
        return QStringLiteral("No photos chosen");
    const qsizetype count = m_photos.size();
    return QString::number(count) + QStringLiteral(" photo") + (count == 1 ? QString() : QStringLiteral("s"))
           + QStringLiteral(" \u00b7 ") + byteCountText(totalBytes());
}

// Added up anew on each call, so no stored total has to follow removals.
qint64 PhotosModel::totalBytes() const
{
    qint64 total = 0;
    for (const Photo &photo : m_photos)
        total = saturatingAdd(total, photo.size);
    return total;
}

// The comparison covers every field of every photo, ids included, so reopening the same files
// counts as a change.
void PhotosModel::setPhotos(const QList<Photo> &photos)
{
    if (m_photos == photos)
        return;
    m_photos = photos;
    emit photosChanged();
}

void PhotosModel::setWarnings(const QStringList &warnings)
{
    if (m_warnings == warnings)
        return;
    m_warnings = warnings;
    emit warningsChanged();
}

void PhotosModel::setLabel(const QString &label)
{
    if (m_label == label)
        return;
    m_label = label;
    emit labelChanged();
}

void PhotosModel::setRecent(const QStringList &recent)
{
    QSettings settings = userDefaults();
    // Written before the comparison, so the stored list is brought in line even when the one in
    // memory is already the same.
    settings.setValue(recentKey, recent);
    if (m_recent == recent)
        return;
    m_recent = recent;
    emit recentChanged();
}

// Opens can overlap, so they are counted. Two at once give 1, then 2; the first to end leaves 1
// and the model stays busy until the second ends. busyChanged is emitted only at the two edges.
void PhotosModel::openStarted()
{
    ++m_opensInFlight;
    if (!m_busy) {
        m_busy = true;
        emit busyChanged();
    }
}

void PhotosModel::openEnded()
{
    // The count is held at 0 or above, so an extra call cannot make the next open look finished.
    m_opensInFlight = std::max(m_opensInFlight - 1, 0);
    const bool busy = m_opensInFlight > 0;
    if (m_busy != busy) {
        m_busy = busy;
        emit busyChanged();
    }
}

} // namespace tondra
