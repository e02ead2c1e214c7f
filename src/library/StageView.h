#pragma once

#include "core/Models.h"
#include "library/DropHandling.h"

#include <QCoroTask>
#include <QWidget>

class QLabel;
class QSlider;
class QStackedWidget;

namespace tondra {

class DropZone;
class GridView;

// The middle of step 1: the prompt or the photo grid, the status line with the tile-size slider,
// and the drop target for folders and raw files.
class StageView : public QWidget
{
    Q_OBJECT
public:
    StageView(const Models &models, QWidget *parent = nullptr);

    bool dropping() const { return m_dropping; }
    // Hands what the items stand for to the photos model; a drop of nothing readable says so.
    QCoro::Task<> handleDrop(QList<DroppedItem> items);

protected:
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dragLeaveEvent(QDragLeaveEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void setDropping(bool dropping);
    void refresh();

    PhotosModel *m_photos;
    QStackedWidget *m_content;
    DropZone *m_prompt;
    GridView *m_grid;
    QLabel *m_status;
    QLabel *m_sliderIcon;
    QSlider *m_slider;
    QWidget *m_outline;
    bool m_dropping = false;
};

} // namespace tondra
