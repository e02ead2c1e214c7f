#pragma once

#include "library/OpenPanels.h"

#include <QList>
#include <QUrl>

#include <utility>

namespace tondra::test {

// Test panels: hand out a scripted choice and keep what they were asked.
struct ScriptedPanels : OpenPanels {
    QList<QUrl> choice;
    QList<PanelOptions> *asked;
    ScriptedPanels(QList<QUrl> choice, QList<PanelOptions> *asked)
        : choice(std::move(choice))
        , asked(asked)
    {
    }
    QList<QUrl> choose(const PanelOptions &options) override
    {
        asked->append(options);
        return choice;
    }
};

} // namespace tondra::test
