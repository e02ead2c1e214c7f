// Batch records without an engine: the job reply copied into the model, the progress fraction and
// the badge.
#include "BatchFakes.h"
#include "batch/BatchModel.h"

#include <QJsonDocument>
#include <QTest>

using namespace tondra;
using namespace tondra::test;

namespace {

// The enum value is the index into the table, so the names must stand in the order of BatchPhase's
// values; a phase added to the enum needs its name at the same position.
QString phaseName(BatchPhase phase)
{
    static const char *names[] = {"idle", "sending", "converting", "question", "done", "failed"};
    return QString::fromLatin1(names[int(phase)]);
}

// Text that does not parse yields an empty object, so a typing error in a row's JSON reaches
// apply() as a reply without members instead of stopping the test.
QJsonObject object(const QByteArray &text)
{
    return QJsonDocument::fromJson(text).object();
}

// Every field apply() may touch, as comparable texts and numbers.
QVariantMap snapshot(const BatchModel &model, const RecordingBadge &badge)
{
    // A file reads as id:name:state:error and files are joined with ";". A file with index 5 and
    // nothing else gives "5:::", and no files give an empty text.
    QStringList rows;
    for (const BatchFile &f : model.files())
        rows.append(QStringLiteral("%1:%2:%3:%4").arg(f.id).arg(f.name, f.state, f.error));
    // The saved result and the question are optional. "none" stands for an absent one, which keeps
    // it apart from one that is present with empty members, such as "||0".
    const auto saved = model.saved();
    const auto question = model.question();
    return {
        {"phase", phaseName(model.phase())},
        {"total", model.total()},
        {"processed", model.processed()},
        {"ok", model.ok()},
        {"failed", model.failed()},
        {"files", rows.join(u';')},
        {"cancelled", model.cancelled()},
        {"cancelling", model.cancelling()},
        {"cancelledBatch", model.cancelledBatch()},
        {"message", model.message()},
        {"saved", saved ? QStringLiteral("%1|%2|%3|%4").arg(saved->path).arg(saved->count).arg(saved->format, saved->error)
                        : QStringLiteral("none")},
        {"question", question ? QStringLiteral("%1|%2|%3").arg(question->edge, question->mine).arg(question->secondsLeft)
                              : QStringLiteral("none")},
        {"badge", badge.last()},
    };
}

} // namespace

// Replies are written as JSON text and go through the real model; the badge is replaced by one
// that records what it is given.
class TestBatchRecords : public QObject
{
    Q_OBJECT

private slots:
    void apply_data()
    {
        // before: replies applied first (to reach a phase and fields), one JSON object per line.
        QTest::addColumn<QByteArrayList>("before");
        QTest::addColumn<QByteArray>("reply");
        // A row lists just the fields it is about, under the names snapshot() uses; fields left
        // out are not compared.
        QTest::addColumn<QVariantMap>("expect");

        // A reply in idle leaves idle: a question and a reply after it bring the model to converting.
        const QByteArrayList converting{
            R"({"state":"question","progress":{"total":8,"processed":2,"ok":2,"failed":0},)"
            R"("files":[{"index":0,"name":"a","state":"ok"}],"saved":{"path":"/old"}})",
            R"({"state":"processing"})"};
        // Applied after the two replies above, this brings the model to the question phase with a
        // full question, so a row can show what ends or keeps it.
        const QByteArray asking = R"({"state":"question","question":{"edge_label":"Portra 400","user_label":"Gold 200",)"
                                  R"("seconds_left":90}})";

        // The last reply carries a state and nothing else, so 2 of 8 stays and gives 25%. The
        // saved result named just a path, hence count 0 and format jpg.
        QTest::newRow("processing ends a question, keeps counts, rows and saved")
            << converting + QByteArrayList{asking} << QByteArray(R"({"state":"processing"})")
            << QVariantMap{{"phase", "converting"}, {"question", "none"}, {"total", 8}, {"processed", 2},
                           {"files", "0:a:ok:"}, {"saved", "/old|0|jpg|"}, {"badge", "25%"}};
        // A missing total keeps the old 8, while missing ok and failed counts become 0. The badge
        // is 3 / 8 = 37.5%, rounded to 38%.
        QTest::newRow("progress with missing members")
            << converting << QByteArray(R"({"state":"processing","progress":{"processed":3}})")
            << QVariantMap{{"total", 8}, {"processed", 3}, {"ok", 0}, {"failed", 0}, {"badge", "38%"}};
        QTest::newRow("progress not an object keeps the counts")
            << converting << QByteArray(R"({"state":"processing","progress":[1,2]})")
            << QVariantMap{{"total", 8}, {"processed", 2}, {"ok", 2}};
        // The state alone sets the phase; the question is replaced when the reply brings an object
        // for it.
        QTest::newRow("question without its object keeps the old one")
            << converting + QByteArrayList{asking} << QByteArray(R"({"state":"question"})")
            << QVariantMap{{"phase", "question"}, {"question", "Portra 400|Gold 200|90"}};
        QTest::newRow("question without its object and none before")
            << converting << QByteArray(R"({"state":"question"})")
            << QVariantMap{{"phase", "question"}, {"question", "none"}, {"badge", "25%"}};
        QTest::newRow("question object read only in state question")
            << converting
            << QByteArray(R"({"state":"processing","question":{"edge_label":"X"}})")
            << QVariantMap{{"phase", "converting"}, {"question", "none"}};
        // A member of the wrong type reads like a missing one: the number 5 gives an empty label
        // and the text "9" gives 0 seconds.
        QTest::newRow("question with mistyped members")
            << converting
            << QByteArray(R"({"state":"question","question":{"edge_label":5,"seconds_left":"9"}})")
            << QVariantMap{{"phase", "question"}, {"question", "||0"}};
        // The counts still say 2 of 8, but a failed batch has no badge.
        QTest::newRow("failed with its error")
            << converting << QByteArray(R"({"state":"failed","error":"Disk full"})")
            << QVariantMap{{"phase", "failed"}, {"message", "Disk full"}, {"badge", ""}};
        QTest::newRow("failed without an error")
            << converting << QByteArray(R"({"state":"failed","error":""})")
            << QVariantMap{{"phase", "failed"}, {"message", "The batch could not be converted."}};
        // "deleted" outranks the state: the phase is done instead of failed, and the error "x" is
        // dropped.
        QTest::newRow("failed and deleted is a cancelled batch without a message")
            << converting << QByteArray(R"({"state":"failed","deleted":true,"error":"x"})")
            << QVariantMap{{"phase", "done"}, {"cancelledBatch", true}, {"message", ""}, {"badge", ""}};
        QTest::newRow("deleted in any state ends the batch")
            << converting + QByteArrayList{asking} << QByteArray(R"({"state":"processing","deleted":true})")
            << QVariantMap{{"phase", "done"}, {"cancelledBatch", true}, {"question", "none"}};
        QTest::newRow("done and cancelled")
            << converting << QByteArray(R"({"state":"done","cancelled":true})")
            << QVariantMap{{"phase", "done"}, {"cancelled", true}, {"cancelledBatch", true}};
        // The cancelled flag alone does not make a cancelled batch; the phase has to be done as
        // well, as in the row before.
        QTest::newRow("processing and cancelled keeps working")
            << converting << QByteArray(R"({"state":"processing","cancelled":true})")
            << QVariantMap{{"phase", "converting"}, {"cancelled", true}, {"cancelledBatch", false}};
        QTest::newRow("cancelling or discarding")
            << converting << QByteArray(R"({"state":"processing","discarding":true})")
            << QVariantMap{{"cancelling", true}};
        // Unlike counts and rows, this flag is not carried over: a missing "cancelling" counts as
        // false.
        QTest::newRow("a reply without cancelling clears it")
            << converting + QByteArrayList{R"({"cancelling":true})"} << QByteArray(R"({"state":"processing"})")
            << QVariantMap{{"cancelling", false}};
        // The 7 spoils the whole array, so the valid "b" is not taken either and the list is never
        // half replaced.
        QTest::newRow("one element not an object keeps the rows")
            << converting
            << QByteArray(R"({"state":"processing","files":[{"index":1,"name":"b"},7]})")
            << QVariantMap{{"files", "0:a:ok:"}};
        // "y" has no index and "z" has 1.5, so both are dropped. The two entries with index 5 both
        // stay, as duplicates are not merged, and the name 7 reads as empty.
        QTest::newRow("rows without an integer index are left out, the rest kept as they come")
            << converting
            << QByteArray(R"({"files":[{"index":5,"name":"x","state":"failed","error":"bad"},{"name":"y"},)"
                          R"({"index":1.5,"name":"z"},{"index":5,"name":7}]})")
            << QVariantMap{{"files", "5:x:failed:bad;5:::"}};
        // An empty array is a valid list of no files, unlike a missing or spoiled one, which keeps
        // the rows.
        QTest::newRow("an empty array empties the rows")
            << converting << QByteArray(R"({"files":[]})") << QVariantMap{{"files", ""}};
        QTest::newRow("saved with defaults")
            << QByteArrayList{} << QByteArray(R"({"state":"done","saved":{"path":"/x"}})")
            << QVariantMap{{"phase", "done"}, {"saved", "/x|0|jpg|"}, {"cancelledBatch", false}};
        QTest::newRow("saved not an object keeps the old one")
            << converting << QByteArray(R"({"saved":"yes"})")
            << QVariantMap{{"saved", "/old|0|jpg|"}};
        // States are matched by case, so "Done" is not "done". The counts are read regardless of
        // the state, yet idle shows no badge for 1 of 4.
        QTest::newRow("an unknown state leaves idle as it is, no badge")
            << QByteArrayList{} << QByteArray(R"({"state":"Done","progress":{"total":4,"processed":1}})")
            << QVariantMap{{"phase", "idle"}, {"badge", ""}, {"processed", 1}};
        QTest::newRow("no badge with total 0")
            << converting << QByteArray(R"({"progress":{"total":0,"processed":5}})")
            << QVariantMap{{"badge", ""}};
        // The count still fits 64 bits, but a hundred times it does not, so the percentage must
        // not be computed in qint64.
        QTest::newRow("a huge processed count does not crash")
            << converting
            << QByteArray(R"({"progress":{"total":1,"processed":9000000000000000000}})")
            << QVariantMap{{"processed", qint64(9000000000000000000)}, {"badge", "900000000000000000000%"}};
    }

    void apply()
    {
        QFETCH(QByteArrayList, before);
        QFETCH(QByteArray, reply);
        QFETCH(QVariantMap, expect);

        BatchModel model;
        auto badge = std::make_shared<RecordingBadge>();
        // The badge is attached before the first reply, so it also records what the earlier
        // replies set; the shared pointer lets the test read it afterwards.
        model.setDockBadge(badge);
        for (const QByteArray &b : before)
            model.apply(object(b));
        model.apply(object(reply));

        const QVariantMap actual = snapshot(model, *badge);
        // Both sides are compared as text, so an int 8 in a row equals the model's 64-bit 8. A key
        // must be one of snapshot()'s, since an unknown one reads as empty text.
        for (auto it = expect.cbegin(); it != expect.cend(); ++it)
            QCOMPARE(actual.value(it.key()).toString(), it.value().toString());
    }

    void badgeLabel_data()
    {
        QTest::addColumn<int>("phase");
        QTest::addColumn<qint64>("processed");
        QTest::addColumn<qint64>("total");
        QTest::addColumn<QString>("label");
        // 1 / 8 is 12.5%, which rounds up to 13%.
        QTest::newRow("1 of 8") << int(BatchPhase::converting) << qint64(1) << qint64(8) << "13%";
        QTest::newRow("0 of 8") << int(BatchPhase::converting) << qint64(0) << qint64(8) << "0%";
        // 1 / 200 is 0.5%; rounding halves to the nearest even number would give 0% here.
        QTest::newRow("half rounds away from zero") << int(BatchPhase::question) << qint64(1) << qint64(200) << "1%";
        QTest::newRow("total 0") << int(BatchPhase::converting) << qint64(3) << qint64(0) << "";
        QTest::newRow("done") << int(BatchPhase::done) << qint64(1) << qint64(8) << "";
        QTest::newRow("failed") << int(BatchPhase::failed) << qint64(1) << qint64(8) << "";
        QTest::newRow("idle") << int(BatchPhase::idle) << qint64(1) << qint64(8) << "";
        QTest::newRow("sending") << int(BatchPhase::sending) << qint64(1) << qint64(8) << "";
        // The badge is not capped at 100, unlike the percentage WorkingCard::wholePercent() gives
        // the progress bar.
        QTest::newRow("more than the total") << int(BatchPhase::converting) << qint64(12) << qint64(8) << "150%";
        // The largest qint64 ends in 5807, but as a double it becomes 2^63, which ends in 5808.
        // Times 100 that gives the digits expected here, so exact integer arithmetic would fail
        // this row.
        QTest::newRow("beyond 64 bits") << int(BatchPhase::converting) << std::numeric_limits<qint64>::max()
                                        << qint64(1) << "922337203685477580800%";
    }

    void badgeLabel()
    {
        QFETCH(int, phase);
        QFETCH(qint64, processed);
        QFETCH(qint64, total);
        QFETCH(QString, label);
        // No label and an empty label both read as empty text here, so "" in a row stands for no
        // badge.
        QCOMPARE(BatchModel::badgeLabel(BatchPhase(phase), processed, total).value_or(QString()), label);
    }

    // One model runs through all the steps, so their order matters: each reply starts from the
    // phase the one before it left.
    void percent()
    {
        BatchModel model;
        model.setDockBadge(std::make_shared<RecordingBadge>());
        QCOMPARE(model.percent(), 0.0); // idle

        model.apply(object(R"({"state":"processing","progress":{"total":8,"processed":4}})"));
        QCOMPARE(model.percent(), 0.0); // a reply in idle leaves idle

        model.apply(object(R"({"state":"question","progress":{"total":8,"processed":4}})"));
        // Converting fills the last three quarters of the bar: 0.25 + 0.75 * 4 / 8 = 0.625. With a
        // total of 0 just the 0.25 remains, and 16 of 8 gives 0.25 + 1.5 = 1.75.
        QCOMPARE(model.percent(), 0.625);
        model.apply(object(R"({"state":"processing","progress":{"total":0,"processed":4}})"));
        QCOMPARE(model.percent(), 0.25);
        model.apply(object(R"({"state":"processing","progress":{"total":8,"processed":16}})"));
        QCOMPARE(model.percent(), 1.75); // not clamped
        model.apply(object(R"({"state":"failed"})"));
        QCOMPARE(model.percent(), 0.0);
        model.apply(object(R"({"state":"done"})"));
        QCOMPARE(model.percent(), 1.0);
    }

    void savedAndRecentRecords()
    {
        QCOMPARE(BatchSaved::from(object(R"({"path":"/x"})")), (BatchSaved{"/x", 0, "jpg", ""}));
        // A mistyped path becomes empty without spoiling the members beside it.
        QCOMPARE(BatchSaved::from(object(R"({"path":1,"count":3,"format":"tiff","error":"No disk"})")),
                 (BatchSaved{"", 3, "tiff", "No disk"}));
        QCOMPARE(BatchSaved::from(object(R"({"error":"full","reason":"full"})")),
                 (BatchSaved{"", 0, "jpg", "full", "full"}));

        // An entry without an id gives no record at all, as against a missing label, which is
        // filled in.
        QVERIFY(!RecentBatch::from(object(R"({"label":"x"})")));
        const auto entry = RecentBatch::from(object(R"({"id":"7","label":"","progress":{"ok":2},"files":5})"));
        QVERIFY(entry);
        QCOMPARE(entry->label, QStringLiteral("Converted photos"));
        // Without a total in "progress" the number in "files" takes its place.
        QCOMPARE(entry->total, 5);
        QCOMPARE(entry->ok, 2);
        QVERIFY(!entry->saved);
    }

    void requestBodies()
    {
        JobRequest body{"kordan", 92, {{"film", "portra400"}, {"save_as", "jpg"}}, -10, "jpg", "Roll 7"};
        // QJsonObject writes its keys in sorted order, so the expected text is alphabetical and
        // not in the order of the struct's members.
        QCOMPARE(QJsonDocument(body.toJson()).toJson(QJsonDocument::Compact),
                 QByteArray(R"({"engine":"kordan","extras":{"film":"portra400","save_as":"jpg"},"label":"Roll 7",)"
                            R"("output":"jpg","quality":92,"texture":-10})"));

        // A space becomes %20 and a slash %2F. A rotation of 0 and an empty time are left out of
        // the query instead of being sent empty.
        QCOMPARE((PhotoQuery{"a b.ARW", "/p/a b.ARW", 0, ""}.encoded()), QStringLiteral("name=a%20b.ARW&path=%2Fp%2Fa%20b.ARW"));
        QCOMPARE((PhotoQuery{"c.ARW", "/p/c.ARW", 270, "2001-02-03T10:30"}.encoded()),
                 QStringLiteral("name=c.ARW&path=%2Fp%2Fc.ARW&rotate=270&taken=2001-02-03T10%3A30"));
    }
};

// No widget is created, so an application without a GUI is enough. The moc include is needed
// because the Q_OBJECT class is declared in a source file.
QTEST_GUILESS_MAIN(TestBatchRecords)
#include "tst_batchrecords.moc"
