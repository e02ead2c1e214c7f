#pragma once

#include "host/UnixHTTP.h"

#include <QCoroTask>
#include <QJsonObject>
#include <QJsonValue>
#include <QMap>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>
#include <stdexcept>

namespace tondra {

// A refusal by the engine, or a failure a model builds from a raw reply.
class EngineError : public std::runtime_error
{
public:
    // status: the reply's HTTP status when the client refused a reply outside 200 to 299; 0 otherwise.
    explicit EngineError(const QString &message, int status = 0);

    QString message() const { return m_message; }
    int status() const { return m_status; }

private:
    QString m_message;
    int m_status;
};

// The one road to the engine's HTTP interface: signs in, carries the bearer token, writes bodies as
// JSON, signs in again and resends once after a 401. Lives on the main thread; every exchange is
// one UnixHTTP request to the socket path of that moment.
class EngineClient : public QObject
{
    Q_OBJECT
public:
    using SocketPath = std::function<QString()>;

    explicit EngineClient(SocketPath socketPath, QObject *parent = nullptr);

    // The decoded reply (an object or array; Null for an empty or non-JSON body).
    // Throws EngineError for a status outside 200 to 299, UnixHTTPError for transport failures.
    QCoro::Task<QJsonValue> json(QString method, QString path, std::optional<QJsonObject> body, double timeout);
    // Status and bytes, whatever the status. Throws only for sign-in and transport failures.
    QCoro::Task<HttpReply> raw(QString method, QString path, std::optional<QJsonObject> body, double timeout);
    // json("GET", path + "?" + query(items), no body, 10 seconds).
    QCoro::Task<QJsonValue> get(QString path, QMap<QString, QString> query);
    QCoro::Task<QJsonValue> get(QString path);

    // Pairs sorted by key, each side percent-encoded, joined by "&"; "" for none.
    static QString query(const QMap<QString, QString> &items);
    // An id or key from a reply, percent-encoded so that it stays one path segment.
    static QString pathSegment(const QString &id);
    // The reply's "detail" text, or "The converter answered <status>."
    static QString detail(const HttpReply &reply);
    // A failure's text for the user: an engine refusal's message, a transport failure's own text.
    static QString errorText(const std::exception &error);

    std::optional<QString> token() const { return m_token; }

private:
    QCoro::Task<HttpReply> exchange(QString method, QString path, std::optional<QJsonObject> body, double timeout);
    QCoro::Task<> signIn();

    SocketPath m_socketPath;
    std::optional<QString> m_token;
};

} // namespace tondra
