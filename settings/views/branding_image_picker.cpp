#include "settings/views/branding_image_picker.h"

#include "shell/views/modal_dialog.h"

#include <QFileDialog>
#include <QPointer>

namespace ostrel {

QCoro::Task<std::optional<QString>> pickBrandingImage(QWidget *parent)
{
    QPointer<QFileDialog> dialog = new QFileDialog(parent);
    dialog->setObjectName(QString::fromLatin1(kBrandingImageDialog));
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setNameFilter(QStringLiteral("Images (*.png *.jpg *.jpeg *.webp)"));
    auto run = runModal(dialog);
    const int code = co_await std::move(run);
    if (!dialog)
        co_return std::nullopt;
    const QStringList files = dialog->selectedFiles();
    dialog->deleteLater();
    if (code != QDialog::Accepted || files.isEmpty())
        co_return std::nullopt;
    co_return files.first();
}

} // namespace ostrel
