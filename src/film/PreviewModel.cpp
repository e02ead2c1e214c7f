/*
 * Gets two pictures of one photo from the engine, first with the user's settings and then with the
 * default ones, and publishes them with a message, a fraction and a phase. start() numbers a run
 * and launches go(), which calls render(): sampleID() registers the photo, a job is submitted, and
 * follow() polls it until the picture comes. A replaced run may still be suspended, so it carries
 * its number and cancel handle and gives up once they are out of date. Submitted jobs are tracked
 * in m_inflight, and new submissions wait for earlier cancel requests. loadQuestion() and answer()
 * handle the film-edge question alongside.
 */
#include "film/PreviewModel.h"

#include "core/JsonRead.h"
#include "film/FilmSettings.h"
#include "host/EngineClient.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QMap>

#include <cmath>
#include <limits>

// Every co_await below takes named values only: GCC 12 destroys temporaries inside a co_await
// expression twice. QCoro 0.8 moves from an lvalue given to co_return, so members are returned as
// copies. After each co_await the model may be gone (`self`) or the run no longer current.

namespace tondra {

namespace {

const QString defaultSettings = QStringLiteral("Default settings");
// registerTimeout covers the registration in sampleID(), questionTimeout the two film-edge
// requests, and requestTimeout submitting, polling, cancelling and deleting.
constexpr double requestTimeout = 20;
constexpr double registerTimeout = 120;
constexpr double questionTimeout = 10;

QString samplePath(const QString &id)
{
    return QStringLiteral("/api/previews/") + EngineClient::pathSegment(id);
}

// Any 2xx status passes, so a 202 counts as a success here; follow() tells 200 and 202 apart
// itself.
bool success(const HttpReply &reply)
{
    return reply.status >= 200 && reply.status <= 299;
}

// The reply's string under `key`, when it is a JSON object holding one.
std::optional<QString> textIn(const HttpReply &reply, QStringView key)
{
    const QJsonValue parsed = json::parse(reply.body);
    return parsed.isObject() ? json::optText(parsed.toObject().value(key)) : std::nullopt;
}

QString compactSorted(const QJsonObject &object)
{
    // QJsonObject keeps its keys sorted, so equal inputs write equal texts.
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

// Builds the body for either picture. With `after` false the texture is 0, the extras are the
// default ones and `taken` is left out, so moving the texture leaves the Before body unchanged and
// renderBefore() can use its cache. Rotation applies to both pictures and is omitted when 0.
QJsonObject renderRequest(const FilmSettings &film, const Photo &photo, const QString &taken, bool after)
{
    QJsonObject body{{QStringLiteral("engine"), film.engine()},
                     {QStringLiteral("extras"), after ? film.extrasNow() : film.defaultExtras()},
                     {QStringLiteral("texture"), after ? film.texture() : 0}};
    if (photo.rotation != 0)
        body.insert(QStringLiteral("rotate"), photo.rotation);
    if (after && !taken.isEmpty())
        body.insert(QStringLiteral("taken"), taken);
    return body;
}

// The whole seconds left, halves away from zero; none when the number is not finite or too large.
std::optional<qint64> secondsLeft(double estimate, double elapsed)
{
    const double left = std::round(estimate - elapsed);
    // The bound lies just below the largest qint64, about 9.22e18, so the cast cannot overflow. An
    // estimate of 12 with 4.5 elapsed leaves 7.5, which becomes 8; an infinite or NaN difference
    // gives none.
    if (!std::isfinite(left) || left >= 9.2e18 || left <= -9.2e18)
        return std::nullopt;
    return qint64(left);
}

} // namespace

// Only the source "pick" reads "you chose"; every other value, the empty one included, is worded
// as coming from the note.
QString FilmQuestion::text() const
{
    const QString who = userSource == u"pick" ? QStringLiteral("you chose ") : QStringLiteral("your note says ");
    return QStringLiteral("The printing on the edge of the film reads ") + edgeLabel + QStringLiteral(", but ") + who
        + userLabel + QStringLiteral(". Which film is it? Your answer is used for every photo in this batch.");
}

PreviewModel::PreviewModel(QObject *parent)
    : PreviewModel(Timing{}, parent)
{
}

// The timing sets the pause between polls, both for the picture in follow() and for the question
// in loadQuestion().
PreviewModel::PreviewModel(Timing timing, QObject *parent)
    : QObject(parent)
    , m_timing(timing)
{
}

// Stores first and signals afterwards, so a slot that reads the property sees the new value. An
// equal value causes no signal, which lets the repeated polls set the same message again at no
// cost.
template <typename T>
void PreviewModel::setField(T &field, const T &value, void (PreviewModel::*changed)())
{
    if (field == value)
        return;
    field = value;
    emit(this->*changed)();
}

void PreviewModel::setAfter(const QImage &image)
{
    // Pictures compare by pixels; a new picture is always news.
    if (m_after.isNull() && image.isNull())
        return;
    m_after = image;
    emit afterChanged();
}

void PreviewModel::setBefore(const QImage &image)
{
    if (m_before.isNull() && image.isNull())
        return;
    m_before = image;
    emit beforeChanged();
}

// Coroutines started earlier hold the old number and become stale with this step. Callers take it
// before they cancel anything, so whatever wakes up because of the cancel already finds itself out
// of date.
void PreviewModel::nextRun()
{
    ++m_run;
    emit runChanged(m_run);
}

// ---------------------------------------------------------------------------------------------------
// Runs

void PreviewModel::start(const Photo &photo, const QString &taken, FilmSettings *film, EngineClient *client)
{
    m_client = client;
    nextRun();
    const qint64 me = m_run;
    // A run that replaces one under way goes on from its bar: the bar never moves back while it shows.
    const bool underWay = m_phase == Phase::running;
    // Set only after underWay has been read from the phase; the other way round the fraction would
    // never go back to 0.
    setPhase(Phase::running);
    setMessage(QString());
    if (!underWay)
        setFraction(0);
    setQuestion(std::nullopt);
    // Another photo must not appear with the last one's pictures, so everything that belongs to
    // them is dropped. For the same photo they stay up until new ones arrive, and isStale() tells
    // whether the After picture still matches.
    if (m_shownPath != photo.path) {
        setAfter(QImage());
        setBefore(QImage());
        setCaption(QString());
        setBeforeLabel(defaultSettings);
        setShownSignature(QString());
        m_shownPath.clear();
        m_beforeCache.reset();
    }
    // The cancel requests are queued before go() runs, because render() looks at m_pendingCancel
    // to wait for them. go() starts at once and runs up to its first real wait, so m_runTask must
    // hold the new handle by then.
    cancelInflight();
    const QString sig = signature(photo, taken, film);
    if (m_runTask)
        m_runTask->cancel();
    m_runTask = CancelHandle();
    go(me, *m_runTask, photo, taken, film, sig);
}

// Stops the work but keeps the pictures and the engine's sample, so a later start() for the same
// photo needs no new registration. A failed phase stays failed; a running one falls back to shown,
// or to idle when there is no After picture.
void PreviewModel::pause()
{
    nextRun();
    cancelInflight();
    if (m_runTask)
        m_runTask->cancel();
    m_runTask.reset();
    if (m_phase == Phase::running)
        setPhase(m_after.isNull() ? Phase::idle : Phase::shown);
}

void PreviewModel::clear()
{
    nextRun();
    cancelInflight();
    m_beforeCache.reset();
    m_shownPath.clear();
    setPhase(Phase::idle);
    setAfter(QImage());
    setBefore(QImage());
    setMessage(QString());
    setFraction(0);
    setQuestion(std::nullopt);
    setShownSignature(QString());
    setCaption(QString());
    if (!m_sample || !m_client)
        return;
    // A copy, since the reset destroys the string it is read from.
    const QString id = m_sample->id;
    m_sample.reset();
    deleteSample(id);
}

// Unlike clear(), this leaves the phase, the message, the question and the Before picture as they
// are. The cache does go, so the next run renders the Before picture anew, and the sample is
// forgotten even when there is no client to delete it with.
void PreviewModel::forgetSample()
{
    nextRun();
    setAfter(QImage());
    setShownSignature(QString());
    m_beforeCache.reset();
    if (!m_sample)
        return;
    const QString id = m_sample->id;
    m_sample.reset();
    if (m_client)
        deleteSample(id);
}

// The pictures are left in place, so an earlier After picture stays available next to the failure
// message.
void PreviewModel::fail(const QString &text, bool retryable)
{
    setRetryable(retryable);
    setPhase(Phase::failed);
    setMessage(QStringLiteral("Preview failed: ") + text);
}

// False while there is no After picture. After a render at rotation 0, turning the photo to 90
// gives another signature, so the picture counts as stale until a new render arrives or the
// rotation goes back to 0.
bool PreviewModel::isStale(const QString &signature) const
{
    return !m_after.isNull() && m_shownSignature != signature;
}

QString PreviewModel::signature(const std::optional<Photo> &photo, const QString &taken, const FilmSettings *film)
{
    if (!photo || !film)
        return {};
    return compactSorted({{QStringLiteral("p"), photo->path},
                          {QStringLiteral("r"), photo->rotation},
                          {QStringLiteral("t"), taken},
                          {QStringLiteral("tx"), film->texture()},
                          {QStringLiteral("x"), film->extrasNow()}});
}

QCoro::Task<> PreviewModel::go(qint64 me, CancelHandle cancel, Photo photo, QString taken,
                               QPointer<FilmSettings> film, QString sig)
{
    // Taken before the first co_await, because afterwards it alone can tell whether this object
    // still exists. `self` must therefore be tested ahead of any member, m_run included.
    QPointer<PreviewModel> self(this);
    if (!film) {
        fail(QStringLiteral("The converter is not ready."), true);
        co_return;
    }
    // Built in the same turn as the signature in start(), before anything is awaited. The
    // signature stored with the picture thus describes the settings it was rendered with, even if
    // the user changes them meanwhile.
    const QJsonObject afterBody = renderRequest(*film, photo, taken, true);

    std::optional<Rendered> rendered;
    try {
        // The weight is only compared with 0: above it, a render moves the bar and writes the
        // progress messages.
        const double weight = 1;
        const std::optional<QString> noLabel;
        rendered = co_await render(me, cancel, photo, afterBody, weight, noLabel);
    } catch (const std::exception &error) {
        if (self && me == m_run && !cancel.isCancelled()) {
            // The engine answers 422 when the photo itself cannot be rendered (a damaged file).
            const auto *refused = dynamic_cast<const EngineError *>(&error);
            fail(EngineClient::errorText(error), !refused || refused->status() != 422);
        }
        co_return;
    }
    if (!self || !current(me, cancel) || !rendered)
        co_return;

    setAfter(QImage::fromData(rendered->data));
    setShownSignature(sig);
    m_shownPath = photo.path;
    setCaption(photo.name + QStringLiteral(" · ") + (film ? film->summaryLine() : QString())
               + QStringLiteral(" · reduced-size preview; converted files are full size"));
    setPhase(Phase::shown);
    setMessage(QString());
    setFraction(1);
    // Not awaited, so the question is polled for while the Before picture renders.
    loadQuestion(me, rendered->id, rendered->key);

    if (!film)
        co_return;
    const QJsonObject beforeBody = renderRequest(*film, photo, taken, false);
    co_await renderBefore(me, cancel, photo, beforeBody);
}

QCoro::Task<> PreviewModel::renderBefore(qint64 me, CancelHandle cancel, Photo photo, QJsonObject body)
{
    QPointer<PreviewModel> self(this);
    // The key joins the request body with the photo's path, so a change to either misses the
    // cache.
    const QString key = compactSorted({{QStringLiteral("b"), body}, {QStringLiteral("p"), photo.path}});
    if (m_beforeCache && m_beforeCache->sig == key) {
        setBefore(m_beforeCache->img);
        setBeforeLabel(defaultSettings);
        co_return;
    }
    // An earlier Before picture stays visible under its label while the new one renders; the
    // waiting text is for an empty box.
    if (m_before.isNull())
        setBeforeLabel(QStringLiteral("Default settings — rendering…"));

    std::optional<Rendered> rendered;
    try {
        // Weight 0 keeps this render from moving the bar, which already stands at 1. The label
        // makes follow() write "Default settings: …" instead.
        const double weight = 0;
        const std::optional<QString> label = defaultSettings;
        rendered = co_await render(me, cancel, photo, body, weight, label);
    } catch (const std::exception &) {
        if (self && current(me, cancel)) {
            // The phase stays at shown, as the After picture is already there.
            // PreviewFigure::setPicture() looks for the ending of this label and then shows no
            // spinner.
            setBefore(QImage());
            setBeforeLabel(QStringLiteral("Default settings (not available)"));
        }
        co_return;
    }
    if (!self || !current(me, cancel) || !rendered)
        co_return;
    const QImage image = QImage::fromData(rendered->data);
    setBefore(image);
    setBeforeLabel(defaultSettings);
    setMessage(QString());
    // A reply that does not decode is not cached, so the next run asks for the picture again.
    if (!image.isNull())
        m_beforeCache = BeforeCache{key, image};
}

// ---------------------------------------------------------------------------------------------------
// One render

QCoro::Task<QString> PreviewModel::sampleID(Photo photo, qint64 me, CancelHandle cancel)
{
    // A copy: QCoro moves out of an lvalue handed to co_return.
    if (m_sample && m_sample->path == photo.path)
        co_return QString(m_sample->id);
    // The model holds one sample at a time, so deletion of the previous photo's sample is
    // requested before the new photo is registered.
    if (m_sample) {
        const QString old = m_sample->id;
        m_sample.reset();
        deleteSample(old);
    }
    setMessage(QStringLiteral("Reading ") + photo.name + QStringLiteral("…"));

    QPointer<PreviewModel> self(this);
    QPointer<EngineClient> client = m_client;
    if (!client)
        throw EngineError(QStringLiteral("The converter is not ready."));
    const QString method = QStringLiteral("POST");
    const QString target = QStringLiteral("/api/previews?")
        + EngineClient::query({{QStringLiteral("name"), photo.name}, {QStringLiteral("path"), photo.path}});
    const std::optional<QJsonObject> noBody;
    const double timeout = registerTimeout;
    const HttpReply reply = co_await client->raw(method, target, noBody, timeout);
    // Only locals are used up to the `self` test, because the model may have gone during the
    // request.
    const std::optional<QString> id = success(reply) ? textIn(reply, u"id") : std::nullopt;
    if (!id)
        throw EngineError(EngineClient::detail(reply));
    if (!self)
        co_return *id;
    // The run ended while the engine was registering the photo. Storing the sample could overwrite
    // that of a newer run, so it is deleted instead. render() makes the same check and ignores the
    // returned id.
    if (!current(me, cancel)) {
        deleteSample(*id);
        co_return *id;
    }
    m_sample = Sample{photo.path, *id};
    co_return *id;
}

QCoro::Task<std::optional<PreviewModel::Rendered>> PreviewModel::render(qint64 me, CancelHandle cancel, Photo photo,
                                                                       QJsonObject body, double weight,
                                                                       std::optional<QString> label)
{
    QPointer<PreviewModel> self(this);
    if (!m_client)
        throw EngineError(QStringLiteral("The converter is not ready."));

    for (bool firstTry = true;; firstTry = false) {
        const QString id = co_await sampleID(photo, me, cancel);
        if (!self || !current(me, cancel))
            co_return std::nullopt;
        // A run that took over a bar further along keeps its position; the maximum only lifts a
        // lower one.
        if (weight > 0)
            setFraction(std::max(m_fraction, sendWeight));
        // Cancel requests for earlier jobs must have been answered or have failed before a new job
        // goes out, otherwise the two could overtake each other on the way to the engine. The wait
        // may be long, hence the second check.
        if (m_pendingCancel) {
            const CancelHandle predecessor = *m_pendingCancel;
            co_await predecessor.wait();
            if (!self || !current(me, cancel))
                co_return std::nullopt;
        }

        QPointer<EngineClient> client = m_client;
        if (!client)
            throw EngineError(QStringLiteral("The converter is not ready."));
        const QString method = QStringLiteral("POST");
        const QString target = samplePath(id) + QStringLiteral("/render");
        const std::optional<QJsonObject> payload = body;
        const double timeout = requestTimeout;
        const HttpReply reply = co_await client->raw(method, target, payload, timeout);
        if (!self)
            co_return std::nullopt;
        // firstTry permits this once: a second 404 is no success and ends in the EngineError
        // below.
        if (firstTry && reply.status == 404) {
            // The engine lost the sample: register the photo again and submit once more.
            if (m_sample && m_sample->id == id)
                m_sample.reset();
            continue;
        }
        const std::optional<QString> key = success(reply) ? textIn(reply, u"key") : std::nullopt;
        if (!key)
            throw EngineError(EngineClient::detail(reply));
        // Recorded even if the run went stale during the submission, which is why only `self` was
        // tested above. follow() checks first thing, finds the entry and has the job cancelled in
        // the engine.
        m_inflight.append({id, *key});
        co_return co_await follow(me, cancel, id, *key, body, weight, label);
    }
}

// Polls a submitted job until its picture arrives. Every way out takes the job off the in-flight list;
// a job left because its run went stale is also cancelled in the engine, so that it stops rendering.
QCoro::Task<std::optional<PreviewModel::Rendered>> PreviewModel::follow(qint64 me, CancelHandle cancel, QString id,
                                                                       QString key, QJsonObject body, double weight,
                                                                       std::optional<QString> label)
{
    QPointer<PreviewModel> self(this);
    bool resubmitted = false;
    try {
        for (;;) {
            if (!current(me, cancel)) {
                finishJob({id, key}, true);
                co_return std::nullopt;
            }
            QPointer<EngineClient> client = m_client;
            if (!client)
                throw EngineError(QStringLiteral("The converter is not ready."));
            const QString get = QStringLiteral("GET");
            const QString target = samplePath(id) + QStringLiteral("/render/") + EngineClient::pathSegment(key);
            const std::optional<QJsonObject> noBody;
            const double timeout = requestTimeout;
            const HttpReply poll = co_await client->raw(get, target, noBody, timeout);
            if (!self)
                co_return std::nullopt;
            if (!current(me, cancel)) {
                finishJob({id, key}, true);
                co_return std::nullopt;
            }

            // One resubmission per job: a later 404 falls through to the throw at the end of the
            // loop.
            if (poll.status == 404 && !resubmitted) {
                // The engine lost the job: submit it again under the same sample and follow the new key.
                if (!client)
                    throw EngineError(QStringLiteral("The converter is not ready."));
                const QString post = QStringLiteral("POST");
                const QString submit = samplePath(id) + QStringLiteral("/render");
                const std::optional<QJsonObject> payload = body;
                const HttpReply again = co_await client->raw(post, submit, payload, timeout);
                if (!self)
                    co_return std::nullopt;
                const std::optional<QString> newKey = textIn(again, u"key");
                if (!newKey)
                    throw EngineError(EngineClient::detail(poll));
                const Job old{id, key};
                // The entry gets the new key in place, so a later cancelInflight() or finishJob()
                // names the job the engine now knows.
                const auto entry = std::find(m_inflight.rbegin(), m_inflight.rend(), old);
                if (entry != m_inflight.rend()) {
                    entry->key = *newKey;
                } else {
                    // Someone already cancelled the old job: the new one is abandoned at birth.
                    cancelJobs({{id, *newKey}});
                }
                key = *newKey;
                resubmitted = true;
                continue;
            }
            if (poll.status == 202) {
                const QJsonValue status = json::parse(poll.body);
                if (weight > 0 && status.isObject())
                    progress(status.toObject());
                else if (label)
                    setMessage(*label + QStringLiteral(": …"));
                const std::chrono::milliseconds pause = m_timing.pollPause;
                // The pause ends early with false when the run is cancelled, so an outdated job is
                // given up without waiting for the next poll.
                const bool waited = co_await sleepFor(pause, cancel);
                if (!self)
                    co_return std::nullopt;
                if (!waited) {
                    finishJob({id, key}, true);
                    co_return std::nullopt;
                }
                continue;
            }
            if (poll.status == 200) {
                finishJob({id, key}, false);
                co_return Rendered{poll.body, id, key};
            }
            // The status goes along with the error, as go() needs it to tell a 422, which makes no
            // retry worthwhile, from other failures.
            throw EngineError(EngineClient::detail(poll), poll.status);
        }
    } catch (...) {
        // The entry is dropped without a cancel request, and the same exception goes on to go() or
        // renderBefore().
        if (self)
            finishJob({id, key}, false);
        throw;
    }
}

// Does nothing when the job is no longer listed. cancelInflight() empties the list before it sends
// its requests, so a stale follow() that arrives here later does not cancel the same job twice.
void PreviewModel::finishJob(const Job &job, bool abandoned)
{
    const auto entry = std::find(m_inflight.rbegin(), m_inflight.rend(), job);
    if (entry == m_inflight.rend())
        return;
    // A reverse iterator's base() points one element further on, so the step comes first: in a
    // list A, B, C with the entry at B, entry.base() is C and std::next(entry).base() is B.
    m_inflight.erase(std::next(entry).base());
    if (abandoned)
        cancelJobs({job});
}

// Both waiting texts put the bar at a fixed point, the middle of the waiting share; the times
// count only once the phase is "rendering".
PreviewModel::Progress PreviewModel::progressOf(const QJsonObject &status)
{
    const QString phase = json::text(status, u"phase");
    const double elapsed = json::number(status, u"elapsed", 0);
    const double estimate = json::number(status, u"estimate", 0);
    // The engine says "waiting" only while a batch holds it; otherwise the job waits behind other renders.
    if (phase == u"waiting")
        return {QStringLiteral("Waiting for the converter — it is finishing a photo from a batch…"),
                sendWeight + waitWeight / 2};
    if (phase != u"rendering")
        return {QStringLiteral("Waiting for the converter…"), sendWeight + waitWeight / 2};

    // A remaining time that is no whole number of seconds reads as "nearly there".
    const std::optional<qint64> left = secondsLeft(estimate, elapsed);
    Progress result;
    // With an estimate of 10, an elapsed time of 8 leaves 2 and gives "about 2 s left", while 9
    // leaves 1 and reads "nearly there". An overrun, which leaves a negative number, reads the
    // same.
    result.message = !left || *left < 2
        ? QStringLiteral("Rendering the preview… nearly there")
        : QStringLiteral("Rendering the preview… about ") + QString::number(*left) + QStringLiteral(" s left");
    const double start = sendWeight + waitWeight;
    // The rendering share fills in proportion: 3 of 12 elapsed fills a quarter of it. The cap of
    // 0.95 holds the bar short of the end on an overrun, since go() sets 1 when the picture is
    // there. An estimate of 0 would divide by zero and leaves the bar at the start of the share.
    result.fraction = estimate > 0 ? start + std::min(elapsed / estimate, 0.95) * (1 - sendWeight - waitWeight) : start;
    return result;
}

void PreviewModel::progress(const QJsonObject &status)
{
    const Progress now = progressOf(status);
    setMessage(now.message);
    // If the estimate grows from 8 to 16 at 4 elapsed, the share drops from a half to a quarter;
    // the maximum keeps the bar where it was.
    setFraction(std::max(m_fraction, now.fraction));
}

// ---------------------------------------------------------------------------------------------------
// Cancels and deletions: tasks of their own that nobody but later submissions waits for

void PreviewModel::cancelInflight()
{
    if (!m_client || m_inflight.isEmpty())
        return;
    // The list is emptied in the same step, so the jobs have a single owner from here on.
    const QList<Job> jobs = std::exchange(m_inflight, {});
    cancelJobs(jobs);
}

// Chains the cancel requests: each call waits for the handle of the call before it and leaves its
// own in m_pendingCancel for the next call and for render(). The handle serves as a "finished"
// mark here, and cancelling it means that the requests are done.
void PreviewModel::cancelJobs(QList<Job> jobs)
{
    if (!m_client || jobs.isEmpty())
        return;
    const std::optional<CancelHandle> predecessor = m_pendingCancel;
    const CancelHandle done;
    m_pendingCancel = done;

    // The lambda captures nothing and takes everything by value. Parameters live in the
    // coroutine's frame, whereas captures would be gone with the lambda object when this function
    // returns.
    auto send = [](QPointer<EngineClient> client, std::optional<CancelHandle> before, QList<Job> jobs,
                   CancelHandle done) -> QCoro::Task<> {
        if (before) {
            const CancelHandle previous = *before;
            co_await previous.wait();
        }
        // One request per sample, with that sample's keys in the order they were submitted.
        QMap<QString, QJsonArray> keys;
        for (const Job &job : jobs)
            keys[job.id].append(job.key);
        for (auto it = keys.cbegin(); it != keys.cend() && client; ++it) {
            try {
                const QString method = QStringLiteral("POST");
                const QString target = samplePath(it.key()) + QStringLiteral("/cancel");
                const std::optional<QJsonObject> body = QJsonObject{{QStringLiteral("keys"), it.value()}};
                const double timeout = requestTimeout;
                co_await client->raw(method, target, body, timeout);
            } catch (const std::exception &) {
                // Nothing to do: the engine drops a lost job by itself.
            }
        }
        // Reached after failed requests and without a client too. If it were skipped, every later
        // submission would wait for this handle without end.
        done.cancel();
    };
    send(m_client, predecessor, jobs, done);
}

// Sends the deletion and returns at once; a failure is dropped, as no caller waits for the result.
// The id is copied into the coroutine because the caller's string may be gone before the reply
// comes.
void PreviewModel::deleteSample(const QString &id)
{
    auto send = [](QPointer<EngineClient> client, QString id) -> QCoro::Task<> {
        if (!client)
            co_return;
        try {
            const QString method = QStringLiteral("DELETE");
            const QString target = samplePath(id);
            const std::optional<QJsonObject> noBody;
            const double timeout = requestTimeout;
            co_await client->raw(method, target, noBody, timeout);
        } catch (const std::exception &) {
        }
    };
    send(m_client, id);
}

// ---------------------------------------------------------------------------------------------------
// The film-edge question

QCoro::Task<> PreviewModel::loadQuestion(qint64 me, QString id, QString key)
{
    QPointer<PreviewModel> self(this);
    // An edge still being read is asked about again, for as long as this picture is the one shown: the
    // question comes however late the reading ends.
    while (self && me == m_run) {
        QPointer<EngineClient> client = m_client;
        if (!client)
            co_return;
        QJsonValue reply;
        try {
            const QString method = QStringLiteral("GET");
            const QString target = samplePath(id) + QStringLiteral("/render/") + EngineClient::pathSegment(key)
                + QStringLiteral("/film");
            const std::optional<QJsonObject> noBody;
            const double timeout = questionTimeout;
            reply = co_await client->json(method, target, noBody, timeout);
        } catch (const std::exception &) {
            // A failed request ends the polling silently: the picture stays, and no question is
            // asked.
            co_return;
        }
        if (!self || me != m_run)
            co_return;
        // A reply that is no object turns into an empty one, which holds neither a question nor
        // "pending" and so ends the loop.
        const QJsonObject answer = reply.toObject();
        const QJsonValue question = answer.value(u"question");
        if (question.isObject()) {
            const QJsonObject q = question.toObject();
            setQuestion(FilmQuestion{id, key, json::text(q, u"edge_label"), json::text(q, u"user_label"),
                                     json::text(q, u"user_source"), json::texts(q.value(u"edge_lines"))});
            co_return;
        }
        if (!json::boolean(answer, u"pending", false))
            co_return;
        const std::chrono::milliseconds pause = m_timing.pollPause;
        // This pause has no cancel handle. After a new run it still lasts its full time, and then
        // the loop condition ends the polling.
        co_await sleepFor(pause);
    }
}

// Sends the user's answer, then applies it to the settings. It returns without effect when there
// is no question or another answer is still on its way, so a double click sends one request.
QCoro::Task<> PreviewModel::answer(QString answer, FilmSettings *film)
{
    QPointer<PreviewModel> self(this);
    QPointer<FilmSettings> settings(film);
    QPointer<EngineClient> client = m_client;
    if (!client || !m_question || m_answering)
        co_return;
    // A copy, because a new run may clear m_question during the request while the labels are still
    // needed for the closing message.
    const FilmQuestion asked = *m_question;
    setAnswering(true);

    QJsonValue reply;
    try {
        const QString method = QStringLiteral("POST");
        const QString target = samplePath(asked.id) + QStringLiteral("/film-answer");
        const std::optional<QJsonObject> body = QJsonObject{{QStringLiteral("answer"), answer},
                                                            {QStringLiteral("key"), asked.key}};
        const double timeout = questionTimeout;
        reply = co_await client->json(method, target, body, timeout);
    } catch (const std::exception &error) {
        if (!self)
            co_return;
        // The question is left standing, so the user can answer again once m_answering is false.
        setMessage(QStringLiteral("Could not save the answer: ") + EngineClient::errorText(error));
        setAnswering(false);
        co_return;
    }
    if (!self)
        co_return;

    if (settings) {
        // The film is taken over only for the answer "edge" and when the reply names one. It goes
        // in before the answer and the new revision, so whoever reacts to the revision finds both
        // in place.
        const std::optional<QString> edgeFilm = json::optText(reply.toObject().value(u"film"));
        if (answer == u"edge" && edgeFilm)
            settings->takeEdgeFilm(*edgeFilm);
        settings->setFilmAnswer(answer);
        settings->setRevision(settings->revision() + 1);
    }
    setQuestion(std::nullopt);
    // The text comes from the copied question, so it is written even if the settings went away
    // during the request.
    setMessage(QStringLiteral("Thanks — the whole batch will be converted as ")
               + (answer == u"edge" ? asked.edgeLabel : asked.userLabel) + u'.');
    setAnswering(false);
}

} // namespace tondra
