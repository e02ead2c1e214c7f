#pragma once

#include <QString>

#include <optional>

namespace tondra {

// The modal panel in which the user says where a file goes. The application uses a file dialog;
// tests hand in the user's choice.
class SavePanel
{
public:
    virtual ~SavePanel() = default;
    // name: the proposed file name; filter: the one kind of file allowed, as a file dialog names it
    // ("Zip archives (*.zip)"). The chosen path, or none when the user cancelled.
    virtual std::optional<QString> chooseFile(const QString &name, const QString &filter) = 0;
};

class FileDialogSavePanel final : public SavePanel
{
public:
    std::optional<QString> chooseFile(const QString &name, const QString &filter) override;
};

} // namespace tondra
