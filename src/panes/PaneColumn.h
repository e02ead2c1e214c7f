#pragma once

class QVBoxLayout;
class QWidget;

namespace tondra {

// Fills `pane` with a vertical scroll view holding one column aligned to the leading edge: inset by
// 20 points on every side, at most `maxWidth` wide, `spacing` between its rows. Returns the column.
QVBoxLayout *scrollingColumn(QWidget *pane, int spacing, int maxWidth);

} // namespace tondra
