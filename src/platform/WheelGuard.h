#pragma once

class QWidget;

namespace tondra {

// A slider, menu or number field inside a scrolling panel takes the mouse wheel only once the user
// has focused it (a click or Tab); until then the wheel scrolls the panel, so that scrolling past a
// setting never changes it. The wheel no longer focuses the control either. Main thread.
void guardWheel(QWidget *control);

} // namespace tondra
