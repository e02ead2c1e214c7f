#include "library/DropZone.h"

#include "library/PhotosModel.h"
#include "platform/StepStyle.h"
#include "library/WarningList.h"
#include "platform/Symbols.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QVBoxLayout>

namespace tondra {

DropZone::DropZone(const Models &models, QWidget *parent)
    : QWidget(parent)
    , m_photos(models.photos)
{
    // The prompt scrolls rather than cutting its texts when many warnings meet a small window.
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    outer->addWidget(scroll);

    auto *area = new QWidget(scroll);
    area->setAutoFillBackground(false);
    scroll->setWidget(area);
    auto *middle = new QVBoxLayout(area);
    middle->setContentsMargins(16, 16, 16, 16);
    middle->addStretch(1);
    auto *across = new QHBoxLayout;
    middle->addLayout(across);
    middle->addStretch(1);

    // One column, centred, no wider than reads well. Its texts wrap within it and take the full
    // column width: a layout alignment would give a wrapped text only the height of one line.
    auto *content = new QWidget(area);
    content->setMaximumWidth(460);
    across->addStretch(1);
    across->addWidget(content, 100);
    across->addStretch(1);
    auto *stack = new QVBoxLayout(content);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(12);

    auto *icon = new QLabel(content);
    icon->setPixmap(symbolPixmap(QStringLiteral("tray.and.arrow.down"), 44, style::secondary(palette()),
                                 Qt::transparent, devicePixelRatioF()));
    icon->setAlignment(Qt::AlignHCenter);
    stack->addWidget(icon);
    auto *title = style::label(QStringLiteral("Drop a folder or raw files here"), style::Text::Title3,
                               style::primary(palette()), content, true);
    title->setWordWrap(true);
    title->setAlignment(Qt::AlignHCenter);
    stack->addWidget(title);
    auto *promise = style::label(
        QStringLiteral("Your raw files are only read: they are never changed, moved or deleted."),
        style::Text::Body, style::secondary(palette()), content);
    promise->setWordWrap(true);
    promise->setAlignment(Qt::AlignHCenter);
    stack->addWidget(promise);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto *openFolder = new QPushButton(QStringLiteral("Open Folder…"), content);
    openFolder->setDefault(true);
    connect(openFolder, &QPushButton::clicked, m_photos, [this] { m_photos->openFolderPanel(); });
    auto *rawFiles = new QPushButton(QStringLiteral("Raw Files…"), content);
    rawFiles->setAutoDefault(false);
    connect(rawFiles, &QPushButton::clicked, m_photos, [this] { m_photos->openFilesPanel(); });
    buttons->addWidget(openFolder);
    buttons->addWidget(rawFiles);
    buttons->addStretch(1);
    stack->addLayout(buttons);

    // Return presses "Open Folder…" while the prompt is shown: a hidden widget's shortcuts are off.
    for (const auto key : {Qt::Key_Return, Qt::Key_Enter}) {
        auto *shortcut = new QShortcut(QKeySequence(key), this);
        shortcut->setContext(Qt::WindowShortcut);
        connect(shortcut, &QShortcut::activated, openFolder, &QPushButton::click);
    }

    // Laid out as above the grid: the column's width, rows from the leading edge.
    m_warnings = new WarningList(models, content);
    stack->addWidget(m_warnings);
    auto showWarnings = [this] { m_warnings->setVisible(!m_photos->warnings().isEmpty()); };
    connect(m_photos, &PhotosModel::warningsChanged, this, showWarnings);
    showWarnings();
}

} // namespace tondra
