#pragma once

#include "batch/BatchModel.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>

class QMessageBox;
class QWidget;

namespace tondra {

class EngineController;
namespace platform {
class SystemNotices;
}

// What the quit decision looks at, in the order it looks.
struct QuitFacts {
    bool systemEnding = false;
    bool active = true; // this application is the active one
    bool windowVisible = true; // at least one of its windows is on screen
    bool batchSet = false;
    bool isWorking = false;
    bool retrying = false;
};

enum class QuitAnswer { terminateNow, ask };

// Decides whether a request to quit is granted, asking the user while a batch would be lost or
// interrupted; stops the engine when the application ends; takes note of the system ending.
class AppDelegate : public QObject
{
    Q_OBJECT
public:
    explicit AppDelegate(QObject *parent = nullptr);
    ~AppDelegate() override;

    // The first rule that applies gives the answer.
    static QuitAnswer quitDecision(const QuitFacts &facts);
    static QString alertText(BatchPhase phase, bool retrying);
    // The modal warning: "Keep Converting" (the default) and "Quit", in that order.
    static std::unique_ptr<QMessageBox> makeAlert(BatchPhase phase, bool retrying, QWidget *parent = nullptr);

    EngineController *engine() const;
    BatchModel *batch() const { return m_batch; }
    void setEngine(EngineController *engine);
    void setBatch(BatchModel *batch) { m_batch = batch; }
    bool systemEnding() const { return m_systemEnding; }

    // Registers for the system's power-off and login-switch notices; starts nothing else.
    void finishLaunching();
    // Power-off or a switch to another login: from now on quitting is never questioned.
    void systemWillEnd();

    // The facts of this moment and the decision on them; true when the quit is granted. Shows the
    // alert when the answer is to ask.
    bool shouldTerminate();
    // A user's or the system's request to quit: quits the application when granted.
    void requestQuit();
    // The application ends: stops the engine (once).
    void willTerminate();

    // Answers the alert in place of the user (tests): true for "Quit".
    void setAsker(std::function<bool(QMessageBox &)> asker) { m_asker = std::move(asker); }

private:
    QuitFacts facts() const;

    QPointer<EngineController> m_engine;
    QPointer<BatchModel> m_batch;
    bool m_systemEnding = false;
    bool m_terminated = false;
    platform::SystemNotices *m_notices = nullptr;
    std::function<bool(QMessageBox &)> m_asker;
};

} // namespace tondra
