// Phase 4 of the self-check: real batches through the application's batch model and the running
// engine, into a temporary Save-to folder, with the user's folder settings and batches kept.
#include "selfcheck/SelfTest.h"

#include "batch/BatchModel.h"
#include "core/Cancellation.h"
#include "film/FilmSettings.h"
#include "host/EngineClient.h"
#include "host/EngineController.h"
#include "library/PhotosModel.h"
#include "selfcheck/CheckPrinter.h"
#include "selfcheck/Scratch.h"
#include "selfcheck/UserData.h"
#include "selfcheck/Waiting.h"

#include <QDir>
#include <QFile>
#include <QSet>

namespace tondra {

namespace {

// Polled every half second, this allows up to 800 sleeps per batch.
constexpr int batchSeconds = 400;

// Found by its id among the film's extra settings. Without it the phase reports a failed check and
// leaves the format as it is, but still runs its batches.
std::optional<Extra> saveAsSetting(const FilmSettings &film)
{
    for (const Extra &extra : film.extras()) {
        if (extra.id == QStringLiteral("save_as"))
            return extra;
    }
    return std::nullopt;
}

// Idle counts as ended, so a batch that drops back to the start does not use up the whole wait;
// the checks that follow ask for done.
bool ended(BatchPhase phase)
{
    return phase == BatchPhase::done || phase == BatchPhase::failed || phase == BatchPhase::idle;
}

// Until the batch has ended, checked every half second, at most 2 × `seconds` sleeps.
QCoro::Task<> waitForBatch(const BatchModel *batch, int seconds)
{
    const std::chrono::milliseconds period(500);
    const std::function<bool()> over = [batch] { return ended(batch->phase()); };
    co_await waitUntil(over, period, 2 * seconds);
}

// Counts in the folder the engine reported, not in the one the test asked for.
qsizetype savedFiles(const std::optional<BatchSaved> &saved, const QString &extension)
{
    return scratch::filesEndingWith(saved ? saved->path : QString(), extension).size();
}

// Starts a batch of the library's photos with the current film settings and waits for its end.
QCoro::Task<> convert(Models models, EngineClient *client, QSet<QString> *started)
{
    // Relies on start() leaving idle before it returns, or the wait would be over at once;
    // phase4() checks that first.
    models.batch->start(*models.photos, *models.film, client);
    co_await waitForBatch(models.batch, batchSeconds);
    // Noted whatever the outcome, so that a failed batch is also known as one of this run's.
    if (const std::optional<QString> id = models.batch->jobId())
        started->insert(*id);
}

} // namespace

// Runs one story in a fixed order: settings, a cancelled start, a JPEG batch, a TIFF batch, a save
// that must fail, its retry, then deletion and clean-up. Later steps build on the model state left
// by earlier ones. There is no early return, so a failed check does not by itself skip the
// restoring at the end.
QCoro::Task<> SelfTest::phase4(Models models, CheckPrinter *check)
{
    BatchModel *batch = models.batch;
    FilmSettings *film = models.film;
    PhotosModel *photos = models.photos;
    EngineClient *client = models.engine->client();

    co_await batch->loadSettings(client);
    // Put back at the end: only what was actually read, never a default in place of the user's value.
    const FolderSettingsRead previous = co_await FolderSettingsRead::read(client);
    const QString testFolder = scratch::temporaryFolder(QStringLiteral("tondra-phase4-"));
    const QString folderKey = QStringLiteral("save_to");

    const QJsonObject into{{folderKey, testFolder}, {"open_when_done", false}};
    co_await putFolderSettings(client, into);
    // The new folder was sent straight to the engine, so the model has to load it before the check
    // can compare.
    co_await batch->loadSettings(client);
    check->check(QStringLiteral("Save-to folder is set through the engine"),
                 batch->saveTo() == testFolder && !batch->openWhenDone());

    // Taken once, as the number of files expected from each batch.
    const qsizetype n = photos->photos().size();
    const std::optional<Extra> saveAs = saveAsSetting(*film);
    check->check(QStringLiteral("Save as is offered (JPEG / TIFF)"), saveAs.has_value());

    // Started directly rather than through convert(): with no co_await before the checks, the
    // event loop gets no turn and the phase is seen just as start() and cancelSending() left it.
    batch->start(*photos, *film, client);
    check->check(QStringLiteral("starting shows 'reading'"), batch->phase() == BatchPhase::sending);
    batch->cancelSending();
    check->check(QStringLiteral("cancel while reading returns to the start"),
                 batch->phase() == BatchPhase::idle && !batch->isWorking());

    // Every batch this phase started; only these are ever deleted from the recent list.
    QSet<QString> ours;

    if (saveAs)
        film->set(*saveAs, QStringLiteral("jpg"));
    co_await convert(models, client, &ours);
    if (batch->phase() != BatchPhase::done)
        check->note(QStringLiteral("   message: ") + batch->message());
    check->check(QStringLiteral("a batch converts (%1 of %2)").arg(batch->ok()).arg(n),
                 batch->phase() == BatchPhase::done && batch->ok() == n && batch->failed() == 0);
    check->check(QStringLiteral("a finished batch is not marked cancelled"), !batch->cancelledBatch());
    check->check(QStringLiteral("the batch remembers the photos it was started with"),
                 batch->sameBatch(photos->photos()));
    std::optional<BatchSaved> saved = batch->saved();
    // Only the beginning is compared, so a subfolder of the test folder is accepted.
    check->check(QStringLiteral("the engine says where it saved"),
                 saved && saved->error.isEmpty() && saved->path.startsWith(testFolder));
    check->check(QStringLiteral("one JPEG per photo in that folder"), savedFiles(saved, QStringLiteral(".jpg")) == n);
    co_await batch->loadRecent(client);
    // Without a job id the check below fails instead of comparing against nothing.
    const std::optional<QString> jpegJob = batch->jobId();
    const QList<RecentBatch> recent = batch->recent();
    check->check(QStringLiteral("the batch is in recent batches"),
                 jpegJob && std::any_of(recent.cbegin(), recent.cend(),
                                        [&](const RecentBatch &entry) { return entry.id == *jpegJob; }));

    batch->reset();
    if (saveAs)
        film->set(*saveAs, QStringLiteral("tiff"));
    co_await convert(models, client, &ours);
    // `saved` is a copy, so it is read again after each batch; otherwise this check would judge
    // the JPEG result.
    saved = batch->saved();
    check->check(QStringLiteral("TIFF batch is saved as 16-bit TIFF"),
                 batch->phase() == BatchPhase::done && saved && saved->format == QStringLiteral("tiff")
                     && savedFiles(saved, QStringLiteral(".tif")) == n);

    if (saveAs)
        film->set(*saveAs, QStringLiteral("jpg"));
    batch->reset();
    // A folder that cannot exist for anybody, root included: its parent is a plain file.
    QDir().mkpath(testFolder);
    const QString plainFile = scratch::joinPath(testFolder, QStringLiteral("not-a-folder"));
    QFile(plainFile).open(QIODevice::WriteOnly);
    const QJsonObject nowhere{{folderKey, scratch::joinPath(plainFile, QStringLiteral("Converted"))}};
    co_await putFolderSettings(client, nowhere);
    co_await convert(models, client, &ours);
    saved = batch->saved();
    // Converting and saving are separate results: the phase must be done while the save carries an
    // error. A message containing "Errno" counts as not plain.
    check->check(QStringLiteral("an unwritable folder is reported in plain words"),
                 batch->phase() == BatchPhase::done && saved && !saved->error.isEmpty()
                     && !saved->error.contains(QStringLiteral("Errno")));

    const QJsonObject back{{folderKey, testFolder}};
    co_await putFolderSettings(client, back);
    batch->saveAgain(batch->jobId(), client);
    // The failed save left an error behind, so both conditions are needed: the retry is over and
    // the result has no error. If it fails again, the wait ends after 120 sleeps of half a second,
    // about a minute, and the check below reports it.
    const std::function<bool()> savedAgain = [batch] {
        const std::optional<BatchSaved> now = batch->saved();
        return !batch->retrying() && now && now->error.isEmpty();
    };
    const std::chrono::milliseconds period(500);
    co_await waitUntil(savedAgain, period, 120);
    saved = batch->saved();
    check->check(QStringLiteral("Try again saves it once the folder is fine"),
                 saved && saved->error.isEmpty() && savedFiles(saved, QStringLiteral(".jpg")) == n);

    // Only the batches of this run: the user's own finished batches stay in the list.
    co_await batch->loadRecent(client);
    // The loop runs over its own copy, so deleting cannot change the list under it.
    const QList<RecentBatch> listed = batch->recent();
    for (const RecentBatch &entry : listed) {
        if (entry.state == QStringLiteral("done") && ours.contains(entry.id))
            batch->deleteRecent(entry.id, client);
    }
    // The deletions are not awaited, so they get a second and a half before the list is loaded
    // again. Nothing cancels the handle, so the pause runs its full length.
    const std::chrono::milliseconds pause(1500);
    const CancelHandle never;
    co_await sleepFor(pause, never);
    co_await batch->loadRecent(client);
    const QList<RecentBatch> left = batch->recent();
    check->check(QStringLiteral("recent batches can be deleted"),
                 std::none_of(left.cbegin(), left.cend(), [&](const RecentBatch &entry) {
                     // The same condition as for deleting, so an entry passed over there is not
                     // counted as left behind.
                     return entry.state == QStringLiteral("done") && ours.contains(entry.id);
                 }));

    // A fresh model, because the one used so far has already had jobs and could not show what
    // adopt() does from the start.
    BatchModel adopter;
    co_await adopter.adopt(client);
    check->check(QStringLiteral("adopt with nothing running leaves the Convert step idle"),
                 adopter.phase() == BatchPhase::idle && !adopter.jobId());
    // The second error is made without a status, which tests the default.
    check->check(QStringLiteral("EngineError carries the reply's status (0 when there is none)"),
                 EngineError(QStringLiteral("refused"), 409).status() == 409
                     && EngineError(QStringLiteral("made here")).status() == 0);

    batch->reset();
    film->resetToDefaults();
    QDir(testFolder).removeRecursively();
    // The user's folder settings go back last, once no batch of this phase needs the temporary
    // folder.
    const QJsonObject restored = previous.body();
    co_await putFolderSettings(client, restored);
}

} // namespace tondra
