/*
 * Sends a batch of photos to the engine as a job, starts it, then polls it once a second until it
 * ends, turning each reply into fields with change signals that a view can follow. A new batch
 * runs through start, runBatch, go and watch, while a job found already running enters through
 * adopt and joins at watch; both end in finished. Job replies are read in apply, so polls, cancels
 * and film answers all update the state in the same way. Each start, adoption or reset raises
 * m_run, and a coroutine compares its own number with it after a wait before it writes batch
 * state. m_task holds the handles that stop the current task and tell the next one that it has
 * ended.
 */
#include "batch/BatchModel.h"

#include "host/EngineClient.h"
#include "core/JsonRead.h"
#include "film/FilmSettings.h"
#include "library/PhotosModel.h"
#include "platform/DockBadge.h"
#include "platform/FolderReveal.h"

#include <QFileInfo>
#include <QJsonArray>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>

// Every co_await below takes named values only: GCC 12 destroys temporaries inside a co_await
// expression twice.

namespace tondra {

namespace {

using namespace std::chrono_literals;

const QString busyText = QStringLiteral(
    "Another batch is still running. Wait for it to finish (or cancel it under Your recent batches), then try again.");
// Appended to the failure text in go, after a joint that ends in a space, so it must stay a
// sentence of its own.
const QString nothingConverted = QStringLiteral(
    "Nothing was converted. Press Previous to go back to your photos (remove that photo with ×, or open the folder "
    "again).");

// Doubles as a marker: sendSave compares m_message with this text, so that it clears only the
// notice saveAgain put there and not a message that came later.
QString savingText()
{
    return QStringLiteral("Saving…");
}

// The engine client was destroyed while a batch still ran: the batch simply stops.
struct ClientGone {};

// Called anew for each request, because the client can be destroyed during any wait. ClientGone
// does not derive from std::exception, so a caller that catches the latter needs a separate
// handler, and that handler shows no message.
EngineClient *live(const QPointer<EngineClient> &client)
{
    if (!client)
        throw ClientGone{};
    return client.data();
}

QString jobPath(const QString &id)
{
    return QStringLiteral("/api/jobs/") + EngineClient::pathSegment(id);
}

// A request without a body whose failure only means "nothing learned": Null then.
QCoro::Task<QJsonValue> quietly(QPointer<EngineClient> client, QString method, QString path)
{
    // A missing client gives the same Null as a failed request, so callers need only test whether
    // they got an object.
    if (!client)
        co_return QJsonValue();
    const std::optional<QJsonObject> body;
    const double timeout = BatchModel::jsonTimeout;
    try {
        co_return co_await client->json(method, path, body, timeout);
    } catch (...) {
        co_return QJsonValue();
    }
}

// Sends DELETE for a job and ignores how it went.
QCoro::Task<> abandon(QString id, QPointer<EngineClient> client)
{
    const QString method = QStringLiteral("DELETE");
    const QString path = jobPath(id);
    co_await quietly(client, method, path);
}

// Tells the engine to stop and drop a job whose start request was on its way; errors ignored.
QCoro::Task<> cancelAll(QString id, QPointer<EngineClient> client)
{
    if (!client)
        co_return;
    const QString method = QStringLiteral("POST");
    const QString path = jobPath(id) + QStringLiteral("/cancel");
    // The same body as sendCancel sends for all. Used in go once the start request has gone out,
    // where the earlier exits use abandon instead.
    const std::optional<QJsonObject> body = QJsonObject{{QStringLiteral("all"), true}};
    const double timeout = BatchModel::jsonTimeout;
    try {
        co_await client->json(method, path, body, timeout);
    } catch (...) {
    }
}

// Hands one photo to the job by path; a refusal is repeated once at once, a thrown failure is not.
QCoro::Task<> handOver(QString id, qsizetype index, PhotoQuery query, QPointer<EngineClient> client)
{
    // The request has no body: the query names the photo's path, rotation and date, and the index
    // in the address is the photo's position in the started list.
    const QString method = QStringLiteral("PUT");
    const QString path = jobPath(id) + QStringLiteral("/files/") + QString::number(index) + u'?' + query.encoded();
    const std::optional<QJsonObject> body;
    const double timeout = BatchModel::handOverTimeout;
    const HttpReply first = co_await live(client)->raw(method, path, body, timeout);
    if (first.status >= 200 && first.status <= 299)
        co_return;
    // The client is looked up again, since it may have gone while the first answer was awaited.
    const HttpReply second = co_await live(client)->raw(method, path, body, timeout);
    if (second.status >= 200 && second.status <= 299)
        co_return;
    // The engine's detail mostly names the photo already: named once.
    const QString named = u'“' + query.name + u'”';
    // With a photo a.jpg, a detail that already contains “a.jpg” is thrown unchanged, while
    // "cannot be read" becomes "“a.jpg”: cannot be read".
    const QString detail = EngineClient::detail(second);
    throw EngineError(detail.contains(named) ? detail : named + QStringLiteral(": ") + detail);
}

} // namespace

BatchModel::BatchModel(QObject *parent)
    : QObject(parent)
    , m_badge(std::make_shared<LauncherEntryBadge>())
    , m_reveal(std::make_shared<FileManagerReveal>())
    , m_panel(std::make_shared<FileDialogPanels>())
{
}

// Coroutines may still be suspended when the model goes. Each keeps a QPointer to it, taken before
// the first wait, and must test that pointer after a co_await before it touches a member.
BatchModel::~BatchModel() = default;

// Stores first and signals second, so a slot reads the new value, and an equal value signals
// nothing. Both parameters deduce T, which is why callers write the exact type, as in qint64(0).
// Several calls in a row signal one by one: a directly connected slot can see some fields new and
// others still old.
template <typename T>
void BatchModel::setField(T &field, const T &value, void (BatchModel::*changed)())
{
    if (field == value)
        return;
    field = value;
    emit(this->*changed)();
}

// Null is accepted: removeBadge and showBadge then do nothing.
void BatchModel::setDockBadge(std::shared_ptr<DockBadge> badge)
{
    m_badge = std::move(badge);
}

void BatchModel::setFolderReveal(std::shared_ptr<FolderReveal> reveal)
{
    m_reveal = std::move(reveal);
}

void BatchModel::setFolderPanel(std::shared_ptr<OpenPanels> panel)
{
    m_panel = std::move(panel);
}

// An open question counts as work, because the job goes on after the answer. The start methods
// refuse while this is true, and loadRecent uses it to leave the batch's own row out.
bool BatchModel::isWorking() const
{
    return m_phase == BatchPhase::sending || m_phase == BatchPhase::converting || m_phase == BatchPhase::question;
}

namespace {

// Rows of photos being measured, or measured, and none converting or converted yet.
bool measuringRows(const QList<BatchFile> &files)
{
    const auto any = [&](std::initializer_list<QStringView> states) {
        return std::any_of(files.cbegin(), files.cend(), [&](const BatchFile &f) {
            return std::find(states.begin(), states.end(), QStringView(f.state)) != states.end();
        });
    };
    // Rows measured, measuring and waiting give true; as soon as one row is processing or ok the
    // answer is false, even if others are still being measured.
    return any({u"measuring", u"measured"}) && !any({u"processing", u"ok"});
}

} // namespace

bool BatchModel::measuring() const
{
    return m_phase == BatchPhase::converting && measuringRows(m_files);
}

// Counts the rows in that state at this moment, so the number falls again as photos move on to
// conversion. The share kept by noteMeasuring does not fall.
qint64 BatchModel::measured() const
{
    return std::count_if(m_files.cbegin(), m_files.cend(), [](const BatchFile &f) { return f.state == u"measured"; });
}

// A fraction from 0 to 1, not a number up to 100, as long as the counts stay within the total.
// Sending fills the first quarter and converting the rest: 3 of 12 photos sent gives 0.0625.
double BatchModel::percent() const
{
    switch (m_phase) {
    case BatchPhase::done:
        return 1;
    case BatchPhase::sending:
        return m_total == 0 ? 0 : double(m_sent) / double(m_total) * 0.25;
    case BatchPhase::converting:
    case BatchPhase::question: {
        // A job that was taken over may not have told its total yet; the bar then waits where
        // sending ends instead of dividing by zero.
        if (m_total == 0)
            return 0.25;
        // With 4 of 10 photos converted and no measuring seen, the result is 0.25 + 0.4 * 0.75 =
        // 0.55. If all 10 were measured first, measuring and converting weigh the same: 0.25 +
        // (1.0 + 0.4) / 2 * 0.75 = 0.775.
        const double converted = double(m_processed) / double(m_total);
        if (!m_measuredShare)
            return 0.25 + converted * 0.75;
        return 0.25 + (*m_measuredShare + converted) / 2 * 0.75;
    }
    case BatchPhase::idle:
    case BatchPhase::failed:
        break;
    }
    return 0;
}

// No value means that no badge is to be shown. The label covers conversion alone, so it starts at
// 0% where percent() already stands at a quarter; 2 of 3 photos give "67%".
std::optional<QString> BatchModel::badgeLabel(BatchPhase phase, qint64 processed, qint64 total)
{
    if ((phase != BatchPhase::converting && phase != BatchPhase::question) || total < 1)
        return std::nullopt;
    // Rounded and written as a double: a count far beyond the total must not overflow an integer.
    const double rounded = std::round(double(processed) / double(total) * 100.0);
    return QString::number(rounded, 'f', 0) + u'%';
}

void BatchModel::removeBadge()
{
    if (m_badge)
        m_badge->remove();
}

void BatchModel::showBadge()
{
    if (!m_badge)
        return;
    if (const auto label = badgeLabel(m_phase, m_processed, m_total))
        m_badge->show(*label);
    else
        m_badge->remove();
}

void BatchModel::markRow(qsizetype index, const QString &state)
{
    // Rows are only ever written by index inside the list's bounds.
    if (index < 0 || index >= m_files.size() || m_files.at(index).state == state)
        return;
    // The checks above read through at(), which leaves a shared list shared; this write detaches
    // it, so a copy is made only when the state really changes.
    m_files[index].state = state;
    emit filesChanged();
}

// Takes one job reply into the model. Callers must first make sure that the reply belongs to the
// current run, since nothing here compares the job. Parts the reply leaves out, such as the rows
// or the save result, keep their last value.
void BatchModel::apply(const QJsonObject &object)
{
    const JobReply reply = JobReply::from(object);

    if (reply.progress) {
        // Must come before the rows: noteMeasuring divides by m_total. Without a total in the
        // reply, the one set by start or adopt stays.
        if (reply.progress->total)
            setField(m_total, *reply.progress->total, &BatchModel::totalChanged);
        setField(m_processed, reply.progress->processed, &BatchModel::processedChanged);
        setField(m_ok, reply.progress->ok, &BatchModel::okChanged);
        setField(m_failed, reply.progress->failed, &BatchModel::failedChanged);
    }
    if (reply.files) {
        noteMeasuring(*reply.files); // before the rows are told: the bar is drawn with them
        setField(m_files, *reply.files, &BatchModel::filesChanged);
    }
    setField(m_cancelled, reply.cancelled, &BatchModel::cancelledChanged);
    setField(m_cancelling, reply.cancelling, &BatchModel::cancellingChanged);
    if (reply.saved)
        setField(m_saved, reply.saved, &BatchModel::savedChanged);

    const std::optional<BatchQuestion> none;
    // The phase decides what follows: watch ends on done or failed, and goes on polling through a
    // question. A reply that says "question" without its content leaves the question already shown
    // in place.
    if (reply.state == u"question") {
        setPhase(BatchPhase::question);
        if (reply.question)
            setField(m_question, reply.question, &BatchModel::questionChanged);
    } else if (reply.state == u"done") {
        setPhase(BatchPhase::done);
        setField(m_question, none, &BatchModel::questionChanged);
    } else if (reply.state == u"failed") {
        setPhase(BatchPhase::failed);
        setField(m_question, none, &BatchModel::questionChanged);
        setMessage(reply.error.isEmpty() ? QStringLiteral("The batch could not be converted.") : reply.error);
    } else {
        // Any other state means that the job goes on. Only an open question is turned back into
        // converting; other phases are left as they are.
        if (m_phase == BatchPhase::question)
            setPhase(BatchPhase::converting);
        setField(m_question, none, &BatchModel::questionChanged);
    }

    // A deleted job, or a cancelled one that ended, is a cancelled batch, whatever its state said.
    const bool ended = reply.state == u"done" || reply.state == u"failed";
    // Has to follow the branches above, because it overrides them: a cancelled job that reports
    // "failed" has just been given the failed phase and an error text, and ends here as done with
    // no message.
    if (reply.deleted || (reply.cancelled && ended)) {
        setField(m_cancelledBatch, true, &BatchModel::cancelledBatchChanged);
        setPhase(BatchPhase::done);
        setField(m_question, none, &BatchModel::questionChanged);
        setMessage(QString());
    }

    // Comes last, as the label is worked out from the final phase and counts; after done or failed
    // it removes the badge.
    showBadge();
}

// Keeps the share of photos past measuring, which percent() averages with the converted share. It
// stays unset until a reply shows rows in measuring, so a batch without that step uses the simpler
// formula.
void BatchModel::noteMeasuring(const QList<BatchFile> &files)
{
    if (!m_measuredShare && !measuringRows(files))
        return;
    // Past measuring: measured, or converted, failed or left out since.
    const qint64 past = std::count_if(files.cbegin(), files.cend(), [](const BatchFile &f) {
        // With 10 photos, 3 of them measured, 1 processing and 6 waiting, 4 are past measuring and
        // the share is 0.4. The "read" state is the one go writes after a hand-over, so it does
        // not count as progress here.
        return f.state != u"waiting" && f.state != u"measuring" && f.state != u"read" && !f.state.isEmpty();
    });
    const double share = m_total > 0 ? std::min(1.0, double(past) / double(m_total)) : 0.0;
    // Never lowered within a batch, so rows that return to an earlier state cannot pull the bar
    // back.
    m_measuredShare = std::max(m_measuredShare.value_or(0.0), share);
}

// Clears what belongs to one batch. The run number, the task handles, the started ids, the recent
// list and the settings are left alone, so callers raise m_run themselves. The measured share goes
// first, before a slot can ask for percent(), and the phase goes last, so a slot told of idle
// finds the other fields cleared.
void BatchModel::resetState()
{
    m_measuredShare.reset();
    setField(m_files, QList<BatchFile>{}, &BatchModel::filesChanged);
    setField(m_sent, qint64(0), &BatchModel::sentChanged);
    setField(m_total, qint64(0), &BatchModel::totalChanged);
    setField(m_processed, qint64(0), &BatchModel::processedChanged);
    setField(m_ok, qint64(0), &BatchModel::okChanged);
    setField(m_failed, qint64(0), &BatchModel::failedChanged);
    setField(m_cancelled, false, &BatchModel::cancelledChanged);
    setField(m_cancelling, false, &BatchModel::cancellingChanged);
    setMessage(QString());
    setField(m_saved, std::optional<BatchSaved>{}, &BatchModel::savedChanged);
    setField(m_question, std::optional<BatchQuestion>{}, &BatchModel::questionChanged);
    setField(m_jobId, std::optional<QString>{}, &BatchModel::jobIdChanged);
    setField(m_busyAnswering, false, &BatchModel::busyAnsweringChanged);
    setField(m_retrying, false, &BatchModel::retryingChanged);
    m_revealedFor.reset();
    setField(m_cancelledBatch, false, &BatchModel::cancelledBatchChanged);
    setPhase(BatchPhase::idle);
}

// Gathers the film settings and the photos' label as they are at this moment into one request,
// always for jpg, and passes it to the overload below, which repeats both checks.
void BatchModel::start(const PhotosModel &photos, const FilmSettings &film, EngineClient *client)
{
    if (isWorking() || photos.photos().isEmpty())
        return;
    const JobRequest body{film.engine(), film.quality(), film.extrasNow(), film.texture(), QStringLiteral("jpg"),
                          photos.label()};
    start(photos.photos(), photos.batchTaken(), body, client);
}

void BatchModel::start(const QList<Photo> &photos, const QString &batchTaken, const JobRequest &body,
                       EngineClient *client)
{
    if (isWorking() || photos.isEmpty())
        return;
    // Raised before anything else changes: from here on, coroutines of an earlier batch find
    // themselves stale and write no more batch state.
    ++m_run;
    const quint64 run = m_run;
    resetState();
    setPhase(BatchPhase::sending);
    setField(m_total, qint64(photos.size()), &BatchModel::totalChanged);

    m_startedIDs.clear();
    QList<BatchFile> rows;
    QStringList taken;
    // Builds three lists in step with the photos: ids for sameBatch, rows for the view, and dates
    // for the hand-over. A photo's own date wins; the batch's date fills in only where it has
    // none.
    for (qsizetype i = 0; i < photos.size(); ++i) {
        const Photo &photo = photos.at(i);
        m_startedIDs.append(photo.id);
        rows.append(BatchFile{i, photo.name, QStringLiteral("waiting"), QString()});
        taken.append(photo.taken.isEmpty() ? batchTaken : photo.taken);
    }
    setField(m_files, rows, &BatchModel::filesChanged);

    // The new task first waits for the previous one, so the steps of two batches never interleave.
    const std::optional<BatchTask> previous = m_task;
    // The copy in m_task and the one given to runBatch must share their handles: cancelSending and
    // reset cancel through m_task, while go tests the copy it was given.
    const BatchTask mine;
    m_task = mine;
    // Not awaited. A QCoro task starts at once and runs to its first wait inside this call, so
    // phase, total and rows have to be set by now. Its parameters are values, because references
    // to the caller's data would not outlive this function.
    runBatch(previous, mine, run, photos, taken, body, QPointer<EngineClient>(client));
}

QCoro::Task<> BatchModel::runBatch(std::optional<BatchTask> previous, BatchTask mine, quint64 run,
                                   QList<Photo> photos, QStringList taken, JobRequest body,
                                   QPointer<EngineClient> client)
{
    QPointer<BatchModel> self(this);
    if (previous) {
        const CancelHandle ended = previous->ended;
        co_await ended.wait();
    }
    // The model may have been destroyed while the previous batch was finishing.
    if (self)
        co_await go(run, photos, taken, body, client, mine.cancel);
    // The ended handle is used as a signal: cancelling it releases a later batch that waits for
    // this one. It stands outside the check and uses the task's own copy, so it also works when
    // the model is gone.
    mine.ended.cancel();
}

// Creates the job, hands over the photos one after the other, starts the job and then follows it.
// Each exit after the job exists must get rid of it, by abandon before the start request and by
// cancelAll after it, as no other code follows that id.
QCoro::Task<> BatchModel::go(quint64 run, QList<Photo> photos, QStringList taken, JobRequest body,
                             QPointer<EngineClient> client, CancelHandle cancel)
{
    QPointer<BatchModel> self(this);
    const auto current = [&] { return self && self->m_run == run; };
    if (!current() || cancel.isCancelled())
        co_return;

    std::optional<QString> id; // this batch's own job, whatever the model holds meanwhile
    std::optional<QString> failure;
    int failureStatus = 0;
    try {
        const QString createMethod = QStringLiteral("POST");
        const QString createPath = QStringLiteral("/api/jobs");
        const std::optional<QJsonObject> createBody = body.toJson();
        const double timeout = jsonTimeout;
        const QJsonValue created = co_await live(client)->json(createMethod, createPath, createBody, timeout);
        const auto newId = json::optText(created.toObject().value(u"id"));
        if (!newId)
            throw EngineError(QStringLiteral("The converter did not start a batch."));
        id = newId;
        // The new id is known only to this coroutine, so a batch that became stale during the
        // request deletes its job here before it leaves.
        if (!current()) {
            co_await abandon(*id, client);
            co_return;
        }
        setField(m_jobId, id, &BatchModel::jobIdChanged);

        for (qsizetype i = 0; i < photos.size(); ++i) {
            // Tested before each photo: a cancel during the third hand-over lets that request
            // finish, then drops the job before the fourth is sent.
            if (!current() || cancel.isCancelled()) {
                co_await abandon(*id, client);
                co_return;
            }
            const Photo photo = photos.at(i);
            const PhotoQuery query{photo.name, photo.path, photo.rotation, taken.value(i)};
            const QString jobId = *id;
            co_await handOver(jobId, i, query, client);
            // The wait may have made the batch stale, and then the count and the rows belong to
            // another one.
            if (current()) {
                setField(m_sent, qint64(i + 1), &BatchModel::sentChanged);
                markRow(i, QStringLiteral("read"));
            }
        }

        // Covers a cancel during the last hand-over, after which the loop does not test again.
        if (!current() || cancel.isCancelled()) {
            co_await abandon(*id, client);
            co_return;
        }
        const QString startMethod = QStringLiteral("POST");
        const QString startPath = jobPath(*id) + QStringLiteral("/start");
        const std::optional<QJsonObject> startBody = QJsonObject{{QStringLiteral("expected"), photos.size()}};
        co_await live(client)->json(startMethod, startPath, startBody, timeout);
        // The start request has been answered, so the engine may be at work already; the job is
        // told to stop instead of just being deleted.
        if (!current() || cancel.isCancelled()) {
            co_await cancelAll(*id, client);
            co_return;
        }
        setPhase(BatchPhase::converting);
    } catch (const ClientGone &) {
        co_return;
    } catch (const std::exception &error) {
        // The failure is only noted here, because C++ does not allow co_await inside a catch
        // block; the clean-up that needs one follows below.
        failure = EngineClient::errorText(error);
        if (const auto *engine = dynamic_cast<const EngineError *>(&error))
            failureStatus = engine->status();
    }

    if (failure) {
        // The job of a failed batch is deleted even when the batch is stale by now: nobody follows it.
        if (id)
            co_await abandon(*id, client);
        // Tested after the delete has been awaited, so a newer batch is not given this one's
        // failure.
        if (!current())
            co_return;
        setPhase(BatchPhase::failed);
        if (failureStatus == 409) {
            setMessage(busyText);
        } else {
            // A text that ends in its own full stop is not given a second one.
            const QString joint = failure->endsWith(u'.') ? QStringLiteral(" ") : QStringLiteral(". ");
            // "Disk full" becomes "Disk full. Nothing was converted. …", and "Disk full." gets
            // just the space.
            setMessage(*failure + joint + nothingConverted);
        }
        co_return;
    }

    const QString jobId = *id;
    co_await watch(run, jobId, client, cancel);
}

// Polls the job until it ends, the run becomes stale, the task is cancelled or the client goes.
// Shared by new batches and those taken over.
QCoro::Task<> BatchModel::watch(quint64 run, QString id, QPointer<EngineClient> client, CancelHandle cancel)
{
    QPointer<BatchModel> self(this);
    const auto current = [&] { return self && self->m_run == run; };
    // Counts failures in a row; a good reply sets it back to 0. If lostContactPolls were 3, the
    // first two failures would raise it to 2 and the third would give up.
    int failedPolls = 0;
    for (;;) {
        if (!current() || cancel.isCancelled() || !client)
            co_return;

        // After the request either reply holds an object or failure holds a text. An answer that
        // is not an object counts as a failed poll.
        std::optional<QJsonObject> reply;
        QString failure;
        try {
            const QString method = QStringLiteral("GET");
            const QString path = jobPath(id);
            const std::optional<QJsonObject> body;
            const double timeout = jsonTimeout;
            const QJsonValue value = co_await live(client)->json(method, path, body, timeout);
            if (value.isObject())
                reply = value.toObject();
            else
                failure = QStringLiteral("No answer");
        } catch (const ClientGone &) {
            co_return;
        } catch (const std::exception &error) {
            failure = EngineClient::errorText(error);
        }

        if (reply) {
            if (!current())
                co_return;
            apply(*reply);
            if (m_phase == BatchPhase::done || m_phase == BatchPhase::failed) {
                co_await finished(id, client);
                co_return;
            }
            failedPolls = 0;
        } else if (failedPolls == lostContactPolls - 1) {
            if (!current())
                co_return;
            removeBadge();
            // Set before the list is loaded: loadRecent leaves out the batch's own job while the
            // model is working, and the message sends the user to that list.
            setPhase(BatchPhase::failed);
            setMessage(QStringLiteral("Lost contact with the converter: ") + failure
                       + QStringLiteral(". The batch may still be running: look under Your recent batches."));
            EngineClient *engine = client.data();
            co_await loadRecent(engine);
            co_return;
        } else {
            ++failedPolls;
        }

        // A sleep cut short by a cancel ends the loop at the check above.
        const auto period = std::chrono::milliseconds(1s);
        co_await sleepFor(period, cancel);
    }
}

// Runs after the reply that ended the batch has been applied, so the phase is no longer a working
// one and the job can appear in the recent list.
QCoro::Task<> BatchModel::finished(QString id, QPointer<EngineClient> client)
{
    QPointer<BatchModel> self(this);
    EngineClient *engine = client.data();
    co_await loadRecent(engine);
    if (!self)
        co_return;
    removeBadge();
    // If a reset or a new batch came while the list was loading, the phase is no longer done and
    // nothing is opened. The remembered id keeps the same job's folder from being opened twice.
    if (m_phase != BatchPhase::done || m_revealedFor == id)
        co_return;
    if (m_saved && m_saved->error.isEmpty() && !m_saved->path.isEmpty() && m_openWhenDone) {
        m_revealedFor = id;
        reveal(m_saved->path);
    }
}

void BatchModel::reveal(const QString &path)
{
    if (path.isEmpty() || !QFileInfo::exists(path) || !m_reveal)
        return;
    m_reveal->reveal(path);
}

// Withdraws a batch that is still being sent. Nothing is sent to the engine from here: the running
// go sees the new run number at its next check and deletes the job itself.
void BatchModel::cancelSending()
{
    ++m_run;
    if (m_task)
        m_task->cancel.cancel();
    removeBadge();
    resetState();
    // Has to follow resetState, which empties the message.
    setMessage(QStringLiteral("Cancelled: nothing will be converted."));
}

void BatchModel::reset()
{
    ++m_run;
    if (m_task)
        m_task->cancel.cancel();
    resetState();
    removeBadge();
}

// Compares ids in order: after starting a and b, the list b, a is another batch. Before any start
// the answer is false, even for an empty list.
bool BatchModel::sameBatch(const QList<Photo> &photos) const
{
    if (m_startedIDs.isEmpty() || photos.size() != m_startedIDs.size())
        return false;
    for (qsizetype i = 0; i < photos.size(); ++i) {
        if (photos.at(i).id != m_startedIDs.at(i))
            return false;
    }
    return true;
}

// Replaces the recent list only with a reply that could be read; after a failure the old list
// stays. The client may be null, which counts as a failure.
QCoro::Task<> BatchModel::loadRecent(EngineClient *client)
{
    QPointer<BatchModel> self(this);
    const QPointer<EngineClient> engine(client);
    const QString method = QStringLiteral("GET");
    const QString path = QStringLiteral("/api/jobs");
    const QJsonValue reply = co_await quietly(engine, method, path);
    if (!self || !reply.isObject())
        co_return;
    const QJsonValue jobs = reply.toObject().value(u"jobs");
    if (!jobs.isArray())
        co_return;
    QList<RecentBatch> list;
    for (const QJsonValue &entry : jobs.toArray()) {
        // An entry that is no object discards the whole reply, while an object that RecentBatch
        // cannot read is just skipped.
        if (!entry.isObject())
            co_return;
        const auto batch = RecentBatch::from(entry.toObject());
        if (!batch)
            continue;
        // The batch on the cards is not listed twice while it works.
        if (isWorking() && m_jobId && batch->id == *m_jobId)
            continue;
        list.append(*batch);
    }
    setField(m_recent, list, &BatchModel::recentChanged);
}

// Takes over a job that the engine is already working on, when this model is idle. Jobs still
// uploading are deleted on the way, as an idle model has no photos to send them.
QCoro::Task<> BatchModel::adopt(EngineClient *client)
{
    QPointer<BatchModel> self(this);
    if (m_phase != BatchPhase::idle || !client)
        co_return;
    const QPointer<EngineClient> guarded(client);
    const std::optional<QJsonObject> noBody;
    const double timeout = jsonTimeout;

    QJsonArray jobs;
    try {
        const QString method = QStringLiteral("GET");
        const QString path = QStringLiteral("/api/jobs");
        const QJsonValue reply = co_await client->json(method, path, noBody, timeout);
        const QJsonValue list = reply.toObject().value(u"jobs");
        if (!list.isArray())
            co_return;
        jobs = list.toArray();
    } catch (...) {
        co_return;
    }
    // The whole list is checked before the first delete, so a malformed reply changes nothing.
    for (const QJsonValue &entry : jobs) {
        if (!entry.isObject())
            co_return;
    }

    for (const QJsonValue &entry : jobs) {
        const QJsonObject job = entry.toObject();
        const auto id = json::optText(job.value(u"id"));
        if (json::text(job, u"state") == u"uploading" && id)
            co_await abandon(*id, guarded);
    }
    if (!self)
        co_return;

    static const QStringList running{QStringLiteral("queued"), QStringLiteral("processing"),
                                     QStringLiteral("question")};
    // A running entry without an id cannot be followed; the next one that has one can.
    std::optional<QJsonObject> found;
    std::optional<QString> id;
    for (const QJsonValue &entry : jobs) {
        const auto state = json::optText(entry.toObject().value(u"state"));
        id = json::optText(entry.toObject().value(u"id"));
        if (state && running.contains(*state) && id) {
            found = entry.toObject();
            break;
        }
    }
    // The phase is tested again because the user may have started a batch while the requests above
    // were under way; that batch wins.
    if (!found || m_phase != BatchPhase::idle)
        co_return;

    ++m_run;
    const quint64 run = m_run;
    resetState();
    setField(m_jobId, id, &BatchModel::jobIdChanged);
    const QJsonValue progress = found->value(u"progress");
    if (progress.isObject())
        setField(m_total, json::integer(progress.toObject(), u"total", 0), &BatchModel::totalChanged);
    setPhase(BatchPhase::converting);
    emit tookOver();

    // Fills the rows and counts without delay. A failure here is ignored, as watch asks again
    // straight away; the same second request also lets watch reach finished when this reply
    // already shows the end.
    try {
        const QString method = QStringLiteral("GET");
        const QString path = jobPath(*id);
        const QJsonValue reply = co_await live(guarded)->json(method, path, noBody, timeout);
        if (self && self->m_run == run && reply.isObject())
            apply(reply.toObject());
    } catch (...) {
    }
    if (!self || m_run != run)
        co_return;

    // The poll runs in a task of its own; the batch task before it is not waited for.
    const BatchTask mine;
    m_task = mine;
    runWatch(mine, run, *id, guarded);
}

// Signals the end in the same way as runBatch, so that a batch started later waits until this poll
// has stopped.
QCoro::Task<> BatchModel::runWatch(BatchTask mine, quint64 run, QString id, QPointer<EngineClient> client)
{
    co_await watch(run, id, client, mine.cancel);
    mine.ended.cancel();
}

// Keeps the present values when the request fails. A reply without "open_when_done" counts as
// true, and finished reads that flag before it opens the folder.
QCoro::Task<> BatchModel::loadSettings(EngineClient *client)
{
    QPointer<BatchModel> self(this);
    const QPointer<EngineClient> engine(client);
    const QString method = QStringLiteral("GET");
    const QString path = QStringLiteral("/api/local/settings");
    const QJsonValue reply = co_await quietly(engine, method, path);
    if (!self || !reply.isObject())
        co_return;
    const QJsonObject settings = reply.toObject();
    setField(m_saveTo, json::text(settings, u"save_to"), &BatchModel::saveToChanged);
    setField(m_openWhenDone, json::boolean(settings, u"open_when_done", true), &BatchModel::openWhenDoneChanged);
}

void BatchModel::chooseSaveTo(EngineClient *client)
{
    PanelOptions options;
    options.folders = true;
    options.prompt = QStringLiteral("Choose");
    options.message = QStringLiteral("Where should the finished photos go?");
    options.startIn = m_saveTo;
    const std::optional<QString> chosen = choosePath(m_panel.get(), options);
    // No choice means that the panel was closed without one; the stored folder stays.
    if (!chosen)
        return;
    storeSaveTo(*chosen, QPointer<EngineClient>(client));
}

// The shown folder changes only after the engine has accepted the new one, so a failure leaves the
// old folder in place with a message.
QCoro::Task<> BatchModel::storeSaveTo(QString chosen, QPointer<EngineClient> client)
{
    QPointer<BatchModel> self(this);
    try {
        const QString method = QStringLiteral("PUT");
        const QString path = QStringLiteral("/api/local/settings");
        const std::optional<QJsonObject> body = QJsonObject{{QStringLiteral("save_to"), chosen}};
        const double timeout = jsonTimeout;
        const QJsonValue reply = co_await live(client)->json(method, path, body, timeout);
        if (!self)
            co_return;
        // The engine's own form of the path is preferred; the chosen one stands in when the reply
        // does not name it.
        const auto stored = json::optText(reply.toObject().value(u"save_to"));
        setField(m_saveTo, stored.value_or(chosen), &BatchModel::saveToChanged);
    } catch (const ClientGone &) {
    } catch (const std::exception &error) {
        if (self)
            setMessage(EngineClient::errorText(error));
    }
}

// Stops a job that has been started; while photos are still being sent, cancelSending is the way.
// The flag is set before the request and later follows the job's replies, or is cleared by
// sendCancel when the request fails.
void BatchModel::cancelRest(bool all, EngineClient *client)
{
    if (!m_jobId || !client)
        return;
    if (m_phase != BatchPhase::converting && m_phase != BatchPhase::question)
        return;
    setField(m_cancelling, true, &BatchModel::cancellingChanged);
    sendCancel(m_run, *m_jobId, all, QPointer<EngineClient>(client));
}

QCoro::Task<> BatchModel::sendCancel(quint64 run, QString id, bool all, QPointer<EngineClient> client)
{
    QPointer<BatchModel> self(this);
    // The reply belongs to the batch it was sent for: a newer batch (or a reset) since then must not
    // receive the old job's rows, end or failure.
    const auto current = [&] { return self && self->m_run == run; };
    try {
        const QString method = QStringLiteral("POST");
        const QString path = jobPath(id) + QStringLiteral("/cancel");
        const std::optional<QJsonObject> body = all ? QJsonObject{{QStringLiteral("all"), true}} : QJsonObject{};
        const double timeout = jsonTimeout;
        const QJsonValue reply = co_await live(client)->json(method, path, body, timeout);
        if (current() && reply.isObject())
            apply(reply.toObject());
    } catch (const ClientGone &) {
    } catch (const std::exception &error) {
        if (current()) {
            setMessage(EngineClient::errorText(error));
            setField(m_cancelling, false, &BatchModel::cancellingChanged);
        }
    }
}

// The busy flag lets one answer through at a time; sendAnswer clears it whether the request
// succeeds or fails.
void BatchModel::answer(const QString &answer, EngineClient *client)
{
    if (!m_jobId || !client || m_busyAnswering)
        return;
    setField(m_busyAnswering, true, &BatchModel::busyAnsweringChanged);
    // Read now, because the reply usually clears m_question before sendAnswer announces the film.
    const QString edgeFilm = answer == u"edge" && m_question ? m_question->edgeValue : QString();
    sendAnswer(m_run, *m_jobId, answer, edgeFilm, QPointer<EngineClient>(client));
}

QCoro::Task<> BatchModel::sendAnswer(quint64 run, QString id, QString answer, QString edgeFilm,
                                     QPointer<EngineClient> client)
{
    QPointer<BatchModel> self(this);
    const auto current = [&] { return self && self->m_run == run; };
    try {
        const QString method = QStringLiteral("POST");
        const QString path = jobPath(id) + QStringLiteral("/film-answer");
        const std::optional<QJsonObject> body = QJsonObject{{QStringLiteral("answer"), answer}};
        const double timeout = jsonTimeout;
        const QJsonValue reply = co_await live(client)->json(method, path, body, timeout);
        if (current()) {
            // An object carries the new job state. Any other answer without an error is taken as
            // acceptance: the question goes and the polls supply the rest.
            if (reply.isObject()) {
                apply(reply.toObject());
            } else {
                setField(m_question, std::optional<BatchQuestion>{}, &BatchModel::questionChanged);
                setPhase(BatchPhase::converting);
            }
            // The film settings follow: step 2 shows the film the batch converts as.
            if (!edgeFilm.isEmpty())
                emit edgeFilmTaken(edgeFilm);
        }
    } catch (const ClientGone &) {
    } catch (const std::exception &error) {
        if (current()) {
            setMessage(EngineClient::errorText(error));
            // While the batch still waits, the question stays so that it can be answered again.
            if (m_phase != BatchPhase::question)
                setField(m_question, std::optional<BatchQuestion>{}, &BatchModel::questionChanged);
        }
    }
    // A newer batch started with the flag cleared and may be answering itself: leave it alone.
    if (current())
        setField(m_busyAnswering, false, &BatchModel::busyAnsweringChanged);
}

// The id may be that of the batch shown or of one in the recent list. One save runs at a time,
// guarded by the retrying flag.
void BatchModel::saveAgain(const std::optional<QString> &id, EngineClient *client)
{
    if (!id || !client || m_retrying)
        return;
    setField(m_retrying, true, &BatchModel::retryingChanged);
    setMessage(savingText());
    sendSave(*id, QPointer<EngineClient>(client));
}

QCoro::Task<> BatchModel::sendSave(QString id, QPointer<EngineClient> client)
{
    QPointer<BatchModel> self(this);
    try {
        const QString method = QStringLiteral("POST");
        const QString path = QStringLiteral("/api/local/jobs/") + EngineClient::pathSegment(id) + QStringLiteral("/save");
        const std::optional<QJsonObject> body;
        const double timeout = jsonTimeout;
        const QJsonValue reply = co_await live(client)->json(method, path, body, timeout);
        if (!self)
            co_return;
        if (reply.isObject()) {
            // This coroutine takes no run number: the job id decides whether the result belongs to
            // the batch shown. After a reset m_jobId is empty and matches no id.
            if (m_jobId == id) {
                const BatchSaved saved = BatchSaved::from(reply.toObject());
                setField(m_saved, std::optional<BatchSaved>(saved), &BatchModel::savedChanged);
                setMessage(saved.error.isEmpty() ? QString() : QStringLiteral("Still not saved."));
            } else if (m_message == savingText()) {
                setMessage(QString()); // another batch: its row in the list tells how it went
            }
            EngineClient *engine = client.data();
            co_await loadRecent(engine);
            if (!self)
                co_return;
        } else if (m_message == savingText()) {
            setMessage(QString());
        }
        // Cleared after the list has been loaded, so a second save cannot begin while the first
        // one's result is still being fetched.
        setField(m_retrying, false, &BatchModel::retryingChanged);
    } catch (const ClientGone &) {
        if (self)
            setField(m_retrying, false, &BatchModel::retryingChanged);
    } catch (const std::exception &error) {
        if (self) {
            setMessage(EngineClient::errorText(error));
            setField(m_retrying, false, &BatchModel::retryingChanged);
        }
    }
}

void BatchModel::deleteRecent(const QString &id, EngineClient *client)
{
    if (!client)
        return;
    sendDelete(id, QPointer<EngineClient>(client));
}

// The list is loaded again whatever became of the delete, so a job the engine kept shows up again
// instead of vanishing from view. If the client has gone by then, loadRecent gets null and leaves
// the list as it was.
QCoro::Task<> BatchModel::sendDelete(QString id, QPointer<EngineClient> client)
{
    QPointer<BatchModel> self(this);
    const QString method = QStringLiteral("DELETE");
    const QString path = jobPath(id) + QStringLiteral("?finished=1");
    co_await quietly(client, method, path);
    if (!self)
        co_return;
    EngineClient *engine = client.data();
    co_await loadRecent(engine);
}

} // namespace tondra
