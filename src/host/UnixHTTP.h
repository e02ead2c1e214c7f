#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QString>

#include <optional>
#include <stdexcept>
#include <utility>

namespace tondra {

// A transport failure. Its text is what the application shows for it, after the caller's lead-in.
class UnixHTTPError : public std::runtime_error
{
public:
    enum class Kind {
        connect, // the socket could not be made or connected (system error number)
        io, // a send or receive failed or timed out (system error number)
        pathTooLong,
        malformed,
        unsafeRequest, // the request held a line break or NUL where the wire format forbids one; nothing was sent
    };

    static UnixHTTPError connect(int code) { return {Kind::connect, code}; }
    static UnixHTTPError io(int code) { return {Kind::io, code}; }
    static UnixHTTPError pathTooLong() { return {Kind::pathTooLong, 0}; }
    static UnixHTTPError malformed() { return {Kind::malformed, 0}; }
    static UnixHTTPError unsafeRequest() { return {Kind::unsafeRequest, 0}; }

    Kind kind() const { return m_kind; }
    int code() const { return m_code; }
    QString text() const { return QString::fromUtf8(what()); }
    // A send or receive that ran into the socket's time-out.
    bool isTimeout() const;

    static QString describe(Kind kind, int code);

private:
    UnixHTTPError(Kind kind, int code);

    Kind m_kind;
    int m_code;
};

struct HttpReply {
    int status = 0;
    QByteArray body;
};

using HttpHeaders = QList<std::pair<QByteArray, QByteArray>>;

// One HTTP/1.1 request to the engine over its Unix socket, on a connection of its own:
// connect, send, read until the server closes, parse. No reuse, no redirects, no retries.
struct UnixHTTP {
    QString socketPath;
    // Bounds each single send and receive, in whole seconds (at least one), not the whole exchange.
    double timeout = 10;

    // Runs the blocking exchange on the off-main pool and resumes the caller with its outcome.
    // Throws UnixHTTPError.
    QCoro::Task<HttpReply> request(QByteArray method, QByteArray target,
                                   std::optional<QByteArray> body = std::nullopt,
                                   HttpHeaders headers = {}) const;

    // The request's bytes as they go on the wire. Throws unsafeRequest for a CR, LF or NUL in the
    // method, the target or a header.
    static QByteArray encodeRequest(const QByteArray &method, const QByteArray &target,
                                    const std::optional<QByteArray> &body, const HttpHeaders &headers);

    // Reads a complete reply: status line, headers, body (chunked or with a length). Throws malformed.
    static HttpReply parse(const QByteArray &reply);

    static constexpr qsizetype maxReplyBytes = 8 * 1024 * 1024;
    static constexpr qsizetype maxPathBytes = 103;

private:
    HttpReply blocking(const QByteArray &requestBytes) const;
};

} // namespace tondra
