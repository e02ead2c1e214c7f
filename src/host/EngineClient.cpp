/*
 * Sends requests to the engine over its Unix socket and turns the replies into JSON or errors.
 * get() goes through json(), and json() and raw() both go through exchange(), which signs in when
 * there is no token and sends the request. m_token is shared by all exchanges: signIn() fills it
 * and a first 401 empties it. Each wait on the wire is followed by a check that the client still
 * exists, before a member is touched again.
 */
#include "host/EngineClient.h"

#include "core/JsonRead.h"

#include <QJsonDocument>
#include <QPointer>

#include <cerrno>

#include <algorithm>

// Every co_await below takes named values only: GCC 12 destroys temporaries inside a co_await
// expression twice.

namespace tondra {

namespace {

constexpr double signInTimeout = 10;
constexpr double getTimeout = 10;

// RFC 3986 unreserved characters stay; every other UTF-8 byte becomes %XX (upper-case).
QString percentEncode(const QString &text)
{
    // Qt leaves exactly the unreserved set alone and writes upper-case digits.
    return QString::fromLatin1(text.toUtf8().toPercentEncoding());
}

// The client can be destroyed while an exchange is on the wire; its caller then gets a plain failure
// instead of a resumption into a dead object.
void throwIfGone(const QPointer<EngineClient> &client)
{
    if (!client)
        throw UnixHTTPError::io(ECANCELED);
}

QString fallbackMessage(int status)
{
    return QStringLiteral("The converter answered %1.").arg(status);
}

std::optional<QString> detailOf(const QJsonValue &decoded)
{
    // No object, or no text under "detail", gives nothing, and the callers then use the fallback
    // message.
    if (!decoded.isObject())
        return std::nullopt;
    return json::optText(decoded.toObject().value(u"detail"));
}

} // namespace

EngineError::EngineError(const QString &message, int status)
    : std::runtime_error(message.toStdString())
    , m_message(message)
    , m_status(status)
{
}

EngineClient::EngineClient(SocketPath socketPath, QObject *parent)
    : QObject(parent)
    , m_socketPath(std::move(socketPath))
{
}

QString EngineClient::query(const QMap<QString, QString> &items)
{
    // Sorted by code point: the UTF-8 byte order, not QString's UTF-16 order.
    QList<std::pair<QByteArray, QString>> pairs;
    // QMap already sorts its keys, but by UTF-16 units: U+1F600 (D83D DE00) would come before
    // U+FF5E. In UTF-8 they start with F0 and EF, so the order is reversed.
    for (auto it = items.cbegin(); it != items.cend(); ++it)
        pairs.append({it.key().toUtf8(), it.key()});
    std::sort(pairs.begin(), pairs.end(), [](const auto &a, const auto &b) { return a.first < b.first; });

    QStringList parts;
    // For b = "x y" and a = "1" the result is "a=1&b=x%20y". An "&" or "=" inside a key or value
    // is encoded too, so it cannot split a pair.
    for (const auto &[bytes, key] : pairs)
        parts.append(percentEncode(key) + u'=' + percentEncode(items.value(key)));
    return parts.join(u'&');
}

QString EngineClient::pathSegment(const QString &id)
{
    // The slash is encoded as well: "a/b" becomes "a%2Fb".
    return percentEncode(id);
}

QString EngineClient::detail(const HttpReply &reply)
{
    return detailOf(json::parse(reply.body)).value_or(fallbackMessage(reply.status));
}

QString EngineClient::errorText(const std::exception &error)
{
    if (const auto *engine = dynamic_cast<const EngineError *>(&error))
        return engine->message();
    return QString::fromUtf8(error.what());
}

// Talks to the socket directly and not through exchange(), which itself calls this when no token
// is held. It either leaves a token in m_token or throws.
QCoro::Task<> EngineClient::signIn()
{
    const UnixHTTP http{m_socketPath(), signInTimeout};
    const QByteArray method = "POST";
    const QByteArray target = "/api/local-session";
    const std::optional<QByteArray> noBody;
    const HttpHeaders noHeaders;
    const QPointer<EngineClient> alive(this);
    const HttpReply reply = co_await http.request(method, target, noBody, noHeaders);
    throwIfGone(alive);
    if (reply.status == 200) {
        const QJsonValue decoded = json::parse(reply.body);
        // A body that is not an object reads as an empty one here, so it ends in the same error as
        // a missing token.
        if (const auto token = json::optText(decoded.toObject().value(u"token"))) {
            m_token = *token;
            co_return;
        }
    }
    throw EngineError(QStringLiteral("Could not sign in to the converter."));
}

QCoro::Task<HttpReply> EngineClient::exchange(QString method, QString path, std::optional<QJsonObject> body,
                                              double timeout)
{
    std::optional<QByteArray> bodyBytes;
    // The body is written once, before the loop, so that a resend carries the same bytes.
    if (body)
        bodyBytes = QJsonDocument(*body).toJson(QJsonDocument::Compact);

    const QPointer<EngineClient> alive(this);
    bool firstAttempt = true;
    // Runs at most twice. A first 401 drops the token, so the second round signs in again and
    // resends; a second 401 is returned like any other reply.
    for (;;) {
        if (!m_token) {
            co_await signIn();
            throwIfGone(alive);
        }
        HttpHeaders headers{{"Authorization", "Bearer " + m_token->toUtf8()}};
        if (bodyBytes)
            headers.append(std::pair<QByteArray, QByteArray>("Content-Type", "application/json"));

        // Built anew in each round, so a resend goes to the socket path that holds by then.
        const UnixHTTP http{m_socketPath(), timeout};
        const QByteArray methodBytes = method.toUtf8();
        const QByteArray target = path.toUtf8();
        HttpReply reply = co_await http.request(methodBytes, target, bodyBytes, headers);
        throwIfGone(alive);
        if (reply.status == 401 && firstAttempt) {
            m_token.reset();
            firstAttempt = false;
            continue;
        }
        co_return reply;
    }
}

QCoro::Task<HttpReply> EngineClient::raw(QString method, QString path, std::optional<QJsonObject> body,
                                         double timeout)
{
    co_return co_await exchange(method, path, body, timeout);
}

QCoro::Task<QJsonValue> EngineClient::json(QString method, QString path, std::optional<QJsonObject> body,
                                           double timeout)
{
    const HttpReply reply = co_await exchange(method, path, body, timeout);
    // Decoded before the status is looked at, because a refusal carries its reason in the body
    // too. A 404 with "detail" throws that text; a 500 with an empty body throws "The converter
    // answered 500."
    const QJsonValue decoded = json::parse(reply.body);
    if (reply.status >= 200 && reply.status <= 299)
        co_return decoded;
    throw EngineError(detailOf(decoded).value_or(fallbackMessage(reply.status)), reply.status);
}

QCoro::Task<QJsonValue> EngineClient::get(QString path, QMap<QString, QString> query)
{
    // The class name is needed: the parameter hides the function of the same name.
    const QString text = EngineClient::query(query);
    const QString target = text.isEmpty() ? path : path + u'?' + text;
    const QString method = QStringLiteral("GET");
    const std::optional<QJsonObject> noBody;
    co_return co_await json(method, target, noBody, getTimeout);
}

} // namespace tondra

namespace tondra {

QCoro::Task<QJsonValue> EngineClient::get(QString path)
{
    // A named empty query: no temporary may live inside the co_await.
    const QMap<QString, QString> none;
    co_return co_await get(path, none);
}

} // namespace tondra
