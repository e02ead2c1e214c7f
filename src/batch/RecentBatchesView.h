#pragma once

#include "batch/BatchRecords.h"
#include "batch/CardParts.h"
#include "core/Models.h"

#include <QPointer>
#include <QWidget>

class QMessageBox;
class QToolButton;
class QVBoxLayout;

namespace tondra {

// "Your recent batches": the engine's list, folded at first, at most fifteen rows, each with the
// buttons that fit it. Draws nothing while the list is empty.
class RecentBatchesView : public QWidget
{
    Q_OBJECT
public:
    static constexpr int maxRows = 15;

    RecentBatchesView(const Models &models, ClientSource client, QWidget *parent = nullptr);

    // The second line of a row: when it was made, and how it stands.
    static QString detail(const RecentBatch &r);

    QToolButton *disclosure() const { return m_disclosure; }
    QWidget *list() const { return m_list; }
    // The question before deleting a batch whose pictures were not saved, while it is open.
    QMessageBox *deleteQuestion() const;

private:
    void rebuild();
    void refreshEnabled();
    QWidget *makeRow(const RecentBatch &r);
    void askDelete(const QString &id, const QString &label);

    BatchModel *m_batch;
    ClientSource m_client;
    QToolButton *m_disclosure;
    QWidget *m_list;
    QVBoxLayout *m_rows;
    QPointer<QMessageBox> m_deleteQuestion;
};

} // namespace tondra
