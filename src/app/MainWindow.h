#pragma once

#include <QMainWindow>

namespace tondra {

// The one main window. Its content (the root view with its panes) is still to come; for now it
// holds a plain placeholder text.
class MainWindow : public QMainWindow
{
    Q_OBJECT
public:
    explicit MainWindow(QWidget *parent = nullptr);
};

} // namespace tondra
