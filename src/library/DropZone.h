#pragma once

#include "core/Models.h"

#include <QWidget>

class QPushButton;

namespace tondra {

class WarningList;

// The prompt the stage shows while no photo is chosen.
class DropZone : public QWidget
{
    Q_OBJECT
public:
    explicit DropZone(const Models &models, QWidget *parent = nullptr);

private:
    PhotosModel *m_photos;
    WarningList *m_warnings;
};

} // namespace tondra
