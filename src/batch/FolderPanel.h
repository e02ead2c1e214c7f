#pragma once

#include <QString>

#include <optional>

namespace tondra {

// The modal panel in which the user picks the Save-to folder. The application uses a file dialog;
// tests hand in the user's choice.
class FolderPanel
{
public:
    virtual ~FolderPanel() = default;
    // startIn: "" for the panel's own choice. The chosen folder's path, or none when cancelled.
    virtual std::optional<QString> chooseSaveTo(const QString &startIn) = 0;
};

class FileDialogFolderPanel final : public FolderPanel
{
public:
    std::optional<QString> chooseSaveTo(const QString &startIn) override;
};

} // namespace tondra
