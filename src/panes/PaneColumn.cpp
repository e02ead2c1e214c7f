/*
 * Nests a frameless scroll area, an inset content widget and a width-capped column inside a pane,
 * and returns the innermost layout for the caller to fill.
 */
#include "panes/PaneColumn.h"

#include <QScrollArea>
#include <QVBoxLayout>

namespace tondra {

QVBoxLayout *scrollingColumn(QWidget *pane, int spacing, int maxWidth)
{
    auto *outer = new QVBoxLayout(pane);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new QScrollArea(pane);
    scroll->setFrameShape(QFrame::NoFrame);
    // The content takes the viewport's width. With the horizontal bar off, anything wider could
    // not be scrolled to.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    outer->addWidget(scroll);

    auto *content = new QWidget(scroll);
    auto *row = new QHBoxLayout(content);
    row->setContentsMargins(20, 20, 20, 20);
    auto *column = new QWidget(content);
    column->setMaximumWidth(maxWidth);
    row->addWidget(column, 1, Qt::AlignTop);
    row->addStretch(0);
    auto *layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    layout->setAlignment(Qt::AlignTop);
    scroll->setWidget(content);
    return layout;
}

} // namespace tondra
