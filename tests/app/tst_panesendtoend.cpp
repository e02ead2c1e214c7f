#include "app/MainWindow.h"
#include "app/TondraApp.h"
#include "host/EngineController.h"
#include "library/OpenPanels.h"
#include "panes/FeedbackModel.h"
#include "panes/FeedbackView.h"
#include "panes/HelpScheme.h"
#include "panes/HelpView.h"
#include "panes/PathLabel.h"
#include "panes/SettingsView.h"
#include "window/RootView.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWebEngineView>

using namespace tondra;

namespace {

// Saves the report file into a fixed folder, as a user would choose it.
struct FolderSavePanel : OpenPanels {
    QString folder;
    explicit FolderSavePanel(QString folder) : folder(std::move(folder)) {}
    QList<QUrl> choose(const PanelOptions &options) override
    {
        return {QUrl::fromLocalFile(folder + "/" + options.suggestedName)};
    }
};

QString pageText(QWebEnginePage *page)
{
    QString text;
    bool done = false;
    page->toPlainText([&](const QString &t) {
        text = t;
        done = true;
    });
    if (!QTest::qWaitFor([&] { return done; }, 5000))
        return {};
    return text;
}

// The window's picture beside the test, for a person to look at.
void savePicture(QWidget *window, const QString &name)
{
    const QString file = QDir::current().filePath(name);
    QVERIFY(window->grab().toImage().save(file));
    qInfo() << "window picture:" << file;
}

} // namespace

// The Settings, Help and Feedback panes in the real window over the stand-in engine of the build tree.
class TestPanesEndToEnd : public QObject
{
    Q_OBJECT

private slots:
    void settingsHelpAndFeedbackWorkInTheWindow()
    {
        QCoreApplication::setOrganizationName("Tondra");
        QCoreApplication::setApplicationName("Tondra Converter");
        TondraApp app({"tondra-converter"});
        app.buildScene();
        MainWindow *window = app.window();
        window->show();
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window));
        EngineController *engine = app.models().engine;
        QTRY_VERIFY_WITH_TIMEOUT(engine->state().isReady() || engine->state().isFailed(), 60000);
        QVERIFY2(engine->state().isReady(), qPrintable(engine->state().message()));
        RootView *root = window->rootView();

        // Settings: the engine's folders and version, and its answer to the update check.
        WindowNotices::postShowPane(QStringLiteral("Settings"));
        auto *settings = qobject_cast<SettingsView *>(root->detail());
        QVERIFY(settings);
        QTRY_VERIFY_WITH_TIMEOUT(!settings->saveToPath()->path().isEmpty(), 10000);
        QVERIFY(settings->saveToPath()->path().startsWith('/'));
        QTRY_VERIFY(settings->nameLine()->text().startsWith("Tondra Converter "));
        settings->checkButton()->click();
        QTRY_COMPARE(settings->updateLine()->text(), QStringLiteral("Update checks are switched off in this copy."));
        QVERIFY(settings->downloadLink()->isHidden());
        savePicture(window, "settings-pane.png");

        // Help from F1: the guide's start page, and a link inside it.
        QTest::keyClick(window, Qt::Key_F1);
        QCOMPARE(root->section(), std::optional<Pane>(Pane::help));
        auto *help = qobject_cast<HelpView *>(root->detail());
        QVERIFY(help);
        // The loading sign holds the place until the guide's first page is there, then gives way to it.
        QVERIFY(help->loadingSign()->isVisible());
        savePicture(window, "help-loading.png");
        QTRY_VERIFY(help->webView());
        QWebEnginePage *page = help->webView()->view()->page();
        QTRY_VERIFY_WITH_TIMEOUT(pageText(page).contains("The four steps"), 30000);
        QTRY_VERIFY(help->webView()->isVisible());
        QVERIFY(!help->loadingSign()->isVisible());
        page->runJavaScript("document.querySelector('nav a[href=\"guide-film.html\"]').click()");
        QTRY_COMPARE_WITH_TIMEOUT(page->url(), QUrl("tondra-help://app/guide-film.html"), 10000);
        QTRY_VERIFY(pageText(page).contains("Film and look"));
        QVERIFY(!pageText(page).contains("The help could not be loaded."));
        savePicture(window, "help-pane.png");

        // Feedback from the sidebar: a picture of the Help pane, and the report file saved.
        root->sidebar()->setCurrentRow(int(Pane::feedback));
        QCOMPARE(root->section(), std::optional<Pane>(Pane::feedback));
        auto *feedbackView = qobject_cast<FeedbackView *>(root->detail());
        QVERIFY(feedbackView);
        FeedbackModel *feedback = root->models().feedback;
        QTRY_COMPARE(feedback->module(), QStringLiteral("Help"));
        QVERIFY(feedback->shot().has_value());
        QTRY_VERIFY(!feedback->details().isEmpty());
        QVERIFY(feedbackView->sendButton()->isHidden()); // the stand-in engine cannot send
        QTemporaryDir folder;
        feedback->setSavePanel(std::make_unique<FolderSavePanel>(folder.path()));
        QTest::keyClicks(feedbackView->editor(), "The guide opened with F1.");
        feedbackView->attachToggle()->click();
        QVERIFY(feedbackView->picture()->isVisible());
        feedbackView->saveButton()->click();
        QTRY_VERIFY_WITH_TIMEOUT(feedback->message().startsWith("Report file saved as “tondra-report-"), 20000);
        QVERIFY(feedback->ok());
        QFile report(folder.filePath(QStringLiteral("tondra-report-%1.zip").arg(*feedback->savedId())));
        QVERIFY(report.open(QIODevice::ReadOnly));
        QVERIFY(report.read(2) == "PK");
        savePicture(window, "feedback-pane.png");

        // Closing the main window quits; a watchdog ends the loop if it does not.
        QTimer::singleShot(0, window, [window] { window->close(); });
        QTimer::singleShot(15000, [] { QCoreApplication::exit(1); });
        QCOMPARE(QCoreApplication::exec(), 0);
    }
};

int main(int argc, char *argv[])
{
    HelpScheme::registerScheme();
    QApplication app(argc, argv);
    TestPanesEndToEnd test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_panesendtoend.moc"
