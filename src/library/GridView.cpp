/*
 * Shows photos as a scrolling grid that holds tile widgets only for the rows near the viewport,
 * with the warnings above it. relayout() does the placing: model signals, resizes and scroll moves
 * lead to it, and it works out columns, row height and scroll range afresh, then reuses, creates
 * or drops tiles. scrollToIndex() works from the column count and row height that the last
 * relayout() left behind.
 */
#include "library/GridView.h"

#include "library/PhotosModel.h"
#include "library/TileView.h"
#include "library/WarningList.h"

#include <QEvent>
#include <QScrollBar>
#include <QVBoxLayout>

#include <cmath>

namespace tondra {

int gridColumns(double width, double minWidth, double spacing)
{
    if (minWidth <= 0 || width <= 0)
        return 1;
    // n columns have n - 1 gaps, so one spacing is added to the width to pair a gap with each
    // column. Width 500, minWidth 150 and spacing 10 give 510 / 160, so 3 columns.
    return std::max(1, int(std::floor((width + spacing) / (minWidth + spacing))));
}

TileArea::TileArea(const Models &models, QWidget *parent)
    : QAbstractScrollArea(parent)
    , m_models(models)
{
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    verticalScrollBar()->setSingleStep(40);
    PhotosModel *photos = m_models.photos;
    connect(photos, &PhotosModel::photosChanged, this, &TileArea::relayout);
    connect(photos, &PhotosModel::selectedChanged, this, &TileArea::relayout);
    connect(photos, &PhotosModel::tileChanged, this, &TileArea::relayout);
}

QList<TileView *> TileArea::tiles() const
{
    return m_tiles.values();
}

void TileArea::resizeEvent(QResizeEvent *event)
{
    QAbstractScrollArea::resizeEvent(event);
    relayout();
}

void TileArea::scrollContentsBy(int, int)
{
    relayout();
}

bool TileArea::viewportEvent(QEvent *event)
{
    // Tiles are child widgets placed by relayout(); the viewport itself draws nothing.
    if (event->type() == QEvent::Paint)
        return true;
    return QAbstractScrollArea::viewportEvent(event);
}

void TileArea::scrollToIndex(int index)
{
    if (m_columns <= 0 || m_rowHeight <= 0)
        return;
    const int row = index / m_columns;
    const int top = margin + row * (m_rowHeight + spacing);
    QScrollBar *bar = verticalScrollBar();
    // A row already in view moves nothing. setValue() places the tiles too, by way of
    // scrollContentsBy().
    if (top < bar->value())
        bar->setValue(top);
    else if (top + m_rowHeight > bar->value() + viewport()->height())
        bar->setValue(top + m_rowHeight - viewport()->height() + margin);
}

void TileArea::relayout()
{
    // Changing the scroll range below can move the bar's value, which calls scrollContentsBy() and
    // so this method again; the nested call must not touch m_tiles halfway through.
    if (m_laying)
        return;
    m_laying = true;
    PhotosModel *photos = m_models.photos;
    const QList<Photo> list = photos->photos();
    const QUuid selected = photos->selected();

    const int available = std::max(1, viewport()->width() - 2 * margin);
    m_columns = gridColumns(available, photos->tile(), spacing);
    const int cell = std::max(1, (available - spacing * (m_columns - 1)) / m_columns);
    m_rowHeight = TileView::heightFor(cell);
    // Rounds up, so that a partly filled last row counts: 7 photos in 3 columns make 3 rows.
    const int rows = (int(list.size()) + m_columns - 1) / m_columns;
    const int contentHeight = rows == 0 ? 0 : 2 * margin + rows * m_rowHeight + (rows - 1) * spacing;

    QScrollBar *bar = verticalScrollBar();
    bar->setPageStep(viewport()->height());
    bar->setRange(0, std::max(0, contentHeight - viewport()->height()));
    // Read only after setRange(), which pulls the value back when the content has become shorter.
    const int top = bar->value();

    // Rows touching the viewport, with one more on each side so a small scroll finds them ready.
    const int pitch = m_rowHeight + spacing;
    // With a pitch of 110, top at 500 and a viewport 300 high, rows 4 to 7 touch it and rows 3 to
    // 8 get tiles.
    const int firstRow = std::max(0, (top - margin) / pitch - 1);
    const int lastRow = std::min(rows - 1, (top + viewport()->height() - margin) / pitch + 1);

    QHash<QUuid, TileView *> kept;
    for (int row = firstRow; row <= lastRow; ++row) {
        for (int column = 0; column < m_columns; ++column) {
            const int index = row * m_columns + column;
            if (index >= list.size())
                break;
            const Photo &photo = list[index];
            // take() removes each reused tile from m_tiles, so whatever is left there after the
            // loop is out of range.
            TileView *tile = m_tiles.take(photo.id);
            if (tile) {
                tile->setPhoto(photo);
                tile->setSelected(photo.id == selected);
            } else {
                tile = new TileView(m_models, photo, photo.id == selected, viewport());
            }
            tile->setGeometry(margin + column * (cell + spacing), margin + row * pitch - top, cell, m_rowHeight);
            tile->show();
            kept.insert(photo.id, tile);
        }
    }
    // Tiles out of view go, and their loads with them.
    for (TileView *gone : std::as_const(m_tiles)) {
        gone->hide();
        // Deletion waits for the event loop, so a tile whose own signal led here is not destroyed
        // while still handling it.
        gone->deleteLater();
    }
    m_tiles = kept;
    m_laying = false;
}

GridView::GridView(const Models &models, QWidget *parent)
    : QWidget(parent)
    , m_photos(models.photos)
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_warnings = new WarningList(models, this);
    column->addWidget(m_warnings);
    m_area = new TileArea(models, this);
    column->addWidget(m_area, 1);
    auto showWarnings = [this] { m_warnings->setVisible(!m_photos->warnings().isEmpty()); };
    connect(m_photos, &PhotosModel::warningsChanged, this, showWarnings);
    showWarnings();
}

} // namespace tondra
