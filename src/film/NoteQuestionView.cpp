/*
 * Shows the question raised by the film notes as a card with two buttons, and carries the answer
 * back to FilmSettings. Nothing is stored here: refresh() reads the current question at
 * construction and on every change signal, and both answers go to the settings. The card then
 * disappears when their signal brings refresh() round again.
 */
#include "film/NoteQuestionView.h"

#include "film/FilmSettings.h"
#include "platform/Card.h"
#include "platform/StepStyle.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>

namespace tondra {

NoteQuestionView::NoteQuestionView(FilmSettings *film, QWidget *parent)
    : QWidget(parent)
    , m_film(film)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_card = new Card(tinted(style::accent(palette()), 0.12), 8, this);
    layout->addWidget(m_card);

    m_text = style::label(QString(), style::Text::Callout, style::primary(palette()), m_card);
    m_text->setWordWrap(true);
    m_card->column()->addWidget(m_text);
    auto *buttons = new QHBoxLayout;
    m_accept = new QPushButton(m_card);
    m_accept->setDefault(true);
    m_decline = new QPushButton(QStringLiteral("No, thanks"), m_card);
    m_decline->setAutoDefault(false);
    buttons->addWidget(m_accept);
    buttons->addWidget(m_decline);
    buttons->addStretch(1);
    m_card->column()->addLayout(buttons);

    // The accept button is the window's default action while the card is shown.
    m_returnKey = new QShortcut(QKeySequence(Qt::Key_Return), this, this, &NoteQuestionView::accept);
    m_enterKey = new QShortcut(QKeySequence(Qt::Key_Enter), this, this, &NoteQuestionView::accept);
    connect(m_accept, &QPushButton::clicked, this, &NoteQuestionView::accept);
    connect(m_decline, &QPushButton::clicked, this, [this] {
        if (m_film)
            m_film->declineNote();
    });
    if (m_film)
        connect(m_film, &FilmSettings::noteQuestionChanged, this, &NoteQuestionView::refresh);
    refresh();
}

void NoteQuestionView::refresh()
{
    const std::optional<NoteQuestion> question = m_film ? m_film->noteQuestion() : std::nullopt;
    setVisible(question.has_value());
    // The shortcuts follow the question too, so Return and Enter are left to other widgets when
    // there is none.
    m_returnKey->setEnabled(question.has_value());
    m_enterKey->setEnabled(question.has_value());
    if (!question)
        return;
    m_text->setText(question->text);
    m_accept->setText(style::buttonText(question->button));
}

void NoteQuestionView::accept()
{
    if (!m_film || !m_film->noteQuestion())
        return;
    // A copy, because setting the film below may change or clear the question while its value is
    // still in use.
    const NoteQuestion question = *m_film->noteQuestion();
    // Without a film value there is nothing to set, and accepting just closes the question.
    if (question.filmValue) {
        const QList<Extra> &extras = m_film->extras();
        const auto film = std::find_if(extras.cbegin(), extras.cend(), [](const Extra &x) { return x.id == u"film"; });
        if (film != extras.cend()) {
            // Copied out of the settings' own list, which set() may replace while it runs.
            const Extra chosen = *film;
            m_film->set(chosen, *question.filmValue);
        }
    }
    // Tested again, since slots reached through set() may have destroyed the settings.
    if (m_film)
        m_film->dismissNoteQuestion();
}

} // namespace tondra
