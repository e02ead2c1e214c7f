/*
 * Exercises FeedbackModel without a pane or an engine: the state a new model holds, then the
 * static grabShot() and encodeShot() that turn a window into JPEG bytes. A picture that cannot be
 * had comes back as an empty optional. Called without a window, grabShot() looks for one among the
 * application's own, so each test keeps its widgets on its stack and leaves none behind for the
 * next.
 */
#include "panes/FeedbackModel.h"

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QMainWindow>
#include <QMenuBar>
#include <QTest>

using namespace tondra;

// The feedback model's first values and its picture of the window.
class TestFeedbackShot : public QObject
{
    Q_OBJECT

private slots:
    void startsEmpty()
    {
        FeedbackModel model;
        QCOMPARE(model.kind(), QStringLiteral("question"));
        QCOMPARE(model.module(), QStringLiteral("Converter"));
        QVERIFY(!model.shot());
        QVERIFY(!model.busy());
        QVERIFY(model.ok());
        QVERIFY(!model.savedId());
    }

    void noWindowGivesNoPicture()
    {
        // Qt Test runs the slots in the order they are declared; a widget left over from an
        // earlier one would make the next check meaningless.
        QVERIFY(QApplication::topLevelWidgets().isEmpty());
        QVERIFY(!FeedbackModel::grabShot());
    }

    // With no active window a hidden top-level is passed over for the one on screen.
    void noActiveWindowTakesAShownOne()
    {
        QWidget hidden;
        hidden.resize(50, 40);
        QWidget shown;
        shown.resize(120, 90);
        shown.show();
        QVERIFY(QTest::qWaitForWindowExposed(&shown));
        // Showing a window may also activate it. Clearing the active window forces the search
        // through the top-level widgets, and the next line proves that the search is really what
        // gets tested.
        QApplication::setActiveWindow(nullptr);
        QVERIFY(!QApplication::activeWindow());
        const std::optional<QByteArray> shot = FeedbackModel::grabShot();
        QVERIFY(shot);
        QImage picture;
        QVERIFY(picture.loadFromData(*shot, "JPEG"));
        // The picture is in device pixels: at a ratio of 2 the 120 by 90 window gives 240 by 180.
        QCOMPARE(picture.size(), shown.size() * shown.devicePixelRatio());
        shown.hide();
        QVERIFY(!FeedbackModel::grabShot()); // only hidden ones left
    }

    // An encoding that fails is one quality passed over; the picture fails only when all do.
    void aFailedEncodingTriesTheNextQuality()
    {
        QImage image(64, 48, QImage::Format_RGB32);
        image.fill(Qt::darkCyan);
        QList<int> tried;
        // Builds an encoder that logs each quality asked of it. The log is captured by reference
        // to be read afterwards; the failing list is copied, since the parameter is gone once the
        // outer lambda returns.
        const auto failingAt = [&tried](QList<int> failing) {
            return [&tried, failing](const QImage &picture, QIODevice *device, int quality) {
                tried.append(quality);
                return !failing.contains(quality) && picture.save(device, "JPEG", quality);
            };
        };
        // The limit of 1048576 bytes is far above what a plain 64 by 48 picture needs, so only the
        // failure at 70 causes the step to 50, and 30 is not reached.
        const std::optional<QByteArray> second = FeedbackModel::encodeShot(image, 1 << 20, failingAt({70}));
        QVERIFY(second);
        QCOMPARE(tried, (QList<int>{70, 50}));
        QVERIFY(QImage::fromData(*second, "JPEG").size() == image.size());
        tried.clear();
        QVERIFY(!FeedbackModel::encodeShot(image, 1 << 20, failingAt({70, 50, 30})));
        QCOMPARE(tried, (QList<int>{70, 50, 30}));
    }

    void picturesTheContentBelowTheMenuBar()
    {
        QMainWindow window;
        window.menuBar()->addMenu("File");
        auto *content = new QLabel("content");
        content->setFixedSize(300, 200);
        window.setCentralWidget(content);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        const std::optional<QByteArray> shot = FeedbackModel::grabShot();
        QVERIFY(shot);
        QVERIFY(shot->size() <= FeedbackModel::maxShotBytes);
        QImage picture;
        QVERIFY(picture.loadFromData(*shot, "JPEG"));
        // Matching the label's size, not the window's, shows that a menu bar drawn inside the
        // window is left out.
        QCOMPARE(picture.size(), content->size() * content->devicePixelRatio());
    }

    // A lower quality is taken when the first encoding is too large; none when every one is.
    void sizeLimitPicksALowerQualityOrNone()
    {
        QWidget window;
        window.resize(400, 300);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        const QByteArray best = *FeedbackModel::grabShot(&window);
        QVERIFY(!FeedbackModel::grabShot(&window, 10));
        // One byte less than the first result rules out that encoding and leaves the lower
        // qualities the most room.
        const std::optional<QByteArray> smaller = FeedbackModel::grabShot(&window, best.size() - 1);
        QVERIFY(smaller);
        QVERIFY(smaller->size() < best.size());
    }
};

QTEST_MAIN(TestFeedbackShot)
#include "tst_feedbackshot.moc"
