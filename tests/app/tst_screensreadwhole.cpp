// Every screen a user sees after the first, in the real main window over the build tree's stand-in
// engine (so the texts are the engine's own: its film list, hints and options), at the smallest window
// and the default one: no label shorter than its text, no button narrower than its text, nothing cut
// off by a parent. A picture of each screen is written beside the test for a person to look at.
#include "batch/BatchFakes.h"
#include "app/MainWindow.h"
#include "batch/BatchModel.h"
#include "batch/ConvertStepView.h"
#include "batch/DoneCard.h"
#include "batch/OutputCard.h"
#include "film/FilmSettings.h"
#include "film/PreviewModel.h"
#include "host/EngineController.h"
#include "library/PhotosModel.h"
#include "myfilms/MyFilmEditor.h"
#include "myfilms/MyFilmsView.h"
#include "panes/FeedbackView.h"
#include "support/BuildTree.h"
#include "support/SmallRaws.h"
#include "support/TextFits.h"
#include "window/ConverterNav.h"
#include "window/ConverterView.h"
#include "window/RootView.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace tondra;
using namespace tondra::test;

namespace {

// The three smallest photos of the fixtures folder.

// One application's models and main window, kept for every screen of the run.
struct App {
    QTemporaryDir dir;
    std::unique_ptr<EngineController> engine;
    PhotosModel photos;
    FilmSettings film;
    PreviewModel preview;
    BatchModel batch;
    std::shared_ptr<ScriptedPanels> panel = std::make_shared<ScriptedPanels>();
    std::unique_ptr<MainWindow> window;

    App()
    {
        engine = std::make_unique<EngineController>(builtTreePaths(dir.path()));
        batch.setDockBadge(std::make_shared<RecordingBadge>());
        batch.setFolderReveal(std::make_shared<RecordingReveal>());
        batch.setFolderPanel(panel);
        window = std::make_unique<MainWindow>(Models{engine.get(), &photos, &film, &preview, &batch}, [] {});
    }
    ~App()
    {
        batch.reset();
        window.reset();
        engine->shutdown();
    }

    RootView *root() const { return window->rootView(); }
    ConvertStepView *convertStep() const
    {
        return qobject_cast<ConvertStepView *>(root()->converterView()->content());
    }

    // Ready, with three photos and a film chosen.
    bool start()
    {
        window->show();
        engine->start();
        if (!QTest::qWaitFor([&] { return root()->readyRuns() >= 1; }, 60'000))
            return false;
        if (!test::openSmallRaws(photos))
            return false;
        // The longest name of the engine's film list, as a user might choose it.
        for (const Extra &x : film.extras()) {
            if (x.id != u"film")
                continue;
            Choice longest;
            for (const Choice &c : film.choices(x)) {
                if (c.label.size() > longest.label.size())
                    longest = c;
            }
            film.set(x, longest.value);
        }
        return true;
    }

    void resizeContent(QSize content)
    {
        window->resize(content + (window->size() - root()->size()));
        QTRY_COMPARE(root()->size(), content);
        QTest::qWait(50);
    }

    // Every text of the window that does not read whole, after a picture of the window is saved.
    QStringList clipped(const QString &picture) const
    {
        QTest::qWait(50); // a card put in place is laid out once the event loop runs
        const QString file = QDir::current().filePath(picture + ".png");
        if (!window->grab().save(file))
            return {QStringLiteral("picture not saved: ") + file};
        qInfo() << "window picture:" << file;
        return clippedTexts(root());
    }
};

App *app = nullptr;

void addSizes(const QStringList &screens)
{
    QTest::addColumn<QString>("screen");
    QTest::addColumn<QSize>("content");
    for (const QString &screen : screens) {
        for (QSize size : {QSize(980, 560), QSize(1240, 780)}) {
            const QString name = QStringLiteral("%1-%2x%3").arg(screen).arg(size.width()).arg(size.height());
            QTest::newRow(qPrintable(name)) << screen << size;
        }
    }
}

QString pictureName(const QString &screen, QSize content)
{
    return QStringLiteral("screen-%1-%2x%3").arg(screen).arg(content.width()).arg(content.height());
}

} // namespace

class TestScreensReadWhole : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        if (!hasBuiltEngine())
            QSKIP("the stand-in engine is not in the build tree");
        QSettings().clear(); // the test's own home: a film's saved settings show again as applied
        app = new App;
        QVERIFY(app->start());
    }
    void cleanupTestCase()
    {
        delete app;
        app = nullptr;
    }

    // Steps 2 and 3, the latter with its preview shown.
    void filmStepsReadWhole_data() { addSizes({"film", "adjust"}); }
    void filmStepsReadWhole()
    {
        QFETCH(QString, screen);
        QFETCH(QSize, content);
        app->root()->show(Pane::converter);
        app->root()->converterNav()->setStep(screen == u"film" ? 1 : 2);
        app->resizeContent(content);
        if (screen == u"adjust")
            QTRY_VERIFY_WITH_TIMEOUT(app->preview.phase() == PreviewModel::Phase::shown, 120'000);
        const QStringList clipped = app->clipped(pictureName(screen, content));
        QVERIFY2(clipped.isEmpty(), qPrintable(clipped.join('\n')));
    }

    // Step 4: the ready card beside the output card, then the done card of a converted batch.
    void convertStepReadsWhole_data() { addSizes({"ready", "done"}); }
    void convertStepReadsWhole()
    {
        QFETCH(QString, screen);
        QFETCH(QSize, content);
        app->root()->show(Pane::converter);
        app->root()->converterNav()->setStep(3);
        QTRY_VERIFY(app->convertStep() && app->convertStep()->loads() >= 1);
        if (screen == u"done" && !qobject_cast<DoneCard *>(app->convertStep()->phaseCard())) {
            const QString saveTo = app->dir.path() + "/Converted";
            app->panel->pick(saveTo);
            app->convertStep()->outputCard()->changeButton()->click();
            QTRY_COMPARE(app->batch.saveTo(), saveTo);
            app->convertStep()->outputCard()->convertButton()->button()->click();
            QTRY_VERIFY_WITH_TIMEOUT(qobject_cast<DoneCard *>(app->convertStep()->phaseCard()), 120'000);
        }
        app->resizeContent(content);
        const QStringList clipped = app->clipped(pictureName(screen, content));
        QVERIFY2(clipped.isEmpty(), qPrintable(clipped.join('\n')));
    }

    // My films (the pane, then its editor of a film made from a stock), Settings and Feedback.
    void panesReadWhole_data() { addSizes({"myfilms", "myfilms-editor", "settings", "feedback"}); }
    void panesReadWhole()
    {
        QFETCH(QString, screen);
        QFETCH(QSize, content);
        RootView *root = app->root();
        if (screen.startsWith(u"myfilms")) {
            root->show(Pane::films);
            auto *pane = qobject_cast<MyFilmsView *>(root->detail());
            QVERIFY(pane);
            QTRY_VERIFY(pane->stocks().size() >= 2);
            if (screen == u"myfilms-editor" && !pane->editor()) {
                QComboBox *stocks = pane->stockMenu();
                stocks->setCurrentIndex(2);
                emit stocks->activated(2);
                pane->newButton()->click();
                QTRY_VERIFY(pane->editor());
                QTest::keyClicks(pane->editor()->nameField(), "Sunday roll");
            }
        } else if (screen == u"settings") {
            root->show(Pane::settings);
        } else {
            root->show(Pane::feedback);
            auto *feedback = qobject_cast<FeedbackView *>(root->detail());
            QVERIFY(feedback);
            if (feedback->editor()->toPlainText().isEmpty()) {
                QTest::keyClicks(feedback->editor(), "The film list opened slowly.");
                feedback->attachToggle()->click();
                feedback->detailsToggle()->click();
            }
        }
        app->resizeContent(content);
        QTest::qWait(200); // the pane's first answers from the engine
        const QStringList clipped = app->clipped(pictureName(screen, content));
        QVERIFY2(clipped.isEmpty(), qPrintable(clipped.join('\n')));
    }
};

QTEST_MAIN(TestScreensReadWhole)
#include "tst_screensreadwhole.moc"
