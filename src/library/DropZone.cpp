#include "library/DropZone.h"

#include "library/PhotosModel.h"
#include "platform/StepStyle.h"
#include "library/WarningList.h"
#include "platform/Symbols.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>

namespace tondra {

DropZone::DropZone(const Models &models, QWidget *parent)
    : QWidget(parent)
    , m_photos(models.photos)
{
    auto *outer = new QVBoxLayout(this);
    outer->addStretch(1);
    auto *stack = new QVBoxLayout;
    stack->setSpacing(12);
    outer->addLayout(stack);
    outer->addStretch(1);

    auto *icon = new QLabel(this);
    icon->setPixmap(symbolPixmap(QStringLiteral("tray.and.arrow.down"), 44, style::secondary(palette()),
                                 Qt::transparent, devicePixelRatioF()));
    stack->addWidget(icon, 0, Qt::AlignHCenter);
    stack->addWidget(style::label(QStringLiteral("Drop a folder or raw files here"), style::Text::Title3,
                                  style::primary(palette()), this, true),
                     0, Qt::AlignHCenter);
    auto *promise = style::label(
        QStringLiteral("Your raw files are only read: they are never changed, moved or deleted."),
        style::Text::Body, style::secondary(palette()), this);
    promise->setWordWrap(true);
    promise->setAlignment(Qt::AlignHCenter);
    stack->addWidget(promise, 0, Qt::AlignHCenter);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto *openFolder = new QPushButton(QStringLiteral("Open Folder…"), this);
    openFolder->setDefault(true);
    connect(openFolder, &QPushButton::clicked, m_photos, [this] { m_photos->openFolderPanel(); });
    auto *rawFiles = new QPushButton(QStringLiteral("Raw Files…"), this);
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

    m_warnings = new WarningList(models, this);
    stack->addWidget(m_warnings, 0, Qt::AlignHCenter);
    auto showWarnings = [this] { m_warnings->setVisible(!m_photos->warnings().isEmpty()); };
    connect(m_photos, &PhotosModel::warningsChanged, this, showWarnings);
    showWarnings();
}

} // namespace tondra
