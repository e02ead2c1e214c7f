#pragma once

#include "core/Models.h"

#include <QWidget>

class QLabel;
class QVBoxLayout;

namespace tondra {

// Step 1's left column: the two open commands and the recently opened folders.
class LibraryView : public QWidget
{
    Q_OBJECT
public:
    explicit LibraryView(const Models &models, QWidget *parent = nullptr);

private:
    void rebuildRecent();

    PhotosModel *m_photos;
    QLabel *m_noneYet;
    QVBoxLayout *m_rows;
};

} // namespace tondra
