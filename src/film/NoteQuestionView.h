#pragma once

#include <QPointer>
#include <QWidget>

class QLabel;
class QPushButton;
class QShortcut;

namespace tondra {

class Card;
class FilmSettings;

// The card that asks whether to use the film the film notes name; takes no room without a question.
class NoteQuestionView : public QWidget
{
    Q_OBJECT
public:
    explicit NoteQuestionView(FilmSettings *film, QWidget *parent = nullptr);

    QLabel *textLabel() const { return m_text; }
    QPushButton *acceptButton() const { return m_accept; }
    QPushButton *declineButton() const { return m_decline; }

private:
    void refresh();
    void accept();

    QPointer<FilmSettings> m_film;
    Card *m_card;
    QLabel *m_text;
    QPushButton *m_accept;
    QPushButton *m_decline;
    QShortcut *m_returnKey;
    QShortcut *m_enterKey;
};

} // namespace tondra
