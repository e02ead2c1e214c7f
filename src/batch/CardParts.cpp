/*
 * Small builders that give the step 4 cards one look, plus the function through which their
 * buttons reach the engine client. The builders keep no state; the widgets they make belong to the
 * parent passed in.
 */
#include "batch/CardParts.h"

#include "host/EngineController.h"
#include "platform/StepStyle.h"

#include <QLabel>
#include <QLayout>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace tondra {

ClientSource controllerClient(EngineController *engine)
{
    // The client is looked up at each call, not captured, and a controller destroyed meanwhile
    // yields null.
    QPointer<EngineController> guarded(engine);
    return [guarded]() -> EngineClient * { return guarded ? guarded->client() : nullptr; };
}

namespace card {

QVBoxLayout *column(QWidget *widget, int spacing)
{
    auto *layout = new QVBoxLayout(widget);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

QPushButton *button(const QString &text, QWidget *parent)
{
    auto *button = new QPushButton(text, parent);
    button->setAutoDefault(false);
    return button;
}

QLabel *title(const QString &text, QWidget *parent)
{
    return style::label(text, style::Text::Title3, style::primary(parent->palette()), parent, true);
}

QLabel *wrapping(QLabel *label)
{
    label->setWordWrap(true);
    label->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    return label;
}

QColor red()
{
    return QColor(0xd7, 0x30, 0x27);
}

QColor green()
{
    return QColor(0x2e, 0xa0, 0x43);
}

void makeLink(QPushButton *button)
{
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setAutoDefault(false);
    QPalette p = button->palette();
    // The disabled group keeps its own colour, so a disabled link still looks disabled.
    for (const auto group : {QPalette::Active, QPalette::Inactive})
        p.setColor(group, QPalette::ButtonText, p.color(group, QPalette::Highlight));
    button->setPalette(p);
    button->setStyleSheet(QStringLiteral("QPushButton { border: none; padding: 0 2px; }"));
}

QString count(qint64 n, const QString &noun)
{
    return QString::number(n) + u' ' + noun + (n == 1 ? QString() : QStringLiteral("s"));
}

void clear(QLayout *layout)
{
    while (QLayoutItem *item = layout->takeAt(0)) {
        // Later: the widget may be the sender of the signal being handled.
        if (QWidget *widget = item->widget()) {
            // Deletion waits for the event loop; without hiding, the old widget would stay visible
            // beside its replacement until then.
            widget->hide();
            widget->deleteLater();
        }
        else if (QLayout *inner = item->layout())
            clear(inner);
        // takeAt hands the item over to the caller. For a nested layout the item is that layout
        // itself, so it must be emptied before this delete.
        delete item;
    }
}

} // namespace card

} // namespace tondra
