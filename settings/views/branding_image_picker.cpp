/*
 * Opens the file-open dialog for one branding image, then checks the chosen file's bytes, not its
 * name, before returning it. A file whose content is not PNG, JPEG or WebP brings up a modal
 * message and yields nothing, just as a cancel does.
 */
#include "settings/views/branding_image_picker.h"

#include "shell/views/dialog_parts.h"
#include "shell/views/modal_dialog.h"

#include <QDir>
#include <QImageReader>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace ostrel {

namespace {

// The name is no proof: a text file called logo.png is no image.
bool isBrandingImage(const QString &path)
{
    // setDecideFormatFromContent makes format() come from the file's bytes. For unrecognised
    // content, no listed name matches and the file is refused. Both spellings of JPEG are
    // accepted.
    QImageReader reader(path);
    reader.setDecideFormatFromContent(true);
    const QByteArray format = reader.format().toLower();
    return reader.canRead() && (format == "png" || format == "jpeg" || format == "jpg" || format == "webp");
}

// Both the parent and the dialog are QPointers. The parent may be gone before this runs, and the
// dialog may be destroyed while runModal is awaited, so it is scheduled for deletion only if it
// still exists.
QCoro::Task<> sayNotAnImage(QPointer<QWidget> parent, QString path)
{
    if (!parent)
        co_return;
    QPointer<QDialog> dialog =
        dialogs::newDialog(parent, kBrandingNotAnImageDialog, QStringLiteral("Not an image"));
    auto *layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(24, 20, 24, 20);
    layout->addWidget(dialogs::titleLabel(dialog->windowTitle(), dialog));
    QLabel *text = dialogs::textLabel(QStringLiteral("%1 is not a PNG, JPEG or WebP image. Choose an image file for "
                                                     "the logo.")
                                          .arg(QDir::toNativeSeparators(path)),
                                      dialog);
    text->setObjectName(QStringLiteral("dialogText"));
    layout->addWidget(text);
    auto *close = new QPushButton(QStringLiteral("Close"), dialog);
    close->setObjectName(QStringLiteral("closeButton"));
    QObject::connect(close, &QPushButton::clicked, dialog, &QDialog::accept);
    layout->addWidget(dialogs::buttonBox(dialog, {{close, dialogs::kAcceptRole}}));
    auto run = runModal(dialog);
    co_await std::move(run);
    if (dialog)
        dialog->deleteLater();
}

} // namespace

QCoro::Task<std::optional<QString>> pickBrandingImage(QWidget *parent)
{
    // Only the first chosen path counts. The guard, not the raw parent, goes to the message,
    // because the parent may have been destroyed while the file dialog was awaited.
    QPointer<QWidget> guard(parent);
    auto pick = runFileOpenDialog(parent, false, QStringLiteral("Images (*.png *.jpg *.jpeg *.webp)"),
                                  QString::fromLatin1(kBrandingImageDialog), QString::fromLatin1(kBrandingFolderKind));
    const std::optional<QStringList> files = co_await std::move(pick);
    if (!files || files->isEmpty())
        co_return std::nullopt;
    const QString path = files->first();
    if (!isBrandingImage(path)) {
        auto said = sayNotAnImage(guard, path);
        co_await std::move(said);
        co_return std::nullopt;
    }
    co_return path;
}

} // namespace ostrel
