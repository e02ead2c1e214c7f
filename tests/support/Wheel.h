#pragma once

#include <QAbstractSlider>
#include <QApplication>
#include <QComboBox>
#include <QList>
#include <QScrollBar>
#include <QWheelEvent>
#include <QWidget>

namespace tondra::test {

// One notch of the mouse wheel, turned towards the user, over the middle of the widget.
inline void turnWheel(QWidget *widget)
{
    const QPointF at = QRectF(widget->rect()).center();
    QWheelEvent notch(at, widget->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(widget, &notch);
}

// The sliders and menus below `root` that a wheel could change (scroll bars are not settings).
inline QList<QWidget *> wheelControls(QWidget *root)
{
    QList<QWidget *> controls;
    for (QAbstractSlider *slider : root->findChildren<QAbstractSlider *>())
        if (!qobject_cast<QScrollBar *>(slider))
            controls << slider;
    for (QComboBox *menu : root->findChildren<QComboBox *>())
        controls << menu;
    return controls;
}

} // namespace tondra::test
