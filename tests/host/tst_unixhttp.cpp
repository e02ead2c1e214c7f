/*
 * Checks the HTTP client for Unix sockets from both ends: its parser on replies held in memory,
 * and whole requests against a fake engine or a bare socket file. The parser table pairs each
 * reply with a status and body, or with a marker for replies that must be refused. The socket
 * tests go through one helper that waits for the answer, and a second helper turns an expected
 * exception into a value whose kind, code and text can be compared. The fake engine records the
 * bytes it receives, which also proves when nothing was sent.
 */
#include "host/UnixHTTP.h"
#include "support/Await.h"
#include "support/FakeEngine.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>

#include <cstring>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace tondra;
using namespace tondra::test;

namespace {

// Stands in the status column for a reply that must be refused; no row expects a real status below
// zero, so the two cannot be confused.
constexpr int malformed = -1;

// A missing body and an empty one differ: without a body no Content-Length is sent, while an empty
// QByteArray sends "Content-Length: 0". The default time-out is in seconds.
HttpReply send(const QString &socketPath, const QByteArray &method, const QByteArray &target,
               std::optional<QByteArray> body = std::nullopt, HttpHeaders headers = {}, double timeout = 5)
{
    return await(UnixHTTP{socketPath, timeout}.request(method, target, std::move(body), std::move(headers)));
}

// A call that returns normally ends the whole test program through qFatal, so a caller always has
// a real error to inspect. Exceptions of other types pass through.
template <typename Call>
UnixHTTPError failureOf(Call call)
{
    try {
        call();
    } catch (const UnixHTTPError &error) {
        return error;
    }
    qFatal("expected a transport error");
}

// A path of exactly `bytes` UTF-8 bytes inside `dir`, with a two-byte character in it.
QString pathOfLength(const QTemporaryDir &dir, int bytes)
{
    QString path = dir.path() + QStringLiteral("/é");
    // The loop adds one byte at a time, so it cannot jump over the target. A folder path that is
    // already too long would skip the loop and trip the assertion below.
    while (path.toUtf8().size() < bytes)
        path += u'x';
    Q_ASSERT(path.toUtf8().size() == bytes);
    return path;
}

} // namespace

class TestUnixHTTP : public QObject
{
    Q_OBJECT
private slots:
    void parse_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");

        const QByteArray ok = "HTTP/1.1 200 OK\r\n";
        const QByteArray chunked = ok + "Transfer-Encoding: chunked\r\n\r\n";
        const QByteArray alphabet = "abcdefghijklmnopqrstuvwxyz";

        QTest::newRow("404 with JSON") << QByteArray("HTTP/1.1 404 Not Found\r\nContent-Length: 2\r\n\r\n{}") << 404 << QByteArray("{}");
        QTest::newRow("status line of one word") << QByteArray("HTTP/1.1\r\n\r\n") << malformed << QByteArray();
        QTest::newRow("status not a number") << QByteArray("HTTP/1.1 OK fine\r\n\r\n") << malformed << QByteArray();
        // The number is read with its sign, so "+201" is accepted as 201.
        QTest::newRow("signed status") << QByteArray("HTTP/1.1 +201 Created\r\n\r\n") << 201 << QByteArray();
        QTest::newRow("1xx passed up") << QByteArray("HTTP/1.1 101 Switching\r\n\r\n") << 101 << QByteArray();
        // The head ends only at an empty line; a single line break after the last header leaves it
        // unfinished.
        QTest::newRow("no blank line after head") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n") << malformed << QByteArray();
        QTest::newRow("head not UTF-8") << QByteArray("HTTP/1.1 200 OK\r\nX-Name: \xff\r\n\r\n") << malformed << QByteArray();
        // Only 4 of the 10 announced bytes are there. If the header name were matched by case, the
        // length would go unnoticed and "abcd" would be accepted.
        QTest::newRow("length header in any case") << QByteArray("HTTP/1.1 200 OK\r\nCoNtEnT-LeNgTh: 10\r\n\r\nabcd") << malformed << QByteArray();
        // The length is a minimum, not a cut: 12 bytes arrive where 10 were announced, and all 12
        // are kept.
        QTest::newRow("length shorter than body") << ok + "Content-Length: 10\r\n\r\n" + alphabet.left(12) << 200 << alphabet.left(12);
        QTest::newRow("unreadable length ignored") << ok + "Content-Length: ten\r\n\r\nabc" << 200 << QByteArray("abc");
        // With 99 the three-byte body would be too short, so success shows that the second value
        // was used.
        QTest::newRow("later length wins") << ok + "Content-Length: 99\r\nContent-Length: 3\r\n\r\nabc" << 200 << QByteArray("abc");
        QTest::newRow("chunked") << chunked + "5\r\nhello\r\n0\r\n\r\n" << 200 << QByteArray("hello");
        QTest::newRow("chunked named after gzip, upper case") << ok + "TRANSFER-ENCODING: gzip, CHUNKED\r\n\r\n5\r\nhello\r\n0\r\n\r\n" << 200 << QByteArray("hello");
        // Hexadecimal 1A is 26, the length of the alphabet; the next row does the same with a
        // small letter.
        QTest::newRow("chunk size 1A") << chunked + "1A\r\n" + alphabet + "\r\n0\r\n\r\n" << 200 << alphabet;
        QTest::newRow("chunk size 1a") << chunked + "1a\r\n" + alphabet + "\r\n0\r\n\r\n" << 200 << alphabet;
        QTest::newRow("chunk extension dropped") << chunked + "5;name=value\r\nhello\r\n0\r\n\r\n" << 200 << QByteArray("hello");
        QTest::newRow("trailers ignored") << chunked + "2\r\nhi\r\n0\r\nX-Trailer: 1\r\n\r\n" << 200 << QByteArray("hi");
        // Taken as a length, 100 would refuse this short reply, so it must not be checked once the
        // body is chunked.
        QTest::newRow("chunked wins over length") << ok + "Content-Length: 100\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nhi\r\n0\r\n\r\n" << 200 << QByteArray("hi");
        QTest::newRow("empty chunk size line") << chunked + "\r\nhello\r\n0\r\n\r\n" << malformed << QByteArray();
        QTest::newRow("chunk size not hex") << chunked + "zz\r\nhello\r\n0\r\n\r\n" << malformed << QByteArray();
        QTest::newRow("negative chunk size") << chunked + "-5\r\nhello\r\n0\r\n\r\n" << malformed << QByteArray();
        // The closing zero chunk is not required if the data stops after a complete chunk. The
        // next two rows stop inside the data (3 of 5 bytes) and inside a size line, and both are
        // refused.
        QTest::newRow("cut after a whole chunk") << chunked + "5\r\nhello\r\n" << 200 << QByteArray("hello");
        QTest::newRow("cut inside a chunk") << chunked + "5\r\nhel" << malformed << QByteArray();
        QTest::newRow("cut inside a size line") << chunked + "5\r\nhello\r\n3" << malformed << QByteArray();

        // The whole reply may be 8 MiB, not one byte more.
        const QByteArray head = ok + "\r\n";
        // The limit covers head and body together. The head takes 19 bytes, so the largest body is
        // 8388608 - 19 = 8388589 bytes.
        const QByteArray fill(UnixHTTP::maxReplyBytes - head.size(), 'x');
        QTest::newRow("exactly 8 MiB") << head + fill << 200 << fill;
        QTest::newRow("8 MiB and one byte") << head + fill + 'x' << malformed << QByteArray();
    }
    void parse()
    {
        QFETCH(QByteArray, reply);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        // Rows that must fail return early, because there is no parsed reply whose status and body
        // could be compared.
        if (status == malformed) {
            const auto error = failureOf([&] { UnixHTTP::parse(reply); });
            QCOMPARE(error.kind(), UnixHTTPError::Kind::malformed);
            QCOMPARE(error.text(), QString("the engine's reply was not understood"));
            return;
        }
        const HttpReply parsed = UnixHTTP::parse(reply);
        QCOMPARE(parsed.status, status);
        QCOMPARE(parsed.body, body);
    }

    void requestBytesOnTheWire()
    {
        FakeEngine engine;
        engine.on("POST", "/api/jobs", FakeReply::json(200, "{}"));

        // The replies are ignored here, so it does not matter that "/health" is not scripted. Each
        // send waits for its answer before the next begins, which fixes the order of the recorded
        // requests.
        send(engine.socketPath(), "GET", "/health");
        send(engine.socketPath(), "POST", "/api/jobs?x=1", QByteArray(), {{"Authorization", "Bearer t"}});
        send(engine.socketPath(), "POST", "/api/jobs", QByteArray("{\"a\":1}"), {{"Host", "elsewhere"}});

        const auto requests = engine.requests();
        QCOMPARE(requests.size(), 3);
        QCOMPARE(requests[0].bytes,
                 QByteArray("GET /health HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n"
                            "Accept: application/json\r\n\r\n"));
        QCOMPARE(requests[1].bytes,
                 QByteArray("POST /api/jobs?x=1 HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n"
                            "Accept: application/json\r\nAuthorization: Bearer t\r\nContent-Length: 0\r\n\r\n"));
        // A caller's header is sent as given, after the fixed ones, even when it repeats one.
        QCOMPARE(requests[2].bytes,
                 QByteArray("POST /api/jobs HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n"
                            "Accept: application/json\r\nHost: elsewhere\r\nContent-Length: 7\r\n\r\n{\"a\":1}"));
    }

    void repliesOverTheSocket()
    {
        FakeEngine engine;
        FakeReply chunked = FakeReply::json(201, R"({"id":"a rather long body that spans chunks"})");
        chunked.chunked = true;
        engine.on("GET", "/chunked", chunked);
        FakeReply cut = FakeReply::text(200, "partial");
        cut.ending = FakeReply::Ending::cutShort;
        engine.on("GET", "/cut", cut);
        // The body alone fills the allowed size, so the head that comes with it pushes the reply
        // over the limit.
        engine.on("GET", "/huge", FakeReply::text(200, QByteArray(UnixHTTP::maxReplyBytes, 'x')));

        const HttpReply reply = send(engine.socketPath(), "GET", "/chunked");
        QCOMPARE(reply.status, 201);
        QCOMPARE(reply.body, QByteArray(R"({"id":"a rather long body that spans chunks"})"));
        QCOMPARE(send(engine.socketPath(), "GET", "/unscripted").status, 404);
        QCOMPARE(failureOf([&] { send(engine.socketPath(), "GET", "/cut"); }).kind(), UnixHTTPError::Kind::malformed);
        QCOMPARE(failureOf([&] { send(engine.socketPath(), "GET", "/huge"); }).kind(), UnixHTTPError::Kind::malformed);
    }

    void missingSocketFailsAtOnce()
    {
        QTemporaryDir dir;
        QElapsedTimer clock;
        clock.start();
        const auto error = failureOf([&] { send(dir.filePath("engine.sock"), "GET", "/health"); });
        QCOMPARE(error.kind(), UnixHTTPError::Kind::connect);
        QCOMPARE(error.code(), ENOENT);
        QCOMPARE(error.text(), "cannot connect (" + QString::fromLocal8Bit(std::strerror(ENOENT)) + ")");
        // Far below the 5 second time-out that send() sets, so the error cannot have come from
        // waiting.
        QVERIFY(clock.elapsed() < 1000);
    }

    void nobodyListening()
    {
        QTemporaryDir dir;
        const QByteArray path = dir.filePath("engine.sock").toUtf8();
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The path is copied without its terminator; the zeroed address supplies it, as long as
        // the path is shorter than sun_path.
        std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
        // Binding creates the socket file, but without a listen() call a connection is refused.
        // That separates this case from the missing file, which gives ENOENT.
        QCOMPARE(::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
        ::close(fd); // the file stays; nobody accepts

        const auto error = failureOf([&] { send(QString::fromUtf8(path), "GET", "/health"); });
        QCOMPARE(error.kind(), UnixHTTPError::Kind::connect);
        QCOMPARE(error.code(), ECONNREFUSED);
    }

    void silentEngineTimesOut()
    {
        FakeEngine engine;
        engine.on("GET", "/health", FakeReply::silence());
        QElapsedTimer clock;
        clock.start();
        // A time-out under a second is raised to one: zero would mean "wait forever" to the socket.
        const auto error = failureOf([&] { send(engine.socketPath(), "GET", "/health", {}, {}, 0.2); });
        QCOMPARE(error.kind(), UnixHTTPError::Kind::io);
        QVERIFY(error.isTimeout());
        QCOMPARE(error.text(), "read/write failed (" + QString::fromLocal8Bit(std::strerror(EAGAIN)) + ")");
        // The lower bound proves that 0.2 seconds was raised to one; the upper bound leaves room
        // for a slow machine.
        QVERIFY2(clock.elapsed() >= 900 && clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
    }

    void socketPathLength()
    {
        // A short folder name leaves room to pad: 14 bytes plus 3 for "/é" make 17, so 86 more
        // reach 103.
        QTemporaryDir dir(QStringLiteral("/tmp/uh-XXXXXX"));
        FakeEngine engine(pathOfLength(dir, 103));
        engine.on("GET", "/health", FakeReply::text(200, "ok"));
        QCOMPARE(send(engine.socketPath(), "GET", "/health").status, 200);

        // The limit counts bytes, not characters. This path has 104 bytes but only 103 characters,
        // so a count of characters would let it through.
        FakeEngine longer(pathOfLength(dir, 104));
        const auto error = failureOf([&] { send(longer.socketPath(), "GET", "/health"); });
        QCOMPARE(error.kind(), UnixHTTPError::Kind::pathTooLong);
        QCOMPARE(error.text(), QString("socket path too long"));
        QCOMPARE(longer.requests().size(), 0);
    }

    void unsafeRequestIsNeverSent_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QByteArray>("target");
        QTest::addColumn<QByteArray>("headerValue");
        QTest::newRow("line feed in target") << QByteArray("GET") << QByteArray("/x\nX-Evil: 1") << QByteArray("v");
        QTest::newRow("carriage return in method") << QByteArray("GET\r") << QByteArray("/x") << QByteArray("v");
        // The explicit length keeps the zero byte and the "y" after it; read as a C string, the
        // target would end at "/x".
        QTest::newRow("NUL in target") << QByteArray("GET") << QByteArray("/x\0y", 4) << QByteArray("v");
        QTest::newRow("line break in header") << QByteArray("GET") << QByteArray("/x") << QByteArray("t\r\nHost: evil");
    }
    void unsafeRequestIsNeverSent()
    {
        QFETCH(QByteArray, method);
        QFETCH(QByteArray, target);
        QFETCH(QByteArray, headerValue);
        FakeEngine engine;
        const auto error = failureOf([&] { send(engine.socketPath(), method, target, {}, {{"Authorization", headerValue}}); });
        QCOMPARE(error.kind(), UnixHTTPError::Kind::unsafeRequest);
        QVERIFY(error.text().contains("not sent"));
        // The engine is running and would have recorded a request, so an empty list shows that the
        // check comes before any bytes are sent.
        QCOMPARE(engine.requests().size(), 0);
    }
};

QTEST_GUILESS_MAIN(TestUnixHTTP)
#include "tst_unixhttp.moc"
