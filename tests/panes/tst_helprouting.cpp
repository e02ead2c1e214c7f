/*
 * Tests three functions that work on plain values, with no window or engine. route() turns a page
 * address into an engine request target and a content type, respond() combines that route with the
 * engine's reply, if there was one, into what the web view receives, and decide() sorts
 * navigations into allowed, opened outside and refused. The route's type carries over into the
 * answer: a failed HTML page is replaced by the built-in page, while other types keep their error.
 * Each slot ending in _data fills a table, and the slot of the same name runs once per row.
 */
#include "panes/HelpRouting.h"

#include <QTest>

using namespace tondra;
using help::Answer;
using help::Navigation;

// Lets Navigation travel in a QVariant, which is how test columns and QFETCH carry values. The
// macro has to stand outside any namespace.
Q_DECLARE_METATYPE(help::Navigation)

// How the help scheme maps page addresses onto engine requests, what the web view gets back, and
// where a navigation may go.
class TestHelpRouting : public QObject
{
    Q_OBJECT

private slots:
    void fallbackPageIsTheBuiltInPage()
    {
        const QByteArray page = help::fallbackPage();
        // The exact byte count and the two line breaks pin the page down, so any change to its
        // text has to be matched here.
        QCOMPARE(page.size(), 258);
        QCOMPARE(page.count('\n'), 2);
        QVERIFY(!page.endsWith('\n'));
        QVERIFY(page.contains("The help could not be loaded. Switch to another section and back to try again."));
    }

    void routesAddressesToEnginePaths_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QByteArray>("target");
        QTest::addColumn<QString>("typeKey");
        QTest::addColumn<QByteArray>("mime");

        auto row = [](const char *name, const char *url, const char *target, const char *key, const char *mime) {
            QTest::newRow(name) << QString::fromUtf8(url) << QByteArray(target) << QString(key) << QByteArray(mime);
        };
        row("start page", "tondra-help://app/guide-mac.html", "/guide-mac.html", "html", "text/html");
        // An address without a path leads to the start page.
        row("empty path", "tondra-help://app", "/guide-mac.html", "html", "text/html");
        // Dot segments are not resolved: this address gives the start page, not /b.html. The next
        // row shows that two dots inside a file name have the same effect.
        row("dot segments", "tondra-help://app/a/../b.html", "/guide-mac.html", "html", "text/html");
        row("dots inside a name", "tondra-help://app/x..y.html", "/guide-mac.html", "html", "text/html");
        row("encoded dots", "tondra-help://app/a/%2e%2e/b.html", "/guide-mac.html", "html", "text/html");
        row("encoded dots, upper case", "tondra-help://app/%2E%2E/secret.png", "/guide-mac.html", "html", "text/html");
        // One decoding turns %252e into %2e and a second one into a dot, so checking the path
        // after a single decoding would miss this row.
        row("twice-encoded dots", "tondra-help://app/a/%252e%252e/b.css", "/guide-mac.html", "html", "text/html");
        // Engine paths that are not help pages also end at the start page. A doubled slash or an
        // encoded letter (%61 is "a") makes no difference.
        row("engine API", "tondra-help://app/api/local/settings", "/guide-mac.html", "html", "text/html");
        row("engine API, doubled slash", "tondra-help://app//api/jobs", "/guide-mac.html", "html", "text/html");
        row("engine API, encoded", "tondra-help://app/%61pi/jobs", "/guide-mac.html", "html", "text/html");
        row("health", "tondra-help://app/health", "/guide-mac.html", "html", "text/html");
        // Only the whole segment "api" is held back; a name that merely begins with it passes.
        row("a page called apiary", "tondra-help://app/apiary.html", "/apiary.html", "html", "text/html");
        row("query", "tondra-help://app/page.html?a=1", "/page.html?a=1", "html", "text/html");
        // The bare question mark survives: an empty query is kept distinct from none.
        row("empty query", "tondra-help://app/page.html?", "/page.html?", "html", "text/html");
        // The type comes from the path alone, so the .png in the query does not turn this page
        // into a picture. This matters again for missing pages, which are answered by type.
        row("query naming a picture", "tondra-help://app/guide.html?from=/img/a.png", "/guide.html?from=/img/a.png",
            "html", "text/html");
        // Escapes are passed on as written, because a raw blank would end the target within the
        // HTTP request line.
        row("blank in the path", "tondra-help://app/my%20page.html", "/my%20page.html", "html", "text/html");
        row("blank in the query", "tondra-help://app/p.html?q=a%20b", "/p.html?q=a%20b", "html", "text/html");
        row("non-ASCII name", "tondra-help://app/f%C3%BCr.css", "/f%C3%BCr.css", "css", "text/css");
        row("encoded percent stays encoded", "tondra-help://app/100%25.html", "/100%25.html", "html", "text/html");
        // Decoded, %3F would start a query and ask for /a instead; in the next row %23 would start
        // a fragment in the same way.
        row("encoded question mark", "tondra-help://app/a%3Fb.html", "/a%3Fb.html", "html", "text/html");
        row("encoded hash", "tondra-help://app/a%23b.js", "/a%23b.js", "js", "text/javascript");
        // Raw carriage return and line feed would end the request line early, so they must stay
        // encoded.
        row("line break", "tondra-help://app/a%0D%0Ab.svg", "/a%0D%0Ab.svg", "svg", "image/svg+xml");
        row("sub-delimiters stay", "tondra-help://app/a;b=c,d.json", "/a;b=c,d.json", "json", "application/json");
        // The type key is lower-cased for the lookup, but the target keeps its capitals since the
        // engine is asked for the name as given.
        row("upper-case extension", "tondra-help://app/pictures/Shot.PNG", "/pictures/Shot.PNG", "png", "image/png");
        row("webp", "tondra-help://app/a.webp", "/a.webp", "webp", "image/webp");
        row("jpg", "tondra-help://app/a.jpg", "/a.jpg", "jpg", "image/jpeg");
        row("jpeg", "tondra-help://app/a.jpeg", "/a.jpeg", "jpeg", "image/jpeg");
        row("no extension", "tondra-help://app/data", "/data", "", "application/octet-stream");
        // An unknown extension is still reported as the key; only the content type falls back to
        // the generic one.
        row("unknown extension", "tondra-help://app/notes.txt", "/notes.txt", "txt", "application/octet-stream");
        // The dot belongs to the folder v1.2. Only the last segment is searched for an extension,
        // so the key is empty.
        row("extension of a folder only", "tondra-help://app/v1.2/readme", "/v1.2/readme", "", "application/octet-stream");
    }

    void routesAddressesToEnginePaths()
    {
        QFETCH(QString, url);
        QFETCH(QByteArray, target);
        QFETCH(QString, typeKey);
        QFETCH(QByteArray, mime);
        const std::optional<help::Route> route = help::route(QUrl(url));
        QVERIFY(route);
        QCOMPARE(route->target, target);
        QCOMPARE(route->typeKey, typeKey);
        QCOMPARE(route->mimeType, mime);
        // Nothing the request line cannot carry is ever sent raw.
        for (char c : route->target)
            QVERIFY2(c > ' ' && c < 0x7f, route->target.constData());
    }

    void refusesAddressesThatAreNotOurs_data()
    {
        QTest::addColumn<QString>("url");
        QTest::newRow("other host") << "tondra-help://other/guide-mac.html";
        // The host has to match as a whole: "app.example" begins with "app" and is refused all the
        // same.
        QTest::newRow("host with a port") << "tondra-help://app.example/guide-mac.html";
        // Without the double slash the URL has a path but an empty host.
        QTest::newRow("no host") << "tondra-help:/guide-mac.html";
        QTest::newRow("empty") << "";
    }

    void refusesAddressesThatAreNotOurs()
    {
        QFETCH(QString, url);
        QVERIFY(!help::route(QUrl(url)));
    }

    void answersFromTheEnginesReply_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<int>("status"); // 0: no reply
        // When this is true the three columns after it are placeholders, as the test returns
        // before comparing them.
        QTest::addColumn<bool>("fails");
        QTest::addColumn<int>("answerStatus");
        QTest::addColumn<bool>("fallback");
        QTest::addColumn<QByteArray>("contentType");

        QTest::newRow("page") << "tondra-help://app/page.html" << 200 << false << 200 << false
                              << QByteArray("text/html; charset=utf-8");
        // A 204 counts as success and keeps its own status instead of being turned into 200.
        QTest::newRow("page 204") << "tondra-help://app/page.html" << 204 << false << 204 << false
                                  << QByteArray("text/html; charset=utf-8");
        // The built-in page is delivered with status 200, so the web view shows it as an ordinary
        // page rather than as an error.
        QTest::newRow("missing page") << "tondra-help://app/page.html" << 404 << false << 200 << true
                                      << QByteArray("text/html; charset=utf-8");
        QTest::newRow("page, engine error") << "tondra-help://app/page.html" << 500 << false << 200 << true
                                            << QByteArray("text/html; charset=utf-8");
        QTest::newRow("page, no reply") << "tondra-help://app/page.html" << 0 << false << 200 << true
                                        << QByteArray("text/html; charset=utf-8");
        QTest::newRow("picture") << "tondra-help://app/a.png" << 200 << false << 200 << false
                                 << QByteArray("image/png; charset=utf-8");
        // A picture has no substitute: the engine's 404 and its body are handed on.
        QTest::newRow("missing picture") << "tondra-help://app/a.png" << 404 << false << 404 << false
                                         << QByteArray("image/png; charset=utf-8");
        // With no reply there is no status to hand on, so a type other than HTML is reported as a
        // failed connection.
        QTest::newRow("picture, no reply") << "tondra-help://app/a.png" << 0 << true << 0 << false << QByteArray();
        QTest::newRow("data, no reply") << "tondra-help://app/data" << 0 << true << 0 << false << QByteArray();
        QTest::newRow("page with a picture's query, missing")
            << "tondra-help://app/guide.html?from=/img/a.png" << 404 << false << 200 << true
            << QByteArray("text/html; charset=utf-8");
    }

    void answersFromTheEnginesReply()
    {
        QFETCH(QString, url);
        QFETCH(int, status);
        QFETCH(bool, fails);
        QFETCH(int, answerStatus);
        QFETCH(bool, fallback);
        QFETCH(QByteArray, contentType);
        const std::optional<help::Route> route = help::route(QUrl(url));
        QVERIFY(route);
        std::optional<HttpReply> reply;
        // Status 0 leaves the optional empty, which is how respond() is told that the engine did
        // not answer.
        if (status != 0)
            reply = HttpReply{status, "engine bytes"};
        const Answer answer = help::respond(*route, reply);
        // Comparing two booleans checks both directions: an unexpected connection failure is
        // caught as well as a missing one.
        QCOMPARE(answer.kind == Answer::Kind::cannotConnect, fails);
        if (fails)
            return;
        QCOMPARE(answer.status, answerStatus);
        QCOMPARE(answer.contentType, contentType);
        // The engine's bytes differ from the built-in page, so the body shows which of the two was
        // chosen.
        QCOMPARE(answer.body, fallback ? help::fallbackPage() : QByteArray("engine bytes"));
    }

    void decidesWhereNavigationsGo_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<Navigation>("decision");
        QTest::newRow("guide page") << "tondra-help://app/guide-film.html" << Navigation::allow;
        // The decision rests on the scheme, not the host: this address may be navigated to,
        // although route() finds nothing for a foreign host.
        QTest::newRow("scheme, other host") << "tondra-help://other/x.html" << Navigation::allow;
        QTest::newRow("about") << "about:blank" << Navigation::allow;
        // Web and mail addresses leave the help view and are opened outside it.
        QTest::newRow("https") << "https://example.com/download" << Navigation::openOutside;
        QTest::newRow("http") << "http://example.com/" << Navigation::openOutside;
        QTest::newRow("mail") << "mailto:help@example.com" << Navigation::openOutside;
        // Schemes on neither list are refused, and so are addresses without a scheme, such as the
        // relative name further down.
        QTest::newRow("file") << "file:///etc/passwd" << Navigation::refuse;
        QTest::newRow("data") << "data:text/html,<p>x</p>" << Navigation::refuse;
        QTest::newRow("javascript") << "javascript:alert(1)" << Navigation::refuse;
        QTest::newRow("ftp") << "ftp://example.com/" << Navigation::refuse;
        QTest::newRow("no scheme") << "guide-film.html" << Navigation::refuse;
        QTest::newRow("empty") << "" << Navigation::refuse;
    }

    void decidesWhereNavigationsGo()
    {
        QFETCH(QString, url);
        QFETCH(Navigation, decision);
        QCOMPARE(help::decide(QUrl(url)), decision);
    }
};

// Runs the tests without creating an application object, which suffices for plain values; a test
// that needs widgets would need QTEST_MAIN.
QTEST_APPLESS_MAIN(TestHelpRouting)
#include "tst_helprouting.moc"
