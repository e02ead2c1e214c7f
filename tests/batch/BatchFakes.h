#pragma once

#include "platform/DockBadge.h"
#include "platform/FolderReveal.h"
#include "support/ScriptedPanels.h"

#include <QStringList>

namespace tondra::test {

// Records every badge change: a label, or "" for a removal.
class RecordingBadge final : public DockBadge
{
public:
    void show(const QString &label) override { calls.append(label); }
    void remove() override { calls.append(QString()); }
    // Empty both before the first call and after a removal; the length of calls tells the two
    // apart.
    QString last() const { return calls.isEmpty() ? QString() : calls.last(); }
    QStringList calls;
};

class RecordingReveal final : public FolderReveal
{
public:
    void reveal(const QString &folder) override { folders.append(folder); }
    QStringList folders;
};

} // namespace tondra::test
