// The first visit to Help on an X display (Xvfb under CTest), where the help's web view draws through
// OpenGL: the main window is not made anew for it, which left the whole window black until it was drawn
// again, and the page shows. Pictures of the screen before and after are written beside the test.
#include "app/MainWindow.h"
#include "batch/BatchModel.h"
#include "film/FilmSettings.h"
#include "film/PreviewModel.h"
#include "host/EngineController.h"
#include "library/PhotosModel.h"
#include "panes/HelpView.h"
#include "support/FakeEngine.h"
#include "support/IdleEngine.h"
#include "window/RootView.h"

#include <QDir>
#include <QGuiApplication>
#include <QScreen>
#include <QSettings>
#include <QTest>
#include <QWebEngineView>

#include <memory>

using namespace tondra;
using tondra::test::FakeReply;

class TestHelpFirstVisit : public QObject
{
    Q_OBJECT
private slots:
    void windowIsNotMadeAnew()
    {
        if (QGuiApplication::platformName() != u"xcb")
            QSKIP("needs an X display");
        QSettings().remove(MainWindow::frameKey);
        test::IdleEngineSandbox sandbox;
        EngineController engine(sandbox.paths, test::quickTiming());
        PhotosModel photos;
        FilmSettings film;
        PreviewModel preview;
        BatchModel batch;
        auto window = std::make_unique<MainWindow>(Models{&engine, &photos, &film, &preview, &batch}, [] {});
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        engine.start();
        auto fake = test::readyFakeEngine(engine.socketPath());
        fake->on("GET", "/api/jobs", FakeReply::json(200, R"({"jobs": []})"));
        fake->on("GET", "/guide-mac.html", FakeReply::text(200, "<!doctype html><html><body style=\"background:#fff\">"
                                                                 "<h1>Tondra Converter</h1><p>The guide.</p></body></html>"));
        QTRY_VERIFY_WITH_TIMEOUT(engine.state().isReady(), 20000);
        QTest::qWait(200);
        QVERIFY(window->screen()->grabWindow(0).save(QDir::current().filePath("helpfirstvisit-before.png")));

        const WId made = window->winId();
        WindowNotices::postShowPane(QStringLiteral("Help"));
        auto *help = qobject_cast<HelpView *>(window->rootView()->detail());
        QVERIFY(help);
        QTRY_VERIFY_WITH_TIMEOUT(help->webView() && help->webView()->isVisible(), 60000);
        QCOMPARE(window->winId(), made);
        QTest::qWait(500); // the page drawn by the web engine's own process
        QVERIFY(window->screen()->grabWindow(0).save(QDir::current().filePath("helpfirstvisit-after.png")));
        QCOMPARE(window->winId(), made);
        window.reset();
        engine.shutdown();
    }
};

QTEST_MAIN(TestHelpFirstVisit)
#include "onscreen_helpfirstvisit.moc"
