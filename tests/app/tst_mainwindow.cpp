/*
 * Tests the main window from outside: its size, menus, notices, saved frame, launch folder, About
 * box and the fit of its texts. Tests that need a window build a Fixture, which joins real models
 * and an engine controller in a sandbox, and those that need a ready engine also put a fake one on
 * the controller's socket. Menu actions are triggered directly, and the results are read from the
 * models, from signal spies or from the geometry of the widgets. The frame kept in QSettings
 * outlives a window, so tests that depend on the size remove it first.
 */
#include "host/EngineClient.h"
#include "host/EngineController.h"
#include "app/AboutBox.h"
#include "selfcheck/SelfTest.h"
#include "app/MainWindow.h"
#include "batch/BatchModel.h"
#include "film/FilmSettings.h"
#include "film/PreviewModel.h"
#include "window/ConverterNav.h"
#include "window/ConverterView.h"
#include "library/PhotosModel.h"
#include "window/RootView.h"
#include "support/Await.h"
#include "support/FakeEngine.h"
#include "support/IdleEngine.h"
#include "support/TextFits.h"

#include <QAction>
#include <QDateTimeEdit>
#include <QLabel>
#include <QRegularExpression>
#include <QDir>
#include <QFile>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace tondra;
using namespace std::chrono_literals;
using tondra::test::FakeEngine;
using tondra::test::FakeReply;

namespace {

using Sandbox = tondra::test::IdleEngineSandbox;
using tondra::test::quickTiming;
using tondra::test::writeFile;

// What a menu shows: each item's title (ampersands as shown) and shortcut, "-" for a divider.
QStringList rows(QMenu *menu)
{
    QStringList result;
    for (QAction *action : menu->actions()) {
        if (action->isSeparator()) {
            result << QStringLiteral("-");
            continue;
        }
        QString title = action->text();
        // A doubled ampersand stands for a shown one and a single one marks a mnemonic. The pair
        // is parked as character 1 while the single ones are removed: "&Clear && Start" becomes
        // "Clear", character 1, "Start", and then "Clear & Start".
        title.replace(QStringLiteral("&&"), QStringLiteral("\x01")).remove(QLatin1Char('&')).replace(QChar(1), QLatin1Char('&'));
        // The portable form spells keys the same in each language and on each platform, so the
        // expected lists can be fixed text.
        const QString keys = action->shortcut().toString(QKeySequence::PortableText);
        result << (keys.isEmpty() ? title : title + QStringLiteral(" | ") + keys);
    }
    return result;
}

// Finds an action by its title, or gives null. Unlike rows, it leaves mnemonic ampersands in
// place, so a title with one matches only if the caller writes it too.
QAction *item(QMenu *menu, const QString &title)
{
    for (QAction *action : menu->actions()) {
        QString text = action->text();
        if (text.replace(QStringLiteral("&&"), QStringLiteral("&")) == title)
            return action;
    }
    return nullptr;
}

} // namespace

class TestMainWindow : public QObject
{
    Q_OBJECT

    struct Fixture {
        // Members are destroyed in reverse order, so the sandbox, whose paths the engine takes,
        // outlives the engine and the models.
        Sandbox sandbox;
        EngineController engine{sandbox.paths, quickTiming()};
        PhotosModel photos;
        FilmSettings film;
        PreviewModel preview;
        BatchModel batch;
        int quits = 0;
        std::unique_ptr<MainWindow> window;
        std::unique_ptr<FakeEngine> fake;

        Fixture()
        {
            // Quit raises a counter in place of ending the application, so a test can trigger it
            // and carry on.
            window = std::make_unique<MainWindow>(Models{&engine, &photos, &film, &preview, &batch}, [this] { ++quits; });
        }
        ~Fixture()
        {
            // The window goes first, while the engine and the models it points to still exist. The
            // engine is shut down next, before the fake engine and the sandbox are destroyed with
            // the members.
            window.reset();
            engine.shutdown();
        }
        QMenu *menu(const QString &title) const
        {
            for (QAction *action : window->menuBar()->actions()) {
                // text() returns a copy, so removing the ampersands does not change the menu
                // itself. An unknown title gives null.
                if (action->text().remove(QLatin1Char('&')) == title)
                    return action->menu();
            }
            return nullptr;
        }
        // Shows the window and answers as an engine that is ready, so the window shows the converter.
        void showReady()
        {
            window->show();
            // A failed QVERIFY in a helper returns from the helper alone; the test that called it
            // is marked as failed but goes on.
            QVERIFY(QTest::qWaitForWindowExposed(window.get()));
            engine.start();
            fake = test::readyFakeEngine(engine.socketPath());
            QTRY_VERIFY_WITH_TIMEOUT(engine.state().isReady(), 20000);
        }
        // Sizes the window so that its content is `content` big.
        void resizeContent(QSize content)
        {
            // Adds what the window has beyond its content. If the menu bar takes 25 pixels of
            // height, a content of 980×560 needs a window of 980×585.
            window->resize(content + (window->size() - window->rootView()->size()));
            QTRY_COMPARE(window->rootView()->size(), content);
            QTest::qWait(50);
        }
        void save(const QString &name) const
        {
            const QString file = QDir::current().filePath(name);
            // Draws the widget into a picture in the test's working directory, without reading the
            // screen.
            QVERIFY(window->grab().save(file));
            qInfo() << "window picture:" << file;
        }
        void addPhotos()
        {
            // The file holds three bytes of text. That is enough here, as the tests need a photo
            // in the list and not a readable image.
            const QString path = sandbox.dir.filePath("a.arw");
            writeFile(path, "raw");
            test::await(photos.open({QUrl::fromLocalFile(path)}));
        }
    };

private slots:
    void windowTitleAndSizes()
    {
        // Must come before the Fixture, because a saved frame is applied while the window is
        // constructed and would replace the default size.
        QSettings().remove(MainWindow::frameKey);
        Fixture f;
        QCOMPARE(f.window->windowTitle(), QStringLiteral("Tondra Converter"));
        QCOMPARE(f.window->size(), QSize(1240, 780));
        QCOMPARE(f.window->rootView()->minimumSize(), QSize(980, 560));
    }

    // The first size and the content's least size, fitted to the screen's free area less the frame and
    // the menu bar; each keeps its own size where there is room for it.
    void sizesFitTheScreen_data()
    {
        QTest::addColumn<QSize>("room");
        QTest::addColumn<QMargins>("frame");
        QTest::addColumn<QSize>("first");
        QTest::addColumn<QSize>("leastContent");
        const QMargins titleBar(0, 37, 0, 0);
        // The free height is 1053 − 37 = 1016, more than the 780 wanted, so both sizes stay as
        // they are.
        QTest::newRow("desktop") << QSize(1920, 1053) << titleBar << QSize(1240, 780) << QSize(980, 560);
        // The height is cut to 741 − 37 = 704 while the width keeps its 1240. Less the menu bar's
        // 24 the content could have 680, so its least height stays 560.
        QTest::newRow("laptop, a panel below") << QSize(1366, 741) << titleBar << QSize(1240, 704) << QSize(980, 560);
        // 1280×800 at 133 %: 962×601 free, a scaled title bar of 28.
        QTest::newRow("laptop at 133 %") << QSize(962, 575) << QMargins(1, 28, 1, 1) << QSize(960, 546)
                                         << QSize(960, 522);
        // Subtracting the frame gives a negative height here, and the result is held at 1×1 so
        // that the sizes stay valid.
        QTest::newRow("no room at all") << QSize(0, 0) << titleBar << QSize(1, 1) << QSize(1, 1);
    }
    void sizesFitTheScreen()
    {
        QFETCH(QSize, room);
        QFETCH(QMargins, frame);
        QFETCH(QSize, first);
        QFETCH(QSize, leastContent);
        // The last argument is the menu bar's height, taken from the content but not from the
        // window. In the 133 % row the window gets 962 − 2 = 960 by 575 − 29 = 546, and the
        // content 546 − 24 = 522.
        const MainWindow::Fit fit = MainWindow::fit(room, frame, 24);
        QCOMPARE(fit.first, first);
        QCOMPARE(fit.leastContent, leastContent);
    }

    void menusAsShown()
    {
        Fixture f;
        QStringList bar;
        for (QAction *action : f.window->menuBar()->actions())
            bar << action->text().remove(QLatin1Char('&'));
        QCOMPARE(bar, (QStringList{"File", "Go", "Help"}));
        // The whole list is compared, so a changed order, divider or shortcut fails as surely as a
        // changed title.
        QCOMPARE(rows(f.menu("File")), (QStringList{
            "Open Folder… | Ctrl+O",
            "Raw Files… | Ctrl+Shift+O",
            "-",
            "Clear & Start Over | Ctrl+Shift+Backspace",
            "-",
            "Settings… | Ctrl+,",
            "-",
            "Quit | Ctrl+Q",
        }));
        QCOMPARE(rows(f.menu("Go")), (QStringList{
            "1 · Choose Photos | Ctrl+1",
            "2 · Select Film Stock | Ctrl+2",
            "3 · Preview & Adjust | Ctrl+3",
            "4 · Convert | Ctrl+4",
            "-",
            "Converter | Ctrl+Alt+1",
            "My films | Ctrl+Alt+2",
            "Settings | Ctrl+Alt+3",
            "Help | Ctrl+Alt+4",
            "Feedback | Ctrl+Alt+5",
        }));
        QCOMPARE(rows(f.menu("Help")), (QStringList{
            "Tondra Converter Help | F1",
            "About Tondra Converter",
            "Restart the converter",
        }));
    }

    void commandsPostTheirNotices()
    {
        Fixture f;
        // The spies count what is posted, not what comes of it. With no photos the root view
        // refuses steps 1 to 3 with a beep, yet four notices are still expected.
        QSignalSpy steps(&WindowNotices::instance(), &WindowNotices::showStep);
        QSignalSpy panes(&WindowNotices::instance(), &WindowNotices::showPane);
        QMenu *go = f.menu("Go");
        const QList<QAction *> actions = go->actions();
        for (int i = 0; i < 4; ++i)
            actions.at(i)->trigger();
        QCOMPARE(steps.size(), 4);
        for (int i = 0; i < 4; ++i) {
            const QVariant object = steps.at(i).first().value<QVariant>();
            // The type matters as well as the value, since the root view refuses a step that is
            // not held as an integer.
            QCOMPARE(object.typeId(), QMetaType::Int);
            QCOMPARE(object.toInt(), i);
        }
        for (int p = 0; p < 5; ++p)
            actions.at(5 + p)->trigger();
        item(f.menu("File"), "Settings…")->trigger();
        item(f.menu("Help"), "Tondra Converter Help")->trigger();
        QStringList labels;
        for (const QList<QVariant> &args : panes)
            labels << args.first().value<QVariant>().toString();
        // The last two labels come from the File and Help menus, which post the same notice as the
        // Go menu.
        QCOMPARE(labels, (QStringList{"Converter", "My films", "Settings", "Help", "Feedback", "Settings", "Help"}));
        item(f.menu("File"), "Quit")->trigger();
        QCOMPARE(f.quits, 1);
    }

    void clearAndStartOverFollowsTheBatch()
    {
        Fixture f;
        QAction *clear = f.window->clearAction();
        // The command is offered even when there is nothing to clear; what disables it is a batch
        // in progress.
        QVERIFY(clear->isEnabled());
        f.addPhotos();
        // This client keeps the batch in its sending phase, so the disabled state can be checked
        // without a race.
        f.batch.start(f.photos.photos(), QString(), JobRequest{}, &test::stuckBatchClient());
        QCOMPARE(f.batch.phase(), BatchPhase::sending);
        QVERIFY(!clear->isEnabled());
        f.batch.reset();
        QVERIFY(clear->isEnabled());
        // A batch waiting for an answer still counts as in progress, while a failed one does not
        // and gives the command back.
        f.batch.apply(QJsonObject{{"state", "question"}});
        QVERIFY(!clear->isEnabled());
        f.batch.apply(QJsonObject{{"state", "failed"}});
        QVERIFY(clear->isEnabled());

        // It resets the batch and clears the photos; the root view then goes back to step 1.
        f.window->rootView()->converterNav()->setStep(2);
        clear->trigger();
        QCOMPARE(f.batch.phase(), BatchPhase::idle);
        QVERIFY(f.photos.photos().isEmpty());
        // The photo added above makes this a change from one photo to none, on which the root view
        // sets step 0.
        QCOMPARE(f.window->rootView()->converterNav()->step(), 0);
    }

    void frameIsKeptAndRestored()
    {
        QSettings().remove(MainWindow::frameKey);
        {
            // The inner block destroys the first window before the settings are read, as closing
            // down is part of what is tested.
            Fixture f;
            f.window->show();
            QVERIFY(QTest::qWaitForWindowExposed(f.window.get()));
            f.window->resize(1100, 700);
        }
        QVERIFY(QSettings().contains(MainWindow::frameKey));
        Fixture again;
        // Checked without showing the window: the constructor has already applied the saved size.
        QCOMPARE(again.window->size(), QSize(1100, 700));
        // Leaves no frame behind for the tests that expect the default size.
        QSettings().remove(MainWindow::frameKey);
    }

    // "--open-folder": the folder opens in the photo library once the engine is ready.
    void openFolderAtLaunchWaitsForTheEngine()
    {
        Fixture f;
        // Stays false if the folder is never asked for, so a request that does not come fails the
        // test too.
        bool readyWhenAsked = false;
        f.engine.start();
        f.fake = test::readyFakeEngine(f.engine.socketPath());
        // The reply is set up before openAtLaunch is called, so the request finds its answer
        // waiting.
        f.fake->on("GET", "/api/local/folder", [&](const test::FakeRequest &) {
            // Answered on the fake engine's thread; the state is only read, as a snapshot.
            readyWhenAsked = f.fake->count("GET", "/api/version") > 0;
            return FakeReply::json(200, R"({"name": "Roll 7", "files": [
                {"path": "/film/roll7/a.arw", "name": "a.arw", "size": 10},
                {"path": "/film/roll7/b.arw", "name": "b.arw", "size": 20}]})");
        });
        test::await(SelfTest::openAtLaunch(&f.engine, &f.photos, "/film/roll7", 200, 20));
        QVERIFY(f.engine.state().isReady());
        QVERIFY(readyWhenAsked);
        QCOMPARE(f.photos.label(), QStringLiteral("Roll 7"));
        QCOMPARE(f.photos.photos().size(), 2);
        const QList<test::FakeRequest> asked = f.fake->requestsTo("GET", "/api/local/folder");
        QCOMPARE(asked.size(), 1);
        // The slashes of the path travel as %2F, so the folder arrives as one query value.
        QCOMPARE(asked.first().query, QByteArray("path=%2Ffilm%2Froll7"));
    }

    // The whole window, drawn offscreen into mainwindow.png beside the test for a person to look at.
    void rendersTheWholeWindow()
    {
        QSettings().remove(MainWindow::frameKey);
        Fixture f;
        f.showReady();
        QTest::qWait(50);
        f.save("mainwindow.png");

        RootView *root = f.window->rootView();
        // Makes sure the converter is on display; the checks below would say nothing about it
        // under the status screen.
        QVERIFY(!root->showsStatus());
        QListWidget *sidebar = root->sidebar();
        const QRect visibleList = sidebar->viewport()->rect();
        QCOMPARE(sidebar->count(), 5);
        for (int i = 0; i < sidebar->count(); ++i) {
            const QRect row = sidebar->visualItemRect(sidebar->item(i));
            // The row must lie wholly inside the viewport, which means that the five panes can be
            // seen without scrolling.
            QVERIFY2(visibleList.contains(row), qPrintable(sidebar->item(i)->text()));
            QVERIFY(row.width() >= sidebar->fontMetrics().horizontalAdvance(sidebar->item(i)->text()));
        }
        const QRect converter = QRect(QPoint(0, 0), root->converterView()->size());
        for (QPushButton *step : root->converterView()->stepButtons()) {
            QVERIFY2(step->isVisible(), qPrintable(step->text()));
            // Moves the button's corner into the converter's coordinates, since its own position
            // is relative to its direct parent.
            const QRect box(step->mapTo(root->converterView(), QPoint(0, 0)), step->size());
            QVERIFY2(converter.contains(box), qPrintable(step->text()));
            // A button narrower than its size hint would be inside the pane and still cut its
            // text.
            QVERIFY2(step->width() >= step->sizeHint().width(), qPrintable(step->text()));
        }
    }

    // The window and the About box show the application's icon; the box names the application and
    // its version, every text whole, and is wide enough for its own title.
    void aboutBox()
    {
        Fixture f;
        QVERIFY(!f.window->windowIcon().isNull());
        f.window->show();
        QAction *about = item(f.menu("Help"), "About Tondra Converter");
        QVERIFY(about);
        about->trigger();
        // The box is looked up after the trigger because the command creates it as a child of the
        // window.
        AboutBox *box = f.window->findChild<AboutBox *>();
        QVERIFY(box);
        QVERIFY(QTest::qWaitForWindowExposed(box));
        QCOMPARE(box->windowTitle(), QString("About Tondra Converter"));
        QVERIFY(!box->windowIcon().isNull());
        QVERIFY(!box->iconLabel()->pixmap().isNull());
        QStringList texts;
        for (QLabel *label : box->findChildren<QLabel *>())
            texts << label->text();
        QVERIFY(texts.contains("Tondra Converter"));
        QVERIFY(QRegularExpression("^\\d+\\.\\d+\\.\\d+$").match(AboutBox::version()).hasMatch());
        QVERIFY(texts.contains("Version " + AboutBox::version()));
        // The title is drawn by the window system, so its width is estimated with the box's own
        // font in bold.
        QFont titleBar = box->font();
        titleBar.setBold(true);
        QVERIFY(box->width() > QFontMetrics(titleBar).horizontalAdvance(box->windowTitle()));
        const QStringList clipped = test::clippedTexts(box);
        // The texts are measured first but judged after the picture is saved, so a failure leaves
        // a picture to look at.
        QVERIFY(box->grab().save(QDir::current().filePath("about.png")));
        QVERIFY2(clipped.isEmpty(), qPrintable(clipped.join('\n')));

        // A second click raises the same box.
        about->trigger();
        QCOMPARE(f.window->findChildren<AboutBox *>().size(), 1);
    }

    // Step 1 reads whole from the smallest window up: the prompt and its warnings on the empty
    // screen, then the warnings above the grid and the date field with its time.
    void firstScreenReadsWhole_data()
    {
        QTest::addColumn<QSize>("content");
        QTest::newRow("smallest") << QSize(980, 560);
        QTest::newRow("default") << QSize(1240, 780);
    }
    void firstScreenReadsWhole()
    {
        QFETCH(QSize, content);
        QSettings().remove(MainWindow::frameKey);
        Fixture f;
        f.showReady();
        f.resizeContent(content);
        // The size goes into the file name, so the two data rows do not overwrite each other's
        // pictures.
        const QString size = QStringLiteral("%1x%2").arg(content.width()).arg(content.height());
        const QStringList warnings{
            "No raw photos in Roll-12. Photos in sub-folders are not included.",
            "Roll-12: Folder not found: /home/me/Films/2024/Roll-12",
        };
        f.photos.setWarnings(warnings);
        QTest::qWait(50);
        // The measurements cover the converter pane alone, so the sidebar's texts do not count.
        QWidget *step = f.window->rootView()->converterView();
        QStringList clipped = test::clippedTexts(step);
        f.save("firstscreen-empty-" + size + ".png");
        QVERIFY2(clipped.isEmpty(), qPrintable(clipped.join('\n')));

        f.addPhotos();
        // Set once more after the photo is opened, so both warnings are in place above the grid
        // whatever the opening did to the list.
        f.photos.setWarnings(warnings);
        f.photos.setBatchTaken("2021-03-26T14:30");
        QTest::qWait(50);
        QDateTimeEdit *field = nullptr;
        // The step may hold date fields that are not on display, so the search keeps one that is
        // visible within the pane. If there is none, field stays null and the check after the loop
        // fails before it is used.
        for (QDateTimeEdit *edit : step->findChildren<QDateTimeEdit *>())
            if (edit->isVisibleTo(step))
                field = edit;
        QVERIFY(field);
        // The time is checked as well as the field, because a field that showed the date alone
        // would fit and still lose the 14:30.
        QVERIFY2(field->text().contains("14:30"), qPrintable(field->text()));
        clipped = test::clippedTexts(step);
        f.save("firstscreen-photos-" + size + ".png");
        QVERIFY2(clipped.isEmpty(), qPrintable(clipped.join('\n')));
    }
};

// Supplies main with an application object, which the widgets need, and runs the private slots as
// tests.
QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
