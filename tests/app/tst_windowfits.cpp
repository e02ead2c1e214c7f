// The main window on a small screen and with a large font, over the build tree's stand-in engine. CTest runs
// it on a 1366×768 laptop screen and on a 1280×800 one at a desktop scale of 133 % (the screen given to the
// offscreen platform), both with a 12-point font: the first window and its least size lie within the
// screen's free area, frame included, and at the least size every button of the bottom bar and the output
// card of step 4 read whole. Pictures of each step are written beside the test for a person to look at.
#include "batch/BatchFakes.h"
#include "app/MainWindow.h"
#include "batch/BatchModel.h"
#include "batch/ConvertStepView.h"
#include "batch/OutputCard.h"
#include "film/FilmSettings.h"
#include "film/PreviewModel.h"
#include "host/EngineController.h"
#include "library/PhotosModel.h"
#include "support/BuildTree.h"
#include "support/SmallRaws.h"
#include "support/TextFits.h"
#include "window/ConverterNav.h"
#include "window/ConverterView.h"
#include "window/RootView.h"

#include <QApplication>
#include <QDir>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace tondra;
using namespace tondra::test;

class TestWindowFits : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    std::unique_ptr<EngineController> m_engine;
    PhotosModel m_photos;
    FilmSettings m_film;
    PreviewModel m_preview;
    BatchModel m_batch;
    std::unique_ptr<MainWindow> m_window;

    RootView *root() const { return m_window->rootView(); }
    QRect room() const { return m_window->screen()->availableGeometry(); }
    QString picture(const QString &what) const
    {
        return QDir::current().filePath(QStringLiteral("fits-%1-%2.png").arg(m_window->screen()->name(), what));
    }

private slots:
    void initTestCase()
    {
        if (!hasBuiltEngine())
            QSKIP("the stand-in engine is not in the build tree");
        QSettings().clear(); // no frame of an earlier run
        QFont large = QApplication::font();
        large.setPointSizeF(12);
        QApplication::setFont(large);
        m_engine = std::make_unique<EngineController>(builtTreePaths(m_dir.path()));
        m_batch.setDockBadge(std::make_shared<RecordingBadge>());
        m_batch.setFolderReveal(std::make_shared<RecordingReveal>());
        m_window = std::make_unique<MainWindow>(Models{m_engine.get(), &m_photos, &m_film, &m_preview, &m_batch},
                                                [] {});
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
        m_engine->start();
        QVERIFY(QTest::qWaitFor([&] { return root()->readyRuns() >= 1; }, 60'000));
        QVERIFY2(openSmallRaws(m_photos), qPrintable(m_photos.warnings().join(u'\n')));
    }
    void cleanupTestCase()
    {
        m_batch.reset();
        m_window.reset();
        if (m_engine)
            m_engine->shutdown();
    }

    void firstWindowAndLeastSizeFitTheScreen()
    {
        const QRect free = room();
        qInfo() << "screen's free area" << free << "window" << m_window->frameGeometry();
        QVERIFY2(free.contains(m_window->frameGeometry()), "the first window reaches past the screen");
        // The default size wherever the screen has room for it.
        const QSize frame = m_window->frameGeometry().size() - m_window->size();
        const QSize window = MainWindow::firstSize.boundedTo(free.size() - frame);
        QCOMPARE(m_window->size(), window);
        // The least size, frame and menu bar included, lies within the free area too.
        QVERIFY2(m_window->minimumSize().width() + frame.width() <= free.width(), "the least width is too wide");
        QVERIFY2(m_window->minimumSize().height() + frame.height() <= free.height(), "the least height is too high");
        QVERIFY(m_window->grab().save(picture("first")));
    }

    // Every step at the least size: the bottom bar's buttons whole, and on step 4 the output card.
    void leastSizeReadsWhole_data()
    {
        QTest::addColumn<int>("step");
        for (int step = 0; step <= ConverterNav::lastStep; ++step)
            QTest::newRow(qPrintable(QStringLiteral("step %1").arg(step + 1))) << step;
    }
    void leastSizeReadsWhole()
    {
        QFETCH(int, step);
        root()->show(Pane::converter);
        root()->converterNav()->setStep(step);
        m_window->resize(m_window->minimumSize());
        QTRY_COMPARE(m_window->size(), m_window->minimumSize());
        ConverterView *converter = root()->converterView();
        const auto faultsNow = [&] {
            QStringList faults;
            for (QPushButton *button : {converter->previousButton(), converter->nextButton(), converter->clearButton()}) {
                if (button->width() < button->sizeHint().width())
                    faults << QStringLiteral("“%1” is %2 wide, needs %3").arg(button->text()).arg(button->width()).arg(button->sizeHint().width());
                if (const QWidget *cut = cuttingAncestor(button, root()))
                    faults << QStringLiteral("“%1” is cut off by %2").arg(button->text(), cut->metaObject()->className());
            }
            if (auto *convert = qobject_cast<ConvertStepView *>(converter->content())) {
                OutputCard *output = convert->outputCard();
                faults << clippedTexts(output);
                if (const QWidget *cut = cuttingAncestor(output, root()))
                    faults << QStringLiteral("the output card is cut off by %1").arg(cut->metaObject()->className());
                // Nothing in the card's column runs past its right edge.
                const int settings = output->settingsColumn()->minimumSizeHint().width();
                if (settings > output->settingsColumn()->width())
                    faults << QStringLiteral("the output settings need %1, have %2").arg(settings).arg(output->settingsColumn()->width());
            }
            return faults;
        };
        // A step put in place is laid out over several turns of the event loop, more of them on a busy machine:
        // wait for the layout to settle, however long that takes, and judge what it settled on.
        QStringList faults = faultsNow();
        for (int turn = 0; turn < 200 && !faults.isEmpty(); ++turn) {
            QTest::qWait(50);
            faults = faultsNow();
        }
        QVERIFY(m_window->grab().save(picture(QStringLiteral("least-step%1").arg(step + 1))));
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join('\n')));
    }
};

QTEST_MAIN(TestWindowFits)
#include "tst_windowfits.moc"
