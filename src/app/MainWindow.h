#pragma once

#include "core/Models.h"

#include <QMainWindow>
#include <QPointer>

#include <functional>

class QAction;

namespace tondra {

class AboutBox;
class RootView;

// The one main window, "Tondra Converter": the root view as its content, the menu bar, and its
// frame kept under "TondraMainWindow".
class MainWindow : public QMainWindow
{
    Q_OBJECT
public:
    static constexpr const char *frameKey = "TondraMainWindow";

    // `models`: the application's five models. `quit`: what the Quit command asks for.
    MainWindow(Models models, std::function<void()> quit, QWidget *parent = nullptr);

    RootView *rootView() const { return m_root; }
    // The command whose enabled state follows the batch.
    QAction *clearAction() const { return m_clear; }
    // Shows the About box (one at a time) and returns it.
    AboutBox *showAbout();

signals:
    // The content was shown for the first time.
    void contentShown();

protected:
    void showEvent(QShowEvent *event) override;
    void moveEvent(QMoveEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void buildMenus();
    void restoreFrame();
    void saveFrame();
    void updateClear();

    Models m_models;
    std::function<void()> m_quit;
    RootView *m_root = nullptr;
    QAction *m_clear = nullptr;
    QPointer<AboutBox> m_about;
    bool m_shown = false;
};

} // namespace tondra
