#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

namespace tondra {

// What an open or save panel is asked to show.
struct PanelOptions {
    bool folders = false; // folders only; else files only
    bool multiple = false;
    QString prompt; // the accept button; "" = the panel's own
    QString message;
    QString startIn; // "" = the panel's own choice
    bool save = false; // a save panel: one file to write, proposed as `suggestedName` (whose suffix a typed name gets)
    QString suggestedName;
    QStringList nameFilters; // such as "Plain text (*.txt)"; empty = every file
};

// Modal open and save panels. The application uses file dialogs; tests hand in the user's choice.
class OpenPanels
{
public:
    virtual ~OpenPanels() = default;
    // The chosen files or folders in the panel's order (for a save panel, the one file to write);
    // empty when the user cancelled.
    virtual QList<QUrl> choose(const PanelOptions &options) = 0;
};

class FileDialogPanels final : public OpenPanels
{
public:
    QList<QUrl> choose(const PanelOptions &options) override;
};

// The first chosen file or folder's local path; none when the user cancelled, chose no local file,
// or there is no panel.
std::optional<QString> choosePath(OpenPanels *panels, const PanelOptions &options);

} // namespace tondra
