/*
 * Tests how a problem report is stored with the engine and then either sent to the developer or
 * saved as a file. Tests fill the model through its setters, script the engine's replies and run
 * the action with act(), which waits for the end; the results are then read from the model's
 * message, ok flag and stored id and from the requests the engine received. The stored id and the
 * fingerprint link the two actions: while the content is unchanged, a second action uses the
 * report already stored. Replies must be scripted before act(), and the model's time-outs are cut
 * to a second so that silent replies end soon.
 */
#include "host/EngineClient.h"
#include "panes/FeedbackModel.h"
#include "support/Await.h"
#include "support/FakeEngine.h"
#include "support/ScriptedPanels.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>

using namespace tondra;
using test::FakeEngine;
using test::FakeReply;
using test::ScriptedPanels;

// Lets a QTest data column hold a FakeReply, which QTest keeps by its meta type. The macro has to
// stand outside all namespaces and before the first addColumn or QFETCH that uses the type.
Q_DECLARE_METATYPE(tondra::test::FakeReply)

namespace {

// Begins with a blank because it is appended to an error's own text. It is expected whenever an
// action fails while a report is stored.
const QString savedSentence = " Your report is saved on this computer; you can save the report file and email it.";
// Stands alone, without the sentence above, and goes with ok() being true: the outcome is unknown,
// not a failure.
const QString mayHaveBeenSent = "It may have been sent already: wait a minute before trying again, or save the report file.";

// A scripted engine, a real client and a model with one-second time-outs.
struct Rig {
    // A fresh folder for the saved files, removed with its contents when the rig goes.
    QTemporaryDir dir;
    FakeEngine engine;
    EngineClient client{[this] { return engine.socketPath(); }};
    FeedbackModel model;
    QList<PanelOptions> asked; // what the save panel was asked

    Rig()
    {
        engine.acceptSignIn();
        // A test with a silent reply waits until one of these runs out. Delays scripted on purpose
        // have to stay below them.
        model.setTimeouts({1, 1, 1, 1, 1});
        // A file name is chosen by default, so a test that cares about a cancelled panel has to
        // ask for it with saveTo(std::nullopt).
        saveTo("report.zip");
    }
    // From now on METHOD PATH answers this, whatever was scripted before.
    void answer(const QByteArray &method, const QByteArray &path, FakeReply reply)
    {
        engine.clear(method, path);
        engine.on(method, path, std::move(reply));
    }
    // storeAs(7) makes the engine answer {"id": 7}, with the id as a JSON number; a string would
    // not be accepted as an id. The reply stays until another one replaces it.
    void storeAs(int id) { answer("POST", "/api/feedback", FakeReply::json(200, QByteArray(R"({"id": )") + QByteArray::number(id) + "}")); }
    void saveTo(const std::optional<QString> &name)
    {
        // None: the user cancels.
        const QList<QUrl> choice = name ? QList<QUrl>{QUrl::fromLocalFile(dir.filePath(*name))} : QList<QUrl>{};
        model.setSavePanel(std::make_unique<ScriptedPanels>(choice, &asked));
    }
    // True sends the report to the developer, false saves the report file. Both store the report
    // first if it is not stored yet.
    void act(bool toDeveloper) { test::await(model.send(&client, toDeveloper)); }
    int stores() const { return engine.count("POST", "/api/feedback"); }
    QJsonObject lastBody(const QByteArray &method, const QByteArray &path) const
    {
        const auto sent = engine.requestsTo(method, path);
        // Gives an empty object when nothing was sent or the body is no JSON object, so a
        // comparison with a filled one also proves the request.
        return sent.isEmpty() ? QJsonObject() : QJsonDocument::fromJson(sent.last().body.value_or("")).object();
    }
};

} // namespace

// The feedback model: the report's fingerprint and body, storing, sending and saving the report
// file, and every way they fail.
class TestFeedbackModel : public QObject
{
    Q_OBJECT

private slots:
    void fingerprintNamesTheReportsContent()
    {
        FeedbackModel model;
        model.setText("  It crashed.\n");
        // The parts are joined with the control character U+0001, which people do not type, so
        // words cannot run over into the next part.
        const QString sep(QChar(0x0001));
        QCOMPARE(model.fingerprint(), "question" + sep + "It crashed." + sep + "Converter" + sep + "no-shot");
        const QString before = model.fingerprint();
        // Neither the white space around the words nor the contact address counts. A change to
        // either must not make a stored report look new.
        model.setText("It crashed.");
        model.setContact("me@example.com");
        QCOMPARE(model.fingerprint(), before);

        // Attaching without a picture gives "shot-0", which differs from "no-shot". Switching the
        // box alone therefore changes the fingerprint.
        model.setAttach(true);
        QVERIFY(model.fingerprint().endsWith(sep + "shot-0"));
        // The picture enters by its size: 1234 bytes give "shot-1234".
        model.setShot(QByteArray(1234, 'x'));
        QVERIFY(model.fingerprint().endsWith(sep + "shot-1234"));
        model.setAttach(false);
        QVERIFY(model.fingerprint().endsWith(sep + "no-shot"));
        model.setModule("Settings");
        model.setKind("bug");
        QCOMPARE(model.fingerprint(), "bug" + sep + "It crashed." + sep + "Settings" + sep + "no-shot");
    }

    void reportCarriesThePictureOnlyWhenAttached()
    {
        FeedbackModel model;
        model.setKind("suggestion");
        model.setText("\tMore films, please. \n");
        model.setModule("My films");
        // The length is given because the bytes are no plain text: 2 + 11 + 2 = 15. The blank
        // after \xd8 also ends the escape; without it the letter a would be read as another hex
        // digit.
        const QByteArray picture("\xff\xd8 a picture \xff\xd9", 15);
        model.setShot(picture);
        QJsonObject expected{{"kind", "suggestion"}, {"description", "More films, please."},
                             {"module", "My films"}, {"path", "classic-mac-app"}};
        QCOMPARE(model.report(), expected);
        model.setAttach(true);
        expected.insert("screenshot", QString::fromLatin1(picture.toBase64()));
        QCOMPARE(model.report(), expected);
        // Attaching is still on, but there is no picture. The key is then left out altogether, not
        // sent empty.
        model.setShot(std::nullopt);
        expected.remove("screenshot");
        QCOMPARE(model.report(), expected);
    }

    void timeoutsAreTheSystemsTimeOutErrors_data()
    {
        QTest::addColumn<int>("kind"); // 0 io, 1 connect, 2 malformed, 3 engine refusal, 4 anything else
        QTest::addColumn<int>("code");
        QTest::addColumn<bool>("timeout");
        // A socket read whose time limit runs out fails with EAGAIN, not ETIMEDOUT, so this code
        // has to count as a time-out too.
        QTest::newRow("receive timed out (EAGAIN)") << 0 << EAGAIN << true;
        // On Linux this is the same number as EAGAIN; the row matters on systems where the two
        // differ.
        QTest::newRow("EWOULDBLOCK") << 0 << EWOULDBLOCK << true;
        QTest::newRow("ETIMEDOUT") << 0 << ETIMEDOUT << true;
        QTest::newRow("reset") << 0 << ECONNRESET << false;
        QTest::newRow("broken pipe") << 0 << EPIPE << false;
        // Without a connection nothing can have reached the engine, so this must not lead to the
        // warning that the report may have been sent.
        QTest::newRow("connect timed out is no send time-out") << 1 << ETIMEDOUT << false;
        QTest::newRow("malformed") << 2 << 0 << false;
        // 504 is HTTP's gateway time-out, but the engine did answer, so it is a refusal like
        // others.
        QTest::newRow("engine refusal") << 3 << 504 << false;
        QTest::newRow("other") << 4 << 0 << false;
    }

    void timeoutsAreTheSystemsTimeOutErrors()
    {
        QFETCH(int, kind);
        QFETCH(int, code);
        QFETCH(bool, timeout);
        // Takes the base class by reference, so isTimeout has to tell the errors apart by their
        // real type and code. The last case has "timed out" in its text and still is none.
        auto check = [&](const std::exception &error) { QCOMPARE(FeedbackModel::isTimeout(error), timeout); };
        switch (kind) {
        case 0: check(UnixHTTPError::io(code)); break;
        case 1: check(UnixHTTPError::connect(code)); break;
        case 2: check(UnixHTTPError::malformed()); break;
        case 3: check(EngineError("The converter answered 504.", code)); break;
        default: check(std::runtime_error("timed out")); break;
        }
    }

    void wordsOfOnlyWhiteSpaceAreRefusedWithoutARequest()
    {
        Rig r;
        r.model.setText(" \n\t \r\n");
        r.act(true);
        QVERIFY(!r.model.ok());
        QCOMPARE(r.model.message(), QStringLiteral("Please describe it first."));
        QVERIFY(!r.model.busy());
        // The words are checked before the engine is asked for anything, so its list of requests
        // stays empty.
        QCOMPARE(r.engine.requests().size(), 0);
    }

    // Saving the report file and then sending the same words stores the report once.
    void saveThenSendStoresOnceAndSendsTheStoredReport()
    {
        Rig r;
        r.storeAs(7);
        r.answer("GET", "/api/feedback/7/bundle", FakeReply::text(200, "PK zip bytes"));
        r.model.setText("  The preview stays grey.\n");
        // Stores the report as 7, fetches its bundle and writes the bytes to the chosen file. The
        // suggested name is built from the same id.
        r.act(false);
        QCOMPARE(r.asked.size(), 1);
        QVERIFY(r.asked.first().save);
        QCOMPARE(r.asked.first().suggestedName, QStringLiteral("tondra-report-7.zip"));
        QCOMPARE(r.asked.first().nameFilters, QStringList{"Zip archives (*.zip)"});
        QFile saved(r.dir.filePath("report.zip"));
        QVERIFY(saved.open(QIODevice::ReadOnly));
        QCOMPARE(saved.readAll(), QByteArray("PK zip bytes"));
        QVERIFY(r.model.ok());
        QCOMPARE(r.model.message(), QStringLiteral("Report file saved as “report.zip”."));
        QCOMPARE(r.model.savedId(), std::optional<qint64>(7));
        QCOMPARE(r.lastBody("POST", "/api/feedback").value("description").toString(), QStringLiteral("The preview stays grey."));

        // Only the contact address changed: the stored report goes, with the new address.
        r.answer("POST", "/api/feedback/7/send", FakeReply::json(200, "{}"));
        r.model.setText("The preview stays grey.");
        r.model.setContact("me@example.com");
        r.model.setAttach(true); // with no picture: a new fingerprint ...
        r.model.setAttach(false); // ... and back to the stored one
        r.act(true);
        // The trimmed words and the attach state are back to what was stored, so report 7 is used
        // again and no second POST is made.
        QCOMPARE(r.stores(), 1);
        // The send carries the contact address and nothing else. The content is already with the
        // engine under the id in the path.
        QCOMPARE(r.lastBody("POST", "/api/feedback/7/send"), (QJsonObject{{"contact", "me@example.com"}}));
        QVERIFY(r.model.ok());
        QCOMPARE(r.model.message(), QStringLiteral("Thank you. Your report was sent to the developer."));
        // Success clears the report but keeps the contact address for the next one.
        QCOMPARE(r.model.text(), QString());
        QCOMPARE(r.model.savedId(), std::nullopt);
        QVERIFY(!r.model.attach());
        QCOMPARE(r.model.contact(), QStringLiteral("me@example.com"));

        // The next report is a new one.
        r.storeAs(8);
        r.answer("POST", "/api/feedback/8/send", FakeReply::json(200, "{}"));
        r.model.setText("The preview stays grey.");
        // The same words as before, yet they are stored again as 8: a report that was sent is
        // forgotten, so an equal fingerprint does not bring it back.
        r.act(true);
        QCOMPARE(r.stores(), 2);
    }

    void failures_data()
    {
        QTest::addColumn<bool>("toDeveloper");
        QTest::addColumn<bool>("earlier"); // a report with other words is stored already (id 3)
        QTest::addColumn<FakeReply>("store");
        QTest::addColumn<FakeReply>("next"); // the send or the bundle
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("savedId"); // 0: none

        const FakeReply stored = FakeReply::json(200, R"({"id": 5})");
        // Fills the second reply where storing already fails. If the model went on all the same,
        // the message would be about this 500 and the row would fail.
        const FakeReply unused = FakeReply::json(500, "{}");
        // The expected text comes from the error class itself, so the rows do not depend on how
        // the system words it.
        const QString timeoutText = UnixHTTPError::io(EAGAIN).text();
        QTest::newRow("store refused") << true << false << FakeReply::json(400, R"({"detail": "Describe what happened."})")
                                       << unused << false << "Describe what happened." << 0;
        // The engine refuses the new words, so the earlier report 3 stays the stored one and the
        // message still points to it.
        QTest::newRow("store refused, earlier report kept")
            << false << true << FakeReply::json(400, R"({"detail": "Describe what happened."})") << unused << false
            << "Describe what happened." + savedSentence << 3;
        // The id is the string "5", not a number. The store itself succeeded, so the earlier
        // report 3 is given up as well: no id remains and the saved sentence is missing.
        QTest::newRow("store without an id") << true << true << FakeReply::json(200, R"({"id": "5"})") << unused << false
                                             << "The report could not be saved." << 0;
        // The time ran out while storing, before any send, so the plain time-out text is right and
        // the warning about a possible send would be wrong.
        QTest::newRow("store timed out while sending: nothing was sent")
            << true << false << FakeReply::silence() << unused << false << timeoutText << 0;
        QTest::newRow("store timed out with an earlier report")
            << true << true << FakeReply::silence() << unused << false << timeoutText + savedSentence << 3;
        QTest::newRow("send refused") << true << false << stored
                                      << FakeReply::json(503, R"({"detail": "This converter cannot send reports itself."})")
                                      << false << "This converter cannot send reports itself." + savedSentence << 5;
        QTest::newRow("send refused without detail") << true << false << stored << FakeReply::json(502, "")
                                                     << false << "The converter answered 502." + savedSentence << 5;
        // The one row that expects ok. The request went out and no answer came, so report 5 stays
        // stored and the user is told to wait before trying again.
        QTest::newRow("send timed out") << true << false << stored << FakeReply::silence() << true << mayHaveBeenSent << 5;
        QTest::newRow("report file refused") << false << false << stored
                                             << FakeReply::json(404, R"({"detail": "There is no such report."})")
                                             << false << "There is no such report." + savedSentence << 5;
        // The same silence as in the send row, but fetching a file cannot have sent anything, so
        // it is a plain failure.
        QTest::newRow("report file timed out is no send") << false << false << stored << FakeReply::silence() << false
                                                          << timeoutText + savedSentence << 5;
    }

    void failures()
    {
        QFETCH(bool, toDeveloper);
        QFETCH(bool, earlier);
        QFETCH(FakeReply, store);
        QFETCH(FakeReply, next);
        QFETCH(bool, ok);
        QFETCH(QString, message);
        QFETCH(int, savedId);
        Rig r;
        // Brings the model to the state "report 3 is stored" with different words. The panel is
        // cancelled so that no file is written on the way.
        if (earlier) {
            r.storeAs(3);
            r.answer("GET", "/api/feedback/3/bundle", FakeReply::text(200, "zip"));
            r.saveTo(std::nullopt);
            r.model.setText("Earlier words.");
            r.act(false);
            QCOMPARE(r.model.savedId(), std::optional<qint64>(3));
        }
        r.answer("POST", "/api/feedback", store);
        // Both follow-up requests for report 5 get the same reply; toDeveloper decides which of
        // them the model makes.
        r.answer("POST", "/api/feedback/5/send", next);
        r.answer("GET", "/api/feedback/5/bundle", next);
        r.model.setText("Other words.");
        r.act(toDeveloper);
        QCOMPARE(r.model.ok(), ok);
        QCOMPARE(r.model.message(), message);
        QCOMPARE(r.model.savedId(), savedId ? std::optional<qint64>(savedId) : std::nullopt);
        // The words stay in all these cases, also after the send that timed out, so the user can
        // try again without typing them anew.
        QCOMPARE(r.model.text(), QStringLiteral("Other words."));
        QVERIFY(!r.model.busy());
    }

    // Trying again after a send that ran out of time sends the stored report again, nothing more.
    void aTimedOutSendIsRetriedWithoutStoringAgain()
    {
        Rig r;
        r.storeAs(5);
        r.answer("POST", "/api/feedback/5/send", FakeReply::silence());
        r.model.setText("Words.");
        r.act(true);
        QCOMPARE(r.model.message(), mayHaveBeenSent);
        r.answer("POST", "/api/feedback/5/send", FakeReply::json(200, "{}"));
        // The words are unchanged and report 5 is still stored, so this goes straight to the send:
        // one store in all, but two sends.
        r.act(true);
        QCOMPARE(r.stores(), 1);
        QCOMPARE(r.engine.count("POST", "/api/feedback/5/send"), 2);
        QCOMPARE(r.model.message(), QStringLiteral("Thank you. Your report was sent to the developer."));
    }

    void reportFileOutcomes()
    {
        Rig r;
        r.storeAs(9);
        r.answer("GET", "/api/feedback/9/bundle", FakeReply::text(200, "zip"));
        r.model.setText("Words.");

        // Cancelled: the report stays stored and nothing was sent.
        r.saveTo(std::nullopt);
        r.act(false);
        QVERIFY(r.model.ok());
        QCOMPARE(r.model.message(), QStringLiteral("Saved on this computer. Nothing was sent."));
        QCOMPARE(r.model.savedId(), std::optional<qint64>(9));

        // With a support address the message says where to send the file.
        r.answer("GET", "/api/config", FakeReply::json(200, R"({"feedback_send": false, "support_email": "help@example.com"})"));
        // The support address comes from the configuration, so it has to be loaded before the
        // action whose message names it.
        test::await(r.model.load(&r.client));
        r.saveTo("tondra-report-9.zip");
        r.act(false);
        QCOMPARE(r.model.message(), QStringLiteral("Report file saved as “tondra-report-9.zip”. Email it to help@example.com."));

        // A place that cannot be written: the error's text and the saved sentence, in red.
        QFile plain(r.dir.filePath("plain"));
        QVERIFY(plain.open(QIODevice::WriteOnly));
        plain.close();
        r.saveTo("plain/report.zip");
        r.act(false);
        QVERIFY(!r.model.ok());
        QVERIFY2(r.model.message().startsWith("The report file could not be written ("), qPrintable(r.model.message()));
        QVERIFY(r.model.message().endsWith(savedSentence));
        // Three actions on the same words, one of them cancelled and one failed, and the report
        // was stored once.
        QCOMPARE(r.stores(), 1);
    }

    void aSecondActionWhileBusyIsIgnored()
    {
        Rig r;
        FakeReply slow = FakeReply::json(200, R"({"id": 4})");
        // Long enough for the second action to come while the first still waits, and well within
        // the one-second limit.
        slow.delayMs = 300;
        r.answer("POST", "/api/feedback", slow);
        r.answer("POST", "/api/feedback/4/send", FakeReply::json(200, "{}"));
        r.model.setText("Words.");
        QSignalSpy busy(&r.model, &FeedbackModel::busyChanged);
        // Not awaited yet: a QCoro task starts at once and runs up to its first wait, so busy() is
        // already true on the next line.
        auto first = r.model.send(&r.client, true);
        QVERIFY(r.model.busy());
        // Comes back at once without waiting for the first action, which is why the model is still
        // busy afterwards.
        test::await(r.model.send(&r.client, false));
        QVERIFY(r.model.busy());
        test::await(std::move(first));
        QVERIFY(!r.model.busy());
        // Busy went on and off once; the ignored action must not signal a change of its own.
        QCOMPARE(busy.size(), 2);
        QCOMPARE(r.stores(), 1);
        // The second action was to save the file, so a bundle request would show that it had run
        // after all.
        QCOMPARE(r.engine.count("GET", "/api/feedback/4/bundle"), 0);
    }

    void loadReadsConfigurationAndDetails()
    {
        Rig r;
        r.answer("GET", "/api/config", FakeReply::json(200, R"({"feedback_send": true, "support_email": "help@example.com"})"));
        r.answer("GET", "/api/feedback/diagnostics", FakeReply::text(200, "Engine 1.0\nPython 3.11\n"));
        test::await(r.model.load(&r.client));
        QVERIFY(r.model.canSend());
        QCOMPARE(r.model.support(), QStringLiteral("help@example.com"));
        QCOMPARE(r.model.details(), QStringLiteral("Engine 1.0\nPython 3.11\n"));

        // Failures and other answers keep what was read.
        r.answer("GET", "/api/config", FakeReply::json(500, "{}"));
        r.answer("GET", "/api/feedback/diagnostics", FakeReply::text(503, "busy"));
        test::await(r.model.load(&r.client));
        r.answer("GET", "/api/config", FakeReply::json(200, "[true]"));
        test::await(r.model.load(&r.client));
        QVERIFY(r.model.canSend());
        QCOMPARE(r.model.support(), QStringLiteral("help@example.com"));
        QCOMPARE(r.model.details(), QStringLiteral("Engine 1.0\nPython 3.11\n"));

        // Mistyped keys read as their defaults; details that are no UTF-8 read as none.
        r.answer("GET", "/api/config", FakeReply::json(200, R"({"feedback_send": "yes", "support_email": 3})"));
        // The byte 0xff cannot occur in UTF-8. Unlike a refusal, this answer has status 200, so it
        // replaces the earlier details with an empty text.
        r.answer("GET", "/api/feedback/diagnostics", FakeReply::text(200, "\xff\xfe bad"));
        test::await(r.model.load(&r.client));
        QVERIFY(!r.model.canSend());
        QCOMPARE(r.model.support(), QString());
        QCOMPARE(r.model.details(), QString());
    }

    // The attached window picture reaches the engine as it was taken, within the size limit.
    void theAttachedPictureIsSentWhole()
    {
        Rig r;
        QWidget window;
        window.resize(800, 500);
        window.show();
        // The window has to be on screen before its picture is taken.
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        const std::optional<QByteArray> shot = FeedbackModel::grabShot(&window);
        QVERIFY(shot);
        QVERIFY(shot->size() <= FeedbackModel::maxShotBytes);
        r.model.setShot(shot);
        r.model.setAttach(true);
        r.model.setText("With a picture.");
        r.storeAs(2);
        r.answer("GET", "/api/feedback/2/bundle", FakeReply::text(200, "zip"));
        // Saving the file is enough here, because the picture travels in the request that stores
        // the report, whichever action follows.
        r.act(false);
        const QJsonObject sent = r.lastBody("POST", "/api/feedback");
        // Decoding the sent text has to give back the very bytes that were grabbed. The next check
        // wants the Base64 in one piece, without line breaks.
        QCOMPARE(QByteArray::fromBase64(sent.value("screenshot").toString().toLatin1()), *shot);
        QVERIFY(!sent.value("screenshot").toString().contains(u'\n'));
    }
};

// The window test needs a full application object, which this macro creates before it runs the
// slots. The moc output must follow the class, as Q_OBJECT is used in a source file.
QTEST_MAIN(TestFeedbackModel)
#include "tst_feedbackmodel.moc"
