// The batch model against the scripted fake engine: starting, handing over, cancelling, failing,
// following a job to its end, taking one over, and the Save-to settings.
#include "BatchRig.h"
#include "host/EngineClient.h"
#include "batch/BatchModel.h"
#include "support/Await.h"
#include "support/FakeEngine.h"

#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>

using namespace tondra;
using namespace tondra::test;

namespace {

// Expected whenever the engine answers 409, be it to the creation of the job or to its start. The
// engine's own detail ("Busy" in the rows below) is dropped, and the text stands alone, without
// the ending that follows other failures.
const QString busyText = QStringLiteral(
    "Another batch is still running. Wait for it to finish (or cancel it under Your recent batches), then try again.");
// Closes the message of a batch that failed before its job was started. The expected texts put
// their own full stop and space in front of it, so a doubled or missing full stop makes the
// comparison fail.
const QString ending = QStringLiteral(
    "Nothing was converted. Press Previous to go back to your photos (remove that photo with ×, or open the folder "
    "again).");

} // namespace

// Each test slot builds its own Rig, so no scripted reply, request count or model state carries
// over from one test to the next. A slot whose name ends in _data fills the table for the slot
// named before that suffix, which Qt Test then runs once per row. Replies scripted for one method
// and path are served in the order they were added, and the last one goes on answering; several
// tests count on both.
class TestBatchModel : public QObject
{
    Q_OBJECT

private slots:
    // Covers the two starts that must do nothing: one with no photos, and one while a batch is
    // already being handed over.
    void startGuards()
    {
        Rig rig;
        rig.start({});
        // A request would go out only once the event loop runs, so the test gives it time before
        // it claims that none was made.
        QTest::qWait(100);
        QCOMPARE(rig.model.phase(), BatchPhase::idle);
        QVERIFY(rig.engine.requests().isEmpty());

        FakeReply held = FakeReply::json(200, R"({"id":"j1"})");
        // Keeps the first batch waiting for its job id, still in the sending phase, when the
        // second start comes in.
        held.delayMs = 300;
        rig.engine.on("POST", "/api/jobs", held);
        rig.scriptJob("j1", 1);
        const QList<Photo> first{photo("a.ARW")};
        rig.start(first);
        QCOMPARE(rig.model.phase(), BatchPhase::sending);
        QCOMPARE(rig.model.total(), 1);
        rig.start({photo("b.ARW"), photo("c.ARW")}); // refused while working
        QCOMPARE(rig.model.files().size(), 1);
        QVERIFY(rig.model.sameBatch(first));
        QTRY_COMPARE(rig.model.phase(), BatchPhase::done);
        // One creation in all, counted after the first batch has ended: the refused start was
        // dropped, not queued for later.
        QCOMPARE(rig.engine.count("POST", "/api/jobs"), 1);
    }

    // The expected queries are compared as raw bytes, so the order of the keys and the
    // percent-encoding count as well as the values. A rotation of 0 and an empty date leave their
    // key out altogether.
    void handOverTarget_data()
    {
        QTest::addColumn<int>("rotation");
        QTest::addColumn<QString>("own");
        QTest::addColumn<QString>("batchTaken");
        QTest::addColumn<QByteArray>("query");
        QTest::newRow("no rotation, no date") << 0 << "" << "" << QByteArray("name=a.ARW&path=%2Fphotos%2Fa.ARW");
        QTest::newRow("turned, batch date") << 90 << "" << "2001-02-03"
                                            << QByteArray("name=a.ARW&path=%2Fphotos%2Fa.ARW&rotate=90&taken=2001-02-03");
        // Both dates are given and the photo's own replaces the one for the batch:
        // "2002-03-04T05:06" is sent, with its colon as %3A, and 2001-02-03 appears nowhere.
        QTest::newRow("own date wins") << 0 << "2002-03-04T05:06" << "2001-02-03"
                                       << QByteArray("name=a.ARW&path=%2Fphotos%2Fa.ARW&taken=2002-03-04T05%3A06");
    }

    // Follows one photo through the whole exchange: create the job, hand the photo over, start the
    // job, poll it to its end. Checks what is sent at the first three steps.
    void handOverTarget()
    {
        QFETCH(int, rotation);
        QFETCH(QString, own);
        QFETCH(QString, batchTaken);
        QFETCH(QByteArray, query);

        Rig rig;
        // An id from the engine goes into paths as one encoded segment.
        rig.engine.on("POST", "/api/jobs", FakeReply::json(200, R"({"id":"j/1"})"));
        // The replies are scripted under the encoded id because that is the path the requests
        // carry. The model itself keeps the plain form, as the check of jobId() further down
        // shows.
        rig.scriptJob("j%2F1", 1);
        rig.start({photo("a.ARW", rotation, own)}, batchTaken);
        QTRY_COMPARE(rig.model.phase(), BatchPhase::done);

        // Compared as parsed JSON, so spacing and the order of keys do not matter. value(0) yields
        // an empty request if none arrived, which fails the comparison instead of reading past the
        // end of the list.
        QCOMPARE(jsonOf(rig.engine.requestsTo("POST", "/api/jobs").value(0).body), body.toJson());
        const auto put = rig.engine.requestsTo("PUT", "/api/jobs/j%2F1/files/0");
        // Has to come before put.first(): a failed QCOMPARE leaves the test function, so first()
        // is not called on an empty list.
        QCOMPARE(put.size(), 1);
        QCOMPARE(put.first().query, query);
        // The photo travels as a path in the query, and no file content is sent with it.
        QVERIFY(!put.first().body);
        // The start names how many photos were handed over, here 1.
        QCOMPARE(jsonOf(rig.engine.requestsTo("POST", "/api/jobs/j%2F1/start").value(0).body),
                 QJsonObject({{"expected", 1}}));
        QCOMPARE(rig.model.sent(), 1);
        QCOMPARE(rig.model.files().value(0).state, QStringLiteral("read"));
        QCOMPARE(rig.model.jobId(), std::optional<QString>(QStringLiteral("j/1")));
        QCOMPARE(rig.model.message(), QString());
    }

    // The second photo is refused with 500 and accepted on the next try. The batch then ends as if
    // nothing had happened: two requests for that photo, but sent() is 2 and not 3, and there is
    // no message.
    void refusedHandOverIsRetriedOnce()
    {
        Rig rig;
        rig.engine.on("POST", "/api/jobs", FakeReply::json(200, R"({"id":"j1"})"));
        rig.scriptJob("j1", 2);
        // scriptJob has already given this path a good reply. It is cleared first, so that the
        // replies added next are the ones the model meets.
        rig.engine.clear("PUT", "/api/jobs/j1/files/1");
        rig.engine.on("PUT", "/api/jobs/j1/files/1", FakeReply::json(500, R"({"detail":"Busy"})"))
            .on("PUT", "/api/jobs/j1/files/1", FakeReply::json(200, "{}"));
        rig.start({photo("a.ARW"), photo("b.ARW")});
        QTRY_COMPARE(rig.model.phase(), BatchPhase::done);
        QCOMPARE(rig.engine.count("PUT", "/api/jobs/j1/files/1"), 2);
        QCOMPARE(rig.model.sent(), 2);
        QCOMPARE(rig.model.message(), QString());
    }

    // Both rows should read as one sentence about the photo. A detail that does not name it gets
    // the quoted name and a colon in front and a full stop at the end: "Not a raw file" becomes
    // “b.ARW”: Not a raw file. The second detail already has the name and the full stop, and gains
    // neither.
    void refusedTwiceFailsTheBatch_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QString>("message");
        QTest::newRow("detail without the name") << QByteArray(R"({"detail":"Not a raw file"})")
                                                 << QStringLiteral("“b.ARW”: Not a raw file. ");
        // The engine's detail names the photo itself: named once.
        QTest::newRow("detail naming it") << QByteArray(R"({"detail":"“b.ARW” is too small to be a raw photo."})")
                                          << QStringLiteral("“b.ARW” is too small to be a raw photo. ");
    }
    // The middle photo of three is refused on both tries, which ends the batch there. The first
    // stays counted as sent, the third is never offered, the job is not started, and it is deleted
    // from the engine.
    void refusedTwiceFailsTheBatch()
    {
        QFETCH(QByteArray, reply);
        QFETCH(QString, message);
        Rig rig;
        rig.engine.on("POST", "/api/jobs", FakeReply::json(200, R"({"id":"j1"})"));
        rig.scriptJob("j1", 3);
        rig.engine.clear("PUT", "/api/jobs/j1/files/1");
        // One scripted reply is enough for both tries, since the last reply for a path keeps being
        // served.
        rig.engine.on("PUT", "/api/jobs/j1/files/1", FakeReply::json(415, reply));
        rig.start({photo("a.ARW"), photo("b.ARW"), photo("c.ARW")});
        QTRY_COMPARE(rig.model.phase(), BatchPhase::failed);
        QCOMPARE(rig.model.message(), message + ending);
        QCOMPARE(rig.engine.count("PUT", "/api/jobs/j1/files/1"), 2);
        QCOMPARE(rig.engine.count("PUT", "/api/jobs/j1/files/2"), 0);
        QCOMPARE(rig.engine.count("POST", "/api/jobs/j1/start"), 0);
        QTRY_COMPARE(rig.engine.count("DELETE", "/api/jobs/j1"), 1);
        QCOMPARE(rig.model.sent(), 1);
        QCOMPARE(rig.model.files().value(1).state, QStringLiteral("waiting"));
        // The id outlives the failure and the deletion of the job; a failed batch does not clear
        // it.
        QCOMPARE(rig.model.jobId(), std::optional<QString>(QStringLiteral("j1")));
    }

    // A refusal with a status gets a second try, but a connection that breaks off does not: one
    // request, then the batch fails and its job is deleted.
    void transportFailureIsNotRetried()
    {
        Rig rig;
        rig.engine.on("POST", "/api/jobs", FakeReply::json(200, R"({"id":"j1"})"));
        rig.scriptJob("j1", 1);
        rig.engine.clear("PUT", "/api/jobs/j1/files/0");
        FakeReply broken = FakeReply::json(200, "{}");
        // The reply breaks off before it is complete, so the request counts as failed although its
        // status is 200.
        broken.ending = FakeReply::Ending::cutShort;
        rig.engine.on("PUT", "/api/jobs/j1/files/0", broken);
        rig.start({photo("a.ARW")});
        QTRY_COMPARE(rig.model.phase(), BatchPhase::failed);
        QCOMPARE(rig.engine.count("PUT", "/api/jobs/j1/files/0"), 1);
        // The wording of a transport error is not pinned down. Checked is that the usual ending
        // follows it and that the text does not open with the quoted name of a photo, as it does
        // for a refused one.
        QVERIFY2(rig.model.message().endsWith(ending) && !rig.model.message().startsWith(u'“'),
                 qPrintable(rig.model.message()));
        QTRY_COMPARE(rig.engine.count("DELETE", "/api/jobs/j1"), 1);
    }

    // The deletes column follows from whether the model ever learned a job id. Creation refused,
    // or answered without an id, leaves nothing to delete (0); a job that was created but could
    // not be started has to be removed (1).
    void failureMessages_data()
    {
        QTest::addColumn<int>("createStatus");
        QTest::addColumn<QByteArray>("createBody");
        QTest::addColumn<int>("startStatus");
        QTest::addColumn<QByteArray>("startBody");
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("deletes");

        const QByteArray ok = R"({"id":"j1"})";
        QTest::newRow("creation refused, 409") << 409 << QByteArray(R"({"detail":"Busy"})") << 200 << QByteArray("{}")
                                               << busyText << 0;
        QTest::newRow("start refused, 409") << 200 << ok << 409 << QByteArray(R"({"detail":"Busy"})") << busyText << 1;
        // The creation succeeds with status 200 but its object has no "id", which counts as a
        // failure just like a refused request.
        QTest::newRow("no id: one full stop") << 200 << QByteArray("{}") << 200 << QByteArray("{}")
                                              << QStringLiteral("The converter did not start a batch. ") + ending << 0;
        // With an empty body there is no detail to quote, so the status itself goes into the
        // sentence: "The converter answered 500. " and then the ending.
        QTest::newRow("a status without detail: one full stop")
            << 500 << QByteArray() << 200 << QByteArray("{}")
            << QStringLiteral("The converter answered 500. ") + ending << 0;
        QTest::newRow("start refused with a detail") << 200 << ok << 500 << QByteArray(R"({"detail":"Worker gone"})")
                                                     << QStringLiteral("Worker gone. ") + ending << 1;
    }

    // Sends one photo through a creation and a start that answer as the row says. Rows refused at
    // creation never reach the replies scripted for j1.
    void failureMessages()
    {
        QFETCH(int, createStatus);
        QFETCH(QByteArray, createBody);
        QFETCH(int, startStatus);
        QFETCH(QByteArray, startBody);
        QFETCH(QString, message);
        QFETCH(int, deletes);

        Rig rig;
        rig.engine.on("POST", "/api/jobs", FakeReply::json(createStatus, createBody));
        rig.scriptJob("j1", 1);
        rig.engine.clear("POST", "/api/jobs/j1/start");
        rig.engine.on("POST", "/api/jobs/j1/start", FakeReply::json(startStatus, startBody));
        rig.start({photo("a.ARW")});
        QTRY_COMPARE(rig.model.phase(), BatchPhase::failed);
        QCOMPARE(rig.model.message(), message);
        // Compared without waiting: the request to delete the job goes out before the phase turns
        // to failed, so the count is final here.
        QCOMPARE(rig.engine.count("DELETE", "/api/jobs/j1"), deletes);
        // A job that did not start is never polled.
        QCOMPARE(rig.engine.count("GET", "/api/jobs/j1"), 0);
    }

    // Cancels while the reply to the first photo is still held back. The model shows the cancelled
    // state at once, without waiting for the engine; the job is deleted in the background, and the
    // late reply must change nothing.
    void cancelWhileAPhotoIsOnItsWay()
    {
        Rig rig;
        rig.engine.on("POST", "/api/jobs", FakeReply::json(200, R"({"id":"j1"})"));
        rig.scriptJob("j1", 2);
        rig.engine.clear("PUT", "/api/jobs/j1/files/0");
        FakeReply held = FakeReply::json(200, "{}");
        held.delayMs = 400;
        rig.engine.on("PUT", "/api/jobs/j1/files/0", held);
        rig.start({photo("a.ARW"), photo("b.ARW")});
        // The cancel has to fall between the arrival of the request and its reply, so the test
        // waits until the engine has seen the photo and then has about 400 ms.
        QTRY_COMPARE(rig.engine.count("PUT", "/api/jobs/j1/files/0"), 1);

        rig.model.cancelSending();
        QCOMPARE(rig.model.phase(), BatchPhase::idle);
        QCOMPARE(rig.model.message(), QStringLiteral("Cancelled: nothing will be converted."));
        // Tells a cleared badge from one that was never touched: with no calls the index is -1 and
        // value() returns "none", which does not match the empty text.
        QCOMPARE(rig.badge->calls.value(rig.badge->calls.size() - 1, QStringLiteral("none")), QString());

        QTRY_COMPARE(rig.engine.count("DELETE", "/api/jobs/j1"), 1);
        // Leaves time for a late continuation of the cancelled batch to show itself before the
        // state is checked a second time.
        QTest::qWait(50);
        QCOMPARE(rig.model.sent(), 0);
        QVERIFY(rig.model.files().isEmpty());
        QCOMPARE(rig.model.phase(), BatchPhase::idle);
        QCOMPARE(rig.model.message(), QStringLiteral("Cancelled: nothing will be converted."));
        QCOMPARE(rig.engine.count("PUT", "/api/jobs/j1/files/1"), 0);
        QCOMPARE(rig.engine.count("POST", "/api/jobs/j1/start"), 0);
    }

    // Once the start request is out, the engine may already be converting, so deleting the job is
    // not the way back. The model asks the engine to cancel with "all" set to true instead, sends
    // no DELETE, and never begins to poll.
    void cancelWhileTheStartIsOnItsWay()
    {
        Rig rig;
        rig.engine.on("POST", "/api/jobs", FakeReply::json(200, R"({"id":"j1"})"));
        rig.scriptJob("j1", 1);
        rig.engine.clear("POST", "/api/jobs/j1/start");
        FakeReply held = FakeReply::json(200, "{}");
        held.delayMs = 400;
        rig.engine.on("POST", "/api/jobs/j1/start", held);
        rig.engine.on("POST", "/api/jobs/j1/cancel", FakeReply::json(200, R"({"state":"done","deleted":true})"));
        rig.start({photo("a.ARW")});
        QTRY_COMPARE(rig.engine.count("POST", "/api/jobs/j1/start"), 1);

        rig.model.cancelSending();
        QTRY_COMPARE(rig.engine.count("POST", "/api/jobs/j1/cancel"), 1);
        QCOMPARE(jsonOf(rig.engine.requestsTo("POST", "/api/jobs/j1/cancel").first().body),
                 QJsonObject({{"all", true}}));
        QTest::qWait(50);
        QCOMPARE(rig.model.phase(), BatchPhase::idle);
        QCOMPARE(rig.engine.count("GET", "/api/jobs/j1"), 0);
        QCOMPARE(rig.engine.count("DELETE", "/api/jobs/j1"), 0);
    }

    // A start right after a cancel is accepted at once, as the sending phase shows, but its job is
    // not created until the old one has been deleted.
    void newStartWaitsForTheCancelledOne()
    {
        Rig rig;
        // Two creations are scripted: the first batch gets j1 and the second j2, which lets the
        // checks below tell their requests apart.
        rig.engine.on("POST", "/api/jobs", FakeReply::json(200, R"({"id":"j1"})"))
            .on("POST", "/api/jobs", FakeReply::json(200, R"({"id":"j2"})"));
        rig.scriptJob("j1", 1);
        rig.scriptJob("j2", 1);
        rig.engine.clear("PUT", "/api/jobs/j1/files/0");
        FakeReply held = FakeReply::json(200, "{}");
        held.delayMs = 400;
        rig.engine.on("PUT", "/api/jobs/j1/files/0", held);

        rig.start({photo("a.ARW")});
        QTRY_COMPARE(rig.engine.count("PUT", "/api/jobs/j1/files/0"), 1);
        rig.model.cancelSending();
        const QList<Photo> second{photo("b.ARW")};
        rig.start(second);
        QCOMPARE(rig.model.phase(), BatchPhase::sending);
        // The new start has already removed the text left by the cancel.
        QCOMPARE(rig.model.message(), QString());
        QTRY_COMPARE(rig.model.phase(), BatchPhase::done);

        const QStringList seen = rig.exchanges();
        const qsizetype deleted = seen.indexOf(QStringLiteral("DELETE /api/jobs/j1"));
        QVERIFY(deleted >= 0);
        // The last creation is the second batch's. The first one always precedes the deletion, so
        // comparing with it would prove nothing. The match is on the whole entry, so the later
        // "/start" requests do not count as creations.
        QVERIFY2(deleted < seen.lastIndexOf(QStringLiteral("POST /api/jobs")), qPrintable(seen.join(u", ")));
        QCOMPARE(rig.model.jobId(), std::optional<QString>(QStringLiteral("j2")));
        QVERIFY(rig.model.sameBatch(second));
    }

    // A batch that fails, then is cancelled and started anew while its job is being deleted, must
    // not overwrite the new batch with its old failure.
    void staleFailureLeavesTheNewBatchAlone()
    {
        QList<BatchPhase> phases; // outlive the rig, whose end still changes the model
        QStringList messages;
        Rig rig;
        rig.engine.on("POST", "/api/jobs", FakeReply::json(200, R"({"id":"j1"})"))
            .on("POST", "/api/jobs", FakeReply::json(200, R"({"id":"j2"})"));
        rig.scriptJob("j1", 1);
        rig.scriptJob("j2", 1);
        rig.engine.clear("PUT", "/api/jobs/j1/files/0");
        // Serves both tries, so the first batch fails and goes on to delete its job.
        rig.engine.on("PUT", "/api/jobs/j1/files/0", FakeReply::json(500, R"({"detail":"No"})"));
        rig.engine.clear("DELETE", "/api/jobs/j1");
        FakeReply held = FakeReply::json(200, "{}");
        // The old batch is held in the middle of its clean-up, long enough for the cancel and the
        // new start to happen before it can report its failure.
        held.delayMs = 400;
        rig.engine.on("DELETE", "/api/jobs/j1", held);

        rig.start({photo("a.ARW")});
        QTRY_COMPARE(rig.engine.count("DELETE", "/api/jobs/j1"), 1);
        rig.model.cancelSending();
        rig.start({photo("b.ARW")});

        // Connected only after the new start, so that the changes made by the cancel and by the
        // start itself are not recorded. Whatever comes now is from the new batch or a leftover of
        // the old one. Recording every change also catches a failure that shows briefly and is
        // then overwritten, which a look at the final state would miss.
        connect(&rig.model, &BatchModel::phaseChanged, this, [&] { phases.append(rig.model.phase()); });
        connect(&rig.model, &BatchModel::messageChanged, this, [&] { messages.append(rig.model.message()); });
        QTRY_COMPARE(rig.model.phase(), BatchPhase::done);
        QVERIFY(!phases.contains(BatchPhase::failed));
        // A batch that goes well changes no message after its start, so a single entry here would
        // come from the old one.
        QVERIFY2(messages.isEmpty(), qPrintable(messages.join(u'|')));
        QCOMPARE(rig.model.jobId(), std::optional<QString>(QStringLiteral("j2")));
    }

    // A batch that went stale while its request failed still deletes the job it created.
    void staleFailureStillDeletesItsJob()
    {
        Rig rig;
        rig.engine.on("POST", "/api/jobs", FakeReply::json(200, R"({"id":"j1"})"));
        rig.scriptJob("j1", 1);
        rig.engine.clear("PUT", "/api/jobs/j1/files/0");
        FakeReply refused = FakeReply::json(500, R"({"detail":"No"})");
        // Lets the cancel arrive while the first try is still unanswered, so the refusal reaches a
        // batch that is already stale.
        refused.delayMs = 300;
        rig.engine.on("PUT", "/api/jobs/j1/files/0", refused);

        rig.start({photo("a.ARW")});
        QTRY_COMPARE(rig.engine.count("PUT", "/api/jobs/j1/files/0"), 1);
        rig.model.cancelSending();
        QTRY_COMPARE(rig.engine.count("DELETE", "/api/jobs/j1"), 1);
        QCOMPARE(rig.engine.count("PUT", "/api/jobs/j1/files/0"), 2); // the retry follows at once
        QCOMPARE(rig.model.phase(), BatchPhase::idle);
        QCOMPARE(rig.model.message(), QStringLiteral("Cancelled: nothing will be converted."));
    }

    // Seven failed polls and a good one keep the batch; eight in a row lose it.
    void lostContact()
    {
        Rig rig;
        rig.engine.on("POST", "/api/jobs", FakeReply::json(200, R"({"id":"j1"})"));
        rig.scriptJob("j1", 1);
        rig.engine.clear("GET", "/api/jobs/j1");
        // These seven stay one short of the limit. The good reply after them sets the count back
        // to zero, or the very next failure would end the batch at the ninth poll.
        for (int i = 0; i < 7; ++i)
            rig.engine.on("GET", "/api/jobs/j1", FakeReply::json(503, R"({"detail":"Starting"})"));
        rig.engine.on("GET", "/api/jobs/j1",
                      FakeReply::json(200, R"({"state":"processing","progress":{"total":1,"processed":0}})"));
        for (int i = 0; i < 7; ++i)
            rig.engine.on("GET", "/api/jobs/j1", FakeReply::json(503, R"({"detail":"Starting"})"));
        // Valid JSON, but not an object, so it counts as the eighth failure in a row. It carries
        // no detail either, which is why the message below says "No answer" and not "Starting".
        rig.engine.on("GET", "/api/jobs/j1", FakeReply::json(200, "[1]"));

        rig.start({photo("a.ARW")});
        QTRY_COMPARE_WITH_TIMEOUT(rig.engine.count("GET", "/api/jobs/j1"), 8, 30000);
        // 0 of 1 processed gives "0%", which shows that the good reply was taken in and the batch
        // kept.
        QTRY_COMPARE(rig.badge->last(), QStringLiteral("0%"));
        QCOMPARE(rig.model.phase(), BatchPhase::converting);

        QTRY_COMPARE_WITH_TIMEOUT(rig.model.phase(), BatchPhase::failed, 40000);
        // 7 failures + 1 good reply + 7 failures + 1 unusable reply = 16 polls, and none after the
        // batch is given up.
        QCOMPARE(rig.engine.count("GET", "/api/jobs/j1"), 16);
        QCOMPARE(rig.model.message(), QStringLiteral("Lost contact with the converter: No answer. The batch may still "
                                                     "be running: look under Your recent batches."));
        QCOMPARE(rig.badge->last(), QString());
        // The message sends the user to the recent batches, so that list is read again. The job is
        // left in place, since it may still be running.
        QTRY_COMPARE(rig.engine.count("GET", "/api/jobs"), 1);
        QCOMPARE(rig.engine.count("DELETE", "/api/jobs/j1"), 0);
    }

    // The reply held back here would end the batch as done and saved. After reset() it must be
    // ignored, and no further poll may follow.
    void resetDuringAPollDropsItsReply()
    {
        Rig rig;
        rig.engine.on("POST", "/api/jobs", FakeReply::json(200, R"({"id":"j1"})"));
        rig.scriptJob("j1", 1);
        rig.engine.clear("GET", "/api/jobs/j1");
        FakeReply held = FakeReply::json(200, R"({"state":"done","saved":{"path":"/x"}})");
        held.delayMs = 300;
        rig.engine.on("GET", "/api/jobs/j1", held);
        rig.start({photo("a.ARW")});
        QTRY_COMPARE(rig.engine.count("GET", "/api/jobs/j1"), 1);
        rig.model.reset();
        // Longer than the 300 ms delay, so the reply has arrived by the time the state is checked.
        QTest::qWait(500);
        QCOMPARE(rig.model.phase(), BatchPhase::idle);
        QVERIFY(!rig.model.saved());
        QCOMPARE(rig.engine.count("GET", "/api/jobs/j1"), 1);
    }

    // The folder is shown only if the setting asks for it, the reply has no error, and the path is
    // not empty and exists on disk. Every row with 0 breaks one of these conditions, the last one
    // by having nothing saved at all.
    void revealOnce_data()
    {
        QTest::addColumn<bool>("openWhenDone");
        QTest::addColumn<QByteArray>("saved"); // %1 stands for an existing folder
        QTest::addColumn<int>("reveals");
        QTest::newRow("saved and asked") << true << QByteArray(R"({"path":"%1","count":1})") << 1;
        QTest::newRow("not asked") << false << QByteArray(R"({"path":"%1","count":1})") << 0;
        QTest::newRow("not saved") << true << QByteArray(R"({"path":"%1","error":"The drive is missing."})") << 0;
        QTest::newRow("no path") << true << QByteArray(R"({"path":""})") << 0;
        QTest::newRow("the folder is gone") << true << QByteArray(R"({"path":"%1/gone"})") << 0;
        QTest::newRow("cancelled, nothing saved") << true << QByteArray() << 0;
    }

    void revealOnce()
    {
        QFETCH(bool, openWhenDone);
        QFETCH(QByteArray, saved);
        QFETCH(int, reveals);

        QTemporaryDir folder;
        Rig rig;
        rig.engine.on("GET", "/api/local/settings",
                      FakeReply::json(200, openWhenDone ? R"({"open_when_done":true})" : R"({"open_when_done":false})"));
        // The wish to open the folder comes from the engine's settings, so it has to be loaded
        // before the batch starts.
        await(rig.model.loadSettings(&rig.client));
        QCOMPARE(rig.model.openWhenDone(), openWhenDone);

        // Builds the job's final reply. An empty cell gives a cancelled job without "saved";
        // otherwise the cell becomes the value of "saved", with %1 replaced by the temporary
        // folder, and the last brace closes the outer object. The replacement works on a copy
        // because replace() changes its object in place.
        const QByteArray done = saved.isEmpty()
            ? QByteArray(R"({"state":"done","cancelled":true})")
            : R"({"state":"done","progress":{"total":1,"processed":1,"ok":1},"saved":)"
                + QByteArray(saved).replace("%1", folder.path().toUtf8()) + '}';
        rig.engine.on("POST", "/api/jobs", FakeReply::json(200, R"({"id":"j1"})"));
        rig.scriptJob("j1", 1, done);
        rig.start({photo("a.ARW")});
        QTRY_COMPARE(rig.model.phase(), BatchPhase::done);
        QTRY_COMPARE(rig.engine.count("GET", "/api/jobs"), 1); // the recent batches, in every case
        // A folder shown too late, or a second time, would turn up in this pause; the next check
        // wants the exact number.
        QTest::qWait(50);
        QCOMPARE(rig.reveal->folders.size(), reveals);
        if (reveals)
            QCOMPARE(rig.reveal->folders.first(), folder.path());
        QCOMPARE(rig.badge->last(), QString());
    }

    // The starting values are the opposite of the defaults (empty path, true), so each row shows
    // whether a setting was kept or reset. An object with missing or mistyped keys resets them; a
    // refused request or a reply that is not an object changes nothing.
    void loadSettings_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QString>("saveTo");
        QTest::addColumn<bool>("openWhenDone");
        // The model starts each row from "/before" and false.
        QTest::newRow("both") << 200 << QByteArray(R"({"save_to":"/s","open_when_done":true})") << "/s" << true;
        QTest::newRow("missing keys take defaults") << 200 << QByteArray("{}") << "" << true;
        QTest::newRow("mistyped keys take defaults") << 200 << QByteArray(R"({"save_to":3,"open_when_done":"no"})")
                                                     << "" << true;
        QTest::newRow("refused: kept") << 500 << QByteArray(R"({"detail":"x"})") << "/before" << false;
        QTest::newRow("not an object: kept") << 200 << QByteArray("[]") << "/before" << false;
    }

    void loadSettings()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, reply);
        QFETCH(QString, saveTo);
        QFETCH(bool, openWhenDone);

        Rig rig;
        rig.engine.on("GET", "/api/local/settings",
                      FakeReply::json(200, R"({"save_to":"/before","open_when_done":false})"))
            .on("GET", "/api/local/settings", FakeReply::json(status, reply));
        // The first load takes the "/before" reply and the second the row's own, since replies are
        // served in order.
        await(rig.model.loadSettings(&rig.client));
        await(rig.model.loadSettings(&rig.client));
        QCOMPARE(rig.model.saveTo(), saveTo);
        QCOMPARE(rig.model.openWhenDone(), openWhenDone);
        // A failed load stays silent: the old settings remain and no message is shown.
        QCOMPARE(rig.model.message(), QString());
    }

    // Goes through the outcomes of choosing a folder in turn: the panel is cancelled, the engine
    // stores a path, it answers without one, and it refuses. Each step builds on the folder left
    // by the one before.
    void chooseSaveTo()
    {
        Rig rig;
        rig.engine.on("GET", "/api/local/settings", FakeReply::json(200, R"({"save_to":"/old"})"));
        await(rig.model.loadSettings(&rig.client));

        rig.model.chooseSaveTo(&rig.client); // cancelled
        QCOMPARE(rig.asked.size(), 1);
        QVERIFY(rig.asked.first().folders);
        QCOMPARE(rig.asked.first().startIn, QStringLiteral("/old"));
        QTest::qWait(50);
        QCOMPARE(rig.engine.count("PUT", "/api/local/settings"), 0);

        // The panel keeps giving this answer until another is set, so the next two choices both
        // pick "/new".
        rig.panel->pick("/new");
        rig.engine.on("PUT", "/api/local/settings", FakeReply::json(200, R"({"save_to":"/stored"})"))
            .on("PUT", "/api/local/settings", FakeReply::json(200, "[]"))
            .on("PUT", "/api/local/settings", FakeReply::json(400, R"({"detail":"Not a folder."})"));
        rig.model.chooseSaveTo(&rig.client);
        // The path in the engine's reply wins over the one picked: "/new" was sent, "/stored" is
        // shown.
        QTRY_COMPARE(rig.model.saveTo(), QStringLiteral("/stored"));
        QCOMPARE(jsonOf(rig.engine.requestsTo("PUT", "/api/local/settings").first().body),
                 QJsonObject({{"save_to", "/new"}}));

        rig.model.chooseSaveTo(&rig.client); // a reply without "save_to": the chosen path
        QTRY_COMPARE(rig.model.saveTo(), QStringLiteral("/new"));

        rig.panel->pick("/bad");
        rig.model.chooseSaveTo(&rig.client);
        // A refusal shows the engine's detail as it is, without the ending used for failed
        // batches, and the last good folder stays.
        QTRY_COMPARE(rig.model.message(), QStringLiteral("Not a folder."));
        QCOMPARE(rig.model.saveTo(), QStringLiteral("/new"));
        QVERIFY(rig.model.openWhenDone());
    }

    // The list mixes every case. The hand-overs left unfinished, u1 and u2, are deleted; d1 is
    // done and ignored; p1 is the first running job and is followed; q1 comes after it and is left
    // alone.
    void adoptTakesOverTheFirstRunningJob()
    {
        Rig rig;
        rig.engine.clear("GET", "/api/jobs");
        rig.engine.on("GET", "/api/jobs", FakeReply::json(200, R"({"jobs":[
            {"id":"u1","state":"uploading"},{"id":"d1","state":"done"},{"id":"u2","state":"uploading"},
            {"id":"p1","state":"processing","progress":{"total":3}},{"id":"q1","state":"queued"}]})"));
        rig.engine.on("DELETE", "/api/jobs/u1", FakeReply::json(200, "{}"));
        rig.engine.on("DELETE", "/api/jobs/u2", FakeReply::json(200, "{}"));
        rig.engine.on("GET", "/api/jobs/p1", FakeReply::json(200, R"({"state":"question",
            "progress":{"total":3,"processed":1},"question":{"edge_label":"Portra 400","user_label":"Gold 200",
            "seconds_left":300}})"));

        await(rig.model.adopt(&rig.client));
        // Only the first five exchanges are compared, because polls of p1 may already follow. The
        // session request comes first, as this is the client's first call.
        QCOMPARE(rig.exchanges().mid(0, 5),
                 (QStringList{"POST /api/local-session", "GET /api/jobs", "DELETE /api/jobs/u1",
                              "DELETE /api/jobs/u2", "GET /api/jobs/p1"}));
        // The phase is already right when adopt() returns: it reads the job once itself and does
        // not leave that to the next poll. The list said "processing", the job's own reply says
        // "question", and the latter counts.
        QCOMPARE(rig.model.phase(), BatchPhase::question);
        QCOMPARE(rig.model.jobId(), std::optional<QString>(QStringLiteral("p1")));
        QCOMPARE(rig.model.question().value_or(BatchQuestion{}).edge, QStringLiteral("Portra 400"));
        // 1 of 3 processed is 33.3 percent, shown without decimals.
        QCOMPARE(rig.badge->last(), QStringLiteral("33%"));
        // A job taken over has no photos of this window behind it, so it does not match even an
        // empty list.
        QVERIFY(!rig.model.sameBatch({}));
        QTRY_VERIFY(rig.engine.count("GET", "/api/jobs/p1") >= 2); // the poll follows it
    }

    // A take-over must not disturb a batch this model started itself: while one is under way,
    // adopt() returns without so much as reading the list.
    void adoptLeavesABatchOnTheCardsAlone()
    {
        Rig rig;
        FakeReply held = FakeReply::json(200, R"({"id":"j1"})");
        held.delayMs = 200;
        rig.engine.on("POST", "/api/jobs", held);
        rig.scriptJob("j1", 1);
        rig.start({photo("a.ARW")});
        await(rig.model.adopt(&rig.client));
        QCOMPARE(rig.engine.count("GET", "/api/jobs"), 0);
        QTRY_COMPARE(rig.model.phase(), BatchPhase::done);
        QTRY_COMPARE(rig.engine.count("GET", "/api/jobs"), 1); // the end of the batch reloads the list
        QTest::qWait(50);

        // Only finished jobs: nothing after the list read, and the model stays idle.
        rig.model.reset();
        // Forgets the requests of the first half, so that exchanges() below holds just those of
        // the second adopt(). The session is open by then and is not asked for again.
        rig.engine.clearRequests();
        rig.engine.clear("GET", "/api/jobs");
        // The third entry is running but has no id, so there is nothing to follow and it is passed
        // over like the finished ones.
        rig.engine.on("GET", "/api/jobs", FakeReply::json(200, R"({"jobs":[{"id":"a","state":"done"},
            {"id":"b","state":"failed"},{"state":"processing"}]})"));
        await(rig.model.adopt(&rig.client));
        QCOMPARE(rig.exchanges(), QStringList{"GET /api/jobs"});
        QCOMPARE(rig.model.phase(), BatchPhase::idle);
    }

    // A running entry without an id is passed over for the next one that has one; a job whose reply
    // has no "total" is followed with the bar at the hand-over's end.
    void adoptTakesTheFirstRunningJobWithAnId()
    {
        Rig rig;
        rig.engine.clear("GET", "/api/jobs");
        rig.engine.on("GET", "/api/jobs", FakeReply::json(200, R"({"jobs":[
            {"state":"processing"},{"id":"d1","state":"done"},{"id":"p2","state":"processing"}]})"));
        rig.engine.on("GET", "/api/jobs/p2", FakeReply::json(200, R"({"state":"processing","progress":{}})"));

        await(rig.model.adopt(&rig.client));
        QCOMPARE(rig.model.jobId(), std::optional<QString>(QStringLiteral("p2")));
        QCOMPARE(rig.model.phase(), BatchPhase::converting);
        QCOMPARE(rig.model.total(), 0);
        // With a total of 0 there is no share of converted photos to add, so the bar rests at
        // 0.25, where handing over ends. The badge gets no label for the same reason.
        QCOMPARE(rig.model.percent(), 0.25);
        QVERIFY(!BatchModel::badgeLabel(rig.model.phase(), rig.model.processed(), rig.model.total()));
        QTRY_VERIFY(rig.engine.count("GET", "/api/jobs/p2") >= 2);
    }

    // A batch started while the take-over still waits for the list keeps the cards: the running job
    // found in the list is not followed.
    void adoptYieldsToABatchStartedWhileItReadsTheList()
    {
        Rig rig;
        rig.engine.clear("GET", "/api/jobs");
        FakeReply slowList = FakeReply::json(200, R"({"jobs":[{"id":"p1","state":"processing"}]})");
        slowList.delayMs = 300;
        rig.engine.on("GET", "/api/jobs", slowList);
        rig.engine.on("POST", "/api/jobs", FakeReply::json(200, R"({"id":"j1"})"));
        // The new batch stays in progress, so it still holds the cards when the slow list arrives
        // and adopt() has to decide.
        rig.scriptJob("j1", 1, R"({"state":"processing","progress":{"total":1,"processed":0}})");

        bool adopted = false;
        // The take-over runs alongside the test, because waiting for it here would leave no moment
        // to start a batch in between. The lambda is kept in a variable: the coroutine reaches its
        // captures through the lambda object, which must live until the coroutine has ended.
        auto adopting = [&]() -> QCoro::Task<> {
            co_await rig.model.adopt(&rig.client);
            adopted = true;
        };
        auto task = adopting();
        // The list has been asked for but not yet answered, which is the moment the start has to
        // hit.
        QTRY_COMPARE(rig.engine.count("GET", "/api/jobs"), 1);
        rig.start({photo("a.ARW")});
        QTRY_VERIFY_WITH_TIMEOUT(adopted, 20000);
        QTRY_VERIFY(rig.engine.count("GET", "/api/jobs/j1") >= 1);
        QCOMPARE(rig.model.jobId(), std::optional<QString>(QStringLiteral("j1")));
        QCOMPARE(rig.engine.count("GET", "/api/jobs/p1"), 0);
    }

    // Handing over fills the first quarter of the bar, one photo at a time, with no badge yet.
    void progressWhileHandingOver()
    {
        Rig rig;
        rig.engine.on("POST", "/api/jobs", FakeReply::json(200, R"({"id":"j1"})"));
        rig.scriptJob("j1", 4, R"({"state":"processing","progress":{"total":4,"processed":0}})");
        QList<std::pair<qint64, double>> seen;
        QStringList badges;
        // The steps pass too quickly to be polled from the test, so they are recorded from the
        // signal. Changes outside the sending phase are left out.
        connect(&rig.model, &BatchModel::sentChanged, this, [&] {
            if (rig.model.phase() != BatchPhase::sending)
                return;
            seen.append({rig.model.sent(), rig.model.percent()});
            badges.append(rig.badge->last());
        });
        rig.start({photo("a.ARW"), photo("b.ARW"), photo("c.ARW"), photo("d.ARW")});
        QCOMPARE(rig.model.percent(), 0.0);
        QTRY_COMPARE(rig.model.phase(), BatchPhase::converting);
        // Each photo adds a quarter of the first quarter: 1 of 4 gives 0.25 × 1/4 = 0.0625. The
        // lists are compared for exact equality, which works because these sixteenths have exact
        // binary values; three photos would not give such round steps.
        const QList<std::pair<qint64, double>> expected{{1, 0.0625}, {2, 0.125}, {3, 0.1875}, {4, 0.25}};
        QCOMPARE(seen, expected);
        // Converting has begun with 0 of 4 processed, so the bar has not moved beyond the
        // hand-over's share.
        QCOMPARE(rig.model.percent(), 0.25);
        QCOMPARE(badges, QStringList(4, QString()));
    }

    // The comparison looks at the photos and their order: the same two swapped, or one of them
    // alone, are a different batch. Before the first start nothing matches.
    void sameBatch()
    {
        Rig rig;
        const Photo a = photo("a.ARW"), b = photo("b.ARW");
        QVERIFY(!rig.model.sameBatch({a, b}));
        rig.engine.on("POST", "/api/jobs", FakeReply::json(200, R"({"id":"j1"})"));
        rig.scriptJob("j1", 2);
        rig.start({a, b});
        QTRY_COMPARE(rig.model.phase(), BatchPhase::done);
        QVERIFY(rig.model.sameBatch({a, b}));
        QVERIFY(!rig.model.sameBatch({b, a}));
        QVERIFY(!rig.model.sameBatch({a}));
        rig.model.reset();
        // reset() keeps the list of photos of the last batch, so it is still recognised
        // afterwards.
        QVERIFY(rig.model.sameBatch({a, b}));
    }
};

// Runs the tests under a QCoreApplication, which provides the event loop that the waits and the
// fake engine need, without a display.
QTEST_GUILESS_MAIN(TestBatchModel)
#include "tst_batchmodel.moc"
