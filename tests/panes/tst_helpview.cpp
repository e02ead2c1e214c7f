/*
 * Runs the guide's web view against a scripted engine and checks which page ends up on screen,
 * which requests reached the engine and which links were passed out. Each test builds its own
 * ViewRig, calls open() and waits for the start page before it clicks, since the links exist only
 * once that page has loaded. Clicks, scripts and text reads are answered asynchronously, so the
 * checks poll with timeouts. main() registers the URL scheme and then runs the tests under a
 * QApplication.
 */
#include "host/EngineClient.h"
#include "panes/HelpRouting.h"
#include "panes/HelpScheme.h"
#include "panes/HelpView.h"
#include "support/FakeEngine.h"

#include <QApplication>
#include <QTest>
#include <QWebEngineView>

using namespace tondra;
using test::FakeEngine;
using test::FakeReply;

namespace {

QByteArray page(const QByteArray &body)
{
    return "<!doctype html><html><head><meta charset=\"utf-8\"></head><body>" + body + "</body></html>";
}

// A guide view on a scripted engine; web and mail links are recorded instead of opened.
struct ViewRig {
    // The order of these members matters, as they are destroyed in reverse: the view goes before
    // the list its callback appends to, and the client before the engine whose socket path it asks
    // for.
    FakeEngine engine;
    EngineClient client{[this] { return engine.socketPath(); }};
    QList<QUrl> opened;
    std::unique_ptr<HelpWebView> web;

    ViewRig()
    {
        engine.acceptSignIn();
        engine.on("GET", "/guide-mac.html",
                  FakeReply::text(200, page("<h1>Start</h1>"
                                            "<a id='next' href='b.html?from=start'>next</a>"
                                            "<a id='slow' href='slow.html'>slow</a>"
                                            "<a id='web' href='https://example.com/film'>web</a>"
                                            "<a id='mail' href='mailto:help@example.com'>mail</a>"
                                            "<a id='file' href='file:///etc/hostname'>file</a>"
                                            "<a id='away' href='tondra-help://elsewhere/x.html'>away</a>"
                                            "<a id='missing' href='missing.html'>missing</a>")));
        engine.on("GET", "/b.html", FakeReply::text(200, page("<h1>Page B</h1>")));
        FakeReply slow = FakeReply::text(200, page("<h1>Slow</h1>"));
        // Late enough for another click to overtake this page, and shorter than the 1500 ms for
        // which the test then watches for it.
        slow.delayMs = 1000;
        engine.on("GET", "/slow.html", slow);
    }
    void open()
    {
        web = std::make_unique<HelpWebView>(&client, [this](const QUrl &url) { opened << url; });
        web->resize(600, 400);
        web->show();
    }
    QString text()
    {
        QString result;
        bool done = false;
        // The text comes through a callback, so qWaitFor() keeps the event loop turning until it
        // has run. On a timeout the words returned match nothing the tests look for, and shows()
        // is simply false.
        web->page()->toPlainText([&](const QString &t) {
            result = t;
            done = true;
        });
        if (!QTest::qWaitFor([&] { return done; }, 5000))
            return QStringLiteral("(the page gave no text)");
        return result;
    }
    bool shows(const QString &words) { return text().contains(words); }
    void click(const QString &id)
    {
        // Returns before the click has had any effect; the caller has to poll for the result.
        web->page()->runJavaScript(QStringLiteral("document.getElementById('%1').click()").arg(id));
    }
    // A click of the mouse on the link, as the user gives it (some links open only on a real click).
    bool clickByHand(const QString &id)
    {
        QVariant centre;
        bool done = false;
        // The rectangle is relative to the visible page, so its centre serves as a position in the
        // widget: a link at left 8 with width 30 is clicked at x = 23.
        const QString script = QStringLiteral("(function(){ const r = document.getElementById('%1').getBoundingClientRect();"
                                              " return [r.left + r.width / 2, r.top + r.height / 2]; })()").arg(id);
        web->page()->runJavaScript(script, [&](const QVariant &result) {
            centre = result;
            done = true;
        });
        if (!QTest::qWaitFor([&] { return done; }, 5000))
            return false;
        const QVariantList xy = centre.toList();
        // If no element has this id, the script throws and gives no list, so the click is reported
        // as failed.
        if (xy.size() != 2)
            return false;
        // The web view does not handle the mouse itself; its focus proxy is the child widget that
        // receives input.
        QWidget *target = web->view()->focusProxy();
        const QPoint at(int(xy.at(0).toDouble()), int(xy.at(1).toDouble()));
        QTest::mouseClick(target, Qt::LeftButton, {}, at);
        return true;
    }
};

const QString fallbackWords = "The help could not be loaded.";

} // namespace

// The guide's web view over a scripted engine: the start page, links inside the guide, links that
// leave it, and the built-in page for pages that cannot be had.
class TestHelpView : public QObject
{
    Q_OBJECT

private slots:
    void startsAtTheStartPageAndFollowsLinksInsideTheGuide()
    {
        ViewRig r;
        r.open();
        QTRY_VERIFY_WITH_TIMEOUT(r.shows("Start"), 20000);
        QCOMPARE(r.web->page()->url(), QUrl(help::startUrl));
        QCOMPARE(r.engine.requestsTo("GET", "/guide-mac.html").first().header("Authorization"), QByteArray("Bearer token-1"));
        r.click("next");
        QTRY_VERIFY_WITH_TIMEOUT(r.shows("Page B"), 10000);
        // The engine finds the reply by path alone, while the recorded target still holds the
        // query, which shows that the view passed it on.
        QCOMPARE(r.engine.requestsTo("GET", "/b.html").first().target, QByteArray("/b.html?from=start"));
        QCOMPARE(r.web->scheme()->live(), 0);
    }

    void webAndMailLinksLeaveTheGuideWhereItIs()
    {
        ViewRig r;
        r.open();
        QTRY_VERIFY_WITH_TIMEOUT(r.shows("Start"), 20000);
        QVERIFY(r.clickByHand("web"));
        // Waiting for each link before the next click fixes the order of the list: web at 0, mail
        // at 1.
        QTRY_COMPARE(r.opened.size(), 1);
        QVERIFY(r.clickByHand("mail"));
        QTRY_COMPARE(r.opened.size(), 2);
        QVERIFY(r.clickByHand("file"));
        QCOMPARE(r.opened.at(0), QUrl("https://example.com/film"));
        QCOMPARE(r.opened.at(1), QUrl("mailto:help@example.com"));
        QTest::qWait(300); // the file link must change nothing either
        QCOMPARE(r.opened.size(), 2);
        QCOMPARE(r.web->page()->url(), QUrl(help::startUrl));
        QVERIFY(r.shows("Start"));
    }

    void pagesThatCannotBeHadShowTheBuiltInPage()
    {
        ViewRig r;
        r.open();
        QTRY_VERIFY_WITH_TIMEOUT(r.shows("Start"), 20000);
        r.click("missing");
        QTRY_VERIFY_WITH_TIMEOUT(r.shows(fallbackWords), 10000);
        // The built-in page has none of the guide's links, so the start page must be back before
        // "away" can be clicked.
        r.web->page()->load(QUrl(help::startUrl));
        QTRY_VERIFY_WITH_TIMEOUT(r.shows("Start"), 10000);
        r.click("away");
        QTRY_VERIFY_WITH_TIMEOUT(r.shows(fallbackWords), 10000);
        // The link has the guide's scheme but another host; it must be turned down without asking
        // the engine for its path.
        QCOMPARE(r.engine.count("GET", "/x.html"), 0);

        // Without an engine every page is the built-in one.
        r.engine.stop();
        r.web->page()->load(QUrl(help::startUrl));
        QTRY_VERIFY_WITH_TIMEOUT(r.shows(fallbackWords), 10000);
    }

    // Clicking on before a page arrives: the page clicked last stays, not the built-in page.
    void aLoadGivenUpForANewerOneIsNoFailure()
    {
        ViewRig r;
        r.open();
        QTRY_VERIFY_WITH_TIMEOUT(r.shows("Start"), 20000);
        r.click("slow");
        // The second click must come while the slow request is under way, so wait until the engine
        // has seen it.
        QTRY_COMPARE(r.engine.count("GET", "/slow.html"), 1);
        r.click("next");
        QTRY_VERIFY_WITH_TIMEOUT(r.shows("Page B"), 10000);
        QTest::qWait(1500); // the slow page's reply arrives meanwhile and must change nothing
        QVERIFY(r.shows("Page B"));
        QVERIFY(!r.shows(fallbackWords));
        QCOMPARE(r.web->scheme()->live(), 0);
    }
};

int main(int argc, char *argv[])
{
    // Qt WebEngine takes custom schemes only before the application object exists, hence a main()
    // of its own instead of QTEST_MAIN.
    HelpScheme::registerScheme();
    QApplication app(argc, argv);
    TestHelpView test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_helpview.moc"
