/*
 * Builds a column with two open commands above a scrolling list of recent folders. Clicks go
 * straight to PhotosModel, and nothing is kept here but pointers to the model, the "None yet"
 * label and the row layout. The list flows one way: the model emits recentChanged, and
 * rebuildRecent() throws the old rows away and makes new ones from recent(). A click on a row or
 * its "Remove from list" command therefore never edits the list itself; the row changes when the
 * model reports back.
 */
#include "library/LibraryView.h"

#include "library/PhotosModel.h"
#include "platform/StepStyle.h"
#include "platform/Symbols.h"

#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QStyleOptionToolButton>
#include <QStylePainter>
#include <QToolButton>
#include <QVBoxLayout>

namespace tondra {

namespace {

// The text shown for a folder: "/photos/trip/" is trimmed to "/photos/trip" and gives "trip". The
// root has no file name, so "/" comes back as it is.
QString lastComponent(const QString &path)
{
    QString trimmed = path;
    // The size check keeps "/" from being trimmed to an empty string.
    while (trimmed.size() > 1 && trimmed.endsWith(u'/'))
        trimmed.chop(1);
    const QString name = QFileInfo(trimmed).fileName();
    return name.isEmpty() ? trimmed : name;
}

// A recent folder drawn as a plain row: the style's panel and focus frame would put a box around it.
// Keyboard focus shows as the accent colour instead.
class RecentRow : public QToolButton
{
public:
    using QToolButton::QToolButton;

protected:
    // Only the label part of the button is drawn (icon and text), so the style never paints its
    // panel or focus frame.
    void paintEvent(QPaintEvent *) override
    {
        QStylePainter painter(this);
        QStyleOptionToolButton option;
        initStyleOption(&option);
        // Without these flags the style draws the label the same way at rest, pressed and focused;
        // the colour below is then the only sign of state.
        option.state &= ~(QStyle::State_HasFocus | QStyle::State_Raised | QStyle::State_Sunken);
        // This changes the option's copy of the palette, so nothing has to be restored after the
        // paint.
        if (hasFocus() || isDown())
            option.palette.setColor(QPalette::ButtonText, style::accent(palette()));
        painter.drawControl(QStyle::CE_ToolButtonLabel, option);
    }
};

} // namespace

LibraryView::LibraryView(const Models &models, QWidget *parent)
    : QWidget(parent)
    , m_photos(models.photos)
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(10);

    const QColor text = style::primary(palette());
    const int iconSize = 16;

    auto *openFolder = new QPushButton(symbolIcon(QStringLiteral("folder"), iconSize, text),
                                       QStringLiteral("Open Folder…"), this);
    // In a dialog an auto-default button can answer the Enter key; this one reacts only when it is
    // clicked or activated itself.
    openFolder->setAutoDefault(false);
    connect(openFolder, &QPushButton::clicked, m_photos, [this] { m_photos->openFolderPanel(); });
    column->addWidget(openFolder, 0, Qt::AlignLeft);

    // The link look: borderless, in the accent colour.
    auto *rawFiles = new QPushButton(symbolIcon(QStringLiteral("photo.on.rectangle"), iconSize,
                                                style::accent(palette())),
                                     QStringLiteral("Raw Files…"), this);
    rawFiles->setFlat(true);
    rawFiles->setAutoDefault(false);
    rawFiles->setCursor(Qt::PointingHandCursor);
    style::setColour(rawFiles, style::accent(palette()));
    connect(rawFiles, &QPushButton::clicked, m_photos, [this] { m_photos->openFilesPanel(); });
    column->addWidget(rawFiles, 0, Qt::AlignLeft);

    column->addSpacing(8);
    column->addWidget(style::label(QStringLiteral("Recent folders"), style::Text::Caption,
                                   style::secondary(palette()), this));
    m_noneYet = style::label(QStringLiteral("None yet"), style::Text::Callout, style::tertiary(palette()), this);
    column->addWidget(m_noneYet);

    auto *scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // A bar that is always present keeps the width left for the rows the same, however many there
    // are.
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    auto *list = new QWidget(scroll);
    auto *listLayout = new QVBoxLayout(list);
    listLayout->setContentsMargins(0, 0, 0, 0);
    listLayout->setSpacing(0);
    // The rows have a layout of their own, apart from the stretch that pushes them to the top, so
    // rebuildRecent() can empty it completely.
    m_rows = new QVBoxLayout;
    m_rows->setSpacing(4);
    listLayout->addLayout(m_rows);
    listLayout->addStretch(1);
    scroll->setWidget(list);
    column->addWidget(scroll, 1);

    connect(m_photos, &PhotosModel::recentChanged, this, &LibraryView::rebuildRecent);
    // The signal tells of later changes only; the folders the model already holds need this first
    // fill.
    rebuildRecent();
}

void LibraryView::rebuildRecent()
{
    // takeAt() hands over the layout item but not its widget, so both are deleted. It returns null
    // once the layout is empty, which ends the loop.
    while (QLayoutItem *item = m_rows->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    const QStringList recent = m_photos->recent();
    m_noneYet->setVisible(recent.isEmpty());
    const QIcon folder = symbolIcon(QStringLiteral("folder"), 16, style::primary(palette()));
    for (const QString &path : recent) {
        // The parent given here is temporary: adding the row to the layout moves it into the
        // scrolled widget.
        auto *row = new RecentRow(this);
        row->setObjectName(path);
        row->setAutoRaise(true);
        row->setCursor(Qt::PointingHandCursor);
        row->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        row->setIcon(folder);
        // Two folders with the same last name look alike here; the tooltip with the full path
        // tells them apart.
        row->setText(lastComponent(path));
        row->setToolTip(path);
        row->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(row, &QToolButton::clicked, m_photos, [photos = m_photos, path] {
            // The path goes straight to the folder open; the model reports a folder that is gone.
            photos->openFolder(QUrl::fromLocalFile(path));
        });
        connect(row, &QWidget::customContextMenuRequested, row, [this, row, path](const QPoint &at) {
            QMenu menu(row);
            QAction *remove = menu.addAction(QStringLiteral("Remove from list"));
            if (menu.exec(row->mapToGlobal(at)) == remove)
                m_photos->forget(path);
        });
        m_rows->addWidget(row, 0, Qt::AlignLeft);
    }
}

} // namespace tondra
