/*
 * Lets the style draw an empty push button and paints the wrapped text over it. Sizing and
 * painting share the same padding and text flags, so the height reported for a width is the height
 * the painted lines need. A change to one side has to be made to the other.
 */
#include "platform/WrappingButton.h"

#include "platform/WrappedText.h"

#include <QFontMetrics>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionButton>

#include <algorithm>

namespace tondra {

namespace {

constexpr int textFlags = Qt::AlignCenter | Qt::TextWordWrap | Qt::TextShowMnemonic;

} // namespace

WrappingButton::WrappingButton(const QString &text, QWidget *parent)
    : QPushButton(text, parent)
{
    wrapped::allowWrapping(this);
}

QSize WrappingButton::padding() const
{
    QStyleOptionButton option;
    initStyleOption(&option);
    return wrapped::padding(option, QStyle::CT_PushButton, this);
}

// Halves are rounded so that both sides add up to the whole padding: 13 is split into 6 left and 7
// right. The text gets the same width that heightForWidth() measured with.
QRect WrappingButton::textRect() const
{
    const QSize pad = padding();
    return rect().adjusted(pad.width() / 2, pad.height() / 2, -(pad.width() - pad.width() / 2),
                           -(pad.height() - pad.height() / 2));
}

QSize WrappingButton::sizeHint() const
{
    return QPushButton::sizeHint();
}

QSize WrappingButton::minimumSizeHint() const
{
    // Narrow enough for the longest word, one line tall.
    const int widest = wrapped::longestWord(fontMetrics(), text(), textFlags) + padding().width();
    return QSize(std::min(widest, sizeHint().width()), QPushButton::minimumSizeHint().height());
}

int WrappingButton::heightForWidth(int width) const
{
    const int lines = wrapped::height(fontMetrics(), text(), width - padding().width(), textFlags);
    return std::max(lines + padding().height(), sizeHint().height());
}

void WrappingButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    option.text.clear();
    style()->drawControl(QStyle::CE_PushButton, &option, &painter, this);
    style()->drawItemText(&painter, textRect(), textFlags, option.palette, isEnabled(), text(), QPalette::ButtonText);
}

} // namespace tondra
