/*
 * Builds the scrolling page on which the film is chosen, and ties it to the shared FilmSettings.
 * The constructor lays out everything once, from the heading down to the reset link, and hands the
 * two setting groups and the film-notes question to widgets of their own. The one part this class
 * updates itself is the stock message, which refreshStockMessage() fetches at the end of
 * construction and again whenever the settings signal a change. The settings are held by a guarded
 * pointer, so the page also works without them.
 */
#include "film/FilmStepView.h"

#include "film/ExtraRow.h"
#include "film/NoteQuestionView.h"
#include "platform/Card.h"
#include "platform/StepStyle.h"

#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace tondra {

FilmStepView::FilmStepView(const Models &models, QWidget *parent)
    : QWidget(parent)
    , m_film(models.film)
{
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    // The page follows the viewport's width. The horizontal bar is off, so anything wider than
    // that could not be reached.
    scroll->setWidgetResizable(true);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    outer->addWidget(scroll);

    auto *page = new QWidget(scroll);
    auto *pageLayout = new QHBoxLayout(page);
    pageLayout->setContentsMargins(0, 0, 0, 0);
    auto *content = new QWidget(page);
    // The two margins of 24 set below come off this width, so 608 leaves the rows at most 560.
    content->setMaximumWidth(560 + 2 * 24);
    // A stretch beside the column rather than an alignment, so the column's wrapped texts are measured
    // at the width the column gets, not at the page's.
    pageLayout->addWidget(content, 1);
    // The column has the larger stretch factor and takes the width first. Once it reaches its
    // maximum, the rest goes to this stretch and the column stays at the left.
    pageLayout->addStretch(0);
    scroll->setWidget(page);

    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(14);
    const QColor secondary = style::secondary(palette());
    column->addWidget(style::label(QStringLiteral("Select Film Stock"), style::Text::Title2, style::primary(palette()),
                                   content, true));
    QLabel *explanation = style::label(
        QStringLiteral("Choose the film the negatives were shot on, or leave it on Auto-detect: the converter reads "
                       "the printing on the film edge and measures the colour."),
        style::Text::Body, secondary, content);
    explanation->setWordWrap(true);
    column->addWidget(explanation);

    m_basic = new ExtraRows(m_film, {SettingsGroup::basic}, 14, content);
    column->addWidget(m_basic);

    m_stockCard = new Card(tinted(QColor(0x34, 0xc7, 0x59), 0.15), 0, content);
    m_stockMessage = style::label(QString(), style::Text::Callout, style::primary(palette()), m_stockCard);
    m_stockMessage->setWordWrap(true);
    m_stockCard->column()->addWidget(m_stockMessage);
    column->addWidget(m_stockCard);

    column->addWidget(style::divider(content));
    column->addWidget(style::label(QStringLiteral("Film information"), style::Text::Headline, style::primary(palette()),
                                   content));
    m_info = new ExtraRows(m_film, {SettingsGroup::info}, 14, content);
    column->addWidget(m_info);
    m_note = new NoteQuestionView(m_film, content);
    column->addWidget(m_note);
    column->addSpacing(20);
    // Takes up spare height, so the reset link sits at the bottom of a tall window.
    column->addStretch(1);
    m_reset = style::linkButton(QStringLiteral("Reset all settings to the defaults"), content);
    connect(m_reset, &QPushButton::clicked, this, [this] {
        if (m_film)
            m_film->resetToDefaults();
    });
    column->addWidget(m_reset, 0, Qt::AlignLeft);

    if (m_film)
        connect(m_film, &FilmSettings::stockMessageChanged, this, &FilmStepView::refreshStockMessage);
    // The signal reports changes only, so a message set before this page existed has to be fetched
    // here.
    refreshStockMessage();
}

void FilmStepView::refreshStockMessage()
{
    const QString message = m_film ? m_film->stockMessage() : QString();
    m_stockMessage->setText(message);
    m_stockCard->setVisible(!message.isEmpty());
}

} // namespace tondra
