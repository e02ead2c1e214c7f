#pragma once

#include "host/UnixHTTP.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <optional>

// How the help pane's private scheme maps onto the engine: which engine path a page asks for, what
// the web view gets back, and where a navigation may go. Plain functions, no web engine needed.
namespace tondra::help {

inline constexpr const char *scheme = "tondra-help";
inline constexpr const char *host = "app";
inline constexpr const char *startPath = "/guide-mac.html";
inline constexpr const char *startUrl = "tondra-help://app/guide-mac.html";
inline constexpr double requestTimeout = 20;

// The built-in page shown when a help page cannot be had (258 bytes of UTF-8).
QByteArray fallbackPage();

// The MIME type of a lower-case file extension; "application/octet-stream" for any other.
QByteArray mimeType(const QString &extension);

// What one scheme request asks of the engine.
struct Route {
    QByteArray target; // the engine path with its query, percent-encoded for the request line
    QString typeKey; // lower-case extension of the page's path ("" for none)
    QByteArray mimeType;
};

// The engine request for a scheme URL; none when the URL is not ours (no host, or another host than
// "app"): the request then fails as a bad URL and nothing is sent. An empty path, a path with ".."
// (also once or twice percent-encoded) and the engine's own API and health paths give the start page.
std::optional<Route> route(const QUrl &url);

// What the web view gets for one request.
struct Answer {
    enum class Kind { reply, cannotConnect };
    Kind kind = Kind::reply;
    int status = 200;
    QByteArray contentType; // the route's MIME type with "; charset=utf-8"
    QByteArray body;
};

// The answer to a routed request from the engine's reply, or from none when there was no client or
// the request failed: HTML pages that cannot be had become the fallback page; other types pass the
// engine's status and body on, or fail when there was no reply.
Answer respond(const Route &route, const std::optional<HttpReply> &reply);

// Where a navigation of the help view may go.
enum class Navigation {
    allow, // the scheme's own pages and about: pages stay in the view
    openOutside, // web and mail links open in the user's browser or mail program
    refuse,
};
Navigation decide(const QUrl &url);

} // namespace tondra::help
