/*
 * Lays out the main window and keeps its size within the screen. The constructor makes the root
 * view, builds the menus from the models that view reports, fits the sizes with a guessed frame
 * and then puts back the saved geometry. Once shown, each move or resize checks the real frame
 * until it is known, and stores the geometry. Menu commands either call a model directly or post a
 * notice naming the step or pane to show.
 */
#include "app/MainWindow.h"

#include "app/AboutBox.h"
#include "app/AppIcon.h"

#include "host/EngineController.h"
#include "batch/BatchModel.h"
#include "window/ConverterNav.h"
#include "library/PhotosModel.h"
#include "platform/OpenGLWindow.h"
#include "window/RootView.h"

#include <QAction>
#include <QApplication>
#include <QLayout>
#include <QMenuBar>
#include <QScreen>
#include <QStyle>
#include <QWindow>
#include <QSettings>

#include <algorithm>

namespace tondra {

MainWindow::MainWindow(Models models, std::function<void()> quit, QWidget *parent)
    : QMainWindow(parent)
    , m_models(models)
    , m_quit(std::move(quit))
{
    setWindowTitle(QStringLiteral("Tondra Converter"));
    setWindowIcon(applicationIcon());
    drawThroughOpenGL(this); // the help's web view must not have the window made anew at its first showing
    m_root = new RootView(m_models, this);
    setCentralWidget(m_root);
    // Taken back from the root view before buildMenus, whose actions and connections work on this
    // set.
    m_models = m_root->models();
    buildMenus();
    // The window system tells its frame only once the window is shown: until then, a title bar of about
    // two lines of text stands for it.
    const int titleBar = std::max(style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, this),
                                  2 * fontMetrics().height());
    fitToScreen(QMargins(1, titleBar, 1, 1));
    // Comes after the fitting, so that a saved geometry replaces the first size.
    restoreFrame();
}

MainWindow::Fit MainWindow::fit(QSize room, QMargins frame, int menuBar)
{
    const QSize window = room.shrunkBy(frame).expandedTo(QSize(1, 1));
    // With a room of 1024 x 600, a frame of 1 pixel at the sides and bottom and 30 at the top, and
    // a menu bar of 25, the window has 1022 x 569. The first size becomes 1022 x 569 and the
    // content's least size 980 x 544.
    return {firstSize.boundedTo(window), leastContent.boundedTo(window - QSize(0, menuBar)).expandedTo(QSize(1, 1))};
}

void MainWindow::fitToScreen(QMargins frame)
{
    const QScreen *shownOn = screen();
    if (!shownOn)
        return;
    const Fit sizes = fit(shownOn->availableGeometry().size(), frame, menuBar()->sizeHint().height());
    m_root->setMinimumSize(sizes.leastContent);
    layout()->activate(); // the window's own least size follows at once, not at the next layout pass
    // Only a window not yet shown and without a restored geometry is given the first size; later
    // calls change the least size alone.
    if (!m_shown && !m_restored)
        resize(sizes.first);
}

void MainWindow::checkFrame()
{
    if (m_frameChecked || !m_shown || !isVisible())
        return;
    const QRect outer = frameGeometry();
    const QRect inner = geometry();
    if (outer == inner)
        return; // no frame yet (or none at all)
    // Set before the resize and move below, because their events call this method again.
    m_frameChecked = true;
    // If the outer corner is at 100, 50 and the inner one at 101, 80, the left margin is 1 and the
    // top one 30.
    const QMargins frame(inner.left() - outer.left(), inner.top() - outer.top(), outer.right() - inner.right(),
                         outer.bottom() - inner.bottom());
    const QRect room = screen() ? screen()->availableGeometry() : outer;
    fitToScreen(frame);
    if (room.contains(outer))
        return;
    // The least size is applied last, so it wins over the room if the two conflict.
    resize(size().boundedTo(room.size().shrunkBy(frame)).expandedTo(minimumSize()));
    // A window's position is its frame's.
    const QRect now = frameGeometry();
    // QRect::right() is left + width - 1, hence the + 1. In a room from 0 to 1919, a window 1242
    // wide at 900 moves to 678. The inner max keeps the upper bound from falling below the lower
    // one, which std::clamp requires, so a window too wide for the room starts at its left edge.
    move(std::clamp(now.left(), room.left(), std::max(room.left(), room.right() + 1 - now.width())),
         std::clamp(now.top(), room.top(), std::max(room.top(), room.bottom() + 1 - now.height())));
}

void MainWindow::buildMenus()
{
    QMenuBar *bar = menuBar();

    QMenu *file = bar->addMenu(QStringLiteral("&File"));
    QAction *openFolder = file->addAction(QStringLiteral("Open Folder…"));
    openFolder->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
    connect(openFolder, &QAction::triggered, this, [this] {
        if (m_models.photos)
            m_models.photos->openFolderPanel();
    });
    QAction *openFiles = file->addAction(QStringLiteral("Raw Files…"));
    openFiles->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_O));
    connect(openFiles, &QAction::triggered, this, [this] {
        if (m_models.photos)
            m_models.photos->openFilesPanel();
    });
    file->addSeparator();
    m_clear = file->addAction(QStringLiteral("Clear && Start Over"));
    m_clear->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Backspace));
    connect(m_clear, &QAction::triggered, this, [this] {
        if (m_models.batch)
            m_models.batch->reset();
        if (m_models.photos)
            m_models.photos->clear();
    });
    if (m_models.batch)
        connect(m_models.batch, &BatchModel::phaseChanged, this, &MainWindow::updateClear);
    // Sets the state at the start; after this the phase signal keeps it up to date.
    updateClear();
    file->addSeparator();
    QAction *settings = file->addAction(QStringLiteral("Settings…"));
    settings->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma));
    // Without NoRole, Qt on macOS may move an action with such a name into the application menu.
    settings->setMenuRole(QAction::NoRole);
    connect(settings, &QAction::triggered, this, [] { WindowNotices::postShowPane(QStringLiteral("Settings")); });
    file->addSeparator();
    QAction *quit = file->addAction(QStringLiteral("Quit"));
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    quit->setMenuRole(QAction::NoRole);
    connect(quit, &QAction::triggered, this, [this] {
        if (m_quit)
            m_quit();
    });

    QMenu *go = bar->addMenu(QStringLiteral("&Go"));
    const QStringList &steps = stepNames();
    for (int i = 0; i < steps.size(); ++i) {
        QString title = QString::number(i + 1) + QStringLiteral(" · ") + steps.at(i);
        // A single ampersand in menu text marks the shortcut letter and is not shown; a doubled
        // one appears as itself.
        QAction *step = go->addAction(title.replace(QLatin1Char('&'), QStringLiteral("&&")));
        // The digit keys have consecutive codes, so step 0 gets Ctrl+1 and step 8 would get
        // Ctrl+9, the last digit this can reach.
        step->setShortcut(QKeySequence(Qt::CTRL | (Qt::Key_1 + i)));
        connect(step, &QAction::triggered, this, [i] { WindowNotices::postShowStep(i); });
    }
    go->addSeparator();
    for (size_t p = 0; p < allPanes.size(); ++p) {
        // The label serves both as the menu text and as the name posted to choose the pane.
        const QString label = paneLabel(allPanes.at(p));
        QAction *pane = go->addAction(label);
        pane->setShortcut(QKeySequence(Qt::ALT | Qt::CTRL | (Qt::Key_1 + static_cast<int>(p))));
        connect(pane, &QAction::triggered, this, [label] { WindowNotices::postShowPane(label); });
    }

    QMenu *help = bar->addMenu(QStringLiteral("&Help"));
    QAction *helpItem = help->addAction(QStringLiteral("Tondra Converter Help"));
    helpItem->setShortcut(QKeySequence::HelpContents);
    connect(helpItem, &QAction::triggered, this, [] { WindowNotices::postShowPane(QStringLiteral("Help")); });
    QAction *about = help->addAction(QStringLiteral("About Tondra Converter"));
    about->setMenuRole(QAction::NoRole);
    connect(about, &QAction::triggered, this, &MainWindow::showAbout);
    QAction *restart = help->addAction(QStringLiteral("Restart the converter"));
    connect(restart, &QAction::triggered, this, [this] {
        if (!m_models.engine)
            return;
        m_models.engine->shutdown();
        m_models.engine->start();
    });
}

AboutBox *MainWindow::showAbout()
{
    // The box deletes itself on closing, which turns m_about null, so the next call makes a new
    // one; while it is open the same box is brought forward.
    if (!m_about) {
        m_about = new AboutBox(this);
        m_about->setAttribute(Qt::WA_DeleteOnClose);
    }
    m_about->show();
    m_about->raise();
    m_about->activateWindow();
    return m_about;
}

void MainWindow::updateClear()
{
    // Without a batch the command stays enabled.
    m_clear->setEnabled(!(m_models.batch && m_models.batch->isWorking()));
}

void MainWindow::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    if (!m_shown) {
        // Some window systems know the frame before the window appears.
        if (const QWindow *handle = windowHandle(); handle && !handle->frameMargins().isNull())
            fitToScreen(handle->frameMargins());
        // Set after the fitting above, since fitToScreen gives the first size only while this is
        // false.
        m_shown = true;
        emit contentShown();
    }
}

// The frame is kept in the settings under one name and restored at the next start.
void MainWindow::restoreFrame()
{
    const QByteArray frame = QSettings().value(QLatin1String(frameKey)).toByteArray();
    // restoreGeometry returns false for data it cannot use, and the fitted first size then stays
    // in force.
    if (!frame.isEmpty())
        m_restored = restoreGeometry(frame);
}

void MainWindow::saveFrame()
{
    // Sizes set before the window appears, such as the constructor's, must not overwrite the
    // stored geometry.
    if (!m_shown || !isVisible())
        return;
    QSettings().setValue(QLatin1String(frameKey), saveGeometry());
}

void MainWindow::moveEvent(QMoveEvent *event)
{
    QMainWindow::moveEvent(event);
    // Checked before saving, so that what is stored last is the corrected geometry.
    checkFrame();
    saveFrame();
}

void MainWindow::resizeEvent(QResizeEvent *event)
{
    QMainWindow::resizeEvent(event);
    checkFrame();
    saveFrame();
}

} // namespace tondra
