/*
 * Turns a PanelOptions into one modal file dialog and returns what the user picked. choosePath()
 * sits on top of any OpenPanels and narrows the answer to a single local path.
 */
#include "library/OpenPanels.h"

#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>

namespace tondra {

QList<QUrl> FileDialogPanels::choose(const PanelOptions &options)
{
    QFileDialog dialog(QApplication::activeWindow(), options.message);
    dialog.setAcceptMode(options.save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    // Saving is tested first, so `folders` and `multiple` have no effect on a save panel.
    if (options.save) {
        dialog.setFileMode(QFileDialog::AnyFile);
        dialog.selectFile(options.suggestedName);
        // A suggested "notes.txt" gives the suffix "txt", so a typed "list" becomes "list.txt".
        dialog.setDefaultSuffix(QFileInfo(options.suggestedName).suffix());
    } else if (options.folders) {
        dialog.setFileMode(QFileDialog::Directory);
        dialog.setOption(QFileDialog::ShowDirsOnly);
    } else {
        dialog.setFileMode(options.multiple ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
    }
    if (!options.nameFilters.isEmpty())
        dialog.setNameFilters(options.nameFilters);
    if (!options.prompt.isEmpty())
        dialog.setLabelText(QFileDialog::Accept, options.prompt);
    // Empty options are skipped, here and above, to leave the dialog's own defaults in place.
    if (!options.startIn.isEmpty())
        dialog.setDirectory(options.startIn);
    if (dialog.exec() != QDialog::Accepted)
        return {};
    return dialog.selectedUrls();
}

std::optional<QString> choosePath(OpenPanels *panels, const PanelOptions &options)
{
    if (!panels)
        return std::nullopt;
    const QList<QUrl> chosen = panels->choose(options);
    // The emptiness test comes first because first() must not be called on an empty list.
    if (chosen.isEmpty() || !chosen.first().isLocalFile() || chosen.first().toLocalFile().isEmpty())
        return std::nullopt;
    return chosen.first().toLocalFile();
}

} // namespace tondra
