/*
 * Ties one slider to one entry of the model's look map, in both directions. A move by the user
 * goes through moved, which stores a value and marks the film changed. The model's lookChanged
 * signal runs refresh, which shows the stored value with the slider's signals blocked, so showing
 * a value never stores one. An entry missing from the map reads as 0.
 */
#include "myfilms/LookSliderRow.h"

#include "platform/StepStyle.h"
#include "platform/WheelGuard.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>

#include <cmath>

namespace tondra {

QString lookMagnitudeText(double magnitude, double step)
{
    if (!std::isfinite(magnitude))
        return QStringLiteral("∞");
    // Cut toward zero, not rounded: 12.9 with a step of 1 shows as 12.
    if (step >= 1)
        return QString::number(std::trunc(magnitude), 'f', 0); // any size, never through an integer type
    return QString::number(magnitude, 'f', 1);
}

QString lookValueText(const LookSlider &slider, double v)
{
    if (v == 0)
        return QStringLiteral("0 (automatic)");
    if (v > 0)
        return u'+' + lookMagnitudeText(v, slider.step) + QStringLiteral(" (") + slider.high + u')';
    return QChar(0x2212) + lookMagnitudeText(-v, slider.step) + QStringLiteral(" (") + slider.low + u')';
}

LookSliderRow::LookSliderRow(MyFilmsModel *model, const LookSlider &slider, QWidget *parent)
    : QWidget(parent)
    , m_model(model)
    , m_row(slider)
    , m_scale(slider.step < 1 ? int(std::lround(1 / slider.step)) : 1)
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    auto *row = new QHBoxLayout;
    row->addWidget(style::label(slider.label, style::Text::Subheadline, style::primary(palette()), this, true));
    m_value = style::label(QString(), style::Text::Caption, style::secondary(palette()), this);
    row->addWidget(m_value);
    row->addStretch(1);
    m_reset = style::linkButton(QStringLiteral("Reset"), this);
    m_reset->setAccessibleName(QStringLiteral("Reset ") + slider.label);
    row->addWidget(m_reset);
    column->addLayout(row);

    // A fine slider counts tenths: a step of 0.1 over −2 to 2 gives positions −20 to 20.
    const int stride = slider.step >= 1 ? int(slider.step) : 1;
    m_slider = new QSlider(Qt::Horizontal, this);
    m_slider->setAccessibleName(slider.label);
    m_slider->setRange(int(std::lround(slider.lo * m_scale)), int(std::lround(slider.hi * m_scale)));
    m_slider->setSingleStep(stride);
    m_slider->setPageStep(stride * 10);
    guardWheel(m_slider);
    column->addWidget(m_slider);

    connect(m_reset, &QPushButton::clicked, this, [this] {
        if (!m_model)
            return;
        QMap<QString, double> look = m_model->look();
        // Reset takes the entry out instead of storing 0; value() reads the missing entry as 0, so
        // the row shows "automatic" again.
        look.remove(m_row.id);
        m_model->setLook(look);
        m_model->setDirty(true);
    });
    // Connected only after setRange, which can itself shift the position and emit valueChanged;
    // that must not be stored as the user's move.
    connect(m_slider, &QSlider::valueChanged, this, &LookSliderRow::moved);
    if (m_model)
        connect(m_model, &MyFilmsModel::lookChanged, this, &LookSliderRow::refresh);
    refresh();
}

double LookSliderRow::value() const
{
    return m_model ? m_model->look().value(m_row.id, 0) : 0;
}

void LookSliderRow::refresh()
{
    const double v = value();
    m_value->setText(lookValueText(m_row, v));
    m_reset->setEnabled(v != 0);
    // The thumb goes to the nearest position; the stored value stays as it is.
    const double position = std::isfinite(v) ? std::round(v * m_scale) : (v > 0 ? m_slider->maximum() : m_slider->minimum());
    // Without this, placing the thumb would call moved: with a scale of 10 a stored 0.27 sits at
    // position 3 and would be overwritten with 0.3.
    const QSignalBlocker quiet(m_slider);
    // Clamped while still a double, because a stored value may lie far outside the range and
    // casting it to int first would be undefined.
    m_slider->setValue(int(std::clamp<double>(position, m_slider->minimum(), m_slider->maximum())));
}

void LookSliderRow::moved(int position)
{
    if (!m_model)
        return;
    // Snapped to the step: whole positions of a fine slider divide exactly (3 / 10 is 0.3).
    double snapped = m_scale > 1 ? position / double(m_scale) : position;
    // A drag can stop between steps: with a step of 5, position 13 becomes round(2.6) * 5 = 15.
    if (m_row.step > 1)
        snapped = std::round(snapped / m_row.step) * m_row.step;
    QMap<QString, double> look = m_model->look();
    look.insert(m_row.id, snapped);
    m_model->setLook(look);
    m_model->setDirty(true);
}

} // namespace tondra
