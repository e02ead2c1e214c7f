#pragma once

#include "core/Models.h"
#include "film/FilmSettings.h"

#include <QPointer>
#include <QWidget>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace tondra {

class Card;
class ExtraRows;
class NoteQuestionView;

// Step 2, "Select Film Stock": the film and the other basic settings, the stock message, the film
// information with the film-notes question, and the reset of every setting.
class FilmStepView : public QWidget
{
    Q_OBJECT
public:
    explicit FilmStepView(const Models &models, QWidget *parent = nullptr);

    ExtraRows *basicRows() const { return m_basic; }
    ExtraRows *infoRows() const { return m_info; }
    Card *stockCard() const { return m_stockCard; }
    QLabel *stockMessage() const { return m_stockMessage; }
    NoteQuestionView *noteQuestion() const { return m_note; }
    QPushButton *resetButton() const { return m_reset; }

private:
    void refreshStockMessage();

    QPointer<FilmSettings> m_film;
    ExtraRows *m_basic;
    ExtraRows *m_info;
    Card *m_stockCard;
    QLabel *m_stockMessage;
    NoteQuestionView *m_note;
    QPushButton *m_reset;
};

} // namespace tondra
