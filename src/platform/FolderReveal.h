#pragma once

#include <QString>

namespace tondra {

// Shows a folder in the file manager. Only ever a folder: a path that is no directory does nothing,
// so a path named by the engine can never open a file or run a program.
// The application uses the desktop's file manager; tests put in a recording fake.
class FolderReveal
{
public:
    virtual ~FolderReveal() = default;
    virtual void reveal(const QString &folder) = 0;
};

// org.freedesktop.FileManager1.ShowItems (the folder selected in its parent) over the session bus;
// without a bus, or when no file manager answers, the folder itself is opened.
class FileManagerReveal final : public FolderReveal
{
public:
    void reveal(const QString &folder) override;
};

} // namespace tondra
