#include "platform/WheelGuard.h"

#include <QAbstractScrollArea>
#include <QCoreApplication>
#include <QEvent>
#include <QWidget>

namespace tondra {

namespace {

class WheelGuard : public QObject
{
public:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::Wheel)
            return false;
        auto *control = static_cast<QWidget *>(watched);
        if (control->hasFocus())
            return false;
        // Handed to the panel's own scrolling; Qt passes a synthesised wheel event to no parent by itself.
        for (QWidget *up = control->parentWidget(); up; up = up->parentWidget()) {
            if (auto *area = qobject_cast<QAbstractScrollArea *>(up)) {
                QCoreApplication::sendEvent(area->viewport(), event);
                return true;
            }
        }
        event->ignore(); // the parents may still scroll
        return true;
    }
};

} // namespace

void guardWheel(QWidget *control)
{
    static WheelGuard guard;
    control->setFocusPolicy(Qt::StrongFocus);
    control->installEventFilter(&guard);
}

} // namespace tondra
