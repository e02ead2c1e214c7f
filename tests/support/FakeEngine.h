#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QTemporaryDir>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace tondra::test {

using Headers = QList<std::pair<QByteArray, QByteArray>>;

// One request as the fake engine received it.
struct FakeRequest {
    QByteArray method;
    QByteArray target; // path and query as sent
    QByteArray path; // without the query
    QByteArray query;
    Headers headers;
    std::optional<QByteArray> body; // present when the request carried Content-Length
    QByteArray bytes; // everything received, head and body

    QByteArray header(const QByteArray &name) const; // case-insensitive, "" when absent
    bool hasHeader(const QByteArray &name) const;
};

// How the fake engine answers one request.
struct FakeReply {
    enum class Ending {
        complete,
        cutShort, // promises a longer body than it sends, then hangs up
        silent, // reads the request and never answers (until the engine stops)
    };

    int status = 200;
    QByteArray body;
    Headers headers; // extra headers
    bool chunked = false; // body in chunks of at most 7 bytes
    int delayMs = 0; // before anything is sent
    Ending ending = Ending::complete;
    std::optional<QByteArray> bytes; // when set, sent as they are in place of a built reply

    static FakeReply json(int status, const QByteArray &body);
    static FakeReply text(int status, const QByteArray &body);
    static FakeReply verbatim(const QByteArray &bytes);
    static FakeReply silence();
};

// An in-process HTTP/1.1 server on a Unix socket that answers from a script and records every
// request. It runs on threads of its own, so blocking and awaited clients alike can talk to it.
class FakeEngine
{
public:
    using Handler = std::function<FakeReply(const FakeRequest &)>;

    FakeEngine(); // listens on "engine.sock" in a fresh temporary folder
    explicit FakeEngine(const QString &socketPath);
    ~FakeEngine();
    FakeEngine(const FakeEngine &) = delete;
    FakeEngine &operator=(const FakeEngine &) = delete;

    QString socketPath() const;

    // Requests to METHOD PATH (the query is not matched) take the scripted replies in turn;
    // the last one keeps answering. Unscripted requests get 404 {"detail": "Not Found"}.
    FakeEngine &on(const QByteArray &method, const QByteArray &path, FakeReply reply);
    FakeEngine &on(const QByteArray &method, const QByteArray &path, Handler handler);
    // Forgets what was scripted for METHOD PATH.
    void clear(const QByteArray &method, const QByteArray &path);
    // "POST /api/local-session" answers 200 with this token.
    FakeEngine &acceptSignIn(const QByteArray &token = "token-1");

    QList<FakeRequest> requests() const;
    QList<FakeRequest> requestsTo(const QByteArray &method, const QByteArray &path) const;
    int count(const QByteArray &method, const QByteArray &path) const;
    void clearRequests();

    // Stops listening, ends silent replies and removes the socket file.
    void stop();

private:
    struct Impl;
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<Impl> d;
};

} // namespace tondra::test
