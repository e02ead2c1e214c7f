/*
 * Tests the application settings from the model up to the pane, against a scripted engine that
 * answers over a socket. Model tests build a Rig and await load, put or checkForUpdate directly,
 * so the outcome can be compared as soon as the await returns. Pane tests build a PaneRig, click
 * the real widgets and wait with QTRY_COMPARE, because there the requests run behind the event
 * loop. In both, a reply has to be scripted before the action that asks for it, and scripted
 * folder panels record what they were asked. A rig is local to its test, so no state passes from
 * one test to the next.
 */
#include "host/EngineClient.h"
#include "host/EngineController.h"
#include "library/PhotosModel.h"
#include "panes/AppSettingsModel.h"
#include "panes/PathLabel.h"
#include "panes/SettingsView.h"
#include "platform/StepStyle.h"
#include "support/Await.h"
#include "support/FakeEngine.h"
#include "support/IdleEngine.h"
#include "support/ScriptedPanels.h"

#include <QCheckBox>
#include <QCoroTimer>
#include <QJsonDocument>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <chrono>

using namespace tondra;
using namespace std::chrono_literals;
using test::FakeEngine;
using test::FakeReply;
using test::ScriptedPanels;

namespace {

// All three keys are present and valid. open_when_done is true, which is also what a missing key
// reads as, so the two folders are what tells a stored value from a default.
constexpr const char *fullSettings = R"({"photos_dir": "/home/me/Pictures", "save_to": "/home/me/Converted", "open_when_done": true})";

// A scripted engine, a real client and a model.
struct Rig {
    FakeEngine engine;
    // The lambda reads the path from the engine member through this. The engine is therefore
    // declared first, so that it outlives the client, and a Rig must stay where it was built.
    EngineClient client{[this] { return engine.socketPath(); }};
    AppSettingsModel model;
    QList<PanelOptions> asked;

    Rig()
    {
        // The sign-in and the version are scripted for all tests of the model, because load reads
        // the version besides the settings. Tests add just the replies they are about.
        engine.acceptSignIn();
        engine.on("GET", "/api/version", FakeReply::json(200, R"({"build": "b1", "version": "1.2.3"})"));
    }
    // From now on METHOD PATH answers this, whatever was scripted before.
    void answer(const QByteArray &method, const QByteArray &path, int status, const QByteArray &body)
    {
        engine.clear(method, path);
        engine.on(method, path, FakeReply::json(status, body));
    }
    void answerSettings(int status, const QByteArray &body) { answer("GET", "/api/local/settings", status, body); }
    void answerPut(int status, const QByteArray &body) { answer("PUT", "/api/local/settings", status, body); }
    void answerUpdate(int status, const QByteArray &body) { answer("GET", "/api/update-check", status, body); }
    // An empty list plays a cancelled panel. New panels replace the model's earlier ones but write
    // to the same list, so asked.last() is the latest question and asked.size() counts them all.
    void choose(QList<QUrl> choice) { model.setPanels(std::make_unique<ScriptedPanels>(std::move(choice), &asked)); }
    QJsonObject lastPut() const
    {
        // No PUT at all, a missing body and a body that is no JSON object all come out as an empty
        // object. Comparing with a filled object thus also proves that a PUT was sent.
        const auto puts = engine.requestsTo("PUT", "/api/local/settings");
        return puts.isEmpty() ? QJsonObject() : QJsonDocument::fromJson(puts.last().body.value_or("")).object();
    }
};

// The Settings pane over a rig, with an engine host whose client talks to the rig's fake engine.
struct PaneRig {
    // The sandbox comes before the host because the host is constructed from its paths, and
    // members are initialised in the order of declaration.
    test::IdleEngineSandbox sandbox;
    EngineController host{sandbox.paths};
    // A pointer, because the fake engine is made in the constructor's body, on the socket path the
    // host gives after start().
    std::unique_ptr<FakeEngine> engine;
    AppSettingsModel model;
    PhotosModel photos;
    int batchReloads = 0;
    std::unique_ptr<SettingsView> view;
    QList<PanelOptions> asked;

    PaneRig()
    {
        host.start();
        engine = std::make_unique<FakeEngine>(host.socketPath());
        engine->acceptSignIn();
        engine->on("GET", "/api/version", FakeReply::json(200, R"({"version": "1.2.3"})"));
        // An empty object leaves the settings at their defaults: no folders, and opening when done
        // switched on.
        engine->on("GET", "/api/local/settings", FakeReply::json(200, "{}"));
        // Stands in for the batch and counts how often it is told to read its settings again. It
        // ends without suspending, so the count is already up when the caller gets the task back.
        auto reload = [this](EngineClient *) -> QCoro::Task<> {
            ++batchReloads;
            co_return;
        };
        view = std::make_unique<SettingsView>(&model, &photos, &host, reload);
        view->resize(700, 600);
    }
    ~PaneRig()
    {
        // The view was given pointers to the host and both models, so it goes first, while all of
        // them still exist. Leaving it to the member destructors would destroy it after the
        // shutdown.
        view.reset();
        host.shutdown();
    }
};

} // namespace

// The application settings: the engine's folder settings, the version and the update check, and the
// pane that shows and changes them.
class TestAppSettings : public QObject
{
    Q_OBJECT

private slots:
    void loadTakesEachKeyWithItsDefault()
    {
        Rig r;
        // One key is good, one has the wrong type and one is missing. The number 5 reads as an
        // empty folder, and the absent open_when_done reads as true.
        r.answerSettings(200, R"({"photos_dir": "/home/me/Pictures", "save_to": 5})");
        test::await(r.model.load(&r.client));
        QCOMPARE(r.model.photosDir(), QStringLiteral("/home/me/Pictures"));
        QCOMPARE(r.model.saveTo(), QString());
        QCOMPARE(r.model.openWhenDone(), true);
        QCOMPARE(r.model.version(), QStringLiteral("1.2.3"));
        // A load reports nothing.
        QCOMPARE(r.model.message(), QString());
        QVERIFY(r.model.ok());
    }

    void loadKeepsTheValuesWhenTheReadFailsAndStillReadsTheVersion()
    {
        Rig r;
        r.answerSettings(200, fullSettings);
        test::await(r.model.load(&r.client));
        // A 500 and a 200 with an array instead of an object both count as a failed read. The
        // folders from the first load stay, while the version still goes from 1.2.3 to 2.0 in the
        // same load.
        for (auto [status, body] : {std::pair<int, QByteArray>{500, R"({"detail": "broken"})"}, {200, "[1, 2]"}}) {
            r.answerSettings(status, body);
            r.answer("GET", "/api/version", 200, R"({"version": "2.0"})");
            test::await(r.model.load(&r.client));
            QCOMPARE(r.model.photosDir(), QStringLiteral("/home/me/Pictures"));
            QCOMPARE(r.model.saveTo(), QStringLiteral("/home/me/Converted"));
            QCOMPARE(r.model.version(), QStringLiteral("2.0"));
        }
        // A version reply without its text empties it.
        r.answer("GET", "/api/version", 200, R"({"build": "b2"})");
        test::await(r.model.load(&r.client));
        QCOMPARE(r.model.version(), QString());
        QCOMPARE(r.model.message(), QString());
    }

    void storeTakesOverTheAnswerAndKeepsWhatItLacks()
    {
        Rig r;
        r.answerSettings(200, fullSettings);
        test::await(r.model.load(&r.client));
        // The answer holds one key of the three, so the other two have to come from the load
        // before.
        r.answerPut(200, R"({"save_to": "/data/Out"})");
        PhotosModel photos;
        // A folder that differs from the model's shows that put really hands the folder over:
        // "/elsewhere" has to become "/home/me/Pictures".
        photos.setPhotosDir("/elsewhere");
        test::await(r.model.put(QJsonObject{{"save_to", "/data/Out"}}, &r.client, &photos, nullptr));
        QCOMPARE(r.lastPut(), (QJsonObject{{"save_to", "/data/Out"}}));
        QCOMPARE(r.model.saveTo(), QStringLiteral("/data/Out"));
        QCOMPARE(r.model.photosDir(), QStringLiteral("/home/me/Pictures"));
        QCOMPARE(r.model.openWhenDone(), true);
        // The library gets the model's photos folder even when the answer lacked it.
        QCOMPARE(photos.photosDir(), QStringLiteral("/home/me/Pictures"));
        QCOMPARE(r.model.message(), QStringLiteral("Saved."));
        QVERIFY(r.model.ok());

        // A reply that is no object changes no folder but is a success.
        r.answerPut(200, "null");
        // The library and the reload are both optional: with null for each, the store still ends
        // in "Saved.".
        test::await(r.model.put(QJsonObject{{"open_when_done", false}}, &r.client, nullptr, nullptr));
        QCOMPARE(r.model.saveTo(), QStringLiteral("/data/Out"));
        QCOMPARE(r.model.message(), QStringLiteral("Saved."));
    }

    void refusedStoreShowsTheEnginesTextAndChangesNothing()
    {
        Rig r;
        r.answerSettings(200, fullSettings);
        test::await(r.model.load(&r.client));
        r.answerPut(400, R"({"detail": "Choose a folder with its whole path."})");
        PhotosModel photos;
        // This folder differs from the loaded one, so it would change if a refused store still
        // reached the library.
        photos.setPhotosDir("/kept");
        int reloads = 0;
        auto reload = [&reloads](EngineClient *) -> QCoro::Task<> {
            ++reloads;
            co_return;
        };
        // A refusal stops put before all the effects of a success: save_to keeps its loaded value,
        // the library keeps "/kept" and the reload is not run.
        test::await(r.model.put(QJsonObject{{"save_to", "relative/path"}}, &r.client, &photos, reload));
        QVERIFY(!r.model.ok());
        QCOMPARE(r.model.message(), QStringLiteral("Choose a folder with its whole path."));
        QCOMPARE(r.model.saveTo(), QStringLiteral("/home/me/Converted"));
        QCOMPARE(photos.photosDir(), QStringLiteral("/kept"));
        QCOMPARE(reloads, 0);

        // A refusal without a detail, and a transport failure, show the client's texts.
        r.answerPut(502, "");
        // The body is empty, so there is no detail to show and the message is made from the
        // status, 502.
        test::await(r.model.put(QJsonObject{{"save_to", "/x"}}, &r.client, nullptr, nullptr));
        QCOMPARE(r.model.message(), QStringLiteral("The converter answered 502."));
        r.engine.stop();
        test::await(r.model.put(QJsonObject{{"save_to", "/x"}}, &r.client, nullptr, nullptr));
        QVERIFY(!r.model.ok());
        // Just the start is compared, because the rest of the text is not fixed here. The whole
        // message is printed if the check fails.
        QVERIFY2(r.model.message().startsWith(QStringLiteral("cannot connect")), qPrintable(r.model.message()));
    }

    void savedOnlyAfterTheBatchHasReadItsSettingsAgain()
    {
        Rig r;
        r.answerPut(200, fullSettings);
        QStringList seen;
        EngineClient *handed = nullptr;
        // The coroutine works on the test's locals by reference. That holds because put is awaited
        // to its end before they go out of scope.
        auto reload = [&](EngineClient *client) -> QCoro::Task<> {
            seen << r.model.message();
            handed = client;
            // Suspending here leaves put time to report too early. The message is noted before and
            // after the pause and has to be empty both times; "Saved." may appear once the reload
            // is finished.
            co_await QCoro::sleepFor(50ms);
            seen << r.model.message();
        };
        test::await(r.model.put(QJsonObject{{"open_when_done", true}}, &r.client, nullptr, reload));
        QCOMPARE(seen, (QStringList{QString(), QString()}));
        QCOMPARE(handed, &r.client);
        QCOMPARE(r.model.message(), QStringLiteral("Saved."));
    }

    // The url column holds what updateURL() must give afterwards. It is filled in just one row,
    // because an address counts only together with an available version; the switched-off and
    // nothing-newer rows send one that must be dropped.
    void updateCheckLines_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("url");
        QTest::newRow("switched off wins") << 200 << QByteArray("{\"enabled\": false, \"available\": true, \"url\": \"https://x\"}")
                                           << "Update checks are switched off in this copy." << "";
        QTest::newRow("available with notes") << 200
                                              << QByteArray("{\"available\": true, \"latest\": \"2.1\", \"notes\": \"Faster.\", \"url\": \"https://ex.com/get\"}")
                                              << "Version 2.1 is available. Faster." << "https://ex.com/get";
        QTest::newRow("empty notes add nothing") << 200 << QByteArray(R"({"available": true, "latest": "2.1", "notes": ""})")
                                                 << "Version 2.1 is available." << "";
        // The missing version becomes empty text between "Version " and " is available.", which
        // leaves the two blanks the row is named after.
        QTest::newRow("no latest: two blanks") << 200 << QByteArray(R"({"enabled": true, "available": true})")
                                               << "Version  is available." << "";
        // The strings are not taken for booleans. "no" does not switch the checks off and "yes"
        // does not announce a version, so the line is the one for nothing newer.
        QTest::newRow("enabled not a boolean") << 200 << QByteArray(R"({"enabled": "no", "available": "yes"})")
                                               << "No newer version was found." << "";
        QTest::newRow("nothing newer") << 200 << QByteArray("{\"enabled\": true, \"available\": false, \"url\": \"https://x\"}")
                                       << "No newer version was found." << "";
        QTest::newRow("no object") << 200 << QByteArray("[]") << "No newer version was found." << "";
        QTest::newRow("refused") << 503 << QByteArray(R"({"detail": "No network here."})")
                                 << "Could not check: No network here." << "";
    }

    void updateCheckLines()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, reply);
        QFETCH(QString, line);
        QFETCH(QString, url);
        Rig r;
        // An earlier check's address is replaced by this one's.
        r.answerUpdate(200, "{\"available\": true, \"latest\": \"9\", \"url\": \"https://old\"}");
        test::await(r.model.checkForUpdate(&r.client));
        r.answerUpdate(status, reply);
        // Connected after the first check, so the list holds the changes of the second one alone:
        // true when it starts, false when it ends, also when the engine refuses.
        QList<bool> checking;
        connect(&r.model, &AppSettingsModel::checkingChanged, [&] { checking << r.model.checking(); });
        test::await(r.model.checkForUpdate(&r.client));
        QCOMPARE(r.model.update(), line);
        QCOMPARE(r.model.updateURL(), url);
        QCOMPARE(checking, (QList<bool>{true, false}));
    }

    void chooseAsksForOneFolderAndTouchesNoField()
    {
        Rig r;
        r.choose({QUrl::fromLocalFile("/home/me/Raw")});
        QCOMPARE(r.model.choose("Where are your raw photos?", "/home/me"), std::optional<QString>("/home/me/Raw"));
        QCOMPARE(r.asked.size(), 1);
        QVERIFY(r.asked.first().folders);
        QVERIFY(!r.asked.first().multiple);
        QCOMPARE(r.asked.first().prompt, QStringLiteral("Choose"));
        QCOMPARE(r.asked.first().message, QStringLiteral("Where are your raw photos?"));
        QCOMPARE(r.asked.first().startIn, QStringLiteral("/home/me"));
        // choose returns the folder and leaves storing to the caller, so the model's own folder is
        // still empty.
        QCOMPARE(r.model.photosDir(), QString());

        // Cancelling gives nullopt and not an empty string, so a caller can tell it from a choice.
        // The empty start folder is passed on as it is.
        r.choose({});
        QCOMPARE(r.model.choose("Where should the finished photos go?", ""), std::nullopt);
        QCOMPARE(r.asked.last().startIn, QString());
    }

    void downloadLinkOnlyForWebAddresses_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("shown");
        QTest::newRow("https") << "https://example.com/download" << true;
        QTest::newRow("http") << "http://example.com/" << true;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("mailto") << "mailto:me@example.com" << false;
        QTest::newRow("file") << "file:///tmp/x" << false;
        // The scheme is matched without regard to case.
        QTest::newRow("upper-case scheme") << "HTTPS://example.com" << true;
        // A blank in the host and a broken percent escape: text that starts like a web address but
        // does not parse as one gives no link.
        QTest::newRow("no URL") << "http://exa mple.com/%zz" << false;
        QTest::newRow("no scheme") << "example.com/download" << false;
    }

    void downloadLinkOnlyForWebAddresses()
    {
        QFETCH(QString, address);
        QFETCH(bool, shown);
        QCOMPARE(downloadPage(address).has_value(), shown);
    }

    void paneShowsTheFoldersAndReadsThemEachTimeItComesOnScreen()
    {
        PaneRig p;
        // Nothing has been read yet, as the view was built but not shown. A folder that is not set
        // appears as a dash.
        QCOMPARE(p.view->photosPath()->text(), QStringLiteral("—"));
        QCOMPARE(p.view->saveToPath()->text(), QStringLiteral("—"));
        QVERIFY(p.view->status()->isHidden());
        QCOMPARE(p.view->nameLine()->text(), QStringLiteral("Tondra Converter"));

        p.engine->clear("GET", "/api/local/settings");
        p.engine->on("GET", "/api/local/settings", FakeReply::json(200, fullSettings));
        p.view->show();
        // Showing the pane starts the read, and the answer arrives later through the event loop,
        // hence the wait. path() gives the whole folder, whereas text() may be shortened to fit.
        QTRY_COMPARE(p.view->photosPath()->path(), QStringLiteral("/home/me/Pictures"));
        QTRY_COMPARE(p.view->nameLine()->text(), QStringLiteral("Tondra Converter 1.2.3"));
        QCOMPARE(p.view->saveToPath()->text(), QStringLiteral("/home/me/Converted"));
        QVERIFY(p.view->openWhenDone()->isChecked());
        p.view->hide();
        p.view->show();
        // One read for each show(). Building the view must not send one, or the count would be 3.
        QTRY_COMPARE(p.engine->count("GET", "/api/local/settings"), 2);
    }

    void choosingAFolderStoresItAndTellsTheLibrary()
    {
        PaneRig p;
        p.model.setPanels(std::make_unique<ScriptedPanels>(QList<QUrl>{QUrl::fromLocalFile("/film/raw")}, &p.asked));
        // This reply stays scripted for the Save-to choice further down as well.
        p.engine->on("PUT", "/api/local/settings", FakeReply::json(200, R"({"photos_dir": "/film/raw"})"));
        p.view->choosePhotos()->click();
        QTRY_COMPARE(p.view->status()->text(), QStringLiteral("Saved."));
        QCOMPARE(p.asked.first().message, QStringLiteral("Where are your raw photos?"));
        QCOMPARE(p.photos.photosDir(), QStringLiteral("/film/raw"));
        QCOMPARE(p.view->photosPath()->path(), QStringLiteral("/film/raw"));
        // The batch does not depend on the photos folder, so storing it causes no reload, unlike
        // the Save-to folder below.
        QCOMPARE(p.batchReloads, 0);

        // The Save-to folder makes the batch read its settings again; a cancelled panel sends nothing.
        p.model.setPanels(std::make_unique<ScriptedPanels>(QList<QUrl>{QUrl::fromLocalFile("/film/out")}, &p.asked));
        p.view->chooseSaveTo()->click();
        QTRY_COMPARE(p.batchReloads, 1);
        QCOMPARE(p.asked.last().message, QStringLiteral("Where should the finished photos go?"));
        p.model.setPanels(std::make_unique<ScriptedPanels>(QList<QUrl>{}, &p.asked));
        p.view->chooseSaveTo()->click();
        QTest::qWait(50); // nothing more may arrive
        // One PUT for the photos folder and one for the Save-to folder; the cancelled panel would
        // have made it 3.
        QCOMPARE(p.engine->count("PUT", "/api/local/settings"), 2);
    }

    void aRefusedSwitchStaysWhereTheUserPutItWithARedLine()
    {
        PaneRig p;
        p.engine->on("PUT", "/api/local/settings", FakeReply::json(500, R"({"detail": "The settings could not be stored."})"));
        // The box starts checked without a read, because the model's default is true.
        QVERIFY(p.view->openWhenDone()->isChecked());
        p.view->openWhenDone()->click();
        // Checked right after the click, before the event loop could deliver the refusal. The same
        // check further down shows that the refusal did not put the switch back.
        QVERIFY(!p.view->openWhenDone()->isChecked());
        QTRY_COMPARE(p.view->status()->text(), QStringLiteral("The settings could not be stored."));
        QVERIFY(!p.view->status()->isHidden());
        QCOMPARE(p.view->status()->palette().color(QPalette::WindowText), style::red());
        QVERIFY(!p.view->openWhenDone()->isChecked());
        // The model keeps the new value as well, so the box and the model agree although the
        // engine refused to store it.
        QVERIFY(!p.model.openWhenDone());
        QCOMPARE(p.batchReloads, 0);
    }

    void longPathsKeepTheirEndsOnTwoLines()
    {
        const QFontMetrics metrics(QApplication::font());
        // The path has 9 + 12 × 22 + 9 = 282 characters, far more than two lines of 300 pixels can
        // hold, so the middle has to give way to an ellipsis.
        const QString path = "/home/me/" + QString("very-long-folder-name/").repeated(12) + "Converted";
        const int width = 300;
        const QString shown = PathLabel::twoLines(path, metrics, width);
        const QStringList lines = shown.split(u'\n');
        QCOMPARE(lines.size(), 2);
        for (const QString &line : lines)
            QVERIFY(metrics.horizontalAdvance(line) <= width);
        QVERIFY(shown.startsWith("/home/me/very"));
        QVERIFY(shown.endsWith("/Converted"));
        QVERIFY(shown.contains(u'…'));
        // A path that fits stays on one line without an ellipsis, and an empty one becomes the
        // dash the pane shows for a folder that is not set.
        QCOMPARE(PathLabel::twoLines("/short", metrics, width), QStringLiteral("/short"));
        QCOMPARE(PathLabel::twoLines("", metrics, width), QStringLiteral("—"));
    }
};

// Supplies main() with the application object that the widgets and QApplication::font() need. The
// class with Q_OBJECT is defined in this source file, so its moc output has to be included after
// it.
QTEST_MAIN(TestAppSettings)
#include "tst_appsettings.moc"
