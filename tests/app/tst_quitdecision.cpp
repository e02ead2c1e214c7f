/*
 * Decides whether a request to quit is granted at once or put to the user first, and checks the
 * wording of that question. The first two tables test the pure functions, one for the decision
 * from a set of facts and one for the text from the batch's phase. The later tests drive an
 * AppDelegate, which gathers those facts from the application, its windows and the batch, and
 * passes the alert to a replaceable asker. The asker's reply stands in for the button a user would
 * press, so no dialog has to be operated.
 */
#include "app/AppDelegate.h"

#include <QJsonObject>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

using namespace tondra;

// Lets the enum travel through the test table, whose cells are stored and fetched by meta-type.
// The macro must stand outside any namespace, hence the qualified name.
Q_DECLARE_METATYPE(tondra::QuitAnswer)

class TestQuitDecision : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test pairs this with decision() by the _data suffix and runs that function once for each
    // row.
    void decision_data()
    {
        QTest::addColumn<QuitFacts>("facts");
        QTest::addColumn<QuitAnswer>("answer");

        // A batch at work in the foreground with a visible window: the one case that asks.
        const QuitFacts working{false, true, true, true, true, false};
        // Works on a copy, so each row differs from the asking case only in the facts its lambda
        // changes, and a failing row points at those facts.
        auto with = [&](auto change) {
            QuitFacts facts = working;
            change(facts);
            return facts;
        };
        QTest::newRow("working batch asks") << working << QuitAnswer::ask;
        QTest::newRow("system ending") << with([](QuitFacts &f) { f.systemEnding = true; }) << QuitAnswer::terminateNow;
        QTest::newRow("not active") << with([](QuitFacts &f) { f.active = false; }) << QuitAnswer::terminateNow;
        QTest::newRow("no visible window") << with([](QuitFacts &f) { f.windowVisible = false; }) << QuitAnswer::terminateNow;
        QTest::newRow("no batch yet") << with([](QuitFacts &f) { f.batchSet = false; }) << QuitAnswer::terminateNow;
        QTest::newRow("idle batch") << with([](QuitFacts &f) { f.isWorking = false; }) << QuitAnswer::terminateNow;
        // A retry alone is reason enough to ask: the row before it, with the same idle batch but
        // no retry, quits at once.
        QTest::newRow("save retried after the batch") << with([](QuitFacts &f) {
            f.isWorking = false;
            f.retrying = true;
        }) << QuitAnswer::ask;
        // The system's ending outranks a pending retry, just as it outranks a working batch.
        QTest::newRow("retried save while system ends") << with([](QuitFacts &f) {
            f.isWorking = false;
            f.retrying = true;
            f.systemEnding = true;
        }) << QuitAnswer::terminateNow;
        QTest::newRow("retried save in the background") << with([](QuitFacts &f) {
            f.isWorking = false;
            f.retrying = true;
            f.active = false;
        }) << QuitAnswer::terminateNow;
    }

    void decision()
    {
        QFETCH(QuitFacts, facts);
        QFETCH(QuitAnswer, answer);
        QCOMPARE(AppDelegate::quitDecision(facts), answer);
    }

    void alertText_data()
    {
        QTest::addColumn<BatchPhase>("phase");
        QTest::addColumn<bool>("retrying");
        QTest::addColumn<QString>("text");

        const QString question = "If you quit now the film question goes unanswered, and the batch is deleted. Quit anyway?";
        const QString upload = "The upload will be discarded and you will need to start again. Quit anyway?";
        const QString saving = "The finished photos are still being saved. Quit anyway?";
        const QString carriesOn = "If you quit now it stops, and carries on the next time you open Tondra Converter. Quit anyway?";
        // For this phase and for sending, a retry does not change the text: losing the batch or
        // the upload is what the user must hear about.
        QTest::newRow("question") << BatchPhase::question << false << question;
        QTest::newRow("question while retrying") << BatchPhase::question << true << question;
        QTest::newRow("sending") << BatchPhase::sending << false << upload;
        QTest::newRow("sending while retrying") << BatchPhase::sending << true << upload;
        QTest::newRow("converting") << BatchPhase::converting << false << carriesOn;
        // Only while converting does the retry switch the text, from the promise to carry on to
        // the warning about photos still being saved.
        QTest::newRow("converting while retrying") << BatchPhase::converting << true << saving;
        // Done, failed and idle appear only with a retry, since without one a batch that is not
        // working leads to no question.
        QTest::newRow("done while retrying") << BatchPhase::done << true << saving;
        QTest::newRow("failed while retrying") << BatchPhase::failed << true << saving;
        QTest::newRow("idle while retrying") << BatchPhase::idle << true << saving;
    }

    void alertText()
    {
        QFETCH(BatchPhase, phase);
        QFETCH(bool, retrying);
        QFETCH(QString, text);
        QCOMPARE(AppDelegate::alertText(phase, retrying), text);
    }

    void alertHasItsMessageAndButtonsInOrder()
    {
        const auto alert = AppDelegate::makeAlert(BatchPhase::sending, false);
        QCOMPARE(alert->icon(), QMessageBox::Warning);
        QCOMPARE(alert->text(), QStringLiteral("A batch is still busy"));
        QCOMPARE(alert->informativeText(), AppDelegate::alertText(BatchPhase::sending, false));
        const QList<QAbstractButton *> buttons = alert->buttons();
        QCOMPARE(buttons.size(), 2);
        QCOMPARE(buttons.at(0)->text(), QStringLiteral("Keep Converting"));
        QCOMPARE(buttons.at(1)->text(), QStringLiteral("Quit"));
        // The default button answers the Enter key, so a hasty key press keeps the batch going.
        QCOMPARE(alert->defaultButton()->text(), QStringLiteral("Keep Converting"));
    }

    // Without a batch handed over (the first moments of a launch) the quit is granted at once, and
    // the notice of the system ending is never taken back.
    void delegateBeforeTheWindowAndAfterTheNotice()
    {
        AppDelegate delegate;
        bool asked = false;
        // Answers false, so a question asked by mistake would show twice: in the flag and in a
        // refused quit.
        delegate.setAsker([&](QMessageBox &) {
            asked = true;
            return false;
        });
        QVERIFY(delegate.shouldTerminate());
        QVERIFY(!asked);
        QVERIFY(!delegate.systemEnding());
        delegate.systemWillEnd();
        // The second call shows that the notice sets a state and does not toggle it.
        delegate.systemWillEnd();
        QVERIFY(delegate.systemEnding());
        delegate.willTerminate(); // no engine: nothing to stop
    }

    // In the foreground with a window on screen and a batch waiting for its film question, the
    // alert asks; its answer alone decides.
    void delegateAsksWhileABatchWorks()
    {
        QWidget window;
        window.show();
        window.activateWindow();
        // Activation is granted by the window system some time later; without the wait the
        // delegate could see an inactive application and quit without asking.
        QVERIFY(QTest::qWaitForWindowActive(&window));
        BatchModel batch;
        AppDelegate delegate;
        delegate.setBatch(&batch);
        QStringList texts;
        bool answer = false;
        // Holds answer by reference, so changing the variable later changes the reply without
        // setting a new asker.
        delegate.setAsker([&](QMessageBox &alert) {
            texts << alert.informativeText();
            return answer;
        });
        QVERIFY(delegate.shouldTerminate()); // idle: no question
        batch.apply(QJsonObject{{"state", "question"}});
        QVERIFY(!delegate.shouldTerminate()); // "Keep Converting"
        answer = true;
        QVERIFY(delegate.shouldTerminate()); // "Quit"
        // Three requests but two texts: the idle one never reached the asker.
        QCOMPARE(texts.size(), 2);
        QCOMPARE(texts.first(), AppDelegate::alertText(BatchPhase::question, false));
        // After the system's notice nothing is asked any more, also after coming back.
        delegate.systemWillEnd();
        // With a refusal ready, a granted quit proves that the asker was not consulted.
        answer = false;
        QVERIFY(delegate.shouldTerminate());
        QCOMPARE(texts.size(), 2);
        // With no window on screen (the main window was closed) nothing is asked either.
        AppDelegate other;
        // A fresh delegate is needed because the first one keeps the system's notice, which would
        // grant the quit whatever the window's state.
        other.setBatch(&batch);
        other.setAsker([&](QMessageBox &) { return false; });
        window.hide();
        QVERIFY(other.shouldTerminate());
    }
};

// Supplies a full QApplication, which the widgets and message boxes here require.
QTEST_MAIN(TestQuitDecision)
#include "tst_quitdecision.moc"
