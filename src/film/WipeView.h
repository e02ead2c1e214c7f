#pragma once

#include <QImage>
#include <QWidget>

namespace tondra {

// The Before picture over the After picture up to a dividing line the user drags (or moves with the
// arrow keys), in the largest frame of the After picture's shape that fits.
class WipeView : public QWidget
{
    Q_OBJECT
public:
    WipeView(const QImage &before, const QImage &after, QWidget *parent = nullptr);

    // New pictures keep the line where it is.
    void setPictures(const QImage &before, const QImage &after);
    // The line's place, 0 (left edge) to 1 (right edge); 0.5 at first.
    double position() const { return m_pos; }
    void setPosition(double pos);
    // The frame the pictures fill, in the view's coordinates.
    QRectF frame() const;
    // "Before shown on N percent of the width".
    QString valueText() const;

    QSize sizeHint() const override { return {480, 320}; }

signals:
    void positionChanged(double pos);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void moveTo(double x);
    void drawTag(QPainter &painter, const QString &text, const QRectF &frame, bool leading);

    QImage m_before;
    QImage m_after;
    double m_pos = 0.5;
};

} // namespace tondra
