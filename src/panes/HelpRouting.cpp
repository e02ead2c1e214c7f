#include "panes/HelpRouting.h"

#include <QHash>

namespace tondra::help {

namespace {

// Characters a path may carry unencoded in the request line besides the unreserved ones (RFC 3986
// pchar and the segment separator). Everything else, a blank first of all, goes as %XX.
constexpr const char *pathCharacters = "/!$&'()*+,;=:@";

// Percent escapes undone until nothing changes, so that "%2e%2e" and "%252e%252e" show their dots.
QString fullyDecoded(const QString &path)
{
    QString text = path;
    for (int round = 0; round < 4; ++round) {
        const QString decoded = QUrl::fromPercentEncoding(text.toUtf8());
        if (decoded == text)
            break;
        text = decoded;
    }
    return text;
}

// The engine's own requests are never reachable through the help pages.
bool isEnginePath(const QString &path)
{
    QString bare = path;
    while (bare.startsWith(u'/'))
        bare.remove(0, 1);
    bare = bare.toLower();
    return bare == u"api" || bare.startsWith(u"api/") || bare == u"health" || bare.startsWith(u"health/");
}

// The extension of the path's last component, as a file name's: "" when it has none.
QString extensionOf(const QString &path)
{
    const QString name = path.section(u'/', -1);
    const qsizetype dot = name.lastIndexOf(u'.');
    if (dot <= 0)
        return {};
    return name.mid(dot + 1).toLower();
}

} // namespace

QByteArray fallbackPage()
{
    return QByteArrayLiteral("<!doctype html><html><head><meta charset=\"utf-8\"><title>Help</title></head>\n"
                             "<body style=\"margin:24px;font:14px -apple-system,Helvetica,sans-serif;color:#888\">\n"
                             "<p>The help could not be loaded. Switch to another section and back to try again.</p>"
                             "</body></html>");
}

QByteArray mimeType(const QString &extension)
{
    static const QHash<QString, QByteArray> types{
        {"html", "text/html"},       {"css", "text/css"},   {"js", "text/javascript"},
        {"svg", "image/svg+xml"},    {"png", "image/png"},  {"webp", "image/webp"},
        {"jpg", "image/jpeg"},       {"jpeg", "image/jpeg"}, {"json", "application/json"},
    };
    return types.value(extension, QByteArrayLiteral("application/octet-stream"));
}

std::optional<Route> route(const QUrl &url)
{
    if (!url.isValid() || url.host(QUrl::FullyDecoded) != QLatin1String(host))
        return std::nullopt;
    QString path = url.path(QUrl::FullyDecoded);
    if (path.isEmpty() || fullyDecoded(path).contains(QStringLiteral("..")) || isEnginePath(fullyDecoded(path)))
        path = QString::fromLatin1(startPath);

    Route result;
    result.typeKey = extensionOf(path);
    result.mimeType = mimeType(result.typeKey);
    result.target = path.toUtf8().toPercentEncoding(pathCharacters);
    if (url.hasQuery())
        result.target += '?' + url.query(QUrl::FullyEncoded).toUtf8();
    return result;
}

Answer respond(const Route &route, const std::optional<HttpReply> &reply)
{
    const bool html = route.typeKey == u"html";
    const bool success = reply && reply->status >= 200 && reply->status <= 299;
    Answer answer;
    answer.contentType = route.mimeType + "; charset=utf-8";
    if (reply && (!html || success)) {
        answer.status = reply->status;
        answer.body = reply->body;
    } else if (html) {
        answer.status = 200;
        answer.body = fallbackPage();
    } else {
        answer.kind = Answer::Kind::cannotConnect;
    }
    return answer;
}

Navigation decide(const QUrl &url)
{
    if (url.isEmpty() || !url.isValid())
        return Navigation::refuse;
    const QString scheme = url.scheme();
    if (scheme == QLatin1String(help::scheme) || scheme == u"about")
        return Navigation::allow;
    if (scheme == u"http" || scheme == u"https" || scheme == u"mailto")
        return Navigation::openOutside;
    return Navigation::refuse;
}

} // namespace tondra::help
