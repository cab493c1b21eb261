#include "settings/views/branding_image_picker.h"

#include "shell/views/modal_dialog.h"


namespace ostrel {

QCoro::Task<std::optional<QString>> pickBrandingImage(QWidget *parent)
{
    auto pick = runFileOpenDialog(parent, false, QStringLiteral("Images (*.png *.jpg *.jpeg *.webp)"),
                                  QString::fromLatin1(kBrandingImageDialog), QStringLiteral("branding"));
    const std::optional<QStringList> files = co_await std::move(pick);
    if (!files || files->isEmpty())
        co_return std::nullopt;
    co_return files->first();
}

} // namespace ostrel
