#pragma once
// The system's file-open dialog for one branding image (png, jpg, jpeg,
// webp), opened without blocking the UI thread.
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

class QWidget;

namespace ostrel {

// Nothing when cancelled, else the chosen path. A file that is not a PNG,
// JPEG or WebP image by its content is refused with a message.
QCoro::Task<std::optional<QString>> pickBrandingImage(QWidget *parent);

inline constexpr const char *kBrandingImageDialog = "brandingImageDialog";
inline constexpr const char *kBrandingNotAnImageDialog = "brandingNotAnImageDialog";

} // namespace ostrel
