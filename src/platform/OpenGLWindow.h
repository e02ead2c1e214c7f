#pragma once

class QWidget;

namespace tondra {

// A web view draws through OpenGL. The first one shown in a window that was not made for OpenGL has the
// window system make the whole window anew, black until it is drawn again (seconds where OpenGL is done in
// software). Where OpenGL is at hand, this makes `window` (a top-level widget not shown yet) drawn through it
// from the start; elsewhere it does nothing. Main thread.
void drawThroughOpenGL(QWidget *window);

} // namespace tondra
