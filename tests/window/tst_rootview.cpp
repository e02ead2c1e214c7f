/*
 * Runs the root view with a real EngineController that talks to a FakeEngine over a socket in a
 * sandbox folder. Most tests start the controller, let the fake answer on the path it chose, wait
 * for readiness and then check which pane, step and status the window shows. Panes and steps are
 * switched mostly through WindowNotices. The window counts the runs of its engine-ready steps in
 * readyRuns(), which the tests wait on before they read what those steps did.
 */
#include "host/EngineClient.h"
#include "host/EngineController.h"
#include "batch/BatchModel.h"
#include "film/FilmSettings.h"
#include "film/PreviewModel.h"
#include "window/ConverterNav.h"
#include "window/ConverterView.h"
#include "library/PhotosModel.h"
#include "window/RootView.h"
#include "window/StatusScreen.h"
#include "panes/FeedbackModel.h"
#include "platform/Symbols.h"
#include "support/FakeEngine.h"
#include "support/IdleEngine.h"
#include "support/Await.h"

#include <QDir>
#include <QFile>
#include <QIcon>
#include <QImage>
#include <QJsonObject>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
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
using tondra::test::writeFile;

// The tests' quick timing, with a shorter wait for readiness.
EngineController::Timing quickTiming()
{
    // Starts from the shared test timing and changes the one limit. 20 seconds matches the longest
    // waits for readiness below.
    EngineController::Timing timing = tondra::test::quickTiming();
    timing.readinessLimit = 20'000ms;
    return timing;
}

// A ready engine without batches.
std::unique_ptr<FakeEngine> fakeEngineAt(const QString &socketPath)
{
    auto engine = tondra::test::readyFakeEngine(socketPath);
    // With an empty list of jobs there is no batch to take over, so the window stays on step 1.
    engine->on("GET", "/api/jobs", FakeReply::json(200, R"({"jobs": []})"));
    return engine;
}

} // namespace

// The main window's root: status screen, panes, notices, and the steps run whenever the engine
// becomes ready.
class TestRootView : public QObject
{
    Q_OBJECT

    struct Fixture {
        // The engine is built from the sandbox's paths, so the sandbox has to be declared before
        // it.
        Sandbox sandbox;
        EngineController engine{sandbox.paths, quickTiming()};
        PhotosModel photos;
        FilmSettings film;
        PreviewModel preview;
        BatchModel batch;
        std::unique_ptr<RootView> root;
        std::unique_ptr<FakeEngine> fake;
        int beeps = 0;

        Fixture()
        {
            root = std::make_unique<RootView>(Models{&engine, &photos, &film, &preview, &batch});
            // Counts the beeps instead of sounding them. The lambda holds the fixture's address,
            // so a fixture must not be copied or moved.
            root->setBeep([this] { ++beeps; });
            root->resize(1240, 780);
            root->show();
        }
        ~Fixture()
        {
            // The window reads the engine and goes first. The fake is a member and is destroyed
            // after this body, so it still exists while the engine shuts down.
            root.reset();
            engine.shutdown();
        }

        // start() as the window's first showing, the menu or "Try again" calls it, with the fake
        // engine listening on the socket path that start chose.
        void startEngine()
        {
            // The order matters: the socket path is known once start() has run, and the fake must
            // then be listening before the readiness limit ends.
            engine.start();
            fake = fakeEngineAt(engine.socketPath());
        }
        bool ready() const { return engine.state().isReady(); }

        QUrl file(const QString &name)
        {
            const QString path = sandbox.dir.filePath(name);
            writeFile(path, "raw");
            return QUrl::fromLocalFile(path);
        }
        void addPhotos() { test::await(photos.open({file("a.arw"), file("b.arw")})); }
    };

private slots:
    void panesAreKnownByTheirLabels()
    {
        const QStringList labels{"Converter", "My films", "Settings", "Help", "Feedback"};
        const QStringList icons{"film", "circle.dotted.circle", "gearshape", "questionmark.circle", "bubble.left"};
        // The lists above follow the order of allPanes, so a new or moved pane needs its label and
        // icon at the same place.
        for (size_t i = 0; i < allPanes.size(); ++i) {
            QCOMPARE(paneLabel(allPanes.at(i)), labels.at(i));
            QCOMPARE(paneFromLabel(labels.at(i)), std::optional<Pane>(allPanes.at(i)));
            QCOMPARE(paneIcon(allPanes.at(i)), icons.at(i));
        }
        // A label has to match exactly; another letter case or a trailing space gives no pane.
        QCOMPARE(paneFromLabel("settings"), std::nullopt);
        QCOMPARE(paneFromLabel("Settings "), std::nullopt);
        // An unknown label still gets an icon, the plain circle.
        QCOMPARE(paneIcon("Elsewhere"), QStringLiteral("circle"));
        QCOMPARE(QString(WindowNotices::showPaneName), QStringLiteral("tondra.showPane"));
        QCOMPARE(QString(WindowNotices::showStepName), QStringLiteral("tondra.showStep"));
    }

    void sidebarCarriesItsOwnSymbolsWithoutAnIconTheme()
    {
        // A desktop without an icon theme, as every offscreen picture is.
        const QStringList searchPaths = QIcon::themeSearchPaths();
        const QStringList fallbackPaths = QIcon::fallbackSearchPaths();
        // These paths are shared by the whole process. They are emptied while the window is built
        // and put back before the first check, since a failing check leaves the function at once
        // and would leave them empty for the later tests.
        QIcon::setThemeSearchPaths({});
        QIcon::setFallbackSearchPaths({});
        Fixture f;
        QIcon::setThemeSearchPaths(searchPaths);
        QIcon::setFallbackSearchPaths(fallbackPaths);

        QListWidget *sidebar = f.root->sidebar();
        QCOMPARE(sidebar->count(), int(allPanes.size()));
        for (int i = 0; i < sidebar->count(); ++i) {
            const QString symbol = paneIcon(allPanes.at(size_t(i)));
            QVERIFY2(hasSymbol(symbol), qPrintable(symbol));
            // The selected look is drawn separately, so a symbol could be there in one mode and
            // missing in the other.
            for (const QIcon::Mode mode : {QIcon::Normal, QIcon::Selected}) {
                const QImage drawn = sidebar->item(i)->icon().pixmap(sidebar->iconSize(), mode).toImage();
                qsizetype inked = 0;
                for (int y = 0; y < drawn.height(); ++y)
                    for (int x = 0; x < drawn.width(); ++x)
                        inked += qAlpha(drawn.pixel(x, y)) > 128;
                // More than a twentieth of the pixels must be over half opaque: for a 20 by 20
                // picture that is more than 20 of 400. An empty picture fails too, as 0 is not
                // greater than 0.
                QVERIFY2(inked > drawn.width() * drawn.height() / 20, qPrintable(symbol));
            }
        }
    }

    void startsOnTheStatusScreenThenShowsConverterStepOne()
    {
        Fixture f;
        // The engine has not been started yet, and the window already shows the starting text and
        // the progress bar rather than an empty frame.
        QVERIFY(f.root->showsStatus());
        StatusView *status = f.root->statusView();
        QCOMPARE(status->title()->text(), QStringLiteral("Starting the converter…"));
        QVERIFY(status->progress()->isVisible());
        QVERIFY(!status->tryAgain()->isVisible());
        QVERIFY(!status->detail()->isVisible());

        f.startEngine();
        QTRY_VERIFY_WITH_TIMEOUT(f.ready(), 20000);
        QVERIFY(!f.root->showsStatus());
        QCOMPARE(f.root->section(), std::optional<Pane>(Pane::converter));
        QCOMPARE(f.root->detail(), f.root->converterView());
        QCOMPARE(f.root->converterNav()->step(), 0);
        QCOMPARE(f.root->sidebar()->currentItem()->text(), QStringLiteral("Converter"));
        // The engine-ready steps: the library attached, the film settings loaded, a batch looked for.
        QTRY_COMPARE(f.root->readyRuns(), 1);
        QCOMPARE(f.photos.client(), f.engine.client());
        // The jobs are asked for exactly once per run, while the film settings may be fetched more
        // than once, hence the looser check below.
        QCOMPARE(f.fake->count("GET", "/api/jobs"), 1);
        QTRY_VERIFY(f.fake->count("GET", "/api/engines") >= 1);
    }

    // A batch the engine still runs from the last session is taken over at start-up: step 4 shows it at
    // once, with no photos opened. After a restart, a pane the user chose stays in front.
    void aBatchTakenOverAtStartShowsStepFour()
    {
        Fixture f;
        // Not startEngine(), because that fake answers with no jobs and this test needs its own
        // list.
        f.engine.start();
        f.fake = tondra::test::readyFakeEngine(f.engine.socketPath());
        f.fake->on("GET", "/api/jobs", FakeReply::json(200, R"({"jobs": [{"id": "j7", "state": "processing",
            "progress": {"total": 11, "ok": 2}}]})"));
        // The list names the job and this reply carries its details, so both addresses need an
        // answer for the take-over.
        f.fake->on("GET", "/api/jobs/j7", FakeReply::json(200, R"({"state": "processing",
            "progress": {"total": 11, "processed": 2, "ok": 2},
            "files": [{"index": 0, "name": "a.arw", "state": "ok"}, {"index": 1, "name": "b.arw", "state": "processing"}]})"));
        QTRY_VERIFY_WITH_TIMEOUT(f.ready(), 20000);
        QTRY_COMPARE(f.root->readyRuns(), 1);
        // The engine's "processing" becomes the converting phase, with the photo list still empty.
        QCOMPARE(f.batch.phase(), BatchPhase::converting);
        QVERIFY(f.photos.photos().isEmpty());
        QCOMPARE(f.root->detail(), f.root->converterView());
        QCOMPARE(f.root->converterNav()->step(), 3);
        // The content is checked as well as the number, so a step that changed without its view
        // being swapped would fail.
        QCOMPARE(f.root->converterView()->content()->property("step").toInt(), 3);

        // Batch and step are put back by hand, so that what is seen after the restart can come
        // from the second take-over alone.
        f.batch.reset();
        f.root->converterNav()->setStep(0);
        WindowNotices::postShowPane(QStringLiteral("Settings"));
        f.engine.shutdown();
        // The old fake goes before the new start, so the second run cannot be answered with job
        // j7.
        f.fake.reset();
        f.engine.start();
        f.fake = tondra::test::readyFakeEngine(f.engine.socketPath());
        f.fake->on("GET", "/api/jobs", FakeReply::json(200, R"({"jobs": [{"id": "j8", "state": "question"}]})"));
        f.fake->on("GET", "/api/jobs/j8", FakeReply::json(200, R"({"state": "question"})"));
        QTRY_COMPARE_WITH_TIMEOUT(f.root->readyRuns(), 2, 20000);
        QCOMPARE(f.batch.phase(), BatchPhase::question);
        QCOMPARE(f.root->section(), std::optional<Pane>(Pane::settings));
        // The step moves to 3 behind the Settings pane: the take-over changes the step but does
        // not bring the converter to the front.
        QCOMPARE(f.root->converterNav()->step(), 3);
    }

    void aRestartKeepsPaneAndStepAndRunsTheStepsAgain()
    {
        Fixture f;
        f.startEngine();
        QTRY_VERIFY_WITH_TIMEOUT(f.ready(), 20000);
        QTRY_COMPARE(f.root->readyRuns(), 1);
        f.addPhotos();
        // The step is posted before the pane, because an accepted step brings the converter to the
        // front and would replace Settings.
        WindowNotices::postShowStep(2);
        WindowNotices::postShowPane(QStringLiteral("Settings"));
        QCOMPARE(f.root->converterNav()->step(), 2);
        QCOMPARE(f.root->section(), std::optional<Pane>(Pane::settings));

        // "Restart the converter": shutdown, then start.
        QSignalSpy states(&f.engine, &EngineController::stateChanged);
        f.engine.shutdown();
        f.fake.reset();
        f.startEngine();
        QVERIFY(f.root->showsStatus());
        QTRY_VERIFY_WITH_TIMEOUT(f.ready(), 20000);
        QVERIFY(!f.root->showsStatus());
        QCOMPARE(states.first().first().value<EngineController::State>(), EngineController::State::starting());
        QTRY_COMPARE(f.root->readyRuns(), 2);
        // The fake is new and counts from zero, so 1 is the request of the second run.
        QCOMPARE(f.fake->count("GET", "/api/jobs"), 1);
        QCOMPARE(f.root->section(), std::optional<Pane>(Pane::settings));
        QCOMPARE(f.root->converterNav()->step(), 2);
    }

    // A restart while the steps still wait for the film settings ends that run: it neither goes on to
    // the batch take-over nor counts; the run of the new engine does.
    void aRestartEndsTheRunThatWasUnderWay()
    {
        Fixture f;
        f.engine.start();
        f.fake = tondra::test::readyFakeEngine(f.engine.socketPath());
        FakeReply held = FakeReply::json(200, R"({"engines": []})");
        // Ten minutes is far longer than the waits in this test, so the first run stays stuck on
        // its film settings.
        held.delayMs = 600'000; // until the engine goes
        f.fake->on("GET", "/api/engines", held);
        f.fake->on("GET", "/api/jobs", FakeReply::json(200, R"({"jobs": []})"));
        QTRY_VERIFY_WITH_TIMEOUT(f.ready(), 20000);
        // The restart must hit a run that is under way, so the test waits until the held request
        // has reached the fake.
        QTRY_VERIFY(f.fake->count("GET", "/api/engines") >= 1);

        // Whether the engine was ready when a run counted itself finished.
        QList<bool> finishedReady;
        connect(f.root.get(), &RootView::readyRunFinished, this, [&] { finishedReady.append(f.ready()); });
        f.engine.shutdown();
        QCOMPARE(f.fake->count("GET", "/api/jobs"), 0);
        f.fake.reset(); // the held request fails now
        f.startEngine();
        QTRY_VERIFY_WITH_TIMEOUT(!finishedReady.isEmpty(), 20000);
        // Exactly one run may finish, and with the engine ready. A run of the old engine that
        // counted itself would add a second entry or a false one.
        QCOMPARE(finishedReady, QList<bool>{true});
        QCOMPARE(f.root->readyRuns(), 1);
        QCOMPARE(f.fake->count("GET", "/api/jobs"), 1);
    }

    void failedShowsTheTextAndTryAgainStartsOnceMore()
    {
        Fixture f;
        // Another copy holds the lock: the start fails with its sentence.
        auto other = std::make_unique<EngineController>(f.sandbox.paths, quickTiming());
        // Both controllers use the same sandbox paths, so this one takes the lock that the
        // fixture's engine then fails to get.
        other->start();
        QVERIFY(other->state().isStarting());
        f.engine.start();
        // Read without waiting: a start that finds the lock held has failed by the time start()
        // returns.
        QVERIFY(f.engine.state().isFailed());
        StatusView *status = f.root->statusView();
        QVERIFY(f.root->showsStatus());
        QCOMPARE(status->title()->text(), QStringLiteral("The converter is not running"));
        QCOMPARE(status->detail()->text(),
                 QStringLiteral("Tondra Converter is already open (another window or another user session holds it)."));
        QVERIFY(status->detail()->textInteractionFlags() & Qt::TextSelectableByMouse);
        QVERIFY(status->tryAgain()->isVisible());
        QVERIFY(!status->progress()->isVisible());

        // Still held: "Try again" runs the start once more and fails the same way.
        QSignalSpy states(&f.engine, &EngineController::stateChanged);
        status->tryAgain()->click();
        // One click gives two changes, first to starting and then to failed, and both happen
        // within the click.
        QCOMPARE(states.size(), 2);
        QVERIFY(states.at(0).first().value<EngineController::State>().isStarting());
        QVERIFY(f.engine.state().isFailed());

        // The other copy has quit: Return on the status screen starts the engine here.
        other->shutdown();
        // The lock has to be free before Return is pressed, or the start would fail a third time.
        other.reset();
        f.root->window()->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(f.root.get()));
        // The key goes to the native window rather than to the button, so it takes the way a real
        // key press takes through focus and shortcuts.
        QTest::keyClick(f.root->window()->windowHandle(), Qt::Key_Return);
        QTRY_VERIFY(f.engine.state().isStarting());
        f.fake = fakeEngineAt(f.engine.socketPath());
        QTRY_VERIFY_WITH_TIMEOUT(f.ready(), 20000);
        QVERIFY(!f.root->showsStatus());
        QTRY_COMPARE(f.root->readyRuns(), 1);
    }

    void showStepChecksItsObject_data()
    {
        QTest::addColumn<QVariant>("object");
        QTest::addColumn<bool>("photos");
        QTest::addColumn<bool>("working");
        QTest::addColumn<bool>("beep");
        QTest::addColumn<int>("step");

        // Step 0 needs neither photos nor a batch, so it is accepted in an empty window.
        QTest::newRow("0 with nothing") << QVariant(0) << false << false << false << 0;
        // A refused request beeps and leaves step 1, where the test put it; the refused rows below
        // expect the same.
        QTest::newRow("2 without photos") << QVariant(2) << false << false << true << 1;
        // A batch at work opens the later steps just as photos do.
        QTest::newRow("2 while a batch works") << QVariant(2) << false << true << false << 2;
        QTest::newRow("2 with photos") << QVariant(2) << true << false << false << 2;
        QTest::newRow("3 with photos") << QVariant(3) << true << false << false << 3;
        QTest::newRow("4") << QVariant(4) << true << false << true << 1;
        QTest::newRow("-1") << QVariant(-1) << true << false << true << 1;
        // Text is refused although QVariant could turn it into the number 2, so the type is
        // checked and not just the value.
        QTest::newRow("\"2\" as text") << QVariant(QStringLiteral("2")) << true << false << true << 1;
        // An empty QVariant converts to 0, which would be a valid step, so it has to be refused
        // before any conversion.
        QTest::newRow("none") << QVariant() << true << false << true << 1;
    }

    void showStepChecksItsObject()
    {
        QFETCH(QVariant, object);
        QFETCH(bool, photos);
        QFETCH(bool, working);
        Fixture f;
        if (photos)
            f.addPhotos();
        // A batch that waits for an answer counts as working, and apply() sets that state without
        // an engine.
        if (working)
            f.batch.apply(QJsonObject{{"state", "question"}});
        // Start elsewhere: a refused step changes neither the step nor the pane.
        f.root->converterNav()->setStep(1);
        WindowNotices::postShowPane(QStringLiteral("Help"));
        WindowNotices::postShowStep(object);
        QFETCH(bool, beep);
        QCOMPARE(f.beeps, beep ? 1 : 0);
        QTEST(f.root->converterNav()->step(), "step");
        // An accepted step also brings the converter to the front; a refused one leaves Help
        // there.
        QCOMPARE(f.root->section(), std::optional<Pane>(beep ? Pane::help : Pane::converter));
    }

    void feedbackGetsThePictureAndThePaneTheUserCameFrom()
    {
        Fixture f;
        f.startEngine();
        QTRY_VERIFY_WITH_TIMEOUT(f.ready(), 20000);
        FeedbackModel *feedback = f.root->models().feedback;
        WindowNotices::postShowPane(QStringLiteral("Settings"));
        WindowNotices::postShowPane(QStringLiteral("Feedback"));
        QCOMPARE(f.root->section(), std::optional<Pane>(Pane::feedback));
        // Handed over after the switch, in a task of its own.
        QCOMPARE(feedback->module(), QStringLiteral("Converter"));
        // No events have run since the switch, so the model still holds its default module and no
        // picture. The wait below lets the handover happen.
        QVERIFY(!feedback->shot());
        QTRY_COMPARE(feedback->module(), QStringLiteral("Settings"));
        QVERIFY(feedback->shot());
        // FF D8 are the two bytes that open a JPEG file; loading the picture below proves that the
        // rest is whole.
        QVERIFY(feedback->shot()->startsWith("\xFF\xD8"));
        QImage picture;
        QVERIFY(picture.loadFromData(*feedback->shot(), "JPEG"));

        // Feedback again: nothing new.
        feedback->setShot(QByteArray("kept"));
        WindowNotices::postShowPane(QStringLiteral("Feedback"));
        // The handover runs in a later task, so without this pause the checks would pass before a
        // wrong one could happen.
        QTest::qWait(20);
        QCOMPARE(feedback->shot(), std::optional<QByteArray>("kept"));
        QCOMPARE(feedback->module(), QStringLiteral("Settings"));

        // Labels in other letter case, or other texts: nothing.
        WindowNotices::postShowPane(QStringLiteral("settings"));
        // A number is not a label, even where a pane has that position.
        WindowNotices::postShowPane(QVariant(2));
        QCOMPARE(f.root->section(), std::optional<Pane>(Pane::feedback));

        // A cleared sidebar shows the converter; Feedback chosen from there names the converter.
        f.root->sidebar()->clearSelection();
        // With nothing selected there is no section, yet the detail area still shows the
        // converter, which is why the module below is "Converter".
        QCOMPARE(f.root->section(), std::nullopt);
        QCOMPARE(f.root->detail(), f.root->converterView());
        // The sidebar rows follow the order of the Pane values, so the value serves as the row
        // number.
        f.root->sidebar()->setCurrentRow(static_cast<int>(Pane::feedback));
        QCOMPARE(f.root->section(), std::optional<Pane>(Pane::feedback));
        QTRY_COMPARE(feedback->module(), QStringLiteral("Converter"));
        // This time the marker must be replaced, because the user came from another view.
        QVERIFY(feedback->shot() != std::optional<QByteArray>("kept"));
    }

    void anEmptiedListReturnsToStepOneWhicheverPaneIsShown()
    {
        Fixture f;
        f.addPhotos();
        WindowNotices::postShowStep(2);
        WindowNotices::postShowPane(QStringLiteral("Settings"));
        // Read before clearing, so that the growth checked below can come from nothing but the
        // emptied list.
        const qint64 previewRun = f.preview.run();
        f.photos.clear();
        QCOMPARE(f.root->converterNav()->step(), 0);
        QVERIFY(f.preview.run() > previewRun);
        // The step returns to 0 behind Settings; emptying the list does not switch the pane.
        QCOMPARE(f.root->section(), std::optional<Pane>(Pane::settings));
    }
};

QTEST_MAIN(TestRootView)
#include "tst_rootview.moc"
