/*
 * Leaves the indicator to the style and paints the label itself, wrapped, in the space beside it.
 * The size methods measure with the same flags as the painting, taking the indicator and spacing
 * off the width first. The clickable area is widened to match the taller box.
 */
#include "platform/WrappingCheckBox.h"

#include "platform/WrappedText.h"

#include <QFontMetrics>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStylePainter>

#include <algorithm>

namespace tondra {

namespace {

constexpr int textFlags = Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap | Qt::TextShowMnemonic;

} // namespace

WrappingCheckBox::WrappingCheckBox(const QString &text, QWidget *parent)
    : QCheckBox(text, parent)
{
    wrapped::allowWrapping(this);
}

QSize WrappingCheckBox::padding() const
{
    QStyleOptionButton option;
    initStyleOption(&option);
    return wrapped::padding(option, QStyle::CT_CheckBox, this);
}

// Capped at the one-line width, so the minimum never exceeds the size hint's width.
QSize WrappingCheckBox::minimumSizeHint() const
{
    // Narrow enough for the longest word, one line tall.
    const int widest = wrapped::longestWord(fontMetrics(), text(), textFlags) + padding().width();
    return QSize(std::min(widest, sizeHint().width()), QCheckBox::minimumSizeHint().height());
}

int WrappingCheckBox::heightForWidth(int width) const
{
    const int lines = wrapped::height(fontMetrics(), text(), width - padding().width(), textFlags);
    return std::max(lines + padding().height(), sizeHint().height());
}

void WrappingCheckBox::paintEvent(QPaintEvent *)
{
    QStylePainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    // Kept before the option is cleared, since the text is drawn from this copy.
    const QString words = option.text;
    option.text.clear(); // the indicator (and focus) by the style, the text wrapped below
    painter.drawControl(QStyle::CE_CheckBox, option);
    // The style says where the label begins; the text gets the rest of the width and is centred
    // over the full height.
    const int left = style()->subElementRect(QStyle::SE_CheckBoxContents, &option, this).left();
    style()->drawItemText(&painter, rect().adjusted(left, 0, 0, 0), textFlags, option.palette, isEnabled(), words,
                          QPalette::WindowText);
}

// The style's own click area is made for a label on one line.
bool WrappingCheckBox::hitButton(const QPoint &pos) const
{
    return rect().contains(pos); // the wrapped lines too
}

} // namespace tondra
