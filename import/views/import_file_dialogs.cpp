#include "import/views/import_file_dialogs.h"

#include "shell/views/modal_dialog.h"

#include <QFileDialog>
#include <QPointer>

namespace ostrel {

QCoro::Task<std::optional<QString>> SystemImportFileDialogs::pickFile(QWidget *parent)
{
    QPointer<QFileDialog> dialog = new QFileDialog(parent);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    auto run = runModal(dialog);
    const int code = co_await std::move(run);
    // The dialog is read after it closed, so it is deleted here, not on close.
    if (!dialog)
        co_return std::nullopt;
    const QStringList files = dialog->selectedFiles();
    dialog->deleteLater();
    if (code != QDialog::Accepted)
        co_return std::nullopt;
    co_return std::optional<QString>(files.isEmpty() ? QString() : files.first());
}

QCoro::Task<QString> SystemImportFileDialogs::pickFolder(QWidget *parent)
{
    QPointer<QFileDialog> dialog = new QFileDialog(parent);
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly, true);
    auto run = runModal(dialog);
    const int code = co_await std::move(run);
    if (!dialog)
        co_return QString();
    const QStringList folders = dialog->selectedFiles();
    dialog->deleteLater();
    if (code != QDialog::Accepted)
        co_return QString();
    co_return folders.isEmpty() ? QString() : folders.first();
}

} // namespace ostrel
