#pragma once

#include "film/PreviewModel.h"

#include <QPointer>
#include <QWidget>

class QPushButton;
class QLabel;

namespace tondra {

// The film-edge question: the edge names another film than the one chosen; the user says which is right.
class FilmQuestionView : public QWidget
{
    Q_OBJECT
public:
    FilmQuestionView(PreviewModel *preview, FilmSettings *film, const FilmQuestion &q, QWidget *parent = nullptr);

    QLabel *textLabel() const { return m_text; }
    QLabel *edgeLinesLabel() const { return m_lines; } // null without edge lines
    QPushButton *edgeButton() const { return m_edge; }
    QPushButton *mineButton() const { return m_mine; }

private:
    void refresh();
    void send(const QString &answer);

    QPointer<PreviewModel> m_preview;
    QPointer<FilmSettings> m_film;
    QLabel *m_text;
    QLabel *m_lines = nullptr;
    QPushButton *m_edge;
    QPushButton *m_mine;
};

} // namespace tondra
