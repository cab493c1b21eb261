/*
 * Runs the system pickers as coroutines. The file picker hands the import filter and folder kind
 * to the shared file-open runner and reduces its list to one path. The folder picker builds a
 * directory-only QFileDialog, awaits it modally, deletes it, and remembers an accepted folder for
 * the next pick.
 */
#include "import/views/import_file_dialogs.h"

#include "shell/views/modal_dialog.h"

#include <QFileDialog>
#include <QPointer>

namespace ostrel {

QCoro::Task<std::optional<QString>> SystemImportFileDialogs::pickFile(QWidget *parent)
{
    auto pick = runFileOpenDialog(parent, false, QString::fromLatin1(kImportFileFilter), QString(),
                                  QString::fromLatin1(kImportFolderKind));
    const std::optional<QStringList> files = co_await std::move(pick);
    if (!files)
        co_return std::nullopt;
    // A dialog that returned no files gives an empty text rather than nothing, so the caller can
    // tell it apart from a cancel.
    co_return std::optional<QString>(files->isEmpty() ? QString() : files->first());
}

QCoro::Task<QString> SystemImportFileDialogs::pickFolder(QWidget *parent)
{
    QPointer<QFileDialog> dialog = new QFileDialog(parent, QString(), lastDialogFolder(QString::fromLatin1(kImportFolderKind)));
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly, true);
    auto run = runModal(dialog);
    const int code = co_await std::move(run);
    // The guarded pointer is null if the dialog was destroyed while it was awaited.
    if (!dialog)
        co_return QString();
    const QStringList folders = dialog->selectedFiles();
    dialog->deleteLater();
    if (code != QDialog::Accepted || folders.isEmpty())
        co_return QString();
    rememberDialogFolder(QString::fromLatin1(kImportFolderKind), folders.first());
    co_return folders.first();
}

} // namespace ostrel
