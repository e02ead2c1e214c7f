/*
 * Tests the converter frame with no engine behind it. Each test builds its own Fixture, changes
 * the photo list, the batch or the navigation through their models, and then reads the buttons and
 * the current step back. The view and the models share one ConverterNav, whose step counts from 0,
 * so step 4 on screen is 3 here. Photos have to be added before a batch is started, because the
 * batch takes its files from the photo list.
 */
#include "host/EngineClient.h"
#include "batch/BatchModel.h"
#include "film/PreviewModel.h"
#include "window/ConverterNav.h"
#include "window/ConverterView.h"
#include "library/PhotosModel.h"
#include "support/Await.h"
#include "support/IdleEngine.h"

#include <QApplication>
#include <QFile>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace tondra;

// The converter frame: the step bar, the enabling of Previous, Next and "Clear & Start Over", and
// returning to step 1.
class TestConverterView : public QObject
{
    Q_OBJECT

    struct Fixture {
        // The members are destroyed in reverse order, so the view goes before the models and the
        // navigation it holds pointers to. Keep the view last.
        QTemporaryDir dir;
        PhotosModel photos;
        BatchModel batch;
        PreviewModel preview;
        ConverterNav nav;
        // The engine and the film settings are null, so these tests must stay with what the frame
        // does without them.
        ConverterView view{Models{nullptr, &photos, nullptr, &preview, &batch}, &nav};

        Fixture()
        {
            view.resize(1000, 600);
            view.show();
        }

        // Each file gets the same three bytes, so a.arw and notes.txt differ in nothing but their
        // names. The folder, and the files with it, goes with the fixture.
        QUrl file(const QString &name)
        {
            QFile f(dir.filePath(name));
            f.open(QIODevice::WriteOnly);
            f.write("raw");
            return QUrl::fromLocalFile(f.fileName());
        }

        void addPhotos() { test::await(photos.open({file("a.arw"), file("b.nef")})); }
        void addWarningOnly() { test::await(photos.open({file("notes.txt")})); }
        // The client keeps the batch from getting past its first phase; enabling() checks that it
        // is in the sending phase right after this call.
        void startBatch() { batch.start(photos.photos(), QString(), JobRequest{}, &test::stuckBatchClient()); }
    };

private slots:
    void stepNamesAreTheFourSteps()
    {
        // The list stands in parentheses because the preprocessor would otherwise split the
        // macro's arguments at the commas inside the braces.
        QCOMPARE(stepNames(),
                 (QStringList{"Choose Photos", "Select Film Stock", "Preview & Adjust", "Convert"}));
        Fixture f;
        const auto buttons = f.view.stepButtons();
        QCOMPARE(buttons.size(), 4);
        for (int i = 0; i < 4; ++i) {
            QCOMPARE(buttons.at(i)->text(), stepNames().at(i));
            // The spoken number counts from 1: index 2 gives "Step 3, Preview & Adjust".
            QCOMPARE(buttons.at(i)->accessibleName(), QStringLiteral("Step %1, %2").arg(i + 1).arg(stepNames().at(i)));
        }
    }

    void enabling_data()
    {
        // The first four columns set up the case and the last three are the expected button
        // states. QFETCH and QTEST find them by these names, so a renamed column must be renamed
        // in enabling() too.
        QTest::addColumn<bool>("photos");
        QTest::addColumn<bool>("warningsOnly");
        QTest::addColumn<bool>("working");
        QTest::addColumn<int>("step");
        QTest::addColumn<bool>("previous");
        QTest::addColumn<bool>("next");
        QTest::addColumn<bool>("clear");

        QTest::newRow("empty, step 1") << false << false << false << 0 << false << false << false;
        QTest::newRow("empty, step 2") << false << false << false << 1 << true << false << false;
        QTest::newRow("empty, step 4") << false << false << false << 3 << true << false << false;
        // A refused file leaves a warning, which is enough to have something to clear but not
        // enough to go on.
        QTest::newRow("warnings only, step 1") << false << true << false << 0 << false << false << true;
        QTest::newRow("photos, step 1") << true << false << false << 0 << false << true << true;
        QTest::newRow("photos, step 3") << true << false << false << 2 << true << true << true;
        QTest::newRow("photos, step 4") << true << false << false << 3 << true << false << true;
        // A batch at work blocks clearing, while Next still follows the photos and the step.
        QTest::newRow("sending, step 1") << true << false << true << 0 << false << true << false;
        QTest::newRow("sending, step 4") << true << false << true << 3 << true << false << false;
    }

    void enabling()
    {
        QFETCH(bool, photos);
        QFETCH(bool, warningsOnly);
        QFETCH(bool, working);
        QFETCH(int, step);
        Fixture f;
        if (photos)
            f.addPhotos();
        if (warningsOnly)
            f.addWarningOnly();
        if (working) {
            f.startBatch();
            // Without this check a batch that had already ended would make the row test the wrong
            // state.
            QCOMPARE(f.batch.phase(), BatchPhase::sending);
        }
        // The step bar reaches every step, with or without photos.
        f.view.stepButtons().at(step)->click();
        QCOMPARE(f.nav.step(), step);
        QTEST(f.view.previousButton()->isEnabled(), "previous");
        QTEST(f.view.nextButton()->isEnabled(), "next");
        QTEST(f.view.clearButton()->isEnabled(), "clear");
        for (int i = 0; i < 4; ++i)
            QCOMPARE(f.view.stepButtons().at(i)->isChecked(), i == step);
    }

    void theLeavingStepIsHiddenAtOnce()
    {
        Fixture f;
        f.addPhotos();
        // The shown step's content, by the step it stands for.
        const auto content = [&f](int step) -> QWidget * {
            // The content is found by its "step" property among all descendants, so it is looked
            // up anew after a switch instead of being kept.
            const auto widgets = f.view.findChildren<QWidget *>();
            for (QWidget *widget : widgets)
                if (widget->property("step").isValid() && widget->property("step").toInt() == step)
                    return widget;
            return nullptr;
        };
        // The pointer turns null if the widget is deleted, so the check after the click accepts
        // both a deleted and a hidden widget.
        const QPointer<QWidget> first = content(0);
        QVERIFY(first && first->isVisible());
        f.view.stepButtons().at(1)->click();
        // Still waiting for its deferred delete, it must not paint under the new step.
        QVERIFY(!first || !first->isVisible());
        QVERIFY(content(1));
        QTRY_VERIFY(content(1)->isVisible());
    }

    void clearFollowsTheBatchAsItMoves()
    {
        Fixture f;
        f.addPhotos();
        QVERIFY(f.view.clearButton()->isEnabled());
        f.startBatch();
        QVERIFY(!f.view.clearButton()->isEnabled());
        // The photos stay the same throughout; the button has to follow the batch's own changes,
        // with no step change to refresh it.
        f.batch.reset();
        QVERIFY(f.view.clearButton()->isEnabled());
        f.batch.apply(QJsonObject{{"state", "question"}});
        QVERIFY(!f.view.clearButton()->isEnabled());
        f.batch.apply(QJsonObject{{"state", "done"}});
        QVERIFY(f.view.clearButton()->isEnabled());
    }

    void previousAndNextClampAndFollowTheirKeys()
    {
        Fixture f;
        f.addPhotos();
        f.view.activateWindow();
        // Shortcuts reach a window only while it is active.
        QVERIFY(QTest::qWaitForWindowActive(&f.view));
        // A button's shortcut clicks it after a short animation: wait for each step.
        auto press = [&](Qt::Key key, int expected) {
            QTest::keySequence(&f.view, QKeySequence(Qt::CTRL | key));
            QTRY_COMPARE(f.nav.step(), expected);
            // At either end the step already equals the expected one and the wait above passes at
            // once, so this pause is what would catch a late, unwanted move.
            QTest::qWait(150);
            QCOMPARE(f.nav.step(), expected);
        };
        f.view.nextButton()->click();
        QCOMPARE(f.nav.step(), 1);
        press(Qt::Key_BracketRight, 2);
        press(Qt::Key_BracketRight, 3);
        press(Qt::Key_BracketRight, 3); // Next is disabled at step 4
        f.view.previousButton()->click();
        QCOMPARE(f.nav.step(), 2);
        press(Qt::Key_BracketLeft, 1);
        press(Qt::Key_BracketLeft, 0);
        press(Qt::Key_BracketLeft, 0); // Previous is disabled at step 1
    }

    void clearAndStartOverEmptiesEverythingAndReturnsToStepOne()
    {
        Fixture f;
        f.addPhotos();
        f.photos.setBatchTaken("2024-05-01");
        f.batch.apply(QJsonObject{{"state", "failed"}, {"error", "boom"}});
        f.nav.setStep(2);
        // The run number is compared rather than a picture: a higher one shows that the preview
        // was started afresh or dropped.
        const qint64 previewRun = f.preview.run();
        f.view.clearButton()->click();
        QCOMPARE(f.batch.phase(), BatchPhase::idle);
        QVERIFY(f.photos.photos().isEmpty());
        QVERIFY(f.photos.warnings().isEmpty());
        QCOMPARE(f.photos.label(), QString());
        QCOMPARE(f.photos.batchTaken(), QString());
        QCOMPARE(f.nav.step(), 0);
        QVERIFY(f.preview.run() > previewRun);
        QVERIFY(!f.view.clearButton()->isEnabled());
    }

    void anEmptiedListReturnsToStepOne()
    {
        Fixture f;
        f.addPhotos();
        f.nav.setStep(2);
        const qint64 previewRun = f.preview.run();
        for (const Photo &photo : f.photos.photos())
            f.photos.remove(photo.id);
        QCOMPARE(f.nav.step(), 0);
        QVERIFY(f.preview.run() > previewRun);
        // A list that stays empty changes nothing.
        f.nav.setStep(1);
        // The step goes back when the list turns from filled to empty. Here it was empty before
        // and after, so step 1 stays.
        f.addWarningOnly();
        QCOMPARE(f.nav.step(), 1);
    }

    void narrowWindowKeepsTheButtonsWhole()
    {
        Fixture f;
        // This leaves the view 810 pixels wide, against 1000 in the fixture.
        f.view.resize(980 - 170, 560);
        QTest::qWait(0);
        for (QPushButton *button : {f.view.previousButton(), f.view.nextButton(), f.view.clearButton()})
            QCOMPARE(button->width(), 118);
    }
};

QTEST_MAIN(TestConverterView)
#include "tst_converterview.moc"
