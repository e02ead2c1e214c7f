// The My films pane in the real main window over the build tree's stand-in engine: a film made from a
// stock, changed, saved, and offered by the converter's film choice. Draws myfilms.png beside the test
// for a person to look at.
#include "app/MainWindow.h"
#include "batch/BatchModel.h"
#include "film/FilmSettings.h"
#include "film/PreviewModel.h"
#include "host/EngineController.h"
#include "library/PhotosModel.h"
#include "myfilms/LookSliderRow.h"
#include "myfilms/MyFilmEditor.h"
#include "myfilms/MyFilmsModel.h"
#include "myfilms/MyFilmsView.h"
#include "window/RootView.h"
#include "support/BuildTree.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSettings>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>

using namespace tondra;

// One pass through a whole editing session: each block depends on the state left by the one
// before, so the steps cannot be reordered or run alone.
class TestMyFilmsWindow : public QObject
{
    Q_OBJECT

private slots:
    void makeAFilmInTheWindow()
    {
        if (!test::hasBuiltEngine())
            QSKIP("the stand-in engine is not in the build tree");
        // Drops the setting kept under this key, so that a value left by an earlier run has no
        // influence on the window.
        QSettings().remove(MainWindow::frameKey);
        QTemporaryDir dir;
        const QString root = dir.path();
        EngineController engine(test::builtTreePaths(root));
        // Runs on every way out, including the early return of a failed check. Locals are
        // destroyed in reverse order, so the window and the models go first, then this guard shuts
        // the engine down, and only then do the engine object and its temporary folder go.
        auto stop = qScopeGuard([&] { engine.shutdown(); });
        PhotosModel photos;
        FilmSettings film;
        PreviewModel preview;
        BatchModel batch;
        MainWindow window(Models{&engine, &photos, &film, &preview, &batch}, [] {});
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        engine.start();
        RootView *rootView = window.rootView();
        // The engine starts asynchronously; the panes are used only after its first ready run,
        // with up to a minute allowed for it.
        QTRY_VERIFY_WITH_TIMEOUT(rootView->readyRuns() >= 1, 60'000);

        rootView->show(Pane::films);
        auto *pane = qobject_cast<MyFilmsView *>(rootView->detail());
        QVERIFY(pane);
        MyFilmsModel *model = rootView->models().myFilms;
        // The temporary folder is new, so no film exists yet and the pane has to show its empty
        // text.
        QTRY_VERIFY(pane->emptyLabel()->isVisible());
        QVERIFY(pane->stocks().size() >= 4);

        // A new film from the second stock in the picker.
        const QString stock = pane->stocks().at(1);
        QComboBox *stocks = pane->stockMenu();
        // Index 2 in the menu is the stock at index 1 of the list, because one entry stands ahead
        // of the stocks; the comparison with the model's base below depends on this offset.
        stocks->setCurrentIndex(2);
        // Setting the index from code does not emit activated, which Qt reserves for a choice by
        // the user, so the signal is sent by hand.
        emit stocks->activated(2);
        QVERIFY(pane->newButton()->isEnabled());
        pane->newButton()->click();
        QTRY_VERIFY(pane->editor());
        MyFilmEditor *editor = pane->editor();
        QTRY_COMPARE(model->base(), stock);
        editor->nameField()->setFocus();
        QTest::keyClicks(editor->nameField(), "Sunday roll");
        // Steps the slider as a key press would, so the row's own handlers run; fifteen steps must
        // read +15 in the label and arrive as 15 in the stored film.
        for (int i = 0; i < 15; ++i)
            editor->lookRows().at(0)->slider()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
        QCOMPARE(editor->lookRows().at(0)->valueLabel()->text(), QStringLiteral("+15 (warmer)"));
        editor->pickers().at(2)->setCurrentIndex(3);
        emit editor->pickers().at(2)->activated(3);
        editor->textureField()->setFocus();
        // Selects the old number so that the typed one replaces it instead of being added to it.
        editor->textureField()->selectAll();
        QTest::keyClicks(editor->textureField(), "-10");
        editor->saveButton()->click();
        QTRY_COMPARE_WITH_TIMEOUT(model->message(), QStringLiteral("Saved."), 20'000);
        QTRY_VERIFY(!model->busy());

        // Listed and highlighted in the pane, and offered among the converter's film stocks.
        QCOMPARE(pane->list()->count(), 1);
        QCOMPARE(pane->list()->selectedItems().size(), 1);
        // The converter knows a user's film by "my:" and its id. The id is dereferenced unchecked,
        // which relies on the save above having succeeded.
        const QString value = QStringLiteral("my:") + *model->id();
        const Extra *filmSetting = nullptr;
        for (const Extra &extra : film.extras()) {
            if (extra.id == u"film")
                filmSetting = &extra;
        }
        QVERIFY(filmSetting);
        QStringList offered;
        for (const Choice &choice : film.choices(*filmSetting))
            offered << choice.value;
        QVERIFY2(offered.contains(value), qPrintable(offered.join(", ")));

        // Changed again, so the marker shows in the picture.
        editor->lookRows().at(2)->slider()->triggerAction(QAbstractSlider::SliderSingleStepSub);
        QVERIFY(editor->notSavedLabel()->isVisible());
        // Lets the event loop paint the changed state before the window is grabbed.
        QTest::qWait(50);
        const QString file = QDir::current().filePath("myfilms.png");
        QVERIFY(window.grab().save(file));
        qInfo() << "window picture:" << file;

        // Stored as sent: the look, the sharpening and the texture.
        const QJsonObject stored = model->films().first();
        QCOMPARE(stored.value("name").toString(), QStringLiteral("Sunday roll"));
        // The fallback of 0 differs from the expected 15, so a missing key fails here too. The
        // slider step made after saving touched another row and was not saved.
        QCOMPARE(stored.value("look").toObject().value("warmth").toInteger(0), 15);
        QCOMPARE(stored.value("defaults").toObject().value("sharpen").toString(), QStringLiteral("medium"));
        QCOMPARE(stored.value("defaults").toObject().value("texture").toInteger(0), -10);
    }
};

QTEST_MAIN(TestMyFilmsWindow)
#include "tst_myfilmswindow.moc"
