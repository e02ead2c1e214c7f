/*
 * Drives a PreviewModel through whole runs (register a sample, submit a render job, poll it, fetch
 * the picture) against a scripted engine. Tests build a Rig, queue the replies the engine will
 * give, call start(), then spin the event loop with the QTRY_ macros until the model's state
 * settles. What the model sent is then read back from the engine's request log. Replies are used
 * up in the order they were queued, so a script has to be in place before the run that needs it.
 * Many cases end a run early with start(), pause() or clear() while a reply is still outstanding,
 * and check what the late reply may still do.
 */
#include "film/PreviewModel.h"

#include "core/JsonRead.h"
#include "film/FilmSettings.h"
#include "host/EngineClient.h"
#include "support/Await.h"
#include "support/FakeEngine.h"
#include "support/HeldReplies.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QImage>
#include <QJsonArray>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>

using namespace tondra;
using namespace tondra::test;
using namespace std::chrono_literals;
using Phase = PreviewModel::Phase;

namespace {

// One engine with a grouped choice, a number range, a free text and a save_as choice. The caption
// expected in rendersAfterThenBefore names only the film and the warmth. Warmth has the default 0,
// so the 20 set there counts as a change from the defaults.
const QByteArray enginesReply = R"({"engines": [{"id": "kordan", "extras": [
  {"id": "film", "label": "Film stock", "choices": [
    {"value": "", "label": "Auto-detect"},
    {"value": "portra", "label": "Portra 400", "group": "Colour"},
    {"value": "hp5", "label": "HP5 Plus", "group": "Black and white"}]},
  {"id": "warmth", "label": "Warmth", "range": {"min": -100, "max": 100, "default": 0}},
  {"id": "film_notes", "label": "Film notes", "text": true},
  {"id": "save_as", "label": "Save as", "choices": [{"value": "jpg", "label": "JPEG"}]}
]}]})";

// Encodes a real JPEG, because the model has to decode what it receives. JPEG is lossy, so the
// tests tell pictures apart by width or by being null and do not compare pixels.
QByteArray picture(Qt::GlobalColor colour, int width = 320)
{
    QImage image(width, 200, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG");
    return bytes;
}

// The key is pasted in without escaping, so it must not hold quotes or backslashes.
QByteArray keyReply(const QByteArray &key)
{
    return R"({"key":")" + key + R"("})";
}

// Both numbers are written even when left at 0. Replies that lack them, or hold other types, are
// therefore spelled out by hand in progress_data().
QByteArray status(const char *phase, double elapsed = 0, double estimate = 0)
{
    return QByteArray(R"({"phase":")") + phase + R"(","elapsed":)" + QByteArray::number(elapsed)
        + R"(,"estimate":)" + QByteArray::number(estimate) + "}";
}

// A request without a body is parsed as empty bytes, so a check on one of its fields fails as a
// plain mismatch instead of reading an empty optional.
QJsonObject bodyOf(const FakeRequest &request)
{
    return json::parse(request.body.value_or(QByteArray())).toObject();
}

// The settings model, a preview model with a quick poll, and the fake engine they talk to. The
// engine's sample is "s1"; each test scripts the jobs it needs.
struct Rig {
    // The member order matters: members are destroyed in reverse, so the preview goes first, then
    // the settings and the client, and the engine they talk to goes last.
    FakeEngine engine;
    EngineClient client{[this] { return engine.socketPath(); }};
    FilmSettings film;
    // Polls follow each other after 5 ms, so the fixed waits further down span many polls: 50 ms
    // is room for about ten.
    PreviewModel preview{PreviewModel::Timing{5ms}};
    Photo photo{QUuid::createUuid(), QStringLiteral("/photos/roll 1/a.arw"), QStringLiteral("a.arw"), 100, 0, {}};

    Rig()
    {
        // Stored settings outlive a test, so they are wiped before the models are used. The store
        // is found through the names set in initTestCase().
        QSettings().clear();
        engine.acceptSignIn();
        engine.on("GET", "/api/engines", FakeReply::json(200, enginesReply));
        engine.on("GET", "/api/myfilms", FakeReply::json(200, R"({"films": []})"));
        engine.on("GET", "/api/calibration/defaults", FakeReply::json(200, R"({"by_value": {}})"));
        // The settings have to be loaded before x() can find an extra or a run can be started, and
        // the three replies above must be queued before this request goes out.
        await(film.load(&client));
        engine.on("POST", "/api/previews", FakeReply::json(200, R"({"id":"s1"})"));
        // Once an After picture is shown the model asks whether there is a film question about its
        // key. k1 and k3 are the keys the tests usually give to After pictures, so both answer "no
        // question" unless a test clears that and scripts its own.
        engine.on("GET", "/api/previews/s1/render/k1/film", FakeReply::json(200, R"({"question": null})"));
        engine.on("GET", "/api/previews/s1/render/k3/film", FakeReply::json(200, R"({"question": null})"));
    }

    const Extra &x(const QString &id) const
    {
        for (const Extra &extra : film.extras()) {
            if (extra.id == id)
                return extra;
        }
        // qFatal ends the program, so a mistyped id cannot pass unnoticed, and no return value is
        // needed after it.
        qFatal("no setting %s", qPrintable(id));
    }

    // Submissions answer these keys in turn.
    void submits(const QList<QByteArray> &keys)
    {
        // Replies are added behind those already queued for the path. A test can therefore put a
        // 404 or a delayed reply in front of the keys, or between two calls of submits().
        for (const QByteArray &key : keys)
            engine.on("POST", "/api/previews/s1/render", FakeReply::json(200, keyReply(key)));
    }
    // Polls of the key answer these replies in turn; the last keeps answering.
    void polls(const QByteArray &key, const QList<FakeReply> &replies)
    {
        // To replace a script rather than extend it, call engine.clear() for the path first;
        // otherwise the earlier replies are still served before the new ones.
        for (const FakeReply &reply : replies)
            engine.on("GET", "/api/previews/s1/render/" + key, reply);
    }
    // The first poll already gets the picture, so such a job never reports a phase.
    void done(const QByteArray &key, Qt::GlobalColor colour) { polls(key, {FakeReply::text(200, picture(colour))}); }

    // Reads photo and film at the time of the call, so a test changes those members first and then
    // calls this again for a new run.
    void start(const QString &taken = QString()) { preview.start(photo, taken, &film, &client); }
    // Every key the engine was asked to cancel, request by request.
    QList<QStringList> cancels() const
    {
        // One inner list per request keeps the grouping visible: {{"k1"}, {"k3"}} means two
        // cancels of one key each, which differs from one cancel of two keys.
        QList<QStringList> result;
        for (const FakeRequest &request : engine.requestsTo("POST", "/api/previews/s1/cancel")) {
            QStringList keys;
            for (const QJsonValue &key : bodyOf(request).value(u"keys").toArray())
                keys << key.toString();
            result << keys;
        }
        return result;
    }
    // Counts After and Before submissions together, refused ones included, for sample s1 only.
    int submissions() const { return engine.count("POST", "/api/previews/s1/render"); }
};

} // namespace

// The preview model against the scripted fake engine: samples, render jobs and their polling,
// runs that go stale, the Before cache and the film-edge question.
class TestPreviewModel : public QObject
{
    Q_OBJECT
private slots:
    // Runs once before the other slots. The QSettings in Rig takes its location from these two
    // names, so they must be set before the first Rig is built.
    void initTestCase()
    {
        QCoreApplication::setOrganizationName(QStringLiteral("Tondra"));
        QCoreApplication::setApplicationName(QStringLiteral("Tondra Converter"));
    }

    void rendersAfterThenBefore()
    {
        Rig r;
        r.photo.rotation = 90;
        r.film.set(r.x("warmth"), QStringLiteral("20"));
        r.submits({"k1", "k2"});
        // After goes through the three stages of a job: queued, rendering with 3 of 10 seconds
        // gone, then 200 with the picture. The width of 400 differs from the default 320, so the
        // check on after() below cannot be met by the Before picture.
        r.polls("k1", {FakeReply::json(202, status("queued")), FakeReply::json(202, status("rendering", 3, 10)),
                       FakeReply::text(200, picture(Qt::red, 400))});
        r.polls("k2", {FakeReply::json(202, status("rendering")), FakeReply::text(200, picture(Qt::blue))});
        QStringList messages;
        QList<double> fractions;
        connect(&r.preview, &PreviewModel::messageChanged, [&] { messages << r.preview.message(); });
        connect(&r.preview, &PreviewModel::fractionChanged, [&] { fractions << r.preview.fraction(); });

        r.start(QStringLiteral("2024-05-01"));
        // start() switches to running before it returns; the event loop has not turned yet.
        QCOMPARE(r.preview.phase(), Phase::running);
        // Before is submitted only after the After picture is there, so its arrival marks the end
        // of the whole run.
        QTRY_VERIFY(!r.preview.before().isNull());

        QCOMPARE(r.preview.phase(), Phase::shown);
        QCOMPARE(r.preview.after().width(), 400);
        QCOMPARE(r.preview.beforeLabel(), QStringLiteral("Default settings"));
        QCOMPARE(r.preview.caption(),
                 QStringLiteral("a.arw · Auto-detect · Warmth +20 · reduced-size preview; converted files are full size"));
        QCOMPARE(r.preview.message(), QString());
        QCOMPARE(r.preview.fraction(), 1.0);
        QCOMPARE(r.preview.shownSignature(),
                 PreviewModel::signature(r.photo, QStringLiteral("2024-05-01"), &r.film));
        // Only the first four entries are fixed: they cover After from reading the photo to the
        // message being emptied when the picture is shown. The remaining 7 s are the estimate of
        // 10 less the 3 elapsed. Messages about Before follow later.
        QCOMPARE(messages.mid(0, 4), (QStringList{
            "Reading a.arw…",
            "Waiting for the converter…",
            "Rendering the preview… about 7 s left", ""}));
        QVERIFY(messages.contains("Default settings: …"));
        // The queued job stands at 0.325 and the rendering one at 0.35 + 0.3 * 0.65 = 0.545; 1.0
        // comes with the picture.
        QCOMPARE(fractions.mid(0, 4), (QList<double>{0.3, 0.325, 0.35 + 0.3 * 0.65, 1.0}));
        QVERIFY(r.preview.inflight().isEmpty());
        // The sample is kept with the path it was registered for, which lets the next run of the
        // same photo skip the registration.
        QCOMPARE(r.preview.sample(), (std::optional<PreviewModel::Sample>{{r.photo.path, "s1"}}));

        const QList<FakeRequest> sent = r.engine.requestsTo("POST", "/api/previews/s1/render");
        QCOMPARE(sent.size(), 2);
        const QJsonObject after = bodyOf(sent[0]);
        QCOMPARE(after.value("engine").toString(), QStringLiteral("kordan"));
        QCOMPARE(after.value("extras").toObject(), r.film.extrasNow());
        QCOMPARE(after.value("texture").toInt(), 0);
        QCOMPARE(after.value("rotate").toInt(), 90);
        QCOMPARE(after.value("taken").toString(), QStringLiteral("2024-05-01"));
        // Before is the same photo, turned the same way, with the default extras. Warmth at its
        // default is left out of them altogether, and the date taken is not sent.
        const QJsonObject before = bodyOf(sent[1]);
        QCOMPARE(before.value("extras").toObject(), r.film.defaultExtras());
        QVERIFY(!before.value("extras").toObject().contains("warmth"));
        QCOMPARE(before.value("rotate").toInt(), 90);
        QVERIFY(!before.contains("taken"));

        // The same photo again: no new registration, and the pictures stay while the new run renders.
        r.engine.clearRequests();
        r.submits({"k3"});
        r.polls("k3", {FakeReply::json(202, status("queued")), FakeReply::text(200, picture(Qt::green))});
        messages.clear();
        r.film.set(r.x("warmth"), QStringLiteral("30"));
        r.start(QStringLiteral("2024-05-01"));
        QVERIFY(!r.preview.after().isNull());
        QVERIFY(!r.preview.before().isNull());
        // The picture on show still carries the signature made with warmth 20, while the settings
        // now say 30.
        QVERIFY(r.preview.isStale(PreviewModel::signature(r.photo, QStringLiteral("2024-05-01"), &r.film)));
        QTRY_COMPARE(r.preview.phase(), Phase::shown);
        QCOMPARE(r.engine.count("POST", "/api/previews"), 0);
        QVERIFY(!messages.contains("Reading a.arw…"));
        // Only a colour setting changed: the Before picture comes from the cache.
        QTest::qWait(50); // no Before submission may follow
        // The request log was cleared before this run, so the one submission is the After job k3.
        QCOMPARE(r.submissions(), 1);
        QCOMPARE(r.preview.beforeLabel(), QStringLiteral("Default settings"));
    }

    void progress_data()
    {
        // Rows for progressOf(). A job that is not rendering stands at 0.325. A rendering one
        // stands at 0.35 + ratio * 0.65, where the ratio is elapsed / estimate and stops at 0.95,
        // so the bar cannot look finished before the picture has arrived.
        QTest::addColumn<QByteArray>("object");
        QTest::addColumn<QString>("message");
        QTest::addColumn<double>("fraction");
        const QString batch = QStringLiteral("Waiting for the converter — it is finishing a photo from a batch…");
        const QString waiting = QStringLiteral("Waiting for the converter…");
        const QString nearly = QStringLiteral("Rendering the preview… nearly there");
        // An object without a phase is treated like a queued job.
        QTest::newRow("no phase") << QByteArray("{}") << waiting << 0.325;
        // Only "waiting" says a batch holds the converter; "queued" waits behind other renders.
        QTest::newRow("queued") << status("queued", 5, 10) << waiting << 0.325;
        QTest::newRow("behind a batch") << status("waiting", 5, 10) << batch << 0.325;
        QTest::newRow("a third") << status("rendering", 3, 10) << "Rendering the preview… about 7 s left"
                                 << 0.35 + 0.3 * 0.65;
        QTest::newRow("twelve left") << status("rendering", 0, 12) << "Rendering the preview… about 12 s left" << 0.35;
        // With 11 - 9.6 = 1.4 seconds left the text no longer gives a number, but the bar still
        // follows the ratio: 0.35 + 0.873 * 0.65 is about 0.917.
        QTest::newRow("1.4 left") << status("rendering", 9.6, 11) << nearly << 0.35 + (9.6 / 11) * 0.65;
        // 20 / 10 would be 2, so the cap applies: 0.35 + 0.95 * 0.65 = 0.9675.
        QTest::newRow("overdue") << status("rendering", 20, 10) << nearly << 0.35 + 0.95 * 0.65;
        // Without an estimate there is nothing to divide by, so the bar stays at the start of the
        // rendering stretch.
        QTest::newRow("no estimate") << QByteArray(R"({"phase":"rendering"})") << nearly << 0.35;
        // The string "3" is not converted to a number; values of the wrong type count as absent.
        QTest::newRow("not numbers") << QByteArray(R"({"phase":"rendering","elapsed":"3","estimate":[1]})") << nearly
                                     << 0.35;
        // An estimate this large does not fit an integer, and converting it to one would be
        // undefined, so the text falls back to the wording without seconds.
        QTest::newRow("endless") << QByteArray(R"({"phase":"rendering","elapsed":0,"estimate":1e300})") << nearly
                                 << 0.35;
    }
    void progress()
    {
        QFETCH(QByteArray, object);
        QFETCH(QString, message);
        QFETCH(double, fraction);
        const PreviewModel::Progress p = PreviewModel::progressOf(json::parse(object).toObject());
        QCOMPARE(p.message, message);
        // QCOMPARE compares doubles with a small tolerance, so the sums in the rows need not match
        // to the last bit.
        QCOMPARE(p.fraction, fraction);
    }

    // A setting changed while the After picture renders: the new run's job waits behind the old one's
    // last render, with no batch running. The bar goes on from where it was and never names a batch.
    void progressNeverMovesBack()
    {
        Rig r;
        r.submits({"k1", "k3"});
        // The last reply repeats, so k1 never finishes and the bar rests at 0.35 + 0.5 * 0.65 =
        // 0.675 until the second start().
        r.polls("k1", {FakeReply::json(202, status("queued")), FakeReply::json(202, status("rendering", 5, 10))});
        // The new job would by itself give 0.325 and then 0.415, both below the 0.675 already
        // reached. Only 8 of 10 seconds, at 0.87, may move the bar again.
        r.polls("k3", {FakeReply::json(202, status("queued")), FakeReply::json(202, status("rendering", 1, 10)),
                       FakeReply::json(202, status("rendering", 8, 10)), FakeReply::text(200, picture(Qt::green))});
        r.engine.on("POST", "/api/previews/s1/render", FakeReply::json(200, keyReply("k2")));
        r.polls("k2", {FakeReply::text(200, picture(Qt::blue))});
        QStringList messages;
        QList<double> fractions;
        connect(&r.preview, &PreviewModel::messageChanged, [&] { messages << r.preview.message(); });
        connect(&r.preview, &PreviewModel::fractionChanged, [&] { fractions << r.preview.fraction(); });
        r.start();
        // A queued job gives 0.325, so passing 0.5 proves that the rendering reply has been
        // handled before the setting changes.
        QTRY_VERIFY(r.preview.fraction() > 0.5);
        r.film.set(r.x("warmth"), QStringLiteral("30"));
        r.start();
        QTRY_COMPARE(r.preview.phase(), Phase::shown);
        QCOMPARE(r.preview.fraction(), 1.0);
        // Makes sure the loop below has real steps to compare.
        QVERIFY(fractions.size() >= 4);
        for (qsizetype i = 1; i < fractions.size(); ++i)
            QVERIFY2(fractions[i] >= fractions[i - 1], qPrintable(QStringLiteral("%1 after %2").arg(fractions[i]).arg(fractions[i - 1])));
        QVERIFY(messages.contains(QStringLiteral("Waiting for the converter…")));
        for (const QString &m : messages)
            QVERIFY2(!m.contains(QStringLiteral("batch")), qPrintable(m));
    }

    void nameAndPathArePercentEncoded()
    {
        Rig r;
        r.photo.name = QStringLiteral("Ünter & über=1.arw");
        r.photo.path = QStringLiteral("/home/me/Roll 2/A-z_0.9~/Ünter & über=1.arw");
        r.submits({"k1"});
        r.done("k1", Qt::red);
        r.start();
        QTRY_COMPARE(r.engine.count("POST", "/api/previews"), 1);
        // Letters outside ASCII are encoded as their UTF-8 bytes, so Ü becomes %C3%9C. An & or =
        // left as it is would split the query in the wrong place. The slashes are encoded too,
        // while - _ . and ~ stay as they are.
        QCOMPARE(r.engine.requestsTo("POST", "/api/previews").first().query,
                 QByteArray("name=%C3%9Cnter%20%26%20%C3%BCber%3D1.arw"
                            "&path=%2Fhome%2Fme%2FRoll%202%2FA-z_0.9~%2F%C3%9Cnter%20%26%20%C3%BCber%3D1.arw"));
    }

    void lostSampleIsRegisteredOnce()
    {
        Rig r;
        // A 404 to a submission means the engine no longer knows the sample. The model registers
        // the photo again and repeats the submission, which then gets k1; hence two registrations.
        r.engine.on("POST", "/api/previews/s1/render", FakeReply::json(404, R"({"detail":"No such photo."})"));
        r.submits({"k1"});
        r.done("k1", Qt::red);
        r.start();
        QTRY_COMPARE(r.preview.phase(), Phase::shown);
        QCOMPARE(r.engine.count("POST", "/api/previews"), 2);

        // A second 404 in one render is the end of it.
        Rig again;
        // With no other reply queued the 404 repeats, so the submission after the second
        // registration is refused as well and the run fails instead of looping.
        again.engine.on("POST", "/api/previews/s1/render", FakeReply::json(404, R"({"detail":"No such photo."})"));
        again.start();
        QTRY_COMPARE(again.preview.phase(), Phase::failed);
        QCOMPARE(again.preview.message(), QStringLiteral("Preview failed: No such photo."));
        QCOMPARE(again.engine.count("POST", "/api/previews"), 2);
        QCOMPARE(again.submissions(), 2);
    }

    void lostJobIsResubmittedOnce()
    {
        Rig r;
        // k1 is the job that gets lost, k3 its replacement and k2 the Before job.
        r.submits({"k1", "k3", "k2"});
        r.polls("k1", {FakeReply::json(404, R"({"detail":"Gone."})")});
        r.done("k3", Qt::red);
        r.done("k2", Qt::blue);
        r.start();
        QTRY_VERIFY(!r.preview.before().isNull());
        QCOMPARE(r.engine.count("GET", "/api/previews/s1/render/k3"), 1);
        // A 404 to a poll concerns the job alone: it is submitted again under the same sample,
        // without a new registration.
        QCOMPARE(r.engine.count("POST", "/api/previews"), 1);

        Rig again;
        again.submits({"k1", "k3"});
        again.polls("k1", {FakeReply::json(404, R"({"detail":"Gone."})")});
        // The replacement is lost too. The failure shows the detail of this second reply, not of
        // the first.
        again.polls("k3", {FakeReply::json(404, R"({"detail":"Gone again."})")});
        again.start();
        QTRY_COMPARE(again.preview.phase(), Phase::failed);
        QCOMPARE(again.preview.message(), QStringLiteral("Preview failed: Gone again."));
        QVERIFY(again.preview.inflight().isEmpty());

        // Only 200 delivers a picture.
        Rig other;
        other.submits({"k1"});
        // 204 is a success code without a body; it has to end as a failure rather than as an empty
        // picture.
        other.polls("k1", {FakeReply::text(204, {})});
        other.start();
        QTRY_COMPARE(other.preview.phase(), Phase::failed);
        QCOMPARE(other.preview.message(), QStringLiteral("Preview failed: The converter answered 204."));
    }

    // A submission still on the wire when the run ends: its job is cancelled as soon as its key is known,
    // so the engine does not render the abandoned picture ahead of the next run's.
    void heldSubmissionOfAnEndedRunIsCancelled_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("start") << "start";
        QTest::newRow("pause") << "pause";
        QTest::newRow("clear") << "clear";
    }
    void heldSubmissionOfAnEndedRunIsCancelled()
    {
        QFETCH(QString, how);
        Rig r;
        FakeReply held = FakeReply::json(200, keyReply("k1"));
        // The delay leaves time to end the run while the submission has no answer yet.
        held.delayMs = 300;
        r.engine.on("POST", "/api/previews/s1/render", held);
        r.submits({"k3", "k2"});
        // Scripted so that a poll of the abandoned job would get an answer; the count of 0 below
        // shows that none is made.
        r.polls("k1", {FakeReply::json(202, status("queued"))});
        r.done("k3", Qt::green);
        r.done("k2", Qt::blue);

        r.start();
        // The engine must have received the submission before the run is ended, otherwise there
        // would be no job to cancel.
        QTRY_COMPARE(r.submissions(), 1);
        QVERIFY(r.preview.inflight().isEmpty()); // the key is not known yet: nothing to cancel
        if (how == u"start")
            r.start();
        else if (how == u"pause")
            r.preview.pause();
        else
            r.preview.clear();

        // The key arrives only with the delayed reply, so this waits for that reply and for the
        // cancel it sets off.
        QTRY_COMPARE(r.cancels(), (QList<QStringList>{{"k1"}}));
        QCOMPARE(r.engine.count("GET", "/api/previews/s1/render/k1"), 0);
        if (how == u"start") {
            QTRY_COMPARE(r.preview.phase(), Phase::shown);
            QVERIFY(!r.preview.after().isNull());
        } else {
            QCOMPARE(r.preview.phase(), Phase::idle);
        }
        // With "start" the new run's Before job k2 may still be listed for a moment, hence the
        // wait.
        QTRY_VERIFY(r.preview.inflight().isEmpty());
        if (how == u"clear")
            QCOMPARE(r.engine.count("DELETE", "/api/previews/s1"), 1);
    }

    // A lost job resubmitted by a run that ended meanwhile takes no entry of the newer run's jobs: its new
    // job is cancelled, and the newer run's job stays listed for the next cancel.
    void resubmissionOfAnEndedRunLeavesTheNewerJobAlone()
    {
        Rig r;
        r.submits({"k1"});
        // The replies are used in this order: k1 for the first submission, the delayed k3 for its
        // resubmission, k2 for the newer run.
        FakeReply held = FakeReply::json(200, keyReply("k3"));
        held.delayMs = 300;
        r.engine.on("POST", "/api/previews/s1/render", held);
        r.submits({"k2"});
        r.polls("k1", {FakeReply::json(404, R"({"detail":"Gone."})")});
        // k2 never finishes, so it is still in flight when the late k3 arrives.
        r.polls("k2", {FakeReply::json(202, status("rendering", 1, 60))});

        r.start();
        QTRY_COMPARE(r.submissions(), 2); // the resubmission is on the wire
        r.start();
        QTRY_COMPARE(r.submissions(), 3);
        QTRY_COMPARE(r.preview.inflight(), (QList<PreviewModel::Job>{{"s1", "k2"}}));
        // The lost k1 was still listed when the second start() ended its run, so it is cancelled
        // then. k3 follows once its delayed key is known.
        QTRY_COMPARE(r.cancels(), (QList<QStringList>{{"k1"}, {"k3"}}));
        // The same check as before the wait, now that the late key has been handled: k3 has
        // neither replaced nor removed the entry of k2.
        QCOMPARE(r.preview.inflight(), (QList<PreviewModel::Job>{{"s1", "k2"}}));
        QCOMPARE(r.engine.count("GET", "/api/previews/s1/render/k3"), 0);

        // The pause cancels k2, which proves that the entry was still usable.
        r.preview.pause();
        QTRY_COMPARE(r.cancels(), (QList<QStringList>{{"k1"}, {"k3"}, {"k2"}}));
        QCOMPARE(r.preview.phase(), Phase::idle);
    }

    void cancelsGoOutPerSampleBeforeTheNextSubmission()
    {
        Rig r;
        // Queued behind the "s1" from Rig, so the first registration gets s1 and the second s2.
        r.engine.on("POST", "/api/previews", FakeReply::json(200, R"({"id":"s2"})"));
        r.submits({"k1"});
        r.polls("k1", {FakeReply::json(202, status("queued"))});
        // Keeps the answer to the cancel back until release(), which makes the order testable
        // without relying on timing.
        const HeldReplies cancelReply;
        r.engine.on("POST", "/api/previews/s1/cancel", cancelReply(FakeReply::json(200, "{}")));
        r.engine.on("POST", "/api/previews/s2/render", FakeReply::json(200, keyReply("k9")));
        r.engine.on("GET", "/api/previews/s2/render/k9", FakeReply::json(202, status("queued")));

        r.start();
        QTRY_COMPARE(r.preview.inflight().size(), 1);
        // Another photo: the old sample is deleted, the new one registered, and its job is submitted only
        // once the cancel of the old job has been answered.
        r.photo = Photo{QUuid::createUuid(), QStringLiteral("/photos/b.arw"), QStringLiteral("b.arw"), 1, 0, {}};
        r.start();
        // The list is emptied within start(), without waiting for the engine to confirm the
        // cancel.
        QVERIFY(r.preview.inflight().isEmpty());
        // The cancel holds back only the submission; the new photo is registered meanwhile.
        QTRY_COMPARE(r.engine.count("POST", "/api/previews"), 2);
        QTest::qWait(100); // the cancel is still unanswered: no submission may go out yet
        QCOMPARE(r.engine.count("POST", "/api/previews/s2/render"), 0);
        cancelReply.release();
        QTRY_COMPARE(r.engine.count("POST", "/api/previews/s2/render"), 1);
        const QList<FakeRequest> all = r.engine.requests();
        // Gives the position of the first request with this method and path, or -1 if there was
        // none.
        const auto at = [&](const QByteArray &method, const QByteArray &path) {
            for (qsizetype i = 0; i < all.size(); ++i) {
                if (all[i].method == method && all[i].path == path)
                    return i;
            }
            // The cast gives both return statements the same type, which the deduced return type
            // of the lambda requires.
            return qsizetype(-1);
        };
        QVERIFY(at("POST", "/api/previews/s1/cancel") >= 0);
        QVERIFY(at("DELETE", "/api/previews/s1") >= 0);
        QCOMPARE(r.cancels(), (QList<QStringList>{{"k1"}}));
        QCOMPARE(r.preview.sample(), (std::optional<PreviewModel::Sample>{{"/photos/b.arw", "s2"}}));
        // k9 stays queued, so no picture has arrived for the new photo.
        QCOMPARE(r.preview.after(), QImage());

        // With nothing in flight, a pause sends nothing more.
        r.preview.pause();
        // The first pause cancels k9, whether its key was already known or still on its way.
        // Waiting for that cancel gives the second pause a settled count to be compared with.
        QTRY_COMPARE(r.engine.count("POST", "/api/previews/s2/cancel"), 1);
        r.preview.pause();
        QTest::qWait(50); // no further cancel may follow
        QCOMPARE(r.engine.count("POST", "/api/previews/s2/cancel"), 1);
    }

    void registrationOfAnEndedRunIsDeleted()
    {
        Rig r;
        FakeReply held = FakeReply::json(200, R"({"id":"s1"})");
        held.delayMs = 200;
        // Rig's immediate reply has to go first, or it would answer ahead of the delayed one.
        r.engine.clear("POST", "/api/previews");
        r.engine.on("POST", "/api/previews", held);
        r.start();
        QTRY_COMPARE(r.engine.count("POST", "/api/previews"), 1);
        // The id is not known yet, so nothing can be deleted at this point. The DELETE follows
        // when the late reply brings the id, and the sample is neither kept nor used for a
        // submission.
        r.preview.pause();
        QTRY_COMPARE(r.engine.count("DELETE", "/api/previews/s1"), 1);
        QCOMPARE(r.submissions(), 0);
        QVERIFY(!r.preview.sample());
    }

    void failures()
    {
        Rig r;
        r.submits({"k1"});
        r.polls("k1", {FakeReply::json(422, R"({"detail":"The photo is damaged."})")});
        r.start();
        QTRY_COMPARE(r.preview.phase(), Phase::failed);
        QCOMPARE(r.preview.message(), QStringLiteral("Preview failed: The photo is damaged."));
        QVERIFY(!r.preview.retryable()); // the same photo fails the same way
        QTest::qWait(50); // no Before render may follow
        QCOMPARE(r.submissions(), 1);
        // Pausing ends a running preview as idle, but a failure stays on show.
        r.preview.pause();
        QCOMPARE(r.preview.phase(), Phase::failed);

        // A failed Before render only marks its label.
        Rig b;
        b.submits({"k1", "k2"});
        b.done("k1", Qt::red);
        // The queued reply comes first so that the message about Before is set; it stays as it is
        // when the 500 follows, and the phase remains shown.
        b.polls("k2", {FakeReply::json(202, status("queued")), FakeReply::json(500, "{}")});
        b.start();
        QTRY_COMPARE(b.preview.beforeLabel(), QStringLiteral("Default settings (not available)"));
        QCOMPARE(b.preview.phase(), Phase::shown);
        QCOMPARE(b.preview.message(), QStringLiteral("Default settings: …"));
        QVERIFY(b.preview.before().isNull());

        // No engine client.
        Rig none;
        // A run without a client fails with a message of its own, and it can be retried because a
        // client may be there next time.
        none.preview.start(none.photo, {}, &none.film, nullptr);
        QTRY_COMPARE(none.preview.phase(), Phase::failed);
        QCOMPARE(none.preview.message(), QStringLiteral("Preview failed: The converter is not ready."));
        QVERIFY(none.preview.retryable());

        // The engine's own trouble may pass: a later failure of the same model can be retried.
        r.engine.clear("GET", "/api/previews/s1/render/k1");
        r.polls("k1", {FakeReply::json(500, R"({"detail":"Not enough memory to convert this photo"})")});
        r.start();
        // Waits for the new text because the phase was already failed once for this model; the
        // message tells this failure from the earlier one.
        QTRY_COMPARE(r.preview.message(), QStringLiteral("Preview failed: Not enough memory to convert this photo"));
        QCOMPARE(r.preview.phase(), Phase::failed);
        QVERIFY(r.preview.retryable());
    }

    void pauseAndClear()
    {
        Rig r;
        r.submits({"k1"});
        r.polls("k1", {FakeReply::json(202, status("waiting"))});
        r.start();
        QTRY_COMPARE(r.preview.inflight().size(), 1);
        // The first poll's answer has arrived (on a busy machine well after the submission).
        const QString queued = QStringLiteral("Waiting for the converter — it is finishing a photo from a batch…");
        QTRY_COMPARE(r.preview.message(), queued);
        r.preview.pause();
        QCOMPARE(r.preview.phase(), Phase::idle);
        // Pausing leaves the last message in place.
        QCOMPARE(r.preview.message(), queued);

        // Without a client the sample stays; with one it is deleted.
        r.preview.start(r.photo, {}, &r.film, nullptr);
        r.preview.clear();
        QVERIFY(r.preview.sample());
        r.start();
        r.preview.clear();
        QCOMPARE(r.preview.phase(), Phase::idle);
        QVERIFY(!r.preview.sample());
        // The model forgets the sample at once, while the request reaches the engine only when the
        // event loop runs.
        QTRY_COMPARE(r.engine.count("DELETE", "/api/previews/s1"), 1);
    }

    void filmQuestionIsAskedAndAnswered()
    {
        Rig r;
        // Portra's saved settings, announced when it is chosen.
        r.engine.clear("GET", "/api/calibration/defaults");
        r.engine.on("GET", "/api/calibration/defaults",
                    FakeReply::json(200, R"({"by_value": {"portra": {"texture": 30}}})"));
        // The settings are loaded a second time so that the saved values for Portra are known
        // before the film is chosen.
        await(r.film.load(&r.client));
        r.film.set(r.x("film"), QStringLiteral("portra"));
        QVERIFY(r.film.stockMessage().startsWith(QStringLiteral("Settings saved for this film applied: ")));
        const qint64 revision = r.film.revision();
        // Four submissions follow in this test. k1 and k2 serve the first run, and k3, as the last
        // reply, answers both submissions of the second.
        r.submits({"k1", "k2", "k3"});
        r.done("k1", Qt::red);
        r.done("k2", Qt::blue);
        r.done("k3", Qt::green);
        r.engine.clear("GET", "/api/previews/s1/render/k1/film");
        r.engine.on("GET", "/api/previews/s1/render/k1/film", FakeReply::json(200, R"({"question": {
            "edge_label": "HP5 Plus", "user_label": "Portra 400", "user_source": "pick",
            "edge_lines": ["HP5 PLUS", "24"]}})"));
        FakeReply refused = FakeReply::json(503, R"({"detail":"Busy."})");
        // The refusal is queued ahead of the success, so the first answer fails and the second is
        // accepted.
        r.engine.on("POST", "/api/previews/s1/film-answer", refused);
        r.engine.on("POST", "/api/previews/s1/film-answer", FakeReply::json(200, R"({"film":"hp5"})"));
        r.start();
        QTRY_VERIFY(r.preview.question());
        const FilmQuestion q = *r.preview.question();
        // The question carries the sample and key it was asked about, because the answer is sent
        // for exactly that job.
        QCOMPARE(q, (FilmQuestion{"s1", "k1", "HP5 Plus", "Portra 400", "pick", {"HP5 PLUS", "24"}}));
        // The source "pick" gives "but you chose"; "notes" gives the other wording checked in
        // answerMineKeepsTheFilm().
        QCOMPARE(q.text(), QStringLiteral("The printing on the edge of the film reads HP5 Plus, but you chose "
                                          "Portra 400. Which film is it? Your answer is used for every photo in this batch."));
        // A finished Before render empties the message, so it has to be over before the messages
        // about the answer are checked.
        QTRY_VERIFY(!r.preview.before().isNull());

        // A refused answer keeps the question; a second answer while one is on its way is ignored.
        await(r.preview.answer(QStringLiteral("edge"), &r.film));
        QCOMPARE(r.preview.message(), QStringLiteral("Could not save the answer: Busy."));
        QVERIFY(r.preview.question());
        QVERIFY(!r.preview.answering());
        // Not awaited on purpose: the answer is on its way as soon as the call returns, and the
        // next one meets answering() already true.
        auto first = r.preview.answer(QStringLiteral("edge"), &r.film);
        QVERIFY(r.preview.answering());
        await(r.preview.answer(QStringLiteral("mine"), &r.film));
        await(std::move(first));
        // The refused answer and the accepted one; "mine" was never sent.
        QCOMPARE(r.engine.count("POST", "/api/previews/s1/film-answer"), 2);
        const QJsonObject sent = bodyOf(r.engine.requestsTo("POST", "/api/previews/s1/film-answer").last());
        QCOMPARE(sent, (QJsonObject{{"answer", "edge"}, {"key", "k1"}}));

        QCOMPARE(r.film.value(r.x("film")), QStringLiteral("hp5"));
        QCOMPARE(r.film.stockMessage(), QString()); // it spoke of Portra
        QCOMPARE(r.film.filmAnswer(), QStringLiteral("edge"));
        // One step for the change of film and one for the answer. With "mine" the film stays, and
        // the revision rises by 1 only.
        QCOMPARE(r.film.revision(), revision + 2);
        QVERIFY(!r.preview.question());
        QVERIFY(!r.preview.answering());
        QCOMPARE(r.preview.message(), QStringLiteral("Thanks — the whole batch will be converted as HP5 Plus."));

        // The answer travels with the next render, and is the reason for it.
        QVERIFY(r.preview.isStale(PreviewModel::signature(r.photo, {}, &r.film)));
        r.start();
        QTRY_COMPARE(r.preview.beforeLabel(), QStringLiteral("Default settings"));
        QTRY_COMPARE(r.preview.phase(), Phase::shown);
        // Another film: the Before picture is rendered anew too.
        QTRY_COMPARE(r.submissions(), 4);
        // Skips the two submissions made before the answer. The After and the Before job of the
        // new run both have to carry it.
        for (const FakeRequest &request : r.engine.requestsTo("POST", "/api/previews/s1/render").mid(2))
            QCOMPARE(bodyOf(request).value("extras").toObject().value("film_answer").toString(), QStringLiteral("edge"));
    }

    // An edge still being read when the picture arrives: the question is asked again until it comes, for
    // as long as the picture is the one shown; a newer run stops the asking.
    void aQuestionStillBeingReadComesLate()
    {
        Rig r;
        r.submits({"k1", "k2", "k3", "k4"});
        r.done("k1", Qt::red);
        r.done("k2", Qt::blue);
        r.done("k3", Qt::green);
        r.done("k4", Qt::yellow);
        const QByteArray pending = R"({"question": null, "pending": true})";
        r.engine.clear("GET", "/api/previews/s1/render/k1/film");
        // Two pending replies and then the question, so the model should ask exactly three times
        // and stop once it has it.
        r.engine.on("GET", "/api/previews/s1/render/k1/film", FakeReply::json(200, pending));
        r.engine.on("GET", "/api/previews/s1/render/k1/film", FakeReply::json(200, pending));
        r.engine.on("GET", "/api/previews/s1/render/k1/film", FakeReply::json(200, R"({"question": {
            "edge_label": "HP5 Plus", "user_label": "Portra 400", "user_source": "pick"}, "pending": false})"));
        r.start();
        QTRY_VERIFY(r.preview.question());
        QCOMPARE(r.preview.question()->edgeLabel, QStringLiteral("HP5 Plus"));
        QCOMPARE(r.engine.count("GET", "/api/previews/s1/render/k1/film"), 3);

        r.engine.clear("GET", "/api/previews/s1/render/k3/film");
        // The only reply for k3 is pending and repeats, so the asking would go on for as long as
        // that picture is shown.
        r.engine.on("GET", "/api/previews/s1/render/k3/film", FakeReply::json(200, pending));
        r.start();
        QTRY_VERIFY(r.engine.count("GET", "/api/previews/s1/render/k3/film") >= 2);
        r.start(); // a newer run: its own question is not pending
        QTRY_COMPARE(r.preview.phase(), Phase::shown);
        // No reply about the film is scripted for k4; the request alone shows that the newest run
        // asks about its own picture.
        QTRY_VERIFY(r.engine.count("GET", "/api/previews/s1/render/k4/film") >= 1);
        // The count is taken once the newer run is shown, and must not have grown after the wait.
        const qint64 asked = r.engine.count("GET", "/api/previews/s1/render/k3/film");
        QTest::qWait(100); // twenty pauses of the rig's poll: no further asking about the older picture
        QCOMPARE(r.engine.count("GET", "/api/previews/s1/render/k3/film"), asked);
        QVERIFY(!r.preview.question());
    }

    void answerMineKeepsTheFilm()
    {
        Rig r;
        r.film.set(r.x("film"), QStringLiteral("portra"));
        const qint64 revision = r.film.revision();
        r.submits({"k1", "k2"});
        r.done("k1", Qt::red);
        r.done("k2", Qt::blue);
        r.engine.clear("GET", "/api/previews/s1/render/k1/film");
        r.engine.on("GET", "/api/previews/s1/render/k1/film", FakeReply::json(200, R"({"question": {
            "edge_label": "HP5 Plus", "user_label": "Portra 400", "user_source": "notes", "edge_lines": "HP5"}})"));
        // The engine names hp5 here although the answer is "mine"; the chosen film must not follow
        // the reply in that case.
        r.engine.on("POST", "/api/previews/s1/film-answer", FakeReply::json(200, R"({"film":"hp5"})"));
        r.start();
        QTRY_VERIFY(r.preview.question());
        // edge_lines was sent as a string instead of a list and is read as no lines, while the
        // question itself is still shown.
        QCOMPARE(r.preview.question()->edgeLines, QStringList());
        QVERIFY(r.preview.question()->text().contains(QStringLiteral(", but your note says Portra 400.")));
        await(r.preview.answer(QStringLiteral("mine"), &r.film));
        QCOMPARE(r.film.value(r.x("film")), QStringLiteral("portra"));
        QCOMPARE(r.film.filmAnswer(), QStringLiteral("mine"));
        QCOMPARE(r.film.revision(), revision + 1);
        QCOMPARE(r.preview.message(), QStringLiteral("Thanks — the whole batch will be converted as Portra 400."));
    }

    void questionOfAnEndedRunIsDropped()
    {
        Rig r;
        r.submits({"k1", "k2", "k3"});
        r.done("k1", Qt::red);
        // k2 never finishes, so the first run is still open when the second one starts.
        r.polls("k2", {FakeReply::json(202, status("queued"))});
        FakeReply late = FakeReply::json(200, R"({"question": {"edge_label": "HP5 Plus", "user_label": "Portra 400"}})");
        late.delayMs = 200;
        r.engine.clear("GET", "/api/previews/s1/render/k1/film");
        r.engine.on("GET", "/api/previews/s1/render/k1/film", late);
        r.start();
        // The question must be on its way before the second start(), so that its reply belongs to
        // a run that has ended.
        QTRY_COMPARE(r.engine.count("GET", "/api/previews/s1/render/k1/film"), 1);
        r.start();
        // 400 ms is twice the delay of the reply, so it has arrived by the time of the check.
        QTest::qWait(400); // the held question arrives meanwhile and must not be shown
        QVERIFY(!r.preview.question());
    }

    void signatures()
    {
        Rig r;
        // Without a photo there is nothing to describe, and the signature is empty.
        QCOMPARE(PreviewModel::signature(std::nullopt, {}, &r.film), QString());
        // Nothing has been shown yet, so no signature counts as stale.
        QVERIFY(!r.preview.isStale(QStringLiteral("anything")));
        const QString base = PreviewModel::signature(r.photo, {}, &r.film);
        QVERIFY(!base.isEmpty());
        // Equal input must give an equal signature, or an unchanged picture would look out of
        // date.
        QCOMPARE(PreviewModel::signature(r.photo, {}, &r.film), base);
        Photo turned = r.photo;
        // Rotation, date taken and texture are sent with a submission as well, so a change to one
        // of them has to change the signature.
        turned.rotation = 180;
        QVERIFY(PreviewModel::signature(turned, {}, &r.film) != base);
        QVERIFY(PreviewModel::signature(r.photo, QStringLiteral("2020-01-01"), &r.film) != base);
        r.film.setTexture(20);
        QVERIFY(PreviewModel::signature(r.photo, {}, &r.film) != base);
    }
};

QTEST_MAIN(TestPreviewModel)
#include "tst_previewmodel.moc"
