#pragma once

#include "core/Models.h"

#include <QPointer>
#include <QWidget>

class QLabel;
class QPushButton;
class QSlider;

namespace tondra {

class ExtraRows;
class NoteQuestionView;
class PreviewPane;

// "0", "+25", or "−15" with the minus sign U+2212.
QString textureValueText(qint64 texture);

// Step 3, "Preview & Adjust": the live preview beside a panel of the colour and detail settings,
// the texture slider and the film information.
class AdjustStepView : public QWidget
{
    Q_OBJECT
public:
    explicit AdjustStepView(const Models &models, QWidget *parent = nullptr);

    PreviewPane *pane() const { return m_pane; }
    ExtraRows *colourRows() const { return m_colour; }
    ExtraRows *detailRows() const { return m_detail; }
    ExtraRows *infoRows() const { return m_info; }
    QSlider *textureSlider() const { return m_texture; }
    QLabel *textureValue() const { return m_textureValue; }
    QPushButton *textureReset() const { return m_textureReset; }

private:
    QWidget *buildPanel();
    QWidget *buildTexture(QWidget *parent);
    void refreshTexture();

    QPointer<FilmSettings> m_film;
    PreviewPane *m_pane;
    ExtraRows *m_colour = nullptr;
    ExtraRows *m_detail = nullptr;
    ExtraRows *m_info = nullptr;
    QSlider *m_texture = nullptr;
    QLabel *m_textureValue = nullptr;
    QPushButton *m_textureReset = nullptr;
};

} // namespace tondra
