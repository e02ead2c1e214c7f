// Steps 1 to 3 of the real window over the stand-in engine of the build tree: a fixture raw is opened,
// a film chosen on step 2, and step 3 renders the preview by itself and again after a warmth change.
#include "film/AdjustStepView.h"
#include "film/ExtraRow.h"
#include "film/FilmStepView.h"
#include "film/PreviewPane.h"
#include "film/WipeView.h"
#include "RealWindow.h"
#include "support/Await.h"
#include "window/ConverterNav.h"
#include "window/ConverterView.h"

#include <QApplication>
#include <QComboBox>
#include <QSettings>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>

using namespace tondra;

namespace {

// Gives null when no row has the id, so callers check the result before they use it.
ExtraRow *rowFor(ExtraRows *rows, const QString &id)
{
    for (ExtraRow *row : rows->rows()) {
        if (row->extra().id == id)
            return row;
    }
    return nullptr;
}

// The mean of red minus blue over the picture.
double warmthOf(const QImage &image)
{
    // A fixed pixel format lets the loops read red and blue the same way for whatever format the
    // preview has. They sample every fourth pixel in both directions; one with red 200 and blue
    // 150 adds 50, so a warmer picture gives a higher result.
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    double sum = 0;
    for (int y = 0; y < rgb.height(); y += 4) {
        for (int x = 0; x < rgb.width(); x += 4)
            sum += qRed(rgb.pixel(x, y)) - qBlue(rgb.pixel(x, y));
    }
    return sum / ((rgb.width() / 4 + 1) * (rgb.height() / 4 + 1));
}

} // namespace

class TestPreviewEndToEnd : public QObject
{
    Q_OBJECT
private slots:
    void choosesAFilmAndPreviewsAndAdjusts()
    {
        QCoreApplication::setOrganizationName(QStringLiteral("Tondra"));
        QCoreApplication::setApplicationName(QStringLiteral("Tondra Converter"));
        // A default QSettings finds its store by the two names set above, so they come first.
        // Clearing it keeps a film or slider value saved by an earlier run out of this one.
        QSettings().clear();
        const QString fixture = qEnvironmentVariable("TONDRA_FIXTURES") + QStringLiteral("/raw/canon-550d-magiclantern.dng");
        QVERIFY2(QFile::exists(fixture), qPrintable(fixture));

        // The folder is declared outside the block below, so the window and the engine are gone
        // before it is removed. The engine's sockets lie in it, and Unix socket paths must be
        // short.
        QTemporaryDir dir(QStringLiteral("/tmp/pe-XXXXXX"));
        const QString root = dir.path();
        {
            test::RealWindow real(root);
            QVERIFY2(real.start(), qPrintable(real.engine.state().message()));
            // The names bind to the members of RealWindow by position, so a member added or moved
            // there must be added or moved here. The last one is the pointer to the window.
            auto &[engine, photos, film, preview, batch, view] = real;
            RootView &window = *view;

            // Step 1
            test::await(photos.open({QUrl::fromLocalFile(fixture)}));
            QCOMPARE(photos.photos().size(), 1);

            // Step 2: a film from the menu.
            window.converterNav()->setStep(1);
            auto *filmStep = qobject_cast<FilmStepView *>(window.converterView()->content());
            QVERIFY(filmStep);
            ExtraRow *filmRow = rowFor(filmStep->basicRows(), QStringLiteral("film"));
            QVERIFY(filmRow && filmRow->menu());
            const int portra = filmRow->menu()->findData(QStringLiteral("kodak-portra-400"));
            // findData() gives -1 for a missing film, and the first entry at 0 is not accepted
            // either.
            QVERIFY(portra > 0);
            filmRow->menu()->setCurrentIndex(portra);
            // Qt sends activated() when a user picks an entry, not on setCurrentIndex(), so the
            // test sends it itself.
            emit filmRow->menu()->activated(portra);
            QCOMPARE(film.value(filmRow->extra()), QStringLiteral("kodak-portra-400"));

            // Step 3: the preview comes by itself.
            window.converterNav()->setStep(2);
            auto *adjust = qobject_cast<AdjustStepView *>(window.converterView()->content());
            QVERIFY(adjust);
            QTRY_VERIFY_WITH_TIMEOUT(!preview.before().isNull(), 150000);
            QCOMPARE(preview.phase(), PreviewModel::Phase::shown);
            QVERIFY2(preview.after().width() > 200, qPrintable(QString::number(preview.after().width())));
            QCOMPARE(adjust->pane()->shownPictures(), adjust->pane()->wipeView());
            QVERIFY2(preview.caption().startsWith(QStringLiteral("canon-550d-magiclantern.dng · Kodak Portra 400")),
                     qPrintable(preview.caption()));

            // A warmer picture after a change of the warmth slider.
            const QImage first = preview.after();
            // The signature tells one rendering from the next, so the wait below cannot be
            // satisfied by the picture already on show.
            const QString shown = preview.shownSignature();
            ExtraRow *warmth = rowFor(adjust->colourRows(), QStringLiteral("warmth"));
            QVERIFY(warmth && warmth->slider());
            warmth->slider()->setValue(60);
            // Checked without waiting: the old picture is dimmed as soon as the slider moves,
            // before a new one can arrive.
            QVERIFY(adjust->pane()->isDimmed());
            // Both conditions are needed, a new signature and the shown phase, before the picture
            // is compared with the first.
            QTRY_VERIFY_WITH_TIMEOUT(preview.shownSignature() != shown && preview.phase() == PreviewModel::Phase::shown,
                                     30000);
            QVERIFY(preview.after() != first);
            QVERIFY2(warmthOf(preview.after()) > warmthOf(first),
                     qPrintable(QStringLiteral("%1 %2").arg(warmthOf(preview.after())).arg(warmthOf(first))));

            // Moves the dividing line off its place so that the saved picture shows the wipe, then
            // leaves time for a repaint.
            adjust->pane()->wipeView()->setPosition(0.35);
            QTest::qWait(50);
            const QString picture = QCoreApplication::applicationDirPath() + QStringLiteral("/previewendtoend.png");
            QVERIFY(window.grab().save(picture));
        }
    }
};

QTEST_MAIN(TestPreviewEndToEnd)
#include "tst_previewendtoend.moc"
