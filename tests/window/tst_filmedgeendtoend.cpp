// The film-edge question in the real window over the stand-in engine of the build tree: a negative whose edge
// reads "FUJI 200" is previewed with Kodak Portra 400 chosen; the card asks with the lines read, and answering
// that the edge is right switches the film. Both answers read whole in the smallest window. A batch of it asks
// too, naming the photo, and its answer is the film step 2 shows.
#include "batch/ConvertStepView.h"
#include "batch/OutputCard.h"
#include "batch/WorkingCard.h"
#include "film/AdjustStepView.h"
#include "film/FilmQuestionView.h"
#include "film/PreviewPane.h"
#include "RealWindow.h"
#include "support/Await.h"
#include "support/TextFits.h"
#include "window/ConverterNav.h"
#include "window/ConverterView.h"

#include <QApplication>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

using namespace tondra;

class TestFilmEdgeEndToEnd : public QObject
{
    Q_OBJECT
private slots:
    void edgeThatNamesAnotherFilmAsksAndSwitches()
    {
        QCoreApplication::setOrganizationName(QStringLiteral("Tondra"));
        QCoreApplication::setApplicationName(QStringLiteral("Tondra Converter"));
        QSettings().clear();
        QTemporaryDir dir(QStringLiteral("/tmp/fe-XXXXXX"));
        const QString root = dir.path();
        const QString negative = root + QStringLiteral("/edge.dng");
        QProcess maker;
        maker.start(QStringLiteral("/usr/bin/python3"),
                    {QStringLiteral(TONDRA_TEST_SUPPORT_DIR "/edge_print.py"), negative, QStringLiteral("--edge"),
                     QStringLiteral("FUJI 200"), QStringLiteral("--frames"), QStringLiteral("24"), QStringLiteral("24A")});
        QVERIFY(maker.waitForFinished(120000));
        QVERIFY2(maker.exitCode() == 0 && QFile::exists(negative), maker.readAllStandardError().constData());

        {
            test::RealWindow real(root);
            QVERIFY2(real.start(), qPrintable(real.engine.state().message()));
            auto &[engine, photos, film, preview, batch, view] = real;
            RootView &window = *view;
            test::await(photos.open({QUrl::fromLocalFile(negative)}));
            QCOMPARE(photos.photos().size(), 1);
            const Extra filmExtra = *std::find_if(film.extras().begin(), film.extras().end(),
                                                  [](const Extra &x) { return x.id == QStringLiteral("film"); });
            film.set(filmExtra, QStringLiteral("kodak-portra-400"));

            window.converterNav()->setStep(2);
            auto *adjust = qobject_cast<AdjustStepView *>(window.converterView()->content());
            QVERIFY(adjust);
            QTRY_VERIFY_WITH_TIMEOUT(preview.question(), 150000);
            const FilmQuestion q = *preview.question();
            QCOMPARE(q.edgeLabel, QStringLiteral("Fujifilm C200"));
            QCOMPARE(q.userLabel, QStringLiteral("Kodak Portra 400"));
            QVERIFY2(q.edgeLines.contains(QStringLiteral("FUJI 200")) && q.edgeLines.contains(QStringLiteral("frame 24A")),
                     qPrintable(q.edgeLines.join(QStringLiteral(" / "))));
            QTRY_VERIFY(adjust->pane()->questionView());
            FilmQuestionView *card = adjust->pane()->questionView();
            QVERIFY(card->edgeLinesLabel() && card->edgeLinesLabel()->text().contains(QStringLiteral("FUJI 200")));
            QTest::qWait(50);
            QVERIFY(window.grab().save(QCoreApplication::applicationDirPath() + QStringLiteral("/filmedgeendtoend.png")));

            // At the smallest window every word of both answers lies inside its button, and no button is cut off.
            window.resize(980, 560);
            QTRY_COMPARE(window.size(), QSize(980, 560));
            QTest::qWait(50);
            QVERIFY(window.grab().save(QCoreApplication::applicationDirPath() + QStringLiteral("/filmedgesmallest.png")));
            for (QPushButton *button : {card->edgeButton(), card->mineButton()}) {
                const std::optional<QString> fault = test::wrappedTextFault(button);
                QVERIFY2(!fault, qPrintable(button->text() + QStringLiteral(": ") + fault.value_or(QString())));
                const QWidget *cut = test::cuttingAncestor(button, &window);
                QVERIFY2(!cut, qPrintable(button->text() + QStringLiteral(" is cut off by ")
                                          + (cut ? cut->metaObject()->className() : "")));
            }
            window.resize(1240, 780);

            card->edgeButton()->click();
            QTRY_VERIFY_WITH_TIMEOUT(!preview.question(), 20000);
            QCOMPARE(film.value(filmExtra), QStringLiteral("fujifilm-c200"));
            QCOMPARE(film.filmAnswer(), QStringLiteral("edge"));

            // The batch asks the same of a film chosen anew: its card names the photo and what its edge reads,
            // and the "edge" answer is the film step 2 then shows, without the chosen film's saved settings.
            film.set(filmExtra, QStringLiteral("kodak-portra-400"));
            window.converterNav()->setStep(3);
            auto *convert = qobject_cast<ConvertStepView *>(window.converterView()->content());
            QVERIFY(convert);
            convert->outputCard()->convertButton()->button()->click();
            QTRY_COMPARE_WITH_TIMEOUT(batch.phase(), BatchPhase::question, 150000);
            auto *working = qobject_cast<WorkingCard *>(convert->phaseCard());
            QVERIFY(working);
            QuestionCard *asked = working->questionCard();
            QTRY_VERIFY(asked->isVisible());
            QCOMPARE(asked->aboutLabel()->text(),
                     QStringLiteral("The printing on the edge of “edge.dng” reads Fujifilm C200, but you chose Kodak Portra 400."));
            QVERIFY2(asked->linesLabel()->text().contains(QStringLiteral("FUJI 200"))
                         && asked->linesLabel()->text().contains(QStringLiteral("frame 24A")),
                     qPrintable(asked->linesLabel()->text()));
            QTest::qWait(50);
            QVERIFY(window.grab().save(QCoreApplication::applicationDirPath() + QStringLiteral("/filmedgebatch.png")));
            asked->edgeButton()->click();
            QTRY_VERIFY_WITH_TIMEOUT(batch.phase() != BatchPhase::question, 20000);
            QTRY_COMPARE(film.value(filmExtra), QStringLiteral("fujifilm-c200"));
            QCOMPARE(film.stockMessage(), QString());
            batch.cancelRest(true, engine.client());
            QTRY_COMPARE_WITH_TIMEOUT(batch.phase(), BatchPhase::done, 20000);
            window.converterNav()->setStep(1);
            QTest::qWait(50);
            QVERIFY(window.grab().save(QCoreApplication::applicationDirPath() + QStringLiteral("/filmedgebatchstep2.png")));
        }
    }
};

QTEST_MAIN(TestFilmEdgeEndToEnd)
#include "tst_filmedgeendtoend.moc"
