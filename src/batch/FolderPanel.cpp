/*
 * Asks for the Save-to folder in a modal dialog limited to directories, and blocks until it
 * closes; cancelling and an empty selection both give no value, not an empty path.
 */
#include "batch/FolderPanel.h"

#include <QFileDialog>

namespace tondra {

std::optional<QString> FileDialogFolderPanel::chooseSaveTo(const QString &startIn)
{
    QFileDialog dialog(nullptr, QStringLiteral("Where should the finished photos go?"), startIn);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly, true);
    dialog.setLabelText(QFileDialog::Accept, QStringLiteral("Choose"));
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    const QStringList chosen = dialog.selectedFiles();
    if (chosen.isEmpty())
        return std::nullopt;
    return chosen.first();
}

} // namespace tondra
