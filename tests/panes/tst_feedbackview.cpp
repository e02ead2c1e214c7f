/*
 * Drives a real FeedbackView, with its model and engine host, against a FakeEngine that gives
 * scripted replies on the host's socket path. Each test builds a PaneRig, types, clicks or changes
 * the model, and reads the result back from the widgets. Effects that wait on the engine are
 * polled with the QTRY macros, while local ones are checked at once. Where isHidden() is used,
 * only the widget's own flag counts; isVisible() also needs every parent to be shown.
 */
#include "host/EngineController.h"
#include "panes/FeedbackModel.h"
#include "panes/FeedbackView.h"
#include "platform/StepStyle.h"
#include "support/FakeEngine.h"
#include "support/IdleEngine.h"

#include <QBuffer>
#include <QCheckBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

using namespace tondra;
using test::FakeEngine;
using test::FakeReply;

namespace {

// Encodes a one-colour picture in memory, so that the tests need no image file.
QByteArray jpeg(QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 70);
    return bytes;
}

// Whether the button is drawn in the prominent style: most of its face in the accent's hue (the style
// shades it), where a standard button is grey.
bool drawnProminent(QPushButton *button)
{
    const QImage face = button->grab().toImage();
    // The Active group is named explicitly so that the expected hue does not depend on whether the
    // test window has the focus.
    const int hue = button->parentWidget()->palette().color(QPalette::Active, QPalette::Highlight).hsvHue();
    qsizetype tinted = 0;
    for (int y = 0; y < face.height(); ++y)
        for (int x = 0; x < face.width(); ++x) {
            const QColor c = face.pixelColor(x, y);
            // Greys have a hue of -1 and low saturation, so the saturation test drops them first.
            // With an accent hue of 210, hues 191 to 229 count; the comparison adds 0 or 1 per
            // pixel.
            tinted += c.hsvSaturation() > 80 && std::abs(c.hsvHue() - hue) < 20;
        }
    // Both sides count the pixels of the grabbed image, so the display's scale cancels out: a 100
    // by 30 face needs more than 1500 tinted pixels.
    return tinted > face.width() * face.height() / 2;
}

// The Feedback pane with an engine host whose client talks to a scripted engine.
struct PaneRig {
    // Members are built in this order and destroyed in reverse: the host needs the sandbox's
    // paths, and the view holds pointers to the model and the host, so it comes last.
    test::IdleEngineSandbox sandbox;
    EngineController host{sandbox.paths};
    std::unique_ptr<FakeEngine> engine;
    FeedbackModel model;
    std::unique_ptr<FeedbackView> view;

    // By default sending is off and there is no support address; a test that needs another
    // configuration passes its own JSON.
    explicit PaneRig(const QByteArray &config = R"({"feedback_send": false, "support_email": ""})")
    {
        host.start();
        // The replies are scripted before the view is shown, because showing it sends the requests
        // at once.
        engine = std::make_unique<FakeEngine>(host.socketPath());
        engine->acceptSignIn();
        engine->on("GET", "/api/config", FakeReply::json(200, config));
        engine->on("GET", "/api/feedback/diagnostics", FakeReply::text(200, ""));
        view = std::make_unique<FeedbackView>(&model, &host);
        view->resize(760, 700);
        // The wait below ends when the engine has counted the diagnostics request, which does not
        // prove that the widgets have taken in the replies. It stops the program on failure
        // because a QVERIFY here would only leave the constructor and let the test run on.
        view->show();
        // Every showing reads the configuration.
        if (!QTest::qWaitFor([this] { return engine->count("GET", "/api/feedback/diagnostics") == 1; }))
            qFatal("the pane never loaded");
    }
    ~PaneRig()
    {
        // The view goes first because it points at the host; the fake engine is still alive while
        // the host shuts down, as members are destroyed only after this body.
        view.reset();
        host.shutdown();
    }
};

} // namespace

// The Feedback pane: which controls it offers for the engine's configuration, what it disables
// while an action runs, the picture row, the details and the outcome line.
class TestFeedbackView : public QObject
{
    Q_OBJECT

private slots:
    void withoutSendingOnlyTheReportFileIsOffered()
    {
        PaneRig p;
        FeedbackView *v = p.view.get();
        QVERIFY(v->sendButton()->isHidden());
        QVERIFY(!v->saveButton()->isHidden());
        QVERIFY(drawnProminent(v->saveButton()));
        QVERIFY(v->contactField()->isHidden());
        QVERIFY(!v->notSetUp()->isHidden());
        QCOMPARE(v->notSetUp()->text(), QStringLiteral("Sending directly is not set up in this copy: save the report "
                                                       "file and email it to the person who gave you the app."));
        // The old reply is cleared before the new one is set; hiding and showing the pane then
        // makes it read the configuration again.
        p.engine->clear("GET", "/api/config");
        p.engine->on("GET", "/api/config", FakeReply::json(200, R"({"support_email": "help@example.com"})"));
        v->hide();
        v->show();
        QTRY_COMPARE(v->notSetUp()->text(), QStringLiteral("Sending directly is not set up in this copy: save the "
                                                           "report file and email it to help@example.com."));
    }

    void withSendingBothButtonsAndTheContactFieldShow()
    {
        PaneRig p(R"({"feedback_send": true})");
        FeedbackView *v = p.view.get();
        QTRY_VERIFY(!v->sendButton()->isHidden());
        QVERIFY(drawnProminent(v->sendButton()));
        QVERIFY(!drawnProminent(v->saveButton()));
        QVERIFY(!v->contactField()->isHidden());
        QCOMPARE(v->contactField()->placeholderText(), QStringLiteral("Your email (optional, so the developer can reply)"));
        QVERIFY(v->notSetUp()->isHidden());
        QTest::keyClicks(v->contactField(), "me@example.com");
        QCOMPARE(p.model.contact(), QStringLiteral("me@example.com"));
    }

    void whileBusyTheFormIsHeldButContactAndDetailsStayUsable()
    {
        PaneRig p(R"({"feedback_send": true})");
        FeedbackView *v = p.view.get();
        QTRY_VERIFY(!v->sendButton()->isHidden());
        p.model.setShot(jpeg({320, 200}));
        // A reply that never comes keeps the model busy for as long as the checks below need.
        p.engine->on("POST", "/api/feedback", FakeReply::silence());
        QTest::keyClicks(v->editor(), "It stopped.");
        QCOMPARE(p.model.text(), QStringLiteral("It stopped."));
        // Button 1 stands for "bug", so the model must leave its initial "question".
        v->kindButton(1)->click();
        QCOMPARE(p.model.kind(), QStringLiteral("bug"));

        v->sendButton()->click();
        QTRY_VERIFY(p.model.busy());
        for (QWidget *held : std::initializer_list<QWidget *>{v->kindButton(0), v->kindButton(1), v->kindButton(2),
                                                              v->editor(), v->attachToggle(), v->sendButton(),
                                                              v->saveButton()})
            QVERIFY(!held->isEnabled());
        QVERIFY(!v->progress()->isHidden());
        // The contact field and the details switch are left out of the hold, so they must stay
        // usable while the request is pending.
        QVERIFY(v->contactField()->isEnabled());
        QVERIFY(v->detailsToggle()->isEnabled());
        p.engine->stop(); // ends the silent reply: the store fails and the form is free again
        QTRY_VERIFY(!p.model.busy());
        QVERIFY(v->progress()->isHidden());
        QVERIFY(v->sendButton()->isEnabled());
    }

    void thePictureRowFollowsThePictureAndTheSwitch()
    {
        PaneRig p;
        FeedbackView *v = p.view.get();
        QVERIFY(!v->attachToggle()->isVisible());
        // Having bytes is not enough: they must decode as a picture before the row appears.
        p.model.setShot(QByteArray("not a picture"));
        QVERIFY(!v->attachToggle()->isVisible());
        p.model.setShot(jpeg({1200, 800}));
        QVERIFY(v->attachToggle()->isVisible());
        QVERIFY(!v->picture()->isVisible());
        v->attachToggle()->click();
        QVERIFY(p.model.attach());
        QVERIFY(v->picture()->isVisible());
        // The source is 800 pixels high, so this holds only if the preview was scaled down.
        QVERIFY(v->picture()->pixmap().height() <= 160);
        v->attachToggle()->click();
        QVERIFY(!v->picture()->isVisible());
    }

    void detailsShowADashWhenEmptyAndCloseWhenThePaneIsLeft()
    {
        PaneRig p;
        FeedbackView *v = p.view.get();
        // The rig's diagnostics reply is an empty text, which the pane shows as a dash; the label
        // holds it even while it is closed.
        QCOMPARE(v->detailsText()->text(), QStringLiteral("—"));
        QVERIFY(!v->detailsText()->isVisible());
        v->detailsToggle()->click();
        QVERIFY(v->detailsText()->isVisible());
        v->hide();
        v->show();
        QVERIFY(!v->detailsToggle()->isChecked());
        QVERIFY(!v->detailsText()->isVisible());
    }

    void outcomesShowInGreenOrRedAndWrap()
    {
        PaneRig p;
        FeedbackView *v = p.view.get();
        QVERIFY(v->messageLine()->isHidden());
        // The model has no text yet, so saving ends in a message instead of a file.
        v->saveButton()->click(); // no words yet
        QTRY_COMPARE(v->messageLine()->text(), QStringLiteral("Please describe it first."));
        QCOMPARE(v->messageLine()->palette().color(QPalette::WindowText), style::red());
        QVERIFY(v->messageLine()->wordWrap());
        // Plain text keeps a message that happens to contain markup from being rendered as rich
        // text.
        QCOMPARE(v->messageLine()->textFormat(), Qt::PlainText);
        // Blanks are no description yet; the first word answers the request at once.
        QTest::keyClicks(v->editor(), "  ");
        QCOMPARE(v->messageLine()->text(), QStringLiteral("Please describe it first."));
        QTest::keyClicks(v->editor(), "T");
        QVERIFY(v->messageLine()->isHidden());
    }
};

QTEST_MAIN(TestFeedbackView)
#include "tst_feedbackview.moc"
