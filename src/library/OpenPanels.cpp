#include "library/OpenPanels.h"

#include <QApplication>
#include <QFileDialog>

namespace tondra {

QList<QUrl> FileDialogPanels::choose(const PanelOptions &options)
{
    QFileDialog dialog(QApplication::activeWindow(), options.message);
    dialog.setAcceptMode(options.save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    if (options.save) {
        dialog.setFileMode(QFileDialog::AnyFile);
        dialog.selectFile(options.suggestedName);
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
    if (!options.startIn.isEmpty())
        dialog.setDirectory(options.startIn);
    if (dialog.exec() != QDialog::Accepted)
        return {};
    return dialog.selectedUrls();
}

} // namespace tondra
