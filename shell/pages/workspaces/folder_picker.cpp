#include "shell/pages/workspaces/folder_picker.h"

#include "shell/views/modal_dialog.h"

#include <QFileDialog>
#include <QPointer>

namespace ostrel {

QCoro::Task<QString> DialogFolderPicker::pickFolder(QWidget *parent, QString title)
{
    QPointer<QFileDialog> dialog = new QFileDialog(parent, title);
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly, true);
    QCoro::Task<int> shown = runModal(dialog.data());
    int code = co_await shown;
    QString folder;
    if (dialog) {
        if (code == QDialog::Accepted)
            folder = dialog->selectedFiles().value(0);
        dialog->deleteLater();
    }
    co_return folder;
}

} // namespace ostrel
