/*
 * Asks for a save path with a modal file dialog parented to the active window, and turns a
 * cancelled dialog into an empty optional.
 */
#include "panes/SavePanel.h"

#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>

namespace tondra {

std::optional<QString> FileDialogSavePanel::chooseFile(const QString &name, const QString &filter)
{
    QFileDialog dialog(QApplication::activeWindow());
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilter(filter);
    // A name typed without an extension gets the proposed one: with "photos.zip" proposed, "trip"
    // comes back as "trip.zip".
    dialog.setDefaultSuffix(QFileInfo(name).suffix());
    dialog.selectFile(name);
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    const QStringList chosen = dialog.selectedFiles();
    if (chosen.isEmpty())
        return std::nullopt;
    return chosen.first();
}

} // namespace tondra
