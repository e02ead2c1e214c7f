// What the user does to a batch while it runs and after it: cancelling, answering the film-edge
// question, saving again, deleting from the recent list, and reading that list. Against the scripted
// fake engine.
#include "BatchRig.h"
#include "support/Await.h"

#include <QSignalSpy>

#include <atomic>

using namespace tondra;
using namespace tondra::test;

namespace {

// Serves both as a poll's answer and as the reply to a film answer; it carries no question and no
// cancel flag.
const QByteArray processing = R"({"state":"processing","progress":{"total":2,"processed":0}})";
const QByteArray asking = R"({"state":"question","progress":{"total":2,"processed":0},
    "question":{"edge_label":"Portra 400","user_label":"Gold 200","seconds_left":300}})";

// A batch of two photos on job "j1" whose polls keep answering `poll`; returns once the batch has
// left the hand-over.
void startRunning(Rig &rig, const QByteArray &poll = processing)
{
    rig.engine.on("POST", "/api/jobs", FakeReply::json(200, R"({"id":"j1"})"));
    rig.scriptJob("j1", 2, poll);
    rig.start({photo("a.ARW"), photo("b.ARW")});
    // Either phase will do: with a poll that asks, the model may still be converting before the
    // question reaches it. Tests that need the question wait for it themselves.
    QTRY_VERIFY(rig.model.phase() == BatchPhase::converting || rig.model.phase() == BatchPhase::question);
}

// Works on its own copy of the reply, so a call can wrap one in place while scripting a route.
FakeReply delayed(FakeReply reply, int ms)
{
    reply.delayMs = ms;
    return reply;
}

// Keeps the order of the list, so comparing the result checks the order as well as the content.
QStringList ids(const QList<RecentBatch> &list)
{
    QStringList out;
    for (const RecentBatch &r : list)
        out.append(r.id);
    return out;
}

} // namespace

// Each test builds its own Rig, so scripted replies and request counts start afresh. A check
// placed directly after a call looks at what the model does at once, before the event loop turns;
// the QTRY checks wait for a reply or a poll.
class TestBatchActions : public QObject
{
    Q_OBJECT

private slots:
    // Goes through idle, sending, done and failed with one rig, so the single count at the end
    // covers all four calls.
    void cancelRestSendsNothingOutsideARunningBatch()
    {
        Rig rig;
        rig.model.cancelRest(false, &rig.client); // idle, no job
        QVERIFY(!rig.model.cancelling());

        // Still handing over: stopping is the hand-over's own cancel.
        rig.engine.on("POST", "/api/jobs", FakeReply::json(200, R"({"id":"j1"})"));
        rig.scriptJob("j1", 1);
        // scriptJob has already given this route an immediate reply. It is taken out so that the
        // 300 ms one holds the batch in the sending phase while cancelRest is called.
        rig.engine.clear("PUT", "/api/jobs/j1/files/0");
        rig.engine.on("PUT", "/api/jobs/j1/files/0", delayed(FakeReply::json(200, "{}"), 300));
        rig.start({photo("a.ARW")});
        // The job id shows that the job was created, while its only photo is still on its way.
        QTRY_VERIFY(rig.model.jobId().has_value());
        QCOMPARE(rig.model.phase(), BatchPhase::sending);
        rig.model.cancelRest(true, &rig.client);
        QVERIFY(!rig.model.cancelling());

        QTRY_COMPARE(rig.model.phase(), BatchPhase::done);
        rig.model.cancelRest(false, &rig.client);
        QVERIFY(!rig.model.cancelling());

        // Hands the model a status directly, without a poll, to reach the failed phase from a
        // batch that had ended well.
        rig.model.apply(QJsonObject{{"state", "failed"}});
        rig.model.cancelRest(true, &rig.client);
        QVERIFY(!rig.model.cancelling());
        // Leaves time for a request to reach the engine; without the wait a count of 0 would prove
        // little.
        QTest::qWait(50);
        QCOMPARE(rig.engine.count("POST", "/api/jobs/j1/cancel"), 0);
    }

    // The flag passed to cancelRest decides the body: false sends an empty object, true sends
    // "all" set to true.
    void cancelRestBody_data()
    {
        QTest::addColumn<bool>("all");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("the rest") << false << QByteArray("{}");
        QTest::newRow("everything") << true << QByteArray(R"({"all":true})");
    }

    // The reply is applied at once; while it reports a cancel under way the buttons stay disabled,
    // until a poll says otherwise.
    void cancelRestBody()
    {
        QFETCH(bool, all);
        QFETCH(QByteArray, bytes);

        // Before the rig: the fake engine's threads may read it until the rig is gone.
        std::atomic<bool> stopped = false;
        Rig rig;
        startRunning(rig);
        // Once the cancel has arrived the engine reports it under way, until the test lets it end.
        rig.engine.clear("GET", "/api/jobs/j1");
        rig.engine.on("GET", "/api/jobs/j1", [&](const FakeRequest &) {
            // Before the cancel arrives the count is 0 and polls give plain processing. With a
            // count of 1 they report discarding, and once stopped is true they give plain
            // processing again.
            const bool under = rig.engine.count("POST", "/api/jobs/j1/cancel") > 0 && !stopped;
            return FakeReply::json(200, under ? R"({"state":"processing","discarding":true})" : processing);
        });
        // The reply sets only cancelling and the later polls set only discarding, so the test
        // shows that either flag alone keeps cancelling() true.
        rig.engine.on("POST", "/api/jobs/j1/cancel",
                      FakeReply::json(200, R"({"state":"processing","cancelling":true,"discarding":false})"));
        rig.model.cancelRest(all, &rig.client);
        // No reply can have been handled yet: cancelRest itself raises the flag, which disables
        // the buttons from the click on.
        QVERIFY(rig.model.cancelling());
        QTRY_COMPARE(rig.engine.count("POST", "/api/jobs/j1/cancel"), 1);
        const FakeRequest sent = rig.engine.requestsTo("POST", "/api/jobs/j1/cancel").first();
        // The fallback "none" keeps a request without a body apart from one that sends an empty
        // object.
        QCOMPARE(sent.body.value_or("none"), bytes);
        QCOMPARE(sent.header("Content-Type"), QByteArray("application/json"));

        QTest::qWait(1500); // the reply and the polls after it keep it on
        QVERIFY(rig.model.cancelling());
        stopped = true;
        // The next poll carries neither flag and clears the state. The batch itself goes on, so
        // the phase stays converting.
        QTRY_COMPARE_WITH_TIMEOUT(rig.model.cancelling(), false, 20000);
        QCOMPARE(rig.model.phase(), BatchPhase::converting);
    }

    // The engine's detail text becomes the message. Only the cancel has failed: the polls still
    // say processing and the batch keeps its phase.
    void failedCancelEnablesTheButtonsAgain()
    {
        Rig rig;
        startRunning(rig);
        rig.engine.on("POST", "/api/jobs/j1/cancel", FakeReply::json(409, R"({"detail":"Already finished."})"));
        rig.model.cancelRest(false, &rig.client);
        QTRY_COMPARE(rig.model.message(), QStringLiteral("Already finished."));
        QVERIFY(!rig.model.cancelling());
        QCOMPARE(rig.model.phase(), BatchPhase::converting);
    }

    // A cancel reply that arrives after the user reset the batch and started another belongs to the
    // old job: it must not give the new batch the old rows, an end, or the old failure.
    void lateCancelReplyLeavesTheNextBatchAlone_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("reply");
        // Every value here differs from the next batch's: 9 photos against 1, old.ARW against
        // new.ARW, and a saved path against none. Whatever leaked over would show in one of the
        // checks below.
        QTest::newRow("reply") << 200 << QByteArray(R"({"state":"done","cancelled":true,"deleted":true,
            "progress":{"total":9,"processed":9,"ok":9},"files":[{"index":0,"name":"old.ARW","state":"ok"}],
            "saved":{"path":"/old"}})");
        QTest::newRow("failure") << 500 << QByteArray(R"({"detail":"Old failure"})");
    }

    void lateCancelReplyLeavesTheNextBatchAlone()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, reply);

        Rig rig;
        startRunning(rig);
        // The 400 ms leave time to reset the model and start the next batch before this reply
        // lands.
        rig.engine.on("POST", "/api/jobs/j1/cancel", delayed(FakeReply::json(status, reply), 400));
        rig.model.cancelRest(true, &rig.client);
        // Waits until the engine holds the request, so the reset falls between the cancel and its
        // reply.
        QTRY_COMPARE(rig.engine.count("POST", "/api/jobs/j1/cancel"), 1);
        rig.model.reset();

        // The next batch is still handing over its photo when the old reply lands.
        rig.engine.on("POST", "/api/jobs", FakeReply::json(200, R"({"id":"j2"})"));
        rig.scriptJob("j2", 1, processing);
        rig.engine.clear("PUT", "/api/jobs/j2/files/0");
        // Held instead of delayed: the new batch cannot leave the sending phase before the
        // release, however slow the machine, so the checks below look at a fixed state.
        const HeldReplies handOver;
        rig.engine.on("PUT", "/api/jobs/j2/files/0", handOver(FakeReply::json(200, "{}")));
        const QList<Photo> next{photo("new.ARW")};
        rig.start(next);
        QTRY_COMPARE(rig.engine.count("PUT", "/api/jobs/j2/files/0"), 1);
        QTest::qWait(500); // the old reply has arrived by now (on a busy machine perhaps later, which passes too)

        QCOMPARE(rig.model.phase(), BatchPhase::sending);
        QCOMPARE(rig.model.files().size(), 1);
        QCOMPARE(rig.model.files().first().name, QStringLiteral("new.ARW"));
        QCOMPARE(rig.model.total(), 1);
        QCOMPARE(rig.model.message(), QString());
        QVERIFY(!rig.model.cancelledBatch());
        QVERIFY(!rig.model.cancelled());
        QVERIFY(!rig.model.saved());
        QVERIFY(!rig.model.cancelling());
        // Only now may the hand-over end. The new batch then moves on under its own id, which
        // shows that the old reply did not stop it either.
        handOver.release();
        QTRY_COMPARE(rig.model.phase(), BatchPhase::converting);
        QCOMPARE(rig.model.jobId(), std::optional<QString>(QStringLiteral("j2")));
    }

    // Within the same batch a late reply still counts: the poll has seen the batch saved, then the
    // cancel's reply says it stopped on request.
    void lateCancelReplyOfTheSameBatchStillApplies()
    {
        Rig rig;
        startRunning(rig);
        rig.engine.clear("GET", "/api/jobs/j1");
        rig.engine.on("GET", "/api/jobs/j1",
                      FakeReply::json(200, R"({"state":"done","progress":{"total":2,"processed":1,"ok":1},
                          "saved":{"path":"/saved","count":1}})"));
        // The delay of 1500 ms lets a poll report the batch done first, so the reply describes an
        // earlier state than the one the model has reached.
        rig.engine.on("POST", "/api/jobs/j1/cancel",
                      delayed(FakeReply::json(200, R"({"state":"processing","cancelled":true})"), 1500));
        rig.model.cancelRest(false, &rig.client);
        QTRY_COMPARE(rig.model.phase(), BatchPhase::done);
        QVERIFY(!rig.model.cancelled());
        QTRY_VERIFY(rig.model.cancelled());
        // The late reply says processing, yet the phase does not go back from done. Only its
        // cancelled flag is taken over.
        QCOMPARE(rig.model.phase(), BatchPhase::done);
        // The reply has no deleted flag: the batch counts as stopped on request but not as a
        // cancelled batch, and the saved result from the poll stays.
        QVERIFY(!rig.model.cancelledBatch());
        QCOMPARE(rig.model.saved().value_or(BatchSaved{}).path, QStringLiteral("/saved"));
    }

    // The first answer marks the model busy before anything is sent, and the second is dropped
    // while that lasts. One request with the body "edge" is the proof.
    void answerOnceAtATime()
    {
        Rig rig;
        startRunning(rig, asking);
        QTRY_COMPARE(rig.model.phase(), BatchPhase::question); // the first poll may still be on its way
        rig.engine.on("POST", "/api/jobs/j1/film-answer",
                      delayed(FakeReply::json(200, R"({"state":"processing","progress":{"total":2,"processed":0}})"),
                              200));
        rig.model.answer(QStringLiteral("edge"), &rig.client);
        QVERIFY(rig.model.busyAnswering());
        rig.model.answer(QStringLiteral("mine"), &rig.client);
        QTRY_VERIFY(!rig.model.busyAnswering());
        QCOMPARE(rig.engine.count("POST", "/api/jobs/j1/film-answer"), 1);
        QCOMPARE(jsonOf(rig.engine.requestsTo("POST", "/api/jobs/j1/film-answer").first().body),
                 QJsonObject({{"answer", "edge"}}));
        // The reply is applied at once, before any poll.
        QCOMPARE(rig.model.phase(), BatchPhase::converting);
        QVERIFY(!rig.model.question());
    }

    // Covers replies that carry no status to apply. The phase is given as text, and the message
    // column is what the user would read.
    void answerOutcomes_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<bool>("pollMovesOn"); // a poll says "processing" before the answer's reply lands
        QTest::addColumn<QString>("phase");
        QTest::addColumn<bool>("question");
        QTest::addColumn<QString>("message");

        // The polls go on asking in this row, so it is the accepted answer that closes the
        // question and moves the phase to converting.
        QTest::newRow("2xx without an object") << 200 << QByteArray() << false << "converting" << false << "";
        QTest::newRow("refused while it still waits") << 409 << QByteArray(R"({"detail":"Too late."})") << false
                                                      << "question" << true << "Too late.";
        // Without a detail text the message is made from the status number. The question stays
        // closed, because a poll had already moved the batch on.
        QTest::newRow("refused after a poll moved on") << 500 << QByteArray() << true << "converting" << false
                                                       << "The converter answered 500.";
    }

    void answerOutcomes()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, reply);
        QFETCH(bool, pollMovesOn);
        QFETCH(QString, phase);
        QFETCH(bool, question);
        QFETCH(QString, message);

        Rig rig;
        startRunning(rig, asking);
        QTRY_VERIFY(rig.model.question());
        // Added without a clear, so it follows the asking reply that the polls have been getting.
        // The 1500 ms before the refusal give a poll time to bring it.
        if (pollMovesOn)
            rig.engine.on("GET", "/api/jobs/j1", FakeReply::json(200, processing));
        rig.engine.on("POST", "/api/jobs/j1/film-answer", delayed(FakeReply::json(status, reply), pollMovesOn ? 1500 : 0));
        rig.model.answer(QStringLiteral("mine"), &rig.client);
        QTRY_VERIFY(!rig.model.busyAnswering());
        // Turned into the words of the data rows; a phase outside the two expected ones reads
        // "other" and matches no row.
        QCOMPARE(rig.model.phase() == BatchPhase::converting ? QStringLiteral("converting")
                     : rig.model.phase() == BatchPhase::question ? QStringLiteral("question")
                                                                 : QStringLiteral("other"),
                 phase);
        QCOMPARE(rig.model.question().has_value(), question);
        QCOMPARE(rig.model.message(), message);
    }

    void answerOfAnOldBatchChangesNothing()
    {
        Rig rig;
        startRunning(rig, asking);
        QTRY_COMPARE(rig.model.phase(), BatchPhase::question);
        // Fails only after 300 ms, by which time the model has been reset and is on its way to the
        // second batch's question.
        rig.engine.on("POST", "/api/jobs/j1/film-answer", delayed(FakeReply::json(500, R"({"detail":"Old"})"), 300));
        rig.model.answer(QStringLiteral("edge"), &rig.client);
        QTRY_COMPARE(rig.engine.count("POST", "/api/jobs/j1/film-answer"), 1);
        rig.model.reset();

        rig.engine.on("POST", "/api/jobs", FakeReply::json(200, R"({"id":"j2"})"));
        rig.scriptJob("j2", 1, asking);
        rig.start({photo("c.ARW")});
        QTRY_COMPARE(rig.model.phase(), BatchPhase::question);
        // Holding the new answer keeps the model busy for as long as the checks need, so a busy
        // flag cleared by the old failure would be seen.
        const HeldReplies newAnswer;
        rig.engine.on("POST", "/api/jobs/j2/film-answer", newAnswer(FakeReply::json(200, processing)));
        rig.model.answer(QStringLiteral("mine"), &rig.client);
        QTest::qWait(400); // the old failure has landed (on a busy machine perhaps later, which passes too)
        QCOMPARE(rig.model.message(), QString());
        QVERIFY(rig.model.busyAnswering()); // the new answer is still on its way
        newAnswer.release();
        QTRY_VERIFY(!rig.model.busyAnswering());
        QCOMPARE(rig.engine.count("POST", "/api/jobs/j2/film-answer"), 1);
    }

    void saveAgain_data()
    {
        QTest::addColumn<bool>("current"); // the id is the batch on the cards
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QString>("savedPath"); // "none": no saved result
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("listReads");

        // A 200 reply can still report a failed save through its error text. The result is stored
        // all the same, so the expected path is empty and not "none".
        const QByteArray stillNot = R"({"path":"","count":0,"error":"The drive is missing."})";
        const QByteArray saved = R"({"path":"/new","count":2,"format":"jpg","error":""})";
        QTest::newRow("current, still not saved") << true << 200 << stillNot << "" << "Still not saved." << 1;
        QTest::newRow("current, saved") << true << 200 << saved << "/new" << "" << 1;
        // Saving a batch from the list leaves the one on the cards without a saved result, but the
        // recent list is read again.
        QTest::newRow("another batch") << false << 200 << saved << "none" << "" << 1;
        // A reply that is no object changes nothing except that "Saving…" goes away, and the list
        // is not read again.
        QTest::newRow("not an object") << true << 200 << QByteArray("[]") << "none" << "" << 0;
        QTest::newRow("refused") << true << 404 << QByteArray(R"({"detail":"No such batch."})") << "none"
                                 << "No such batch." << 0;
    }

    void saveAgain()
    {
        QFETCH(bool, current);
        QFETCH(int, status);
        QFETCH(QByteArray, reply);
        QFETCH(QString, savedPath);
        QFETCH(QString, message);
        QFETCH(int, listReads);

        Rig rig;
        // A batch converted but not saved.
        rig.engine.on("POST", "/api/jobs", FakeReply::json(200, R"({"id":"j1"})"));
        rig.scriptJob("j1", 1, R"({"state":"done"})");
        rig.start({photo("a.ARW")});
        QTRY_COMPARE(rig.model.phase(), BatchPhase::done);
        // The end of a batch makes the model read the list once by itself. Waiting for that gives
        // the count below a fixed start.
        QTRY_COMPARE(rig.engine.count("GET", "/api/jobs"), 1);
        QVERIFY(!rig.model.saved());

        const QByteArray id = current ? "j1" : "other";
        rig.engine.on("POST", "/api/local/jobs/" + id + "/save", delayed(FakeReply::json(status, reply), 100));
        // Without an id there is nothing to save: the model does not become busy.
        rig.model.saveAgain(std::nullopt, &rig.client);
        QVERIFY(!rig.model.retrying());
        rig.model.saveAgain(QString::fromLatin1(id), &rig.client);
        QVERIFY(rig.model.retrying());
        QCOMPARE(rig.model.message(), QStringLiteral("Saving…"));
        rig.model.saveAgain(QString::fromLatin1(id), &rig.client); // one at a time
        QTRY_VERIFY(!rig.model.retrying());
        QCOMPARE(rig.engine.count("POST", "/api/local/jobs/" + id + "/save"), 1);
        // The request goes out with no body at all, unlike a cancel, which sends at least an empty
        // object.
        QVERIFY(!rig.engine.requestsTo("POST", "/api/local/jobs/" + id + "/save").first().body);

        QCOMPARE(rig.model.saved() ? rig.model.saved()->path : QStringLiteral("none"), savedPath);
        QCOMPARE(rig.model.message(), message);
        // One read from the end of the batch plus those of the row. It is compared without
        // waiting, so the list read must have reached the engine by the time retrying() turns
        // false.
        QCOMPARE(rig.engine.count("GET", "/api/jobs"), 1 + listReads);
        QCOMPARE(rig.model.phase(), BatchPhase::done);
    }

    void deleteRecentReadsTheListAgain()
    {
        Rig rig;
        rig.engine.clear("GET", "/api/jobs");
        // Replies of one route are served in the order they were added and the last one repeats:
        // the first read gives a and b, the second and third give b.
        rig.engine.on("GET", "/api/jobs", FakeReply::json(200, R"({"jobs":[{"id":"a","state":"done"},{"id":"b"}]})"))
            .on("GET", "/api/jobs", FakeReply::json(200, R"({"jobs":[{"id":"b"}]})"));
        rig.engine.on("DELETE", "/api/jobs/a", FakeReply::json(200, "{}"));
        rig.engine.on("DELETE", "/api/jobs/b", FakeReply::json(409, R"({"detail":"Still running."})"));
        await(rig.model.loadRecent(&rig.client));
        QCOMPARE(ids(rig.model.recent()), (QStringList{"a", "b"}));

        rig.model.deleteRecent(QStringLiteral("a"), &rig.client);
        QTRY_COMPARE(ids(rig.model.recent()), QStringList{"b"});
        // Requests are looked up by path without the query, so the query has to be checked through
        // the target.
        const FakeRequest sent = rig.engine.requestsTo("DELETE", "/api/jobs/a").first();
        QCOMPARE(sent.target, QByteArray("/api/jobs/a?finished=1"));

        rig.model.deleteRecent(QStringLiteral("b"), &rig.client); // refused: silent, the list is read anyway
        QTRY_COMPARE(rig.engine.count("GET", "/api/jobs"), 3);
        QCOMPARE(ids(rig.model.recent()), QStringList{"b"});
        QCOMPARE(rig.model.message(), QString());
    }

    void loadRecent_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QStringList>("ids"); // the model starts from ["before"]
        // Of four entries, one has no id and one has a number for an id; both are skipped, which
        // leaves z and a in the engine's order.
        QTest::newRow("engine order, entries without an id skipped")
            << 200 << QByteArray(R"({"jobs":[{"id":"z"},{"label":"x"},{"id":3},{"id":"a"}]})") << QStringList{"z", "a"};
        QTest::newRow("empty list") << 200 << QByteArray(R"({"jobs":[]})") << QStringList{};
        // Stricter than a missing id: one element that is no object makes the model refuse the
        // whole list and keep the one it had.
        QTest::newRow("one element not an object") << 200 << QByteArray(R"({"jobs":[{"id":"z"},2]})")
                                                   << QStringList{"before"};
        QTest::newRow("no jobs") << 200 << QByteArray("{}") << QStringList{"before"};
        QTest::newRow("not an object") << 200 << QByteArray("[]") << QStringList{"before"};
        QTest::newRow("refused") << 500 << QByteArray() << QStringList{"before"};
    }

    void loadRecent()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, reply);
        QFETCH(QStringList, ids);

        Rig rig;
        rig.engine.clear("GET", "/api/jobs");
        // The first load fills the list with "before", so a list that was kept can be told from
        // one that was emptied.
        rig.engine.on("GET", "/api/jobs", FakeReply::json(200, R"({"jobs":[{"id":"before"}]})"))
            .on("GET", "/api/jobs", FakeReply::json(status, reply));
        await(rig.model.loadRecent(&rig.client));
        await(rig.model.loadRecent(&rig.client));
        // The fetched column named ids hides the helper of the same name, hence the leading
        // colons.
        QCOMPARE(::ids(rig.model.recent()), ids);
        QCOMPARE(rig.model.message(), QString());
    }

    // The batch on the cards is not listed twice while it runs; once it has ended it is.
    void theRunningBatchIsNotListed()
    {
        Rig rig;
        rig.engine.clear("GET", "/api/jobs");
        rig.engine.on("GET", "/api/jobs", FakeReply::json(200, R"({"jobs":[{"id":"j1","state":"processing"},
            {"id":"old","state":"done"}]})"));
        startRunning(rig);
        await(rig.model.loadRecent(&rig.client));
        QCOMPARE(ids(rig.model.recent()), QStringList{"old"});
        // Only the model learns of the end; the scripted list still calls j1 processing. That j1
        // appears now shows that the model goes by its own phase and not by the state in the list.
        rig.model.apply(QJsonObject{{"state", "done"}});
        await(rig.model.loadRecent(&rig.client));
        QCOMPARE(ids(rig.model.recent()), (QStringList{"j1", "old"}));
        rig.model.reset();
        QCOMPARE(rig.model.recent().size(), 2); // a reset keeps the list
    }
};

// Runs on QCoreApplication alone: the model and the fake engine need an event loop but no window
// system.
QTEST_GUILESS_MAIN(TestBatchActions)
#include "tst_batchactions.moc"
