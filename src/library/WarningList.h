#pragma once

#include "core/Models.h"

#include <QWidget>

class QVBoxLayout;

namespace tondra {

// The photos model's warnings, one orange row each, verbatim.
class WarningList : public QWidget
{
    Q_OBJECT
public:
    explicit WarningList(const Models &models, QWidget *parent = nullptr);

private:
    void rebuild();

    PhotosModel *m_photos;
    QVBoxLayout *m_rows;
};

} // namespace tondra
