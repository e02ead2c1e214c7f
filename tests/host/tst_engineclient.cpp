/*
 * Runs an engine client against a scripted engine on a real socket and checks both ends of the
 * talk: the value or exception the caller gets, and the requests the engine recorded. A test
 * scripts the replies first, builds a client around a callback that yields the socket path, awaits
 * one or more calls, and then reads the record. Replies scripted for the same method and path are
 * used up in the order given, and the sign-in is scripted like any other exchange. The encoding
 * tests call static functions and need no engine.
 */
#include "host/EngineClient.h"
#include "support/Await.h"
#include "core/JsonRead.h"
#include "support/FakeEngine.h"

#include <QJsonArray>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using namespace tondra;
using namespace tondra::test;

namespace {

using Items = QMap<QString, QString>;

// Turns an expected failure into a value, so a test can compare its status and message. The task
// is moved in because awaiting it uses it up. An exception of another type passes through to the
// test.
EngineError engineErrorOf(QCoro::Task<QJsonValue> task)
{
    try {
        await(std::move(task));
    } catch (const EngineError &error) {
        return error;
    }
    // Reached when the task ended without throwing. QFAIL cannot stand here, as it returns without
    // a value; qFatal ends the whole test program instead.
    qFatal("expected an engine error");
}

// Flattens the record to lines such as "GET /api/jobs" in the order recorded, so one comparison
// covers a whole conversation, sign-ins included.
QStringList exchanges(const FakeEngine &engine)
{
    QStringList seen;
    for (const FakeRequest &request : engine.requests())
        seen.append(QString::fromUtf8(request.method + ' ' + request.path));
    return seen;
}

} // namespace

// Tests that talk to an engine make their own engine and client, so no token and no recorded
// request carries over from one test or data row to the next.
class TestEngineClient : public QObject
{
    Q_OBJECT
private slots:
    // Each row counts all exchanges, sign-ins included. "no token, 401 once" gives four: sign in,
    // GET answered 401, sign in again, GET answered 200. A client that already holds a token skips
    // the first sign-in and needs three.
    void signInAndResend_data()
    {
        QTest::addColumn<bool>("holdsToken");
        QTest::addColumn<QList<int>>("statuses"); // what the request answers, in turn
        QTest::addColumn<int>("exchangeCount");
        QTest::addColumn<int>("failure"); // the EngineError's status, 0 for success

        QTest::newRow("no token") << false << QList<int>{200} << 2 << 0;
        QTest::newRow("no token, 401 once") << false << QList<int>{401, 200} << 4 << 0;
        // The count stays at four: a request is resent once, and the second 401 goes to the caller
        // instead of starting a third round.
        QTest::newRow("no token, 401 twice") << false << QList<int>{401, 401} << 4 << 401;
        QTest::newRow("token, 401 once") << true << QList<int>{401, 200} << 3 << 0;
        QTest::newRow("token, 401 twice") << true << QList<int>{401, 401} << 3 << 401;
    }
    void signInAndResend()
    {
        QFETCH(bool, holdsToken);
        QFETCH(QList<int>, statuses);
        QFETCH(int, exchangeCount);
        QFETCH(int, failure);

        FakeEngine engine;
        // Two different tokens, so that the header check below can tell a resend with the new
        // token from one that still carries the old.
        engine.acceptSignIn("first").acceptSignIn("second");
        EngineClient client([&] { return engine.socketPath(); });
        // One call to another path leaves the client holding the first token.
        if (holdsToken) {
            engine.on("GET", "/warm", FakeReply::json(200, "{}"));
            await(client.get("/warm"));
            // Takes the warm-up's sign-in and GET out of the record; with them the row "token, 401
            // once" would count five exchanges, not three.
            engine.clearRequests();
        }
        // The replies queue up in row order. The same body serves a 200 as well, where the result
        // is not looked at.
        for (int status : statuses)
            engine.on("GET", "/api/engines", FakeReply::json(status, R"({"detail":"Token expired."})"));

        if (failure) {
            const EngineError error = engineErrorOf(client.get("/api/engines"));
            QCOMPARE(error.status(), failure);
            QCOMPARE(error.message(), QString("Token expired."));
        } else {
            await(client.get("/api/engines"));
        }
        QCOMPARE(engine.requests().size(), exchangeCount);
        // Every request carries the token of the sign-in just before it.
        const auto sent = engine.requestsTo("GET", "/api/engines");
        // Compared with the token the client holds at the end, so after a 401 this fails if the
        // resend went out with the expired one.
        QCOMPARE(sent.last().header("Authorization"), client.token() ? "Bearer " + client.token()->toUtf8() : QByteArray());
        // In the rows with a token, the first recorded sign-in follows a 401, so the client still
        // has a stale token at hand and must leave it out.
        QVERIFY(!engine.requestsTo("POST", "/api/local-session").first().hasHeader("Authorization"));
    }

    // A sign-in counts when the status is exactly 200 and "token" holds a string. The first row
    // breaks the status alone, the other three the body alone.
    void refusedSignIn_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("201 with a token") << 201 << QByteArray(R"({"token":"t"})");
        QTest::newRow("numeric token") << 200 << QByteArray(R"({"token":42})");
        QTest::newRow("not JSON") << 200 << QByteArray("token=t");
        QTest::newRow("no token") << 200 << QByteArray("{}");
    }
    void refusedSignIn()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        FakeEngine engine;
        engine.on("POST", "/api/local-session", FakeReply::json(status, body));
        EngineClient client([&] { return engine.socketPath(); });

        const EngineError error = engineErrorOf(client.json("POST", "/api/jobs", QJsonObject{}, 10));
        QCOMPARE(error.message(), QString("Could not sign in to the converter."));
        // Status 0 marks an error that is not an answer to the caller's own request, even in the
        // row where the sign-in itself answered 201.
        QCOMPARE(error.status(), 0);
        // One exchange in all: the job was not posted without a token, and the sign-in was not
        // tried again.
        QCOMPARE(exchanges(engine), QStringList{"POST /api/local-session"});
        QVERIFY(!client.token());
    }

    void emptyTokenIsAToken()
    {
        FakeEngine engine;
        engine.acceptSignIn("");
        engine.on("GET", "/x", FakeReply::json(200, "{}"));
        EngineClient client([&] { return engine.socketPath(); });
        await(client.get("/x"));
        // Comparing with a filled optional, not just with its text, tells a token that is held
        // from no token at all.
        QCOMPARE(client.token(), std::optional<QString>(QString("")));
        QCOMPARE(engine.requestsTo("GET", "/x").first().header("Authorization"), QByteArray("Bearer"));
    }

    // An error's message is the "detail" of the reply when that is a string inside an object. A
    // list, a missing body or a bare array falls back to a sentence naming the status. With a 2xx
    // status an unreadable body is no error but gives null.
    void jsonReplies_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("message"); // empty with status 2xx: success
        QTest::newRow("2xx empty body is null") << 204 << QByteArray() << QString();
        QTest::newRow("2xx not JSON is null") << 200 << QByteArray("<html>") << QString();
        QTest::newRow("detail text") << 409 << QByteArray(R"({"detail":"Another batch runs."})") << "Another batch runs.";
        QTest::newRow("detail list") << 422 << QByteArray(R"({"detail":[{"loc":["body"],"msg":"bad"}]})") << "The converter answered 422.";
        QTest::newRow("empty detail") << 400 << QByteArray(R"({"detail":""})") << "";
        QTest::newRow("no body") << 500 << QByteArray() << "The converter answered 500.";
        QTest::newRow("array body") << 503 << QByteArray(R"(["detail"])") << "The converter answered 503.";
    }
    void jsonReplies()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, message);
        FakeEngine engine;
        engine.acceptSignIn().on("DELETE", "/api/jobs/1", FakeReply::json(status, body));
        EngineClient client([&] { return engine.socketPath(); });

        if (status < 300) {
            QVERIFY(await(client.json("DELETE", "/api/jobs/1", std::nullopt, 10)).isNull());
        } else {
            const EngineError error = engineErrorOf(client.json("DELETE", "/api/jobs/1", std::nullopt, 10));
            QCOMPARE(error.status(), status);
            QCOMPARE(error.message(), message);
            // The exception's what() has to carry the same text as message(), in UTF-8.
            QCOMPARE(QString::fromUtf8(error.what()), message);
            // The static helper must reach the same wording from status and body alone, since
            // callers of raw() have no exception to ask.
            QCOMPARE(EngineClient::detail({status, body}), message);
        }
    }

    // Unlike get() and json(), raw() does not throw for a 404; the caller sees the status and can
    // still get the message through detail().
    void rawHandsBackEveryStatus()
    {
        FakeEngine engine;
        engine.acceptSignIn().on("GET", "/missing", FakeReply::json(404, R"({"detail":"No such job."})"));
        EngineClient client([&] { return engine.socketPath(); });
        const HttpReply reply = await(client.raw("GET", "/missing", std::nullopt, 20));
        QCOMPARE(reply.status, 404);
        QCOMPARE(EngineClient::detail(reply), QString("No such job."));
    }

    void bodyAndContentType()
    {
        FakeEngine engine;
        engine.acceptSignIn().on("POST", "/api/jobs", FakeReply::json(200, R"({"id":"7"})"));
        EngineClient client([&] { return engine.socketPath(); });

        const QJsonValue reply = await(client.json("POST", "/api/jobs", QJsonObject{{"label", "Roll 1"}, {"quality", 95}}, 10));
        QCOMPARE(reply.toObject().value("id").toString(), QString("7"));
        // The reply scripted once above answers this second post too. With no body given, neither
        // a body nor a Content-Type may be sent.
        await(client.json("POST", "/api/jobs", std::nullopt, 10));

        const auto sent = engine.requestsTo("POST", "/api/jobs");
        QCOMPARE(sent[0].header("Content-Type"), QByteArray("application/json"));
        // Parsed before comparing, so that key order and spacing in the JSON text do not matter.
        QCOMPARE(json::parse(*sent[0].body).toObject(), (QJsonObject{{"label", "Roll 1"}, {"quality", 95}}));
        QVERIFY(!sent[1].hasHeader("Content-Type"));
        QVERIFY(!sent[1].body);
    }

    // Expected strings are written out by hand, so they do not depend on the encoder under test.
    // Items come out sorted by name, and a blank becomes %20, not a plus.
    void query_data()
    {
        QTest::addColumn<Items>("items");
        QTest::addColumn<QString>("expected");
        QTest::newRow("empty") << Items{} << "";
        QTest::newRow("sorted, reserved characters encoded")
            << Items{{"path", "/Users/a b/Film & Co"}, {"name", "x=y"}}
            << "name=x%3Dy&path=%2FUsers%2Fa%20b%2FFilm%20%26%20Co";
        // A plus has to be encoded because form decoding reads a bare one as a blank.
        QTest::newRow("unreserved stay, plus and star encoded")
            << Items{{"a-b._~", "-._~+*"}} << "a-b._~=-._~%2B%2A";
        QTest::newRow("UTF-8 bytes") << Items{{"name", "é"}} << "name=%C3%A9";
        // Code-point order: U+FF21 sorts before U+1F600 although its UTF-16 unit is larger.
        QTest::newRow("code-point order")
            << Items{{QString::fromUtf8("\xF0\x9F\x98\x80"), "1"}, {QString::fromUtf8("\xEF\xBC\xA1"), "2"}}
            << "%EF%BC%A1=2&%F0%9F%98%80=1";
    }
    void query()
    {
        QFETCH(Items, items);
        QFETCH(QString, expected);
        QCOMPARE(EngineClient::query(items), expected);
    }

    // Without items the target ends at the path, with no question mark left over.
    void getBuildsItsTarget()
    {
        FakeEngine engine;
        engine.acceptSignIn().on("GET", "/api/local/folder", FakeReply::json(200, "{}"));
        EngineClient client([&] { return engine.socketPath(); });
        await(client.get("/api/local/folder"));
        await(client.get("/api/local/folder", {{"path", "/a b"}}));
        const auto sent = engine.requestsTo("GET", "/api/local/folder");
        QCOMPARE(sent[0].target, QByteArray("/api/local/folder"));
        QCOMPARE(sent[1].target, QByteArray("/api/local/folder?path=%2Fa%20b"));
    }

    void pathSegment()
    {
        QCOMPARE(EngineClient::pathSegment("3f2a-b_c.d~"), QString("3f2a-b_c.d~"));
        // The slash is encoded, so an id cannot add a level to the path; dots are unreserved and
        // stay. The percent sign becomes %25, which keeps it from being read as the start of an
        // escape.
        QCOMPARE(EngineClient::pathSegment("../a b?c#d%"), QString("..%2Fa%20b%3Fc%23d%25"));
    }

    void socketPathIsReadForEveryExchange()
    {
        FakeEngine first;
        first.acceptSignIn("old").on("GET", "/api/jobs", FakeReply::json(200, "{}"));
        QString current = first.socketPath();
        // The callback captures the variable by reference, so assigning to it later moves the
        // client to another engine without telling it.
        EngineClient client([&] { return current; });
        await(client.get("/api/jobs"));

        // The engine restarted elsewhere and forgot the token: the resend and the new sign-in go there too.
        FakeEngine second;
        second.acceptSignIn("new");
        second.on("GET", "/api/jobs", FakeReply::json(401, "{}")).on("GET", "/api/jobs", FakeReply::json(200, "{}"));
        current = second.socketPath();
        await(client.get("/api/jobs"));
        QCOMPARE(exchanges(first).size(), 2);
        // The client first tries the token it got from the first engine, is refused, signs in and
        // resends, all at the new path. The first engine stays at its original two exchanges.
        QCOMPARE(exchanges(second), (QStringList{"GET /api/jobs", "POST /api/local-session", "GET /api/jobs"}));
        QCOMPARE(client.token(), std::optional<QString>(QString("new")));
    }

    void clientDestroyedWhileWaiting()
    {
        FakeEngine engine;
        FakeReply slow = FakeReply::json(401, "{}"); // would make a live client sign in again
        slow.delayMs = 200;
        engine.acceptSignIn().on("GET", "/api/jobs", slow);
        auto *client = new EngineClient([&] { return engine.socketPath(); });
        // Fires inside the event loop that the await below runs, while the engine still holds back
        // its reply for 200 ms.
        QTimer::singleShot(50, client, [client] { delete client; });
        try {
            await(client->get("/api/jobs"));
            QFAIL("expected a transport error");
        } catch (const UnixHTTPError &error) {
            // The waiting caller gets an ordinary cancellation error instead of hanging on a
            // client that is gone.
            QCOMPARE(error.code(), ECANCELED);
        }
        QCOMPARE(engine.count("POST", "/api/local-session"), 1);
    }

    // The socket file does not exist, so the sign-in already fails to connect. That error must
    // reach the caller as it is, not turned into "Could not sign in to the converter."
    void transportErrorsPassUnchanged()
    {
        QTemporaryDir dir;
        EngineClient client([&] { return dir.filePath("engine.sock"); });
        try {
            await(client.get("/api/jobs"));
            QFAIL("expected a transport error");
        } catch (const UnixHTTPError &error) {
            QCOMPARE(error.kind(), UnixHTTPError::Kind::connect);
            QCOMPARE(error.code(), ENOENT);
        }
    }
};

// Runs on a QCoreApplication: the awaits need an event loop but no display.
QTEST_GUILESS_MAIN(TestEngineClient)
#include "tst_engineclient.moc"
