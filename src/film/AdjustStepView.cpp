/*
 * Lays out the preview beside a fixed-width scrolling panel and keeps the texture controls in step
 * with FilmSettings. The slider and the Reset button write to the model, and refreshTexture()
 * reads the model back into the label, the button and the slider, so the view holds no texture
 * value of its own. The other settings are left to ExtraRows widgets, one for each settings group.
 * Without a model the view still builds and shows a texture of 0.
 */
#include "film/AdjustStepView.h"

#include "film/FilmSettings.h"
#include "film/ExtraRow.h"
#include "film/NoteQuestionView.h"
#include "film/PreviewPane.h"
#include "platform/StepStyle.h"
#include "platform/WheelGuard.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>

#include <cmath>

namespace tondra {

namespace {

constexpr int textureStep = 5;

// Returns the box and hands back its layout through `column`. buildPanel() reuses one pointer for
// all its boxes, so each box must be filled before the next call.
QGroupBox *group(const QString &title, QWidget *parent, QVBoxLayout **column)
{
    auto *box = new QGroupBox(title, parent);
    *column = new QVBoxLayout(box);
    (*column)->setContentsMargins(6, 6, 6, 6);
    (*column)->setSpacing(12);
    return box;
}

} // namespace

QString textureValueText(qint64 texture)
{
    if (texture == 0)
        return QStringLiteral("0");
    // Negating in unsigned arithmetic keeps the lowest qint64 valid, whose positive counterpart
    // does not fit the signed type. For -15 the magnitude is 15, and the sign is put in front
    // separately.
    const quint64 magnitude = texture < 0 ? quint64(0) - quint64(texture) : quint64(texture);
    return (texture > 0 ? QStringLiteral("+") : QStringLiteral("\u2212")) + QString::number(magnitude);
}

AdjustStepView::AdjustStepView(const Models &models, QWidget *parent)
    : QWidget(parent)
    , m_film(models.film)
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    m_pane = new PreviewPane(models, this);
    row->addWidget(m_pane, 1);
    row->addWidget(style::divider(this, Qt::Vertical));
    row->addWidget(buildPanel());
    if (m_film)
        connect(m_film, &FilmSettings::textureChanged, this, &AdjustStepView::refreshTexture);
    // Must come after buildPanel(), which creates the label, button and slider that this call
    // fills.
    refreshTexture();
}

QWidget *AdjustStepView::buildPanel()
{
    auto *scroll = new QScrollArea(this);
    scroll->setFixedWidth(320);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    // A bar that is always there keeps the space for the content equally wide whether or not it
    // overflows, so wrapped hints do not reflow when rows come or go.
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *panel = new QWidget(scroll);
    auto *column = new QVBoxLayout(panel);
    column->setContentsMargins(14, 14, 14, 14);
    column->setSpacing(16);
    column->addWidget(style::label(QStringLiteral("Adjust"), style::Text::Title3, style::primary(palette()), panel, true));

    QVBoxLayout *inside = nullptr;
    QGroupBox *colour = group(QStringLiteral("Colour"), panel, &inside);
    m_colour = new ExtraRows(m_film, {SettingsGroup::colour}, 12, colour);
    inside->addWidget(m_colour);
    column->addWidget(colour);

    QGroupBox *detail = group(QStringLiteral("Detail"), panel, &inside);
    m_detail = new ExtraRows(m_film, {SettingsGroup::detail}, 12, detail);
    inside->addWidget(m_detail);
    inside->addWidget(buildTexture(detail));
    column->addWidget(detail);

    QGroupBox *info = group(QStringLiteral("Film information"), panel, &inside);
    m_info = new ExtraRows(m_film, {SettingsGroup::info}, 12, info);
    inside->addWidget(m_info);
    inside->addWidget(new NoteQuestionView(m_film, info));
    column->addWidget(info);
    column->addStretch(1);
    scroll->setWidget(panel);
    return scroll;
}

QWidget *AdjustStepView::buildTexture(QWidget *parent)
{
    auto *texture = new QWidget(parent);
    auto *column = new QVBoxLayout(texture);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    auto *row = new QHBoxLayout;
    row->addWidget(style::label(QStringLiteral("Texture"), style::Text::Subheadline, style::primary(palette()), texture,
                                true));
    m_textureValue = style::label(QString(), style::Text::Caption, style::secondary(palette()), texture);
    row->addWidget(m_textureValue);
    row->addStretch(1);
    m_textureReset = style::linkButton(QStringLiteral("Reset"), texture);
    m_textureReset->setAccessibleName(QStringLiteral("Reset Texture"));
    row->addWidget(m_textureReset);
    column->addLayout(row);

    m_texture = new QSlider(Qt::Horizontal, texture);
    m_texture->setAccessibleName(QStringLiteral("Texture"));
    m_texture->setRange(-100, 100);
    m_texture->setSingleStep(textureStep);
    m_texture->setPageStep(textureStep);
    guardWheel(m_texture);
    column->addWidget(m_texture);
    QLabel *hint = style::label(QStringLiteral("Left smooths skin, right adds crispness. 0 leaves the picture untouched."),
                                style::Text::Caption, style::secondary(palette()), texture);
    hint->setWordWrap(true);
    column->addWidget(hint);

    connect(m_textureReset, &QPushButton::clicked, this, [this] {
        if (m_film)
            m_film->setTexture(0);
    });
    // Position 13 gives 2.6 steps, rounded to 3, so 15 is written; position -12 gives -2.4,
    // rounded to -2, so -10 is written.
    connect(m_texture, &QSlider::valueChanged, this, [this](int position) {
        // The thumb rests on steps of 5; the model clamps into the engine's own range.
        const int stepped = int(std::lround(position / double(textureStep))) * textureStep;
        if (m_film)
            m_film->setTexture(stepped);
        // Puts the thumb on the value the model now holds without relying on textureChanged.
        // Dragging from 15 to 16 rounds back to 15, and the thumb would otherwise stay at 16.
        refreshTexture();
    });
    return texture;
}

void AdjustStepView::refreshTexture()
{
    const qint64 texture = m_film ? m_film->texture() : 0;
    m_textureValue->setText(textureValueText(texture));
    m_textureReset->setEnabled(texture != 0);
    // Without the blocker, setValue() would run the valueChanged handler, which rounds and writes:
    // a model value of 12 would turn into 10 merely by being shown.
    const QSignalBlocker quiet(m_texture);
    m_texture->setValue(int(texture));
}

} // namespace tondra
