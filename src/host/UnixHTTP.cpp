/*
 * Carries out one HTTP/1.1 exchange per call over a Unix domain socket. The coroutine encodes the
 * request on the caller's thread, then a pool thread connects, sends, reads until the peer closes
 * and parses the collected bytes. No connection is kept between calls, and the end of the stream
 * marks the end of the reply. Failures of the exchange are UnixHTTPError exceptions, which cross
 * from the pool thread as values and are thrown again for the awaiting caller.
 */
#include "host/UnixHTTP.h"

#include "core/OffMainPool.h"

#include <QCoroFuture>
#include <QStringDecoder>
#include <QtConcurrent>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <variant>

#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

namespace tondra {

namespace {

// Closes the descriptor on every way out of the exchange.
struct SocketGuard {
    int fd;
    ~SocketGuard()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

// These bytes would end a header line early and let a value add lines of its own to the request.
bool holdsLineBreakOrNul(const QByteArray &bytes)
{
    return bytes.contains('\r') || bytes.contains('\n') || bytes.contains('\0');
}

bool isValidUtf8(QByteArrayView bytes)
{
    // Stateless makes a sequence cut off at the end count as an error; otherwise the decoder would
    // hold it back for a next call.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(bytes);
    return !decoder.hasError();
}

// A decimal or hexadecimal integer with an optional leading sign, and nothing else.
std::optional<qint64> parseInteger(QByteArrayView text, int base)
{
    if (text.isEmpty())
        return std::nullopt;
    bool negative = false;
    if (text.front() == '+' || text.front() == '-') {
        negative = text.front() == '-';
        text = text.sliced(1);
    }
    if (text.isEmpty())
        return std::nullopt;
    qint64 value = 0;
    for (char c : text) {
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            return std::nullopt;
        // Tested before multiplying, because signed overflow is undefined. In base 10 with value
        // 922337203685477580, a digit 7 still fits and gives the largest qint64, while an 8 is
        // refused.
        if (value > (std::numeric_limits<qint64>::max() - digit) / base)
            return std::nullopt;
        value = value * base + digit;
    }
    return negative ? -value : value;
}

QByteArrayView trimBlanksAndTabs(QByteArrayView text)
{
    while (!text.isEmpty() && (text.front() == ' ' || text.front() == '\t'))
        text = text.sliced(1);
    while (!text.isEmpty() && (text.back() == ' ' || text.back() == '\t'))
        text.chop(1);
    return text;
}

// Joins the chunks into one body. For "4\r\nWiki\r\n0\r\n\r\n" the size line ends at 1, the data
// runs from 3 to 7, and position moves to 9, where size 0 ends the loop.
QByteArray decodeChunked(QByteArrayView body)
{
    QByteArray result;
    qsizetype position = 0;
    while (position < body.size()) {
        const qsizetype lineEnd = body.indexOf(QByteArrayView("\r\n"), position);
        if (lineEnd < 0)
            throw UnixHTTPError::malformed();
        const QByteArrayView line = body.sliced(position, lineEnd - position);
        if (!isValidUtf8(line))
            throw UnixHTTPError::malformed();
        // The size is the first non-empty part before any ";" (chunk extensions are dropped).
        std::optional<qint64> size;
        const QList<QByteArray> parts = line.toByteArray().split(';');
        for (const QByteArray &part : parts) {
            if (!part.isEmpty()) {
                size = parseInteger(trimBlanksAndTabs(part), 16);
                break;
            }
        }
        if (!size || *size < 0)
            throw UnixHTTPError::malformed();
        if (*size == 0)
            break; // trailers, if any, are ignored
        const qsizetype dataStart = lineEnd + 2;
        // Compares by subtraction, since dataStart plus a huge announced size could overflow. Past
        // this check the size is at most the body's, so the sums below stay in range.
        if (body.size() - dataStart < *size)
            throw UnixHTTPError::malformed();
        if (result.size() + *size > UnixHTTP::maxReplyBytes)
            throw UnixHTTPError::malformed();
        result.append(body.sliced(dataStart, *size));
        const qsizetype afterChunk = dataStart + *size;
        position = body.size() - afterChunk < 2 ? body.size() : afterChunk + 2;
    }
    return result;
}

// Turns the time-out into whole seconds from 1 to 1,000,000: 0.4 gives 1 and 2.9 gives 2. The
// negated comparison also sends NaN to 1, and the upper bound keeps the conversion to int defined.
int wholeSeconds(double timeout)
{
    // A zero time-out means "wait forever" to the socket; never let a short one become that.
    if (!(timeout >= 1))
        return 1;
    return timeout >= 1e6 ? 1'000'000 : int(timeout);
}

} // namespace

// For connect and io the code is an errno value; the other kinds have fixed texts that leave it
// out.
UnixHTTPError::UnixHTTPError(Kind kind, int code)
    : std::runtime_error(describe(kind, code).toStdString())
    , m_kind(kind)
    , m_code(code)
{
}

QString UnixHTTPError::describe(Kind kind, int code)
{
    switch (kind) {
    case Kind::connect:
        return QStringLiteral("cannot connect (%1)").arg(QString::fromLocal8Bit(std::strerror(code)));
    case Kind::io:
        return QStringLiteral("read/write failed (%1)").arg(QString::fromLocal8Bit(std::strerror(code)));
    case Kind::pathTooLong:
        return QStringLiteral("socket path too long");
    case Kind::malformed:
        return QStringLiteral("the engine's reply was not understood");
    case Kind::unsafeRequest:
        return QStringLiteral("the request was not sent: it held a line break or a NUL character");
    }
    return {};
}

// The limits that blocking() sets on the socket show up as EAGAIN or EWOULDBLOCK from send or
// read, which it reports as io. Errors of the connect kind don't count here.
bool UnixHTTPError::isTimeout() const
{
    return m_kind == Kind::io && (m_code == EAGAIN || m_code == EWOULDBLOCK || m_code == ETIMEDOUT);
}

QByteArray UnixHTTP::encodeRequest(const QByteArray &method, const QByteArray &target,
                                   const std::optional<QByteArray> &body, const HttpHeaders &headers)
{
    if (holdsLineBreakOrNul(method) || holdsLineBreakOrNul(target))
        throw UnixHTTPError::unsafeRequest();
    for (const auto &[name, value] : headers) {
        if (holdsLineBreakOrNul(name) || holdsLineBreakOrNul(value))
            throw UnixHTTPError::unsafeRequest();
    }

    // "Connection: close" matters to blocking(), which reads until the peer closes instead of
    // working out where the reply ends.
    QByteArray bytes = method + ' ' + target
        + " HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\nAccept: application/json\r\n";
    for (const auto &[name, value] : headers)
        bytes += name + ": " + value + "\r\n";
    // An empty body still sends "Content-Length: 0"; only an absent one leaves the header out.
    if (body)
        bytes += "Content-Length: " + QByteArray::number(body->size()) + "\r\n";
    bytes += "\r\n";
    if (body)
        bytes += *body;
    return bytes;
}

HttpReply UnixHTTP::parse(const QByteArray &reply)
{
    if (reply.size() > maxReplyBytes)
        throw UnixHTTPError::malformed();
    const qsizetype headEnd = reply.indexOf("\r\n\r\n");
    if (headEnd < 0)
        throw UnixHTTPError::malformed();
    // Head and body are views into the reply and copy nothing, so they hold only while it lives;
    // the returned body is a copy of its own.
    const QByteArrayView head(reply.constData(), headEnd);
    const QByteArrayView body = QByteArrayView(reply).sliced(headEnd + 4);
    if (!isValidUtf8(head))
        throw UnixHTTPError::malformed();

    QList<QByteArrayView> lines;
    for (qsizetype start = 0;;) {
        const qsizetype end = head.indexOf(QByteArrayView("\r\n"), start);
        if (end < 0) {
            // The last header line has no line break left, because the head was cut just before
            // the blank line.
            lines.append(head.sliced(start));
            break;
        }
        lines.append(head.sliced(start, end - start));
        start = end + 2;
    }

    QList<QByteArray> words;
    // Empty parts are dropped, so repeated spaces don't shift the status away from the second
    // word. The reason phrase may be missing.
    for (const QByteArray &word : lines.first().toByteArray().split(' ')) {
        if (!word.isEmpty())
            words.append(word);
    }
    if (words.size() < 2)
        throw UnixHTTPError::malformed();
    const auto status = parseInteger(words[1], 10);
    // Keeps the later casts to int from changing the value.
    if (!status || *status < std::numeric_limits<int>::min() || *status > std::numeric_limits<int>::max())
        throw UnixHTTPError::malformed();

    bool chunked = false;
    std::optional<qint64> length;
    // Starts at 1 to pass over the status line. Lower-casing the line makes the match independent
    // of how the header is written.
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].toByteArray().toLower();
        if (line.startsWith("transfer-encoding:") && line.contains("chunked"))
            chunked = true;
        else if (line.startsWith("content-length:")) {
            // 15 is the length of "content-length:", so the slice starts right after the colon.
            if (const auto value = parseInteger(trimBlanksAndTabs(QByteArrayView(line).sliced(15)), 10))
                length = value; // a later valid line wins; an unreadable one is ignored
        }
    }

    // Chunked encoding takes precedence, and a Content-Length sent along with it is not looked at.
    if (chunked)
        return {int(*status), decodeChunked(body)};
    // Fewer bytes than announced mean the stream ended early: a length of 10 with 7 bytes received
    // is refused, not returned cut short.
    if (length && body.size() < *length)
        throw UnixHTTPError::malformed();
    return {int(*status), body.toByteArray()};
}

HttpReply UnixHTTP::blocking(const QByteArray &requestBytes) const
{
    SocketGuard socket{::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)};
    if (socket.fd < 0)
        throw UnixHTTPError::connect(errno);

    // The limit holds for each send or read separately, so an exchange whose bytes keep trickling
    // in can last longer than the time-out.
    timeval limit{};
    limit.tv_sec = wholeSeconds(timeout);
    ::setsockopt(socket.fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(socket.fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);

    const QByteArray path = socketPath.toUtf8();
    // Must come before the memcpy, because sun_path is an array of fixed size.
    if (path.size() > maxPathBytes)
        throw UnixHTTPError::pathTooLong();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    if (::connect(socket.fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0)
        throw UnixHTTPError::connect(errno);

    qsizetype sent = 0;
    // One send may take only part of the bytes, so the loop goes on from the count already sent.
    while (sent < requestBytes.size()) {
        // MSG_NOSIGNAL: a peer that hung up gives EPIPE here instead of ending the application.
        const ssize_t n = ::send(socket.fd, requestBytes.constData() + sent, size_t(requestBytes.size() - sent),
                                 MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw UnixHTTPError::io(errno);
        }
        if (n == 0)
            throw UnixHTTPError::io(EIO);
        sent += n;
    }

    QByteArray reply;
    constexpr qsizetype piece = 65536;
    for (;;) {
        const qsizetype before = reply.size();
        // Makes room for a full piece, then cuts back to what arrived: with 65536 bytes held and
        // 100 read, the buffer grows to 131072 and shrinks to 65636.
        reply.resize(before + piece);
        const ssize_t n = ::read(socket.fd, reply.data() + before, size_t(piece));
        if (n < 0) {
            // Saved first, since later calls may overwrite errno.
            const int error = errno;
            reply.resize(before);
            if (error == EINTR)
                continue;
            throw UnixHTTPError::io(error);
        }
        reply.resize(before + n);
        // Zero bytes means the peer has closed its side, which completes the reply.
        if (n == 0)
            break;
        // Checked after each piece, so an endless reply is dropped at most one piece past the
        // limit instead of filling memory.
        if (reply.size() > maxReplyBytes)
            throw UnixHTTPError::malformed();
    }
    return parse(reply);
}

QCoro::Task<HttpReply> UnixHTTP::request(QByteArray method, QByteArray target, std::optional<QByteArray> body,
                                         HttpHeaders headers) const
{
    // Refused before anything is connected.
    const QByteArray requestBytes = encodeRequest(method, target, body, headers);
    // The pool thread works on a copy, so the exchange doesn't depend on this object staying alive
    // while the caller is suspended.
    const UnixHTTP self = *this;
    using Outcome = std::variant<HttpReply, UnixHTTPError>;
    // Errors travel back as values: the pool thread must not throw across the future.
    // (The future is made in a statement of its own: GCC 12 destroys temporaries inside co_await twice.)
    QFuture<Outcome> future = QtConcurrent::run(&offMainPool(), [self, requestBytes]() -> Outcome {
        try {
            return self.blocking(requestBytes);
        } catch (const UnixHTTPError &error) {
            return error;
        }
    });
    // The caller's coroutine is suspended here without blocking its thread; an error value becomes
    // an exception again once it resumes.
    const Outcome outcome = co_await future;
    if (const auto *error = std::get_if<UnixHTTPError>(&outcome))
        throw *error;
    co_return std::get<HttpReply>(outcome);
}

} // namespace tondra
