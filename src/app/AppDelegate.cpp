/*
 * Decides what happens to a request to quit. requestQuit gathers the facts of the moment, passes
 * them to a decision that depends on nothing else and, if that says to ask, shows a modal alert
 * whose answer settles it. A notice that the system is ending sets a flag that makes the decision
 * skip the question from then on. willTerminate shuts the engine down once, and later requests to
 * quit are ignored.
 */
#include "app/AppDelegate.h"

#include "host/EngineController.h"
#include "platform/SystemNotices.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QWidget>

namespace tondra {

AppDelegate::AppDelegate(QObject *parent)
    : QObject(parent)
    , m_asker([](QMessageBox &alert) {
        // The answer is read from the clicked button's role, not its text. clickedButton is null
        // when no button was used, and that counts as "do not quit".
        alert.exec();
        return alert.clickedButton() && alert.buttonRole(alert.clickedButton()) == QMessageBox::DestructiveRole;
    })
{
}

AppDelegate::~AppDelegate() = default;

EngineController *AppDelegate::engine() const
{
    return m_engine;
}

void AppDelegate::setEngine(EngineController *engine)
{
    m_engine = engine;
}

QuitAnswer AppDelegate::quitDecision(const QuitFacts &facts)
{
    // One of these is enough to grant the quit: a working batch behind a hidden window ends at
    // once, without reaching the check below.
    if (facts.systemEnding || !facts.active || !facts.windowVisible || !facts.batchSet)
        return QuitAnswer::terminateNow;
    // A batch that is no longer working still leads to the question while it is retrying.
    if (!facts.isWorking && !facts.retrying)
        return QuitAnswer::terminateNow;
    return QuitAnswer::ask;
}

QString AppDelegate::alertText(BatchPhase phase, bool retrying)
{
    // The phase comes before retrying: in the question or sending phase the text is the phase's
    // own, even if retrying is true.
    if (phase == BatchPhase::question)
        return QStringLiteral("If you quit now the film question goes unanswered, and the batch is deleted. Quit anyway?");
    if (phase == BatchPhase::sending)
        return QStringLiteral("The upload will be discarded and you will need to start again. Quit anyway?");
    if (retrying)
        return QStringLiteral("The finished photos are still being saved. Quit anyway?");
    return QStringLiteral("If you quit now it stops, and carries on the next time you open Tondra Converter. Quit anyway?");
}

std::unique_ptr<QMessageBox> AppDelegate::makeAlert(BatchPhase phase, bool retrying, QWidget *parent)
{
    auto alert = std::make_unique<QMessageBox>(parent);
    alert->setIcon(QMessageBox::Warning);
    alert->setWindowTitle(QStringLiteral("Tondra Converter"));
    alert->setText(QStringLiteral("A batch is still busy"));
    alert->setInformativeText(alertText(phase, retrying));
    alert->setTextFormat(Qt::PlainText);
    QPushButton *keep = alert->addButton(QStringLiteral("Keep Converting"), QMessageBox::RejectRole);
    alert->addButton(QStringLiteral("Quit"), QMessageBox::DestructiveRole);
    // Enter and Escape both land on the button that keeps the application running, so quitting
    // takes a deliberate click.
    alert->setDefaultButton(keep);
    alert->setEscapeButton(keep);
    return alert;
}

void AppDelegate::finishLaunching()
{
    // A second call would connect a second set of notices, and each signal would then be handled
    // twice.
    if (m_notices)
        return;
    m_notices = new platform::SystemNotices(this);
    connect(m_notices, &platform::SystemNotices::systemWillEnd, this, &AppDelegate::systemWillEnd);
    // SIGTERM and SIGHUP ask the process to end as well; the notice above lets that through.
    connect(m_notices, &platform::SystemNotices::terminationRequested, this, &AppDelegate::requestQuit);
    // Watching begins after both connections are made, so that no notice comes before there is a
    // slot to take it.
    m_notices->watch();
}

void AppDelegate::systemWillEnd()
{
    m_systemEnding = true;
}

QuitFacts AppDelegate::facts() const
{
    QuitFacts facts;
    facts.systemEnding = m_systemEnding;
    facts.active = QGuiApplication::applicationState() == Qt::ApplicationActive;
    facts.windowVisible = false;
    const auto windows = QApplication::topLevelWidgets();
    for (QWidget *window : windows) {
        const Qt::WindowType type = window->windowType();
        // An open menu or a tooltip is a top-level widget too, but does not count as a window on
        // screen.
        if (type == Qt::Popup || type == Qt::ToolTip)
            continue;
        if (window->isVisible()) {
            facts.windowVisible = true;
            break;
        }
    }
    facts.batchSet = m_batch != nullptr;
    if (m_batch) {
        facts.isWorking = m_batch->isWorking();
        // Read only when the batch is not working, as the decision does.
        facts.retrying = !facts.isWorking && m_batch->retrying();
    }
    return facts;
}

bool AppDelegate::shouldTerminate()
{
    if (quitDecision(facts()) == QuitAnswer::terminateNow)
        return true;
    // The text is chosen once, as the alert is built; the answer alone decides.
    QWidget *parent = QApplication::activeWindow();
    // m_batch is not null here: the decision asks only when batchSet is true, and facts() takes
    // that from m_batch.
    const auto alert = makeAlert(m_batch->phase(), m_batch->retrying(), parent);
    return m_asker(*alert);
}

void AppDelegate::requestQuit()
{
    if (m_terminated)
        return;
    if (shouldTerminate())
        QCoreApplication::quit();
}

void AppDelegate::willTerminate()
{
    if (m_terminated)
        return;
    // Set before the engine is shut down, so a call that comes back here meanwhile returns at
    // once.
    m_terminated = true;
    if (m_engine)
        m_engine->shutdown();
}

} // namespace tondra
