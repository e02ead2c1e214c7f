#pragma once

#include "core/Models.h"

#include <QWidget>

class QLabel;

namespace tondra {

class DateEditor;

// Step 1's right column: the batch, its date taken, the selected photo with its two commands.
class InspectorView : public QWidget
{
    Q_OBJECT
public:
    explicit InspectorView(const Models &models, QWidget *parent = nullptr);

    // "Saved in a folder named “…”", or "" for loose files.
    static QString savedInText(const QString &label);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void refresh();

    PhotosModel *m_photos;
    QLabel *m_summary;
    QLabel *m_savedIn;
    DateEditor *m_batchDate;
    QWidget *m_group;
    QLabel *m_name;
    QLabel *m_size;
    QString m_fullName;
};

} // namespace tondra
