#include "platform/OpenGLWindow.h"

#include <QOpenGLContext>
#include <QOpenGLWidget>

namespace tondra {

void drawThroughOpenGL(QWidget *window)
{
    // The context shared with web views is there, and valid, only where the platform has OpenGL.
    const QOpenGLContext *shared = QOpenGLContext::globalShareContext();
    if (!shared || !shared->isValid())
        return;
    // An OpenGL widget, even a hidden one, has its window made for OpenGL when it is first shown.
    auto *marker = new QOpenGLWidget(window);
    marker->setObjectName(QStringLiteral("openGLWindow"));
    marker->hide();
}

} // namespace tondra
