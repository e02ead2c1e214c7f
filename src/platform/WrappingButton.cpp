#include "platform/WrappingButton.h"

#include <QFontMetrics>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionButton>

#include <algorithm>

namespace tondra {

namespace {

constexpr int textFlags = Qt::AlignCenter | Qt::TextWordWrap | Qt::TextShowMnemonic;
// Far taller than any text, yet small enough to keep the metrics' arithmetic exact.
constexpr int unbounded = 100000;

} // namespace

WrappingButton::WrappingButton(const QString &text, QWidget *parent)
    : QPushButton(text, parent)
{
    // Narrower than one line when it must be (down to the longest word), taller to match.
    QSizePolicy policy = sizePolicy();
    policy.setHorizontalPolicy(QSizePolicy::Preferred);
    policy.setVerticalPolicy(QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

QSize WrappingButton::padding() const
{
    QStyleOptionButton option;
    initStyleOption(&option);
    option.icon = QIcon();
    // A wide content keeps the style's minimum button width out of the sum.
    const QSize content(unbounded / 10, fontMetrics().height());
    return style()->sizeFromContents(QStyle::CT_PushButton, &option, content, this) - content;
}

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
    int widest = 0;
    const QFontMetrics metrics = fontMetrics();
    for (const QString &word : text().split(u' ', Qt::SkipEmptyParts))
        widest = std::max(widest, metrics.boundingRect(QRect(0, 0, unbounded, unbounded), textFlags, word).width());
    return QSize(std::min(widest + padding().width(), sizeHint().width()), QPushButton::minimumSizeHint().height());
}

int WrappingButton::heightForWidth(int width) const
{
    const int room = std::max(1, width - padding().width());
    const int lines = fontMetrics().boundingRect(QRect(0, 0, room, unbounded), textFlags, text()).height();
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
