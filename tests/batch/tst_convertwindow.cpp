// Step 4 in the real main window over the build tree's stand-in engine, as a user works it: open the
// fixtures folder, choose a film and a Save-to folder, press Convert, follow the working card to the
// done card and find the pictures. Once plainly, once answering the film-edge question, once cancelling
// the rest. Pictures of the cards are written beside the test for a person to look at.
#include "BatchFakes.h"
#include "app/MainWindow.h"
#include "batch/BatchModel.h"
#include "batch/ConvertStepView.h"
#include "batch/DoneCard.h"
#include "batch/FileRows.h"
#include "batch/OutputCard.h"
#include "batch/RecentBatchesView.h"
#include "batch/WorkingCard.h"
#include "film/FilmSettings.h"
#include "film/PreviewModel.h"
#include "host/EngineController.h"
#include "library/PhotosModel.h"
#include "support/BuildTree.h"
#include "support/SmallRaws.h"
#include "window/ConverterNav.h"
#include "window/ConverterView.h"
#include "window/RootView.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFont>
#include <QScopeGuard>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSplitter>
#include <QTemporaryDir>
#include <QToolButton>
#include <QTest>

using namespace tondra;
using namespace tondra::test;

namespace {

// The three smallest photos of the fixtures folder, in the folder's order.

void savePicture(QWidget *window, const QString &name)
{
    QTest::qWait(50); // a card put in place is shown once the event loop runs
    const QString file = QDir::current().filePath(name);
    QVERIFY(window->grab().toImage().save(file));
    qInfo() << "picture:" << file;
}

// One application's worth of models and its main window over a fresh engine data folder. With
// `questionAt` set the engine stops every batch that names a film with the film-edge question when it
// reaches that photo.
struct App {
    QTemporaryDir dir;
    platform::Paths paths;
    std::unique_ptr<EngineController> engine;
    PhotosModel photos;
    FilmSettings film;
    PreviewModel preview;
    BatchModel batch;
    std::shared_ptr<ScriptedPanels> panel = std::make_shared<ScriptedPanels>();
    std::shared_ptr<RecordingReveal> reveal = std::make_shared<RecordingReveal>();
    std::unique_ptr<MainWindow> window;

    explicit App(const QByteArray &questionAt = {})
    {
        const QString root = dir.path();
        paths = builtTreePaths(root);
        if (questionAt.isEmpty())
            qunsetenv("TONDRA_STANDIN_QUESTION_PHOTO");
        else
            qputenv("TONDRA_STANDIN_QUESTION_PHOTO", questionAt);
        engine = std::make_unique<EngineController>(paths);
        batch.setDockBadge(std::make_shared<RecordingBadge>());
        batch.setFolderReveal(reveal);
        batch.setFolderPanel(panel);
        window = std::make_unique<MainWindow>(Models{engine.get(), &photos, &film, &preview, &batch}, [] {});
    }
    ~App()
    {
        batch.reset();
        window.reset();
        engine->shutdown();
        qunsetenv("TONDRA_STANDIN_QUESTION_PHOTO");
    }

    RootView *root() const { return window->rootView(); }
    ConvertStepView *step() const { return qobject_cast<ConvertStepView *>(root()->converterView()->content()); }
    template <typename Card>
    Card *card() const
    {
        return step() ? qobject_cast<Card *>(step()->phaseCard()) : nullptr;
    }

    // Up to step 4 with three photos, a film and a Save-to folder of the test's own.
    bool prepare()
    {
        window->resize(1180, 760);
        window->show();
        engine->start();
        if (!QTest::qWaitFor([&] { return root()->readyRuns() >= 1; }, 60'000))
            return false;
        if (!test::openSmallRaws(photos))
            return false;
        // The film as step 2 chooses it: the first stock of the list.
        for (const Extra &x : film.extras()) {
            if (x.id == u"film")
                film.set(x, film.choices(x).value(1).value);
        }
        root()->converterNav()->setStep(3);
        if (!QTest::qWaitFor([&] { return step() && step()->loads() >= 1; }, 60'000))
            return false;
        const QString saveTo = dir.path() + "/Converted";
        panel->pick(saveTo);
        step()->outputCard()->changeButton()->click();
        return QTest::qWaitFor([&] { return batch.saveTo() == saveTo; }, 60'000);
    }

    void convert() { step()->outputCard()->convertButton()->button()->click(); }
    // Converts until the engine asks the film-edge question (an App made with `questionAt`).
    bool convertUntilAsked()
    {
        convert();
        return QTest::qWaitFor([&] { return batch.phase() == BatchPhase::question; }, 120'000);
    }

    QStringList pictures() const
    {
        const auto saved = batch.saved();
        return saved ? QDir(saved->path).entryList({"*.jpg"}, QDir::Files) : QStringList();
    }
};

} // namespace

class TestConvertWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        if (!hasBuiltEngine())
            QSKIP("the stand-in engine is not in the build tree");
        QVERIFY2(QFileInfo(rawFolder() + "/kodak-dc50.kdc").isFile(), qPrintable(rawFolder()));
    }

    void convertToJpeg()
    {
        App app;
        QVERIFY(app.prepare());
        QCOMPARE(app.photos.photos().size(), 3);
        app.convert();
        QVERIFY(app.card<WorkingCard>());
        QCOMPARE(app.card<WorkingCard>()->countsLabel()->text(), QStringLiteral("0 of 3 photos read"));
        savePicture(app.window.get(), "convert-working.png");
        QVERIFY(QTest::qWaitFor([&] { return app.card<DoneCard>(); }, 120'000));
        DoneCard *done = app.card<DoneCard>();
        QCOMPARE(done->titleLabel()->text(), QStringLiteral("Saved"));
        QVERIFY(app.batch.saved()->path.startsWith(app.dir.path() + "/Converted/"));
        QCOMPARE(app.pictures().size(), 3);
        QCOMPARE(done->lines().first()->text(),
                 QStringLiteral("3 photos saved to ") + DoneCard::shortPath(app.batch.saved()->path) + u'.');
        QTRY_COMPARE_WITH_TIMEOUT(app.reveal->folders, QStringList{app.batch.saved()->path}, 30000);
        savePicture(app.window.get(), "convert-done.png");

        // Shown again in the file manager on request; then back to the ready card, without the photos.
        done->showButton()->click();
        QCOMPARE(app.reveal->folders.size(), 2);
        done->moreButton()->click();
        QVERIFY(app.photos.photos().isEmpty());
        QCOMPARE(app.root()->converterNav()->step(), 0);
    }

    void answerTheFilmEdgeQuestion()
    {
        App app("1");
        QVERIFY(app.prepare());
        QVERIFY(app.convertUntilAsked());
        WorkingCard *working = app.card<WorkingCard>();
        QVERIFY(working);
        QTRY_VERIFY_WITH_TIMEOUT(working->questionCard()->isVisible(), 30000);
        QCOMPARE(working->titleLabel()->text(), QStringLiteral("Waiting for your answer"));
        QCOMPARE(working->countsLabel()->text(), QStringLiteral("1 of 3 photos processed"));
        QVERIFY(working->progressBar()->value() > 0);
        savePicture(app.window.get(), "convert-question.png");

        working->questionCard()->edgeButton()->click();
        QVERIFY(QTest::qWaitFor([&] { return app.card<DoneCard>(); }, 120'000));
        QCOMPARE(app.card<DoneCard>()->titleLabel()->text(), QStringLiteral("Saved"));
        QCOMPARE(app.batch.ok(), 3);
        QCOMPARE(app.pictures().size(), 3);
    }

    // The smallest window with the sidebar at its widest: the question card wraps within its column, and
    // the answer given from the keyboard leaves the focus off the cancel buttons.
    void questionInTheSmallestWindow()
    {
        // A desktop's usual text size, a little larger than the bare platform's.
        const QFont plain = QApplication::font();
        QFont desktop = plain;
        desktop.setPointSizeF(12);
        QApplication::setFont(desktop);
        const auto restore = qScopeGuard([&] { QApplication::setFont(plain); });
        App app("1");
        QVERIFY(app.prepare());
        app.window->resize(app.window->minimumSizeHint());
        QSplitter *split = app.root()->findChild<QSplitter *>();
        QVERIFY(split);
        split->setSizes({app.root()->sidebar()->maximumWidth(), 10000});
        QCOMPARE(app.root()->sidebar()->width(), app.root()->sidebar()->maximumWidth());
        QVERIFY(app.convertUntilAsked());
        WorkingCard *working = app.card<WorkingCard>();
        QVERIFY(working);
        QTRY_VERIFY_WITH_TIMEOUT(working->questionCard()->isVisible(), 30000);
        QScrollArea *scroll = nullptr;
        for (QWidget *w = working; w && !scroll; w = w->parentWidget())
            scroll = qobject_cast<QScrollArea *>(w);
        QVERIFY(scroll);
        QTest::qWait(50); // the layout settles once the event loop runs
        QVERIFY(app.window->width() <= 1000);
        QVERIFY(!scroll->horizontalScrollBar()->isVisible());
        for (QWidget *part : {static_cast<QWidget *>(working->questionCard()->edgeButton()),
                              static_cast<QWidget *>(working->questionCard()->mineButton()),
                              static_cast<QWidget *>(working->fileRows())}) {
            const QRect shown(part->mapTo(scroll->viewport(), QPoint(0, 0)), part->size());
            QVERIFY2(shown.right() < scroll->viewport()->width(), part->metaObject()->className());
        }
        savePicture(app.window.get(), "convert-question-narrow.png");

        app.window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(app.window.get()));
        QPushButton *edge = working->questionCard()->edgeButton();
        edge->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(edge->hasFocus());
        // Where the focus is once the card has taken the answer away (this runs after the card's own update).
        std::optional<QPointer<QWidget>> focusAfter;
        connect(&app.batch, &BatchModel::phaseChanged, this, [&] {
            if (!focusAfter && app.batch.phase() != BatchPhase::question)
                focusAfter = QPointer<QWidget>(QApplication::focusWidget());
        });
        QTest::keyClick(edge, Qt::Key_Space);
        QTRY_VERIFY_WITH_TIMEOUT(focusAfter.has_value(), 30000);
        QVERIFY(*focusAfter != working->cancelRestButton() && *focusAfter != working->deleteButton());
        QVERIFY(QTest::qWaitFor([&] { return app.card<DoneCard>(); }, 120'000));
        QCOMPARE(app.batch.ok(), 3);
    }

    // A Save-to folder that cannot be made (a file stands where a folder should be): one sentence with
    // the advice for that cause; another folder chosen on the card and Try again save the batch there.
    void saveFailsThenSavesElsewhere()
    {
        App app;
        QVERIFY(app.prepare());
        QFile blocker(app.dir.path() + "/blocker");
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        const QString blocked = blocker.fileName() + "/Converted";
        app.panel->pick(blocked);
        app.step()->outputCard()->changeButton()->click();
        QVERIFY(QTest::qWaitFor([&] { return app.batch.saveTo() == blocked; }, 10'000));
        app.convert();
        QVERIFY(QTest::qWaitFor([&] { return app.card<DoneCard>(); }, 120'000));
        DoneCard *done = app.card<DoneCard>();
        QCOMPARE(done->titleLabel()->text(), QStringLiteral("Converted, but not saved"));
        QCOMPARE(done->lines().first()->text(),
                 QStringLiteral("They could not be saved: part of “") + blocked
                     + QStringLiteral("” is a file, not a folder. Choose another Save-to folder, then press Try again."));
        savePicture(app.window.get(), "convert-not-saved.png");

        const QString good = app.dir.path() + "/Elsewhere";
        app.panel->pick(good);
        done->chooseButton()->click();
        QVERIFY(QTest::qWaitFor([&] { return app.batch.saveTo() == good; }, 10'000));
        done->tryAgainButton()->click();
        QTRY_COMPARE_WITH_TIMEOUT(done->titleLabel()->text(), QStringLiteral("Saved"), 20'000);
        QVERIFY(app.batch.saved()->path.startsWith(good + "/"));
        QCOMPARE(app.pictures().size(), 3);
    }

    // Stopped while the engine waits on the second photo: the first one is kept and saved.
    void cancelTheRestMidway()
    {
        App app("1");
        QVERIFY(app.prepare());
        QVERIFY(app.convertUntilAsked());
        WorkingCard *working = app.card<WorkingCard>();
        QVERIFY(working);
        working->cancelRestButton()->click();
        QVERIFY(!working->cancelRestButton()->isEnabled());
        QVERIFY(QTest::qWaitFor([&] { return app.card<DoneCard>(); }, 120'000));
        DoneCard *done = app.card<DoneCard>();
        QCOMPARE(done->titleLabel()->text(), QStringLiteral("Cancelled"));
        QCOMPARE(done->lines().first()->text(), QStringLiteral("1 of 3 were converted and saved."));
        QVERIFY(done->backButton()->isVisibleTo(done));
        QCOMPARE(app.pictures().size(), 1);
        savePicture(app.window.get(), "convert-cancelled.png");

        done->backButton()->click();
        QCOMPARE(app.photos.photos().size(), 3); // Back keeps the photos
        QTRY_VERIFY_WITH_TIMEOUT(app.card<ReadyCard>(), 30000);
    }

    // A batch whose save failed holds the only copy of its pictures: Delete under Your recent batches
    // asks first, and Cancel keeps it.
    void deletingAnUnsavedBatchAsksFirst()
    {
        App app;
        QVERIFY(app.prepare());
        // A file where the Save-to folder should be: the pictures cannot be saved.
        const QString saveTo = app.batch.saveTo();
        QVERIFY(QDir(saveTo).removeRecursively());
        QFile blocker(saveTo);
        QVERIFY(blocker.open(QIODevice::WriteOnly) && blocker.write("in the way") > 0);
        blocker.close();
        app.convert();
        QVERIFY(QTest::qWaitFor([&] { return app.card<DoneCard>(); }, 120'000));
        QVERIFY(app.batch.saved() && !app.batch.saved()->error.isEmpty());
        const QString id = app.batch.jobId().value_or(QString());
        RecentBatchesView *recent = app.step()->recentBatches();
        const auto row = [&] { return recent->list()->findChild<QWidget *>(id); };
        QTRY_VERIFY_WITH_TIMEOUT(row(), 30000);
        recent->disclosure()->click();
        QVERIFY(row()->isVisible());

        row()->findChild<QPushButton *>(QStringLiteral("delete"))->click();
        QTRY_VERIFY(recent->deleteQuestion() && recent->deleteQuestion()->isVisible());
        savePicture(app.window.get(), "convert-delete-unsaved.png");
        savePicture(recent->deleteQuestion(), "convert-delete-question.png");
        recent->deleteQuestion()->button(QMessageBox::Cancel)->click();
        QTRY_VERIFY(!recent->deleteQuestion());
        QVERIFY(row());

        row()->findChild<QPushButton *>(QStringLiteral("delete"))->click();
        QTRY_VERIFY(recent->deleteQuestion());
        for (QAbstractButton *button : recent->deleteQuestion()->buttons()) {
            if (button->text() == u"Delete")
                button->click();
        }
        QTRY_VERIFY_WITH_TIMEOUT(!row(), 30000);
    }
};

QTEST_MAIN(TestConvertWindow)
#include "tst_convertwindow.moc"
