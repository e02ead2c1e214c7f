/*
 * Paints a rounded, tinted background behind a column layout that callers fill, and derives
 * translucent colours for such tints.
 */
#include "platform/Card.h"

#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace tondra {

Card::Card(const QColor &tint, int spacing, QWidget *parent)
    : QFrame(parent)
    , m_tint(tint)
    , m_column(new QVBoxLayout(this))
{
    m_column->setContentsMargins(10, 10, 10, 10);
    m_column->setSpacing(spacing);
}

void Card::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    // Only the rounded shape is filled, so the corners outside it keep showing what lies behind
    // the card.
    shape.addRoundedRect(QRectF(rect()), 8, 8);
    painter.fillPath(shape, m_tint);
}

QColor tinted(QColor colour, qreal opacity)
{
    colour.setAlphaF(opacity);
    return colour;
}

} // namespace tondra
