/*
 * Opens a directory-only file dialog through runModal, waits for it without blocking, and returns
 * the chosen folder or an empty text. The start folder and the folder remembered afterwards are
 * both keyed by this picker's folder kind.
 */
#include "shell/pages/workspaces/folder_picker.h"

#include "shell/views/modal_dialog.h"

#include <QFileDialog>
#include <QPointer>

namespace ostrel {

DialogFolderPicker::DialogFolderPicker(QString folderKind) : m_folderKind(std::move(folderKind)) {}

QCoro::Task<QString> DialogFolderPicker::pickFolder(QWidget *parent, QString title)
{
    QPointer<QFileDialog> dialog = new QFileDialog(parent, title, lastDialogFolder(m_folderKind));
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly, true);
    QCoro::Task<int> shown = runModal(dialog.data());
    int code = co_await shown;
    QString folder;
    // The QPointer turns null if the dialog was destroyed during the await; then nothing is read
    // from it and the folder stays empty.
    if (dialog) {
        if (code == QDialog::Accepted)
            folder = dialog->selectedFiles().value(0);
        dialog->deleteLater();
    }
    rememberDialogFolder(m_folderKind, folder);
    co_return folder;
}

} // namespace ostrel
