#pragma once

#include "batch/BatchRecords.h"
#include "core/Models.h"

#include <QList>
#include <QWidget>

class QLabel;
class QVBoxLayout;

namespace tondra {

// Every photo of the batch with its state: a symbol, the name, and on the right what became of it
// (a failed photo's reason). Shown by the working card, and by the done card when photos failed.
class FileRows : public QWidget
{
    Q_OBJECT
public:
    explicit FileRows(const Models &models, QWidget *parent = nullptr);

    // How a row state is drawn: the symbol, its colour, and the right-hand text (a failed row's
    // error, which may be empty).
    struct Look {
        QString symbol;
        QColor colour;
        QString text;
    };
    static Look look(const BatchFile &file, const QPalette &palette);

    int rowCount() const { return m_rows.size(); }
    // The name and the right-hand text of a row, as shown.
    QString nameAt(int row) const;
    QString textAt(int row) const;
    QString symbolAt(int row) const;

private:
    struct Row {
        QWidget *widget = nullptr;
        QLabel *icon = nullptr;
        QLabel *name = nullptr;
        QLabel *text = nullptr;
        QString symbol;
        QColor colour;
    };

    void refresh();
    Row makeRow();
    void fill(Row &row, const BatchFile &file);

    BatchModel *m_batch;
    QVBoxLayout *m_column;
    QList<Row> m_rows;
};

} // namespace tondra
