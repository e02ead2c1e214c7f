#pragma once

#include "core/Models.h"

#include <QAbstractScrollArea>
#include <QHash>
#include <QUuid>
#include <QWidget>

namespace tondra {

class TileView;
class WarningList;

// How many columns of at least minWidth, spacing apart, fit into width (at least one).
int gridColumns(double width, double minWidth, double spacing);

// The scrolling area of tiles. Only the rows in view have tiles, so a list of tens of thousands of
// photos costs no more than the few dozen tiles on screen.
class TileArea : public QAbstractScrollArea
{
    Q_OBJECT
public:
    explicit TileArea(const Models &models, QWidget *parent = nullptr);

    static constexpr int margin = 12;
    static constexpr int spacing = 10;

    int columns() const { return m_columns; }
    // The tiles that exist now, in view or just around it.
    QList<TileView *> tiles() const;
    TileView *tileFor(const QUuid &id) const { return m_tiles.value(id); }
    // Scrolls so that the photo at this index is in view.
    void scrollToIndex(int index);

protected:
    void resizeEvent(QResizeEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;
    bool viewportEvent(QEvent *event) override;

private:
    void relayout();

    Models m_models;
    QHash<QUuid, TileView *> m_tiles;
    int m_columns = 1;
    int m_rowHeight = 0;
    bool m_laying = false;
};

// The model's warnings over the grid of tiles.
class GridView : public QWidget
{
    Q_OBJECT
public:
    explicit GridView(const Models &models, QWidget *parent = nullptr);

    TileArea *area() const { return m_area; }

private:
    PhotosModel *m_photos;
    WarningList *m_warnings;
    TileArea *m_area;
};

} // namespace tondra
