/*
 * Turns the application's font and a widget's palette into the fonts, colours and small widgets
 * the step views share. Nothing is kept between calls: sizes and most colours are worked out from
 * the current font or palette each time, while orange, green and red are fixed. The widget
 * builders set their colours through the palette rather than a style sheet.
 */
#include "platform/StepStyle.h"

#include <QApplication>
#include <QFrame>
#include <QLabel>
#include <QPushButton>

namespace tondra::style {

QFont font(Text text, bool bold)
{
    QFont f = QApplication::font();
    // pointSizeF() is -1 for a font set in pixels, so 10 stands in; a size of zero or less would
    // be refused by setPointSizeF.
    const qreal base = f.pointSizeF() > 0 ? f.pointSizeF() : 10.0;
    // Sizes relative to the body text, in the proportions of the usual desktop type ramp.
    qreal scale = 1.0;
    switch (text) {
    case Text::Caption: scale = 0.85; break;
    case Text::Caption2: scale = 0.8; break;
    case Text::Callout: scale = 0.93; break;
    case Text::Body: scale = 1.0; break;
    case Text::Subheadline: scale = 0.9; break;
    // Headline is bold even when the caller passes false.
    case Text::Headline: scale = 1.0; bold = true; break;
    case Text::Title3: scale = 1.25; break;
    case Text::Title2: scale = 1.5; break;
    }
    f.setPointSizeF(base * scale);
    f.setBold(bold);
    return f;
}

QColor primary(const QPalette &palette)
{
    return palette.color(QPalette::WindowText);
}

QColor secondary(const QPalette &palette)
{
    QColor c = palette.color(QPalette::WindowText);
    c.setAlphaF(0.6);
    return c;
}

QColor tertiary(const QPalette &palette)
{
    QColor c = palette.color(QPalette::WindowText);
    c.setAlphaF(0.35);
    return c;
}

QColor accent(const QPalette &palette)
{
    return palette.color(QPalette::Highlight);
}

QColor orange()
{
    return QColor(0xf0, 0x8a, 0x00);
}

QColor green()
{
    return QColor(0x2a, 0x9d, 0x3c);
}

QColor red()
{
    return QColor(0xd7, 0x26, 0x26);
}

// Sets three roles, since labels draw with WindowText, text fields with Text and buttons with
// ButtonText. No colour group is named, so the disabled look takes the colour too.
void setColour(QWidget *widget, const QColor &colour)
{
    QPalette p = widget->palette();
    p.setColor(QPalette::WindowText, colour);
    p.setColor(QPalette::Text, colour);
    p.setColor(QPalette::ButtonText, colour);
    widget->setPalette(p);
}

QLabel *label(const QString &text, Text textStyle, const QColor &colour, QWidget *parent, bool bold)
{
    auto *l = new QLabel(text, parent);
    l->setTextFormat(Qt::PlainText);
    l->setFont(font(textStyle, bold));
    setColour(l, colour);
    return l;
}

QWidget *divider(QWidget *parent, Qt::Orientation orientation)
{
    auto *line = new QFrame(parent);
    line->setFrameShadow(QFrame::Plain);
    if (orientation == Qt::Horizontal) {
        line->setFrameShape(QFrame::HLine);
        line->setFixedHeight(1);
    } else {
        line->setFrameShape(QFrame::VLine);
        line->setFixedWidth(1);
    }
    // A plain-shadowed QFrame line is drawn in WindowText, so fading that role fades the line.
    QPalette p = line->palette();
    QColor c = p.color(QPalette::WindowText);
    c.setAlphaF(0.15);
    p.setColor(QPalette::WindowText, c);
    line->setPalette(p);
    return line;
}

QString buttonText(QString text)
{
    return text.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

void makeProminent(QPushButton *button, bool prominent)
{
    button->setAutoDefault(false);
    if (!prominent) {
        button->setPalette(QPalette()); // the parent's colours again
        return;
    }
    QPalette p = button->palette();
    // Highlight is read and never written here, so a second call gives the same result.
    for (const auto group : {QPalette::Active, QPalette::Inactive}) {
        p.setColor(group, QPalette::Button, p.color(group, QPalette::Highlight));
        p.setColor(group, QPalette::ButtonText, p.color(group, QPalette::HighlightedText));
    }
    button->setPalette(p);
}

QPushButton *linkButton(const QString &text, QWidget *parent)
{
    auto *button = new QPushButton(text, parent);
    button->setFlat(true);
    button->setAutoDefault(false);
    button->setCursor(Qt::PointingHandCursor);
    QPalette p = button->palette();
    // Both colours are taken before WindowText is overwritten; read later, the dimmed one would
    // come from the link colour.
    const QColor link = accent(p);
    const QColor dim = tertiary(p);
    p.setColor(QPalette::ButtonText, link);
    p.setColor(QPalette::WindowText, link);
    // Must follow the calls without a group, which set the disabled colours as well.
    p.setColor(QPalette::Disabled, QPalette::ButtonText, dim);
    p.setColor(QPalette::Disabled, QPalette::WindowText, dim);
    button->setPalette(p);
    return button;
}

} // namespace tondra::style
