#pragma once

#include "batch/CardParts.h"
#include "core/Models.h"

#include <QCoroTask>
#include <QWidget>

class QLabel;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace tondra {

class OutputCard;
class RecentBatchesView;

// Step 4, "Convert": on the left the card of the batch's phase with the recent batches below it,
// on the right the output settings with the Convert button at their foot. Each time it is shown it
// reads the Save-to settings, then the recent batches.
class ConvertStepView : public QWidget
{
    Q_OBJECT
public:
    // The engine client comes from the engine controller unless `client` is given.
    explicit ConvertStepView(const Models &models, ClientSource client = {}, QWidget *parent = nullptr);

    // The card of the current phase: a ReadyCard, a WorkingCard or a DoneCard.
    QWidget *phaseCard() const { return m_card; }
    RecentBatchesView *recentBatches() const { return m_recent; }
    OutputCard *outputCard() const { return m_output; }

    // Completed runs of the loading that each showing starts.
    int loads() const { return m_loads; }

signals:
    void loaded();

protected:
    void showEvent(QShowEvent *event) override;

private:
    enum class Card { ready, working, done };
    static Card cardFor(int phase);
    void phaseChanged();
    QCoro::Task<> load();

    Models m_models;
    ClientSource m_client;
    QVBoxLayout *m_left = nullptr;
    QWidget *m_card = nullptr;
    Card m_shown = Card::ready;
    RecentBatchesView *m_recent = nullptr;
    OutputCard *m_output = nullptr;
    int m_loads = 0;
};

// The card while no batch exists: a way to photos when there are none, else what will be converted.
class ReadyCard : public QWidget
{
    Q_OBJECT
public:
    explicit ReadyCard(const Models &models, QWidget *parent = nullptr);

    // "3 photos · 42 MB"
    static QString countLine(qint64 photos, qint64 bytes);

    QWidget *emptyForm() const { return m_empty; }
    QWidget *readyForm() const { return m_ready; }
    QPushButton *openButton() const { return m_open; }
    QLabel *countLabel() const { return m_count; }
    QLabel *summaryLabel() const { return m_summary; }
    QLabel *messageLabel() const { return m_message; }

private:
    void refresh();

    Models m_models;
    QWidget *m_empty;
    QWidget *m_ready;
    QPushButton *m_open;
    QLabel *m_count;
    QLabel *m_summary;
    QLabel *m_message;
};

// The Convert button (Ctrl+Return) and the caption that says where the pictures go.
class ConvertButton : public QWidget
{
    Q_OBJECT
public:
    ConvertButton(const Models &models, ClientSource client, QWidget *parent = nullptr);

    // "Convert 3 photos"
    static QString buttonText(qint64 photos);
    // "The photos are only read. The converted ones are saved in “Converted”, in a new folder for this batch."
    static QString caption(const QString &saveTo);

    QPushButton *button() const { return m_button; }
    QLabel *captionLabel() const { return m_caption; }

private:
    void refresh();

    Models m_models;
    ClientSource m_client;
    QPushButton *m_button;
    QLabel *m_caption;
};

} // namespace tondra
