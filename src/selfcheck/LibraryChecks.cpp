// The self-check's own checks of the photo library: the opening checks, the photo checks before the
// phases, the phases' order with the user's film settings put back, and the closing checks.
#include "selfcheck/SelfTest.h"

#include "core/Cancellation.h"
#include "film/FilmSettings.h"
#include "host/EngineController.h"
#include "library/PhotosModel.h"
#include "library/TakenText.h"
#include "library/Thumbnails.h"
#include "selfcheck/CheckPrinter.h"
#include "selfcheck/Scratch.h"
#include "selfcheck/UserData.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <cmath>

namespace tondra {

namespace {

// The two dates fall on different days and only one has a time, so a comparison shows clearly
// which of them was used.
const QString ownDate = QStringLiteral("1998-11-11T14:30");
const QString batchDate = QStringLiteral("2001-02-03");

// Reads the model afresh on each call, because a Photo held by a caller is a copy that misses
// later changes. An empty list gives no photo, as first() must not be called on it.
std::optional<Photo> firstOf(const PhotosModel &photos)
{
    const QList<Photo> list = photos.photos();
    if (list.isEmpty())
        return std::nullopt;
    return list.first();
}

} // namespace

// The client is attached before anything is asked of the engine, and the limits are read before
// the folder is opened. The result carries the count and the first path on to the later checks;
// with an empty folder the path stays unset.
QCoro::Task<SelfTest::Opened> SelfTest::openingChecks(Models models, QString folder, CheckPrinter *check)
{
    PhotosModel *photos = models.photos;
    EngineClient *client = models.engine->client();
    photos->attach(client);
    co_await photos->loadLimits();
    check->check(QStringLiteral("limits from the engine (500 files)"), photos->maxFiles() == 500);
    check->check(QStringLiteral("raw extensions from the engine"), photos->extensions().contains(QStringLiteral(".arw")));

    const QUrl url = QUrl::fromLocalFile(folder);
    co_await photos->openFolder(url);
    // A copy, so that the loop below keeps a stable list even if the model changes while a
    // thumbnail is awaited.
    const QList<Photo> list = photos->photos();
    Opened opened;
    opened.count = list.size();
    if (!list.isEmpty())
        opened.firstPath = list.first().path;
    check->check(QStringLiteral("folder listed by the engine (%1 raws)").arg(opened.count), opened.count != 0);
    const QString name = scratch::lastPathComponent(QFileInfo(folder).absoluteFilePath());
    check->check(QStringLiteral("folder name is the label"), photos->label() == name);
    const QStringList recent = photos->recent();
    // Compared with the folder exactly as passed in, so the caller must spell it the way the model
    // remembers it; the label is compared with the last part of the absolute path.
    check->check(QStringLiteral("recent folders remembers it"), !recent.isEmpty() && recent.first() == folder);

    qsizetype made = 0;
    for (const Photo &photo : list) {
        const QString path = photo.path;
        // Nothing cancels this handle, so a missing thumbnail is not due to a cancellation from
        // here.
        const CancelHandle never;
        const QImage thumbnail = co_await Thumbnails::image(path, never);
        if (!thumbnail.isNull())
            ++made;
    }
    // In an empty folder 0 of 0 passes here; the failure was already reported by the listing
    // check.
    check->check(QStringLiteral("a thumbnail for every raw (%1/%2)").arg(made).arg(opened.count), made == opened.count);
    co_return opened;
}

QCoro::Task<> SelfTest::photoChecks(Models models, Photo first, CheckPrinter *check)
{
    PhotosModel *photos = models.photos;
    // Five quarter turns are 450 degrees, which must wrap to 90. This counts on a photo that
    // starts unturned and is the first in the model, since the result is read back from there.
    for (int i = 0; i < 5; ++i)
        photos->rotate(first.id);
    std::optional<Photo> now = firstOf(*photos);
    check->check(QStringLiteral("rotate 5 times = 90"), now && now->rotation == 90);

    // The first photo gets both dates and the others only the batch date, so one list shows both
    // cases.
    photos->setTaken(first.id, ownDate);
    photos->setBatchTaken(batchDate);
    now = firstOf(*photos);
    check->check(QStringLiteral("own date wins over batch date"), now && photos->takenOf(*now) == ownDate);
    const QList<Photo> list = photos->photos();
    // With a single photo there is none without its own date, and the check passes.
    check->check(QStringLiteral("batch date used when no own date"),
                 list.size() < 2 || photos->takenOf(list.at(1)) == batchDate);
    check->check(QStringLiteral("date text"),
                 TakenText::date(ownDate).has_value() && !TakenText::pretty(QStringLiteral("1998-11-11")).isEmpty());

    const QString path = first.path;
    const CancelHandle never;
    const QImage thumbnail = co_await Thumbnails::image(path, never);
    // Without a picture there is nothing to turn. The opening checks have already counted missing
    // thumbnails, so no second failure is printed.
    if (thumbnail.isNull())
        co_return;
    const QImage turned = Thumbnails::turned(thumbnail, 90);
    // For whole numbers a difference below 1 means equal: 300 by 200 must become exactly 200 by
    // 300.
    check->check(QStringLiteral("turned picture swaps width and height"),
                 std::abs(turned.width() - thumbnail.height()) < 1 && std::abs(turned.height() - thumbnail.width()) < 1);
}

QCoro::Task<> SelfTest::phases(Models models, Photo first, qsizetype count, CheckPrinter *check)
{
    PhotosModel *photos = models.photos;
    // The film settings the user had remembered; the film and batch checks reset them.
    const RememberedFilm remembered = RememberedFilm::read();
    // Read again because the photo passed in is an older copy, without the rotation and dates set
    // since.
    const std::optional<Photo> now = firstOf(*photos);
    if (!now) {
        // Emptied from the window while the run waited: the phases need a photo.
        check->fail(QStringLiteral("the photos stay open for the film settings checks"));
        // Nothing has touched the film settings yet, so leaving here without putting them back
        // loses nothing.
        co_return;
    }
    co_await phase3(models, *now, check);
    // Only after phase 3, which renders this photo. With 12 photos opened, 11 must remain, so the
    // count passed in has to be the number before this removal.
    photos->remove(first.id);
    check->check(QStringLiteral("remove leaves one fewer"), photos->photos().size() == count - 1);
    co_await phase4(models, check);

    // After the last phase that resets the film settings and before the load below; the other way
    // round, the model would keep the values left by the checks.
    remembered.putBack();
    EngineClient *client = models.engine->client();
    co_await models.film->load(client);

    co_await phase5(models, check);
}

QCoro::Task<> SelfTest::closingChecks(Models models, QString folder, std::optional<QString> firstPath,
                                      CheckPrinter *check)
{
    PhotosModel *photos = models.photos;
    // Taken before the drop, to show that a refused file leaves both the photos and the label as
    // they were.
    const qsizetype count = photos->photos().size();
    const QString label = photos->label();
    const QList<QUrl> drop{QUrl::fromLocalFile(folder + QStringLiteral("/not-a-raw.txt"))};
    co_await photos->open(drop);
    QStringList warnings = photos->warnings();
    check->check(QStringLiteral("a non-raw drop keeps the batch"),
                 photos->photos().size() == count && photos->label() == label && !warnings.isEmpty()
                     && warnings.first().startsWith(QStringLiteral("Not raw files")));

    const QUrl missing = QUrl::fromLocalFile(folder + QStringLiteral("/no-such-folder-tondra"));
    co_await photos->openFolder(missing);
    // Unlike the refused drop, this must empty the batch. Exactly one warning means that the one
    // from the drop has been replaced, not added to.
    check->check(QStringLiteral("a missing folder clears the batch and warns"),
                 photos->photos().isEmpty() && photos->batchTaken().isEmpty() && photos->label().isEmpty()
                     && photos->warnings().size() == 1);

    if (firstPath) {
        // A plus sign can be mistaken for an encoded space in a URL, so this name shows whether
        // the path survives the way through QUrl.
        const QString plusFolder = scratch::temporaryFolder(QStringLiteral("film+ test "));
        QDir().mkpath(plusFolder);
        // The folder holds this one copy, so exactly one photo is expected; if copying fails, the
        // check below fails too.
        QFile::copy(*firstPath, scratch::joinPath(plusFolder, QFileInfo(*firstPath).fileName()));
        const QUrl url = QUrl::fromLocalFile(plusFolder);
        co_await photos->openFolder(url);
        check->check(QStringLiteral("a folder with '+' and a space opens"),
                     photos->photos().size() == 1 && photos->label() == scratch::lastPathComponent(plusFolder));
        QDir(plusFolder).removeRecursively();
        // Opening the folder may have put it among the recent ones, where it would point to a
        // folder that has just been deleted.
        photos->forget(QDir::cleanPath(QFileInfo(plusFolder).absoluteFilePath()));
        photos->clear();
    } else {
        // Reported as a failure, not skipped, so that a run without a raw cannot end in "ALL OK".
        check->fail(QStringLiteral("a folder with '+' and a space opens (no raw to copy)"));
        photos->clear();
    }
    check->check(QStringLiteral("clear empties everything"),
                 photos->photos().isEmpty() && photos->warnings().isEmpty() && photos->label().isEmpty());
}

} // namespace tondra
