#pragma once

#include "batch/BatchRecords.h"
#include "batch/CardParts.h"
#include "core/Models.h"

#include <QGroupBox>
#include <QWidget>

class QLabel;
class QProgressBar;
class QPushButton;

namespace tondra {

class FileRows;

// The film-edge question while the batch waits for it: the deadline and the two answers.
class QuestionCard : public QGroupBox
{
    Q_OBJECT
public:
    QuestionCard(const Models &models, ClientSource client, QWidget *parent = nullptr);

    // "The batch is paused. It is deleted if you do not answer in 2 minutes."
    static QString deadline(qint64 secondsLeft);
    // Which photo raised it and what the two films are: "The printing on the edge of “a.dng” reads …".
    static QString about(const BatchQuestion &q);
    // "Read on the film edge: KODAK EKTAR 100 / frame 4"; "" when nothing was read.
    static QString linesRead(const QStringList &lines);

    void show(const BatchQuestion &q);
    using QGroupBox::show;

    QLabel *aboutLabel() const { return m_about; }
    QLabel *linesLabel() const { return m_lines; }
    QLabel *deadlineLabel() const { return m_deadline; }
    QPushButton *edgeButton() const { return m_edge; }
    QPushButton *mineButton() const { return m_mine; }

private:
    void refresh();

    BatchModel *m_batch;
    ClientSource m_client;
    QLabel *m_about;
    QLabel *m_lines;
    QLabel *m_deadline;
    QPushButton *m_edge;
    QPushButton *m_mine;
};

// The card of a batch under way: what it does, its progress, the question, the message, the cancel
// buttons that fit the phase and every photo's row.
class WorkingCard : public QWidget
{
    Q_OBJECT
public:
    WorkingCard(const Models &models, ClientSource client, QWidget *parent = nullptr);

    static QString title(BatchPhase phase);
    // "2 of 3 photos read" while handing over; "1 of 3 photos processed · 1 failed" after.
    static QString countsLine(BatchPhase phase, qint64 sent, qint64 total, qint64 processed, qint64 failed);
    // While the engine measures the photos before converting any: "2 of 3 photos measured · 1 failed".
    static QString measuringLine(qint64 measured, qint64 total, qint64 failed);
    // The bar's fraction as whole percents for assistive technologies, kept within 0 to 100.
    static int wholePercent(double fraction);

    QLabel *titleLabel() const { return m_title; }
    QProgressBar *progressBar() const { return m_bar; }
    QLabel *countsLabel() const { return m_counts; }
    QuestionCard *questionCard() const { return m_question; }
    QLabel *messageLabel() const { return m_message; }
    QPushButton *cancelButton() const { return m_cancel; }
    QPushButton *cancelRestButton() const { return m_cancelRest; }
    QPushButton *deleteButton() const { return m_delete; }
    QLabel *stoppingLabel() const { return m_stopping; }
    FileRows *fileRows() const { return m_rows; }

private:
    void refresh();

    BatchModel *m_batch;
    ClientSource m_client;
    QLabel *m_title;
    QProgressBar *m_bar;
    QLabel *m_counts;
    QuestionCard *m_question;
    QLabel *m_message;
    QPushButton *m_cancel;
    QPushButton *m_cancelRest;
    QPushButton *m_delete;
    QLabel *m_stopping;
    FileRows *m_rows;
};

} // namespace tondra
