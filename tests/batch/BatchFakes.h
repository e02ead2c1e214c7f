#pragma once

#include "batch/FolderPanel.h"
#include "platform/DockBadge.h"
#include "platform/FolderReveal.h"

#include <QStringList>

#include <optional>

namespace tondra::test {

// Records every badge change: a label, or "" for a removal.
class RecordingBadge final : public DockBadge
{
public:
    void show(const QString &label) override { calls.append(label); }
    void remove() override { calls.append(QString()); }
    QString last() const { return calls.isEmpty() ? QString() : calls.last(); }
    QStringList calls;
};

class RecordingReveal final : public FolderReveal
{
public:
    void reveal(const QString &folder) override { folders.append(folder); }
    QStringList folders;
};

// Answers the Save-to panel with a fixed choice (none: the user cancelled) and records where it started.
class FixedPanel final : public FolderPanel
{
public:
    std::optional<QString> chooseSaveTo(const QString &startIn) override
    {
        startedIn.append(startIn);
        return choice;
    }
    std::optional<QString> choice;
    QStringList startedIn;
};

} // namespace tondra::test
