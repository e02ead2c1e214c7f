/*
 * Shows one question about a film on a tinted card, with a button for each of its two answers. The
 * texts are taken from the question when the view is built, so another question needs another
 * view. A click goes through send() to PreviewModel, whose answeringChanged signal leads back to
 * refresh(), which disables both buttons while an answer is under way.
 */
#include "film/FilmQuestionView.h"

#include "film/FilmSettings.h"
#include "platform/Card.h"
#include "platform/StepStyle.h"
#include "platform/WrappingButton.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace tondra {

FilmQuestionView::FilmQuestionView(PreviewModel *preview, FilmSettings *film, const FilmQuestion &q, QWidget *parent)
    : QWidget(parent)
    , m_preview(preview)
    , m_film(film)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *card = new Card(tinted(style::orange(), 0.15), 8, this);
    layout->addWidget(card);

    m_text = style::label(q.text(), style::Text::Callout, style::primary(palette()), card);
    m_text->setWordWrap(true);
    card->column()->addWidget(m_text);
    // The label is made only when there is something to show; lines "A" and "B" read "Read on the
    // film edge: A / B".
    if (!q.edgeLines.isEmpty()) {
        m_lines = style::label(QStringLiteral("Read on the film edge: ") + q.edgeLines.join(QStringLiteral(" / ")),
                               style::Text::Caption, style::secondary(palette()), card);
        m_lines->setWordWrap(true);
        card->column()->addWidget(m_lines);
    }
    // One answer under the other, each wrapping its words in a narrow window: both must read whole.
    m_edge = new WrappingButton(style::buttonText(QStringLiteral("It is ") + q.edgeLabel
                                                  + QStringLiteral(" (as printed on the film)")), card);
    m_mine = new WrappingButton(style::buttonText(QStringLiteral("It is ") + q.userLabel
                                                  + QStringLiteral(" (the edge was read wrongly)")), card);
    for (QPushButton *button : {m_edge, m_mine}) {
        // In a dialog, an auto-default button can be pressed by the Enter key; turning that off
        // means an answer takes a deliberate choice.
        button->setAutoDefault(false);
        card->column()->addWidget(button, 0, Qt::AlignLeft);
    }

    // The two words tell the model which label holds: "edge" for the one printed on the film,
    // "mine" for the user's own.
    connect(m_edge, &QPushButton::clicked, this, [this] { send(QStringLiteral("edge")); });
    connect(m_mine, &QPushButton::clicked, this, [this] { send(QStringLiteral("mine")); });
    if (m_preview)
        connect(m_preview, &PreviewModel::answeringChanged, this, &FilmQuestionView::refresh);
    // Covers an answer already under way when the view is created, for which no further signal may
    // come until it ends.
    refresh();
}

void FilmQuestionView::refresh()
{
    const bool answering = m_preview && m_preview->answering();
    m_edge->setEnabled(!answering);
    m_mine->setEnabled(!answering);
}

void FilmQuestionView::send(const QString &answer)
{
    // The model admits one answer at a time and drops the question when it is saved.
    if (m_preview)
        m_preview->answer(answer, m_film);
}

} // namespace tondra
