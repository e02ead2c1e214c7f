#pragma once

#include "core/Models.h"

#include <QMainWindow>
#include <QMargins>
#include <QPointer>
#include <QSize>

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
    // The window's first size and its content's least size where the screen has room for them.
    static constexpr QSize firstSize{1240, 780};
    static constexpr QSize leastContent{980, 560};

    // Both sizes within `room` (the screen's area free for windows) once the window system's frame around
    // the window (its title bar) and the menu bar's height are taken off.
    struct Fit {
        QSize first;
        QSize leastContent;
        bool operator==(const Fit &) const = default;
    };
    static Fit fit(QSize room, QMargins frame, int menuBar);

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
    // Fits the first size and the least size to the window's screen with the frame given.
    void fitToScreen(QMargins frame);
    // Once the window system has put its frame around the shown window: a window it pushed past the
    // screen's free area is fitted again with the real frame.
    void checkFrame();
    void restoreFrame();
    void saveFrame();
    void updateClear();

    Models m_models;
    std::function<void()> m_quit;
    RootView *m_root = nullptr;
    QAction *m_clear = nullptr;
    QPointer<AboutBox> m_about;
    bool m_shown = false;
    bool m_frameChecked = false;
    bool m_restored = false; // the frame of the last run was put back
};

} // namespace tondra
