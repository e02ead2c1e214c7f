/*
 * Draws one preview picture with its label below, or a turning arc while the picture is awaited.
 * The outer widget keeps the image and the label; the nested Box does the painting and owns the
 * timer that turns the arc. Both change through setPicture(), which also decides from the image
 * and the label's ending whether to wait.
 */
#include "film/PreviewFigure.h"

#include "platform/StepStyle.h"

#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QVBoxLayout>

namespace tondra {

class PreviewFigure::Box : public QWidget
{
public:
    explicit Box(QWidget *parent)
        : QWidget(parent)
    {
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        setMinimumSize(80, 60);
        // Each tick turns the arc by 30 degrees, so twelve ticks, or 960 ms, make a full turn.
        m_spin.setInterval(80);
        connect(&m_spin, &QTimer::timeout, this, [this] {
            m_angle = (m_angle + 30) % 360;
            update();
        });
    }

    void set(const QImage &image, bool spinner)
    {
        m_image = image;
        m_spinner = spinner;
        // The timer runs only while the arc is wanted, so a finished picture causes no repaints.
        if (spinner)
            m_spin.start();
        else
            m_spin.stop();
        update();
    }
    bool spinner() const { return m_spinner; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), 6, 6);
        painter.fillPath(shape, QColor(0, 0, 0, 89));
        if (!m_image.isNull()) {
            // The picture is scaled up or down to fit and then centred: 300 x 200 in a box of 120
            // x 120 becomes 120 x 80, placed 20 below the top.
            const QSizeF fitted = QSizeF(m_image.size()).scaled(QSizeF(size()), Qt::KeepAspectRatio);
            const QRectF target((width() - fitted.width()) / 2, (height() - fitted.height()) / 2, fitted.width(),
                                fitted.height());
            painter.drawImage(target, m_image);
        } else if (m_spinner) {
            const QRectF ring(width() / 2.0 - 8, height() / 2.0 - 8, 16, 16);
            painter.setPen(QPen(QColor(255, 255, 255, 200), 2, Qt::SolidLine, Qt::RoundCap));
            // QPainter counts angles in sixteenths of a degree, anticlockwise. The minus sign
            // therefore turns the three-quarter arc clockwise.
            painter.drawArc(ring, -m_angle * 16, 270 * 16);
        }
    }

private:
    QImage m_image;
    bool m_spinner = false;
    QTimer m_spin;
    int m_angle = 0;
};

PreviewFigure::PreviewFigure(QWidget *parent)
    : QWidget(parent)
    , m_box(new Box(this))
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    column->addWidget(m_box, 1);
    m_label = style::label(QString(), style::Text::Caption, style::secondary(palette()), this, true);
    m_label->setAlignment(Qt::AlignHCenter);
    column->addWidget(m_label);
}

void PreviewFigure::setPicture(const QImage &image, const QString &label)
{
    m_image = image;
    m_label->setText(label);
    m_box->setAccessibleName(image.isNull() ? QString() : label);
    // An empty image means waiting, unless the label says that no picture will come. PreviewModel
    // ends its label this way when the default render fails.
    m_box->set(image, image.isNull() && !label.endsWith(QStringLiteral("(not available)")));
}

QString PreviewFigure::label() const
{
    return m_label->text();
}

bool PreviewFigure::waiting() const
{
    return m_box->spinner();
}

} // namespace tondra
