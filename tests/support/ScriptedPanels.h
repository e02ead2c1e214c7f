#pragma once

#include "library/OpenPanels.h"

#include <QList>
#include <QUrl>

#include <utility>

namespace tondra::test {

// Test panels: hand out a scripted choice and keep what they were asked (when given a list).
struct ScriptedPanels : OpenPanels {
    QList<QUrl> choice;
    QList<PanelOptions> *asked;
    explicit ScriptedPanels(QList<QUrl> choice = {}, QList<PanelOptions> *asked = nullptr)
        : choice(std::move(choice))
        , asked(asked)
    {
    }
    // From now on the user picks this one local file or folder.
    void pick(const QString &path) { choice = {QUrl::fromLocalFile(path)}; }
    QList<QUrl> choose(const PanelOptions &options) override
    {
        if (asked)
            asked->append(options);
        return choice;
    }
};

} // namespace tondra::test
