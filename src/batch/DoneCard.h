#pragma once

#include "batch/BatchRecords.h"
#include "batch/CardParts.h"
#include "core/Models.h"

#include <QList>
#include <QWidget>

class QLabel;
class QPushButton;

namespace tondra {

class FileRows;

// The card of a batch that has ended: how (cancelled, failed, converted but not saved, saved, and
// where to) and what the user can do next.
class DoneCard : public QWidget
{
    Q_OBJECT
public:
    DoneCard(const Models &models, ClientSource client, QWidget *parent = nullptr);

    // The last two folders of a path between typographic quotes: “Converted › Roll 12”.
    static QString shortPath(const QString &path);
    // The red line of a batch converted but not saved: the cause in one sentence, and advice that fits it.
    static QString saveFailure(const BatchSaved &saved);

    QLabel *titleLabel() const { return m_title; }
    // The outcome lines and the message line, in order; hidden ones included.
    QList<QLabel *> lines() const;
    QPushButton *showButton() const { return m_show; }
    QPushButton *tryAgainButton() const { return m_tryAgain; }
    QPushButton *chooseButton() const { return m_choose; }
    QPushButton *moreButton() const { return m_more; }
    QPushButton *backButton() const { return m_back; }
    FileRows *fileRows() const { return m_rows; }

private:
    void refresh();
    void setLine(int index, const QString &text, const QColor &colour);
    void convertMore();

    Models m_models;
    ClientSource m_client;
    QLabel *m_title;
    QList<QLabel *> m_outcome; // up to three lines
    QLabel *m_message;
    QPushButton *m_show;
    QPushButton *m_tryAgain;
    QPushButton *m_choose;
    QPushButton *m_more;
    QPushButton *m_back;
    FileRows *m_rows;
};

} // namespace tondra
