#pragma once

#include <QColor>
#include <QFrame>

class QVBoxLayout;

namespace tondra {

// A card inside a step: a column inset by 10 points on a rounded rectangle (8-point corners) filled
// with a tint, such as the accent colour at 12 % or orange or green at 15 %.
class Card : public QFrame
{
    Q_OBJECT
public:
    Card(const QColor &tint, int spacing, QWidget *parent = nullptr);

    QVBoxLayout *column() const { return m_column; }
    QColor tint() const { return m_tint; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QColor m_tint;
    QVBoxLayout *m_column;
};

// The colour at the given opacity.
QColor tinted(QColor colour, qreal opacity);

} // namespace tondra
