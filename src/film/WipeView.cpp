/*
 * Draws two pictures on top of each other with a movable dividing line: Before shows to its left,
 * After to its right. Mouse and arrow keys both end in setPosition(), the one place that changes
 * m_pos, which then updates the accessible text, repaints and emits the signal. frame() is worked
 * out afresh from the After picture and the widget's size, so painting and mouse hits use the same
 * box.
 */
#include "film/WipeView.h"

#include "platform/StepStyle.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

#include <cmath>

namespace tondra {

WipeView::WipeView(const QImage &before, const QImage &after, QWidget *parent)
    : QWidget(parent)
    , m_before(before)
    , m_after(after)
{
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::SizeHorCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    setAccessibleName(QStringLiteral("Before and after comparison"));
    // The text is set here once because setPosition() returns early while the position stays at
    // its initial value.
    setAccessibleDescription(valueText());
}

void WipeView::setPictures(const QImage &before, const QImage &after)
{
    m_before = before;
    m_after = after;
    update();
}

void WipeView::setPosition(double pos)
{
    // Steps past an edge stop there: 0.95 + 0.1 becomes 1. Another step right then changes nothing
    // and emits nothing.
    const double limited = std::clamp(pos, 0.0, 1.0);
    if (limited == m_pos)
        return;
    m_pos = limited;
    setAccessibleDescription(valueText());
    update();
    emit positionChanged(m_pos);
}

QString WipeView::valueText() const
{
    return QStringLiteral("Before shown on %1 percent of the width").arg(qint64(std::round(m_pos * 100)));
}

QRectF WipeView::frame() const
{
    if (m_after.isNull() || m_after.height() == 0)
        return rect();
    // A square picture in a 480 by 320 view is fitted to 320 by 320 and starts at x = 80.
    const QSizeF fitted = QSizeF(m_after.size()).scaled(QSizeF(size()), Qt::KeepAspectRatio);
    return {(width() - fitted.width()) / 2, (height() - fitted.height()) / 2, fitted.width(), fitted.height()};
}

void WipeView::moveTo(double x)
{
    const QRectF box = frame();
    const double local = x - box.left();
    // With that box, x = 160 gives 80 / 320 = 0.25, and x = 40 gives a negative value that
    // setPosition() raises to 0. A box at most 1 wide is not divided by, which rules out a
    // division by zero.
    setPosition(box.width() > 1 ? local / box.width() : local);
}

void WipeView::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton)
        moveTo(event->position().x());
}

void WipeView::mouseMoveEvent(QMouseEvent *event)
{
    // A move event carries no button of its own, so the held buttons are asked.
    if (event->buttons() & Qt::LeftButton)
        moveTo(event->position().x());
}

void WipeView::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Left)
        setPosition(m_pos - 0.1);
    else if (event->key() == Qt::Key_Right)
        setPosition(m_pos + 0.1);
    else
        QWidget::keyPressEvent(event);
}

void WipeView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF box = frame();
    painter.drawImage(box, m_after);
    const double split = box.width() * m_pos;
    painter.save();
    // Both pictures are drawn into the same box and only the clip separates them, so they stay
    // aligned. The restore ends the clip before the line and tags are drawn.
    painter.setClipRect(QRectF(box.left(), box.top(), split, box.height()));
    painter.drawImage(box, m_before);
    painter.restore();

    // The line: white, 2 points, centred on the boundary, over a soft dark shadow.
    const double x = box.left() + split - 1;
    painter.setRenderHint(QPainter::Antialiasing);
    // The strips are 8, 6 and 4 wide and overlap, so the shadow is darkest beside the line.
    for (int spread = 3; spread >= 1; --spread)
        painter.fillRect(QRectF(x - spread, box.top(), 2 + 2 * spread, box.height()), QColor(0, 0, 0, 28));
    painter.fillRect(QRectF(x, box.top(), 2, box.height()), Qt::white);

    drawTag(painter, QStringLiteral("Before"), box, true);
    drawTag(painter, QStringLiteral("After"), box, false);
    if (hasFocus()) {
        painter.setPen(QPen(style::accent(palette()), 2));
        painter.drawRect(box.adjusted(1, 1, -1, -1));
    }
}

void WipeView::drawTag(QPainter &painter, const QString &text, const QRectF &box, bool leading)
{
    const QFont font = style::font(style::Text::Caption, true);
    const QFontMetricsF metrics(font);
    const QSizeF size(metrics.horizontalAdvance(text) + 8, metrics.height() + 8);
    const double left = leading ? box.left() + 6 : box.right() - 6 - size.width();
    const QRectF tag(left, box.center().y() - size.height() / 2, size.width(), size.height());
    painter.fillRect(tag, QColor(0, 0, 0, 128));
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(tag, Qt::AlignCenter, text);
}

} // namespace tondra
