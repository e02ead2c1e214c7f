#include "film/AdjustStepView.h"
#include "film/ExtraRow.h"
#include "film/FilmQuestionView.h"
#include "film/FilmSettings.h"
#include "film/FilmStepView.h"
#include "film/NoteQuestionView.h"
#include "film/PreviewModel.h"
#include "film/PreviewFigure.h"
#include "film/PreviewPane.h"
#include "film/WipeView.h"
#include "host/EngineClient.h"
#include "library/PhotosModel.h"
#include "platform/Card.h"
#include "support/Await.h"
#include "support/FakeEngine.h"
#include "support/IdleEngine.h"
#include "support/TextFits.h"
#include "support/Wheel.h"
#include "host/EngineController.h"

#include <QApplication>
#include <QBuffer>
#include <QCheckBox>
#include <QComboBox>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QSlider>
#include <QTest>

#include <atomic>

using namespace tondra;
using namespace tondra::test;

namespace {

// A picture of one colour.
QImage picture(QColor colour, int width = 400, int height = 200)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

QColor at(QWidget &widget, int x, int y)
{
    return widget.grab().toImage().pixelColor(x, y);
}

const QByteArray enginesReply = R"({"engines": [{"id": "kordan", "extras": [
  {"id": "film", "label": "Film stock", "choices": [
    {"value": "", "label": "Auto-detect"}, {"value": "portra", "label": "Portra 400"}]},
  {"id": "warmth", "label": "Warmth", "range": {"min": -100, "max": 100, "default": 0}},
  {"id": "film_notes", "label": "Film notes", "text": true}
]}], "texture": {"min": -50, "max": 50, "default": 0}})";

// The application's models over an engine host whose processes idle, with the scripted fake engine
// answering on the socket the host chose.
struct Rig {
    IdleEngineSandbox sandbox;
    EngineController host{sandbox.paths, quickTiming()};
    std::unique_ptr<FakeEngine> fake;
    PhotosModel photos;
    FilmSettings film;
    PreviewModel preview{PreviewModel::Timing{std::chrono::milliseconds(5)}};

    Rig()
    {
        QSettings().clear();
        host.start();
        fake = readyFakeEngine(host.socketPath());
        FakeEngine &engine = *fake;
        engine.on("GET", "/api/engines", FakeReply::json(200, enginesReply));
        engine.on("GET", "/api/myfilms", FakeReply::json(200, R"({"films": []})"));
        engine.on("GET", "/api/calibration/defaults", FakeReply::json(200, R"({"by_value": {}})"));
        engine.on("POST", "/api/films/from-note", FakeReply::json(200, R"({"film": {"label": "Portra 400", "value": "portra"}})"));
        QTRY_VERIFY_WITH_TIMEOUT(host.state().isReady(), 20000);
        await(film.load(host.client()));
    }
    ~Rig() { host.shutdown(); }
    Models models() { return Models{&host, &photos, &film, &preview, nullptr}; }
    void addPhotos(const QStringList &names)
    {
        QList<QUrl> urls;
        for (const QString &name : names) {
            writeFile(sandbox.dir.filePath(name), "raw");
            urls << QUrl::fromLocalFile(sandbox.dir.filePath(name));
        }
        await(photos.open(urls));
    }
    const Extra &x(const QString &id) const
    {
        for (const Extra &extra : film.extras()) {
            if (extra.id == id)
                return extra;
        }
        qFatal("no setting %s", qPrintable(id));
    }
};

} // namespace

// The views of steps 2 and 3: the wipe, the cards and the preview pane's scheduling.
class TestStepViews : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        QCoreApplication::setOrganizationName(QStringLiteral("Tondra"));
        QCoreApplication::setApplicationName(QStringLiteral("Tondra Converter"));
    }

    void wipeFollowsDragAndKeys()
    {
        WipeView wipe(picture(Qt::red), picture(Qt::blue));
        wipe.resize(400, 300); // a 400 × 200 frame, 50 points from the top
        wipe.show();
        QCOMPARE(wipe.frame(), QRectF(0, 50, 400, 200));
        QCOMPARE(wipe.valueText(), QStringLiteral("Before shown on 50 percent of the width"));
        QCOMPARE(at(wipe, 100, 60), QColor(Qt::red));
        QCOMPARE(at(wipe, 300, 60), QColor(Qt::blue));

        // A click without a drag moves the line there; a drag past the edge stops at it.
        QTest::mouseClick(&wipe, Qt::LeftButton, {}, QPoint(100, 150));
        QCOMPARE(wipe.position(), 0.25);
        QCOMPARE(at(wipe, 150, 60), QColor(Qt::blue));
        QTest::mousePress(&wipe, Qt::LeftButton, {}, QPoint(100, 150));
        QMouseEvent move(QEvent::MouseMove, QPointF(520, 150), wipe.mapToGlobal(QPointF(520, 150)), Qt::NoButton,
                         Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&wipe, &move);
        QCOMPARE(wipe.position(), 1.0);
        QCOMPARE(at(wipe, 390, 60), QColor(Qt::red));

        // The arrow keys move by a tenth, and stop at the edges.
        wipe.setFocus();
        for (int i = 0; i < 12; ++i)
            QTest::keyClick(&wipe, Qt::Key_Left);
        QCOMPARE(wipe.position(), 0.0);
        QCOMPARE(wipe.valueText(), QStringLiteral("Before shown on 0 percent of the width"));
        QCOMPARE(at(wipe, 20, 60), QColor(Qt::blue));
        QTest::keyClick(&wipe, Qt::Key_Right);
        QCOMPARE(wipe.valueText(), QStringLiteral("Before shown on 10 percent of the width"));

        // A wide, low picture gives a wide, low frame in the middle.
        wipe.setPictures(picture(Qt::red, 800, 100), picture(Qt::blue, 800, 100));
        QCOMPARE(wipe.frame(), QRectF(0, 125, 400, 50));
    }

    void noteQuestionAcceptAndDecline()
    {
        Rig r;
        FilmStepView step(r.models());
        step.show();
        QVERIFY(step.noteQuestion()->isHidden());
        QVERIFY(step.stockCard()->isHidden());
        QCOMPARE(step.basicRows()->rows().size(), 1);
        QCOMPARE(step.infoRows()->rows().size(), 1);

        r.film.set(r.x("film_notes"), QStringLiteral("Shot on portra"));
        QTRY_VERIFY(!step.noteQuestion()->isHidden());
        QCOMPARE(step.noteQuestion()->acceptButton()->text(), QStringLiteral("Use Portra 400"));
        // Return presses the accept button.
        QTest::keyClick(&step, Qt::Key_Return);
        QCOMPARE(r.film.value(r.x("film")), QStringLiteral("portra"));
        QVERIFY(step.noteQuestion()->isHidden());

        step.resetButton()->click();
        QCOMPARE(r.film.value(r.x("film")), QString());
        r.film.set(r.x("film_notes"), QStringLiteral("Shot on portra again"));
        QTRY_VERIFY(!step.noteQuestion()->isHidden());
        step.noteQuestion()->declineButton()->click();
        QVERIFY(step.noteQuestion()->isHidden());
        QCOMPARE(r.film.value(r.x("film")), QString());
    }

    void filmQuestionCard()
    {
        Rig r;
        FilmQuestionView card(&r.preview, &r.film, FilmQuestion{"s1", "k1", "HP5 Plus", "Portra 400", "pick", {}});
        QVERIFY(!card.edgeLinesLabel());
        QCOMPARE(card.edgeButton()->text(), QStringLiteral("It is HP5 Plus (as printed on the film)"));
        QCOMPARE(card.mineButton()->text(), QStringLiteral("It is Portra 400 (the edge was read wrongly)"));
        FilmQuestionView lines(&r.preview, &r.film, FilmQuestion{"s1", "k1", "A", "B", "", {"ILFORD", "HP5"}});
        QCOMPARE(lines.edgeLinesLabel()->text(), QStringLiteral("Read on the film edge: ILFORD / HP5"));

        // Long names in a narrow card: each answer wraps onto more lines, every word inside its button.
        FilmQuestionView narrow(&r.preview, &r.film,
                                FilmQuestion{"s1", "k1", "Kodak Professional Ektar 100", "Summer roll & Portra 400", "pick", {}});
        narrow.resize(240, narrow.heightForWidth(240));
        narrow.show();
        QVERIFY(QTest::qWaitForWindowExposed(&narrow));
        for (QPushButton *button : {narrow.edgeButton(), narrow.mineButton()}) {
            const std::optional<QString> fault = wrappedTextFault(button);
            QVERIFY2(!fault, qPrintable(button->text() + ": " + fault.value_or(QString())));
            QVERIFY(!cuttingAncestor(button, &narrow));
            QVERIFY(button->height() > button->sizeHint().height());
        }
    }

    void textureControl()
    {
        QCOMPARE(textureValueText(0), QStringLiteral("0"));
        QCOMPARE(textureValueText(25), QStringLiteral("+25"));
        QCOMPARE(textureValueText(-15), QStringLiteral("\u221215"));
        Rig r;
        AdjustStepView step(r.models());
        QVERIFY(!step.textureReset()->isEnabled());
        step.textureSlider()->setValue(100); // the engine allows up to 50
        QCOMPARE(r.film.texture(), 50);
        QCOMPARE(step.textureSlider()->value(), 50);
        QCOMPARE(step.textureValue()->text(), QStringLiteral("+50"));
        step.textureSlider()->setValue(-12);
        QCOMPARE(r.film.texture(), -10);
        step.textureReset()->click();
        QCOMPARE(r.film.texture(), 0);
        QCOMPARE(step.textureValue()->text(), QStringLiteral("0"));
    }

    // Scrolling the Adjust panel over its sliders and menus moves the panel and changes no setting.
    void wheelOverTheAdjustPanelScrollsIt()
    {
        Rig r;
        AdjustStepView step(r.models());
        step.resize(1000, 260);
        step.show();
        QVERIFY(QTest::qWaitForWindowExposed(&step));
        auto *panel = step.colourRows()->parentWidget();
        while (panel && !qobject_cast<QScrollArea *>(panel))
            panel = panel->parentWidget();
        QVERIFY(panel);
        const qint64 revision = r.film.revision();
        const int texture = r.film.texture();
        const QList<QWidget *> controls = test::wheelControls(panel);
        QCOMPARE(controls.size(), 2); // warmth, texture
        for (QWidget *control : controls)
            test::turnWheel(control);
        QCOMPARE(r.film.revision(), revision);
        QCOMPARE(r.film.texture(), texture);
        QVERIFY(static_cast<QScrollArea *>(panel)->verticalScrollBar()->value() > 0);
    }

    void paneRendersOnceAfterChangesSettle()
    {
        Rig r;
        r.fake->on("POST", "/api/previews", FakeReply::json(200, R"({"id":"s1"})"));
        r.fake->on("POST", "/api/previews/s1/render", FakeReply::json(200, R"({"key":"k1"})"));
        QImage red = picture(Qt::red);
        QByteArray jpeg;
        QBuffer buffer(&jpeg);
        buffer.open(QIODevice::WriteOnly);
        red.save(&buffer, "PNG");
        r.fake->on("GET", "/api/previews/s1/render/k1", FakeReply::text(200, jpeg));

        PreviewPane pane(r.models());
        pane.show();
        QCOMPARE(pane.shownPictures()->property("text").toString(), QStringLiteral("Choose photos first (step 1)."));
        r.addPhotos({"a.arw", "b.arw"});
        QVERIFY(!pane.wipeBox()->isEnabled());
        QCOMPARE(pane.shownPictures()->property("text").toString(), QStringLiteral("The preview appears here by itself."));
        // Changes before the pause after the last one ends: one render, with the last value. (Handled
        // one by one, not timed: a busy machine may stretch any wait beyond the pause.)
        for (int v = 5; v <= 25; v += 5) {
            r.film.set(r.x("warmth"), QString::number(v));
            QCoreApplication::processEvents();
        }
        QTRY_COMPARE(r.preview.phase(), PreviewModel::Phase::shown);
        QTRY_VERIFY(!r.preview.before().isNull());
        QTest::qWait(700); // the check after the new picture must not render again
        QCOMPARE(r.fake->count("POST", "/api/previews/s1/render"), 2);
        QVERIFY(r.fake->requestsTo("POST", "/api/previews/s1/render").first().body->contains("\"warmth\":\"25\""));
        QVERIFY(pane.wipeBox()->isEnabled());
        QCOMPARE(pane.shownPictures(), pane.wipeView());

        // Another photo: the old picture is dimmed until the new render starts.
        pane.photoPicker()->setCurrentIndex(1);
        emit pane.photoPicker()->activated(1);
        QVERIFY(pane.isDimmed());
        QTRY_VERIFY(r.preview.caption().startsWith(QStringLiteral("b.arw")));
        QVERIFY(!pane.isDimmed());
        QCOMPARE(r.fake->count("POST", "/api/previews"), 2);

        // Unticking Wipe shows the two figures side by side.
        QTRY_COMPARE(r.preview.phase(), PreviewModel::Phase::shown);
        pane.wipeBox()->setChecked(false);
        QCOMPARE(pane.shownPictures(), pane.beforeFigure()->parentWidget());
        QCOMPARE(pane.afterFigure()->label(), QStringLiteral("After"));
        QCOMPARE(QSettings().value(PreviewPane::wipeKey).toBool(), false);

        // Leaving pauses; the list of photos changing clears.
        pane.hide();
        r.photos.clear();
        QCOMPARE(r.preview.phase(), PreviewModel::Phase::idle);
        QVERIFY(r.preview.after().isNull());
    }

    void damagedPhotoShowsTheErrorAlone()
    {
        Rig r;
        const QString error = QStringLiteral("Cannot decode a.arw: the file is damaged or incomplete");
        r.fake->on("POST", "/api/previews", FakeReply::json(200, R"({"id":"s1"})"));
        r.fake->on("POST", "/api/previews/s1/render", FakeReply::json(200, R"({"key":"k1"})"));
        r.fake->on("GET", "/api/previews/s1/render/k1",
                   FakeReply::json(422, QJsonDocument(QJsonObject{{"detail", error}}).toJson()));
        PreviewPane pane(r.models());
        pane.resize(700, 500);
        pane.show();
        r.addPhotos({"a.arw"});
        QTRY_COMPARE(r.preview.phase(), PreviewModel::Phase::failed);

        QCOMPARE(pane.messageLabel()->text(), "Preview failed: " + error);
        QVERIFY(pane.messageLabel()->isVisible());
        // Nothing to try again, and no promise that the preview comes by itself.
        QVERIFY(!pane.tryAgainButton()->isVisible());
        QVERIFY(pane.shownPictures()->property("text").toString().isEmpty());
        for (QLabel *label : pane.findChildren<QLabel *>())
            QVERIFY(!label->isVisible() || label->text() != QStringLiteral("The preview appears here by itself."));
    }

    // A render that fails leaves the red message and "Try again", which renders once more; the label
    // under the bar says "Rendering…" for a first picture and "Updating…" for a picture out of date;
    // a change made while the user was away is rendered on coming back.
    void paneFailsRetriesUpdatesAndRendersOnReturn()
    {
        enum Poll { working, failing, finished };
        std::atomic<int> poll = working; // before the rig: the fake engine's threads read it to the end
        Rig r;
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        picture(Qt::green).save(&buffer, "PNG");
        r.fake->on("POST", "/api/previews", FakeReply::json(200, R"({"id":"s1"})"));
        r.fake->on("POST", "/api/previews/s1/render", FakeReply::json(200, R"({"key":"k1"})"));
        r.fake->on("GET", "/api/previews/s1/render/k1", [&poll, png](const FakeRequest &) {
            switch (poll.load()) {
            case working:
                return FakeReply::json(202, R"({"phase":"rendering","elapsed":1,"estimate":20})");
            case failing:
                return FakeReply::json(500, R"({"detail":"The preview could not be made."})");
            default:
                return FakeReply::text(200, png);
            }
        });
        const auto lastRenderAsked = [&] {
            return *r.fake->requestsTo("POST", "/api/previews/s1/render").last().body;
        };

        PreviewPane pane(r.models());
        pane.show();
        r.addPhotos({"a.arw"});
        QTRY_COMPARE(r.preview.phase(), PreviewModel::Phase::running);
        QTRY_VERIFY(pane.progressBar()->isVisible());
        QCOMPARE(pane.progressLabel()->text(), QStringLiteral("Rendering…"));
        QVERIFY(!pane.tryAgainButton()->isVisible());

        poll = failing;
        QTRY_COMPARE(r.preview.phase(), PreviewModel::Phase::failed);
        QCOMPARE(pane.messageLabel()->text(), QStringLiteral("Preview failed: The preview could not be made."));
        QVERIFY(pane.messageLabel()->isVisible());
        QCOMPARE(pane.messageLabel()->palette().color(QPalette::WindowText), QColor(Qt::red));
        QVERIFY(pane.tryAgainButton()->isVisible());
        QVERIFY(!pane.progressBar()->isVisible());

        poll = finished;
        const qsizetype asked = r.fake->count("POST", "/api/previews/s1/render");
        pane.tryAgainButton()->click();
        QTRY_COMPARE(r.preview.phase(), PreviewModel::Phase::shown);
        QVERIFY(r.fake->count("POST", "/api/previews/s1/render") > asked);
        QVERIFY(!pane.tryAgainButton()->isVisible());
        QVERIFY(!pane.messageLabel()->isVisible());
        QTRY_VERIFY(!r.preview.before().isNull());

        poll = working;
        r.film.set(r.x("warmth"), QStringLiteral("30"));
        QVERIFY(pane.isDimmed()); // the picture shown no longer matches
        QTRY_COMPARE(r.preview.phase(), PreviewModel::Phase::running);
        QTRY_VERIFY(pane.progressBar()->isVisible());
        QCOMPARE(pane.progressLabel()->text(), QStringLiteral("Updating…"));
        // The render goes out after the phase changes; on a busy machine it reaches the engine a little later.
        QTRY_VERIFY(lastRenderAsked().contains("\"warmth\":\"30\""));
        poll = finished;
        QTRY_COMPARE(r.preview.phase(), PreviewModel::Phase::shown);
        QTRY_VERIFY(!pane.isDimmed());

        // Away from the step nothing renders; back on it the change is.
        pane.hide();
        const qsizetype rendersBefore = r.fake->count("POST", "/api/previews/s1/render");
        r.film.set(r.x("warmth"), QStringLiteral("40"));
        QTest::qWait(900); // longer than the pause after a change: a render would have been asked for
        QCOMPARE(r.fake->count("POST", "/api/previews/s1/render"), rendersBefore);
        pane.show();
        QTRY_VERIFY(lastRenderAsked().contains("\"warmth\":\"40\""));
        QTRY_COMPARE(r.preview.phase(), PreviewModel::Phase::shown);
        QVERIFY(!pane.isDimmed());
    }
};

QTEST_MAIN(TestStepViews)
#include "tst_stepviews.moc"
