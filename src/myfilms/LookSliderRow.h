#pragma once

#include "myfilms/MyFilmsModel.h"

#include <QPointer>
#include <QWidget>

class QLabel;
class QPushButton;
class QSlider;

namespace tondra {

// A magnitude as a slider of this step shows it: the whole part for steps of 1 and more, else one
// decimal with a point.
QString lookMagnitudeText(double magnitude, double step);
// What a look slider shows beside its label for the value v: "0 (automatic)", or the signed value
// (with the minus sign U+2212) and the word for its side.
QString lookValueText(const LookSlider &slider, double v);

// One look slider of the film editor: its label, value text and Reset above the slider. Shows the
// model's value as it is stored; only a move of the slider by the user stores a new one.
class LookSliderRow : public QWidget
{
    Q_OBJECT
public:
    LookSliderRow(MyFilmsModel *model, const LookSlider &slider, QWidget *parent = nullptr);

    QLabel *valueLabel() const { return m_value; }
    QPushButton *resetButton() const { return m_reset; }
    QSlider *slider() const { return m_slider; }

    void refresh();

private:
    void moved(int position);
    double value() const;

    QPointer<MyFilmsModel> m_model;
    LookSlider m_row;
    int m_scale = 1; // slider positions per unit: 10 for a step of 0.1
    QLabel *m_value = nullptr;
    QPushButton *m_reset = nullptr;
    QSlider *m_slider = nullptr;
};

} // namespace tondra
