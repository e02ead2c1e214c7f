#include "platform/WrappedText.h"

#include <QRect>
#include <QStringList>
#include <QWidget>

#include <algorithm>

namespace tondra::wrapped {

namespace {

// Far taller than any text, yet small enough to keep the metrics' arithmetic exact.
constexpr int unbounded = 100000;

} // namespace

int longestWord(const QFontMetrics &metrics, const QString &text, int flags)
{
    int widest = 0;
    for (const QString &word : text.split(u' ', Qt::SkipEmptyParts))
        widest = std::max(widest, metrics.boundingRect(QRect(0, 0, unbounded, unbounded), flags, word).width());
    return widest;
}

int height(const QFontMetrics &metrics, const QString &text, int width, int flags)
{
    return metrics.boundingRect(QRect(0, 0, std::max(1, width), unbounded), flags, text).height();
}

QSize padding(QStyleOptionButton option, QStyle::ContentsType kind, const QWidget *button)
{
    option.icon = QIcon();
    // Wider than any text: the style's least width stays out of the sum.
    const QSize content(unbounded / 10, button->fontMetrics().height());
    return button->style()->sizeFromContents(kind, &option, content, button) - content;
}

void allowWrapping(QWidget *control)
{
    QSizePolicy policy = control->sizePolicy();
    policy.setHorizontalPolicy(QSizePolicy::Preferred);
    policy.setVerticalPolicy(QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    control->setSizePolicy(policy);
}

} // namespace tondra::wrapped
