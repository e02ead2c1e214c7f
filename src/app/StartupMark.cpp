/*
 * Times the first paint of step 1 with an event filter on the whole application, which removes
 * itself after one line of output.
 */
#include "app/StartupMark.h"

#include "window/ConverterNav.h"
#include "window/RootView.h"

#include <QCoreApplication>
#include <QEvent>
#include <QWidget>

#include <chrono>
#include <cstdio>

namespace tondra {

StartupMark::StartupMark(RootView *root)
    : QObject(root)
    , m_root(root)
{
}

void StartupMark::watch(RootView *root)
{
    if (qEnvironmentVariableIsEmpty("TONDRA_STARTUP_MARK"))
        return;
    // The root view owns the filter, so m_root cannot dangle while the filter exists.
    QCoreApplication::instance()->installEventFilter(new StartupMark(root));
}

bool StartupMark::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::Paint || !watched->isWidgetType())
        return false;
    // isAncestorOf is false for the widget itself, so only a paint of something inside the detail
    // view counts.
    const bool stepOne = !m_root->showsStatus() && m_root->section() == Pane::converter
        && m_root->converterNav()->step() == 0 && m_root->detail()
        && m_root->detail()->isAncestorOf(static_cast<QWidget *>(watched));
    if (!stepOne)
        return false;
    // steady_clock is CLOCK_MONOTONIC here, the clock of Python's time.monotonic().
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    std::fprintf(stderr, "step 1 drawn at %.6f\n", std::chrono::duration<double>(now).count());
    std::fflush(stderr);
    // Removed at once, because deleteLater waits for the event loop and another paint could come
    // first.
    QCoreApplication::instance()->removeEventFilter(this);
    deleteLater();
    return false;
}

} // namespace tondra
