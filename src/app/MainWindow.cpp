#include "app/MainWindow.h"

#include <QLabel>

namespace tondra {

MainWindow::MainWindow(QWidget *parent)
    : QMainWindow(parent)
{
    setWindowTitle(QStringLiteral("Tondra Converter"));
    setMinimumSize(980, 560);
    resize(1240, 780);
    // Placeholder until the root view exists.
    auto *placeholder = new QLabel(this);
    placeholder->setAlignment(Qt::AlignCenter);
    setCentralWidget(placeholder);
}

} // namespace tondra
