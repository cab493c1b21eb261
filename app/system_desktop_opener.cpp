/*
 * Opens a URL with the desktop's default handler and reports whether that succeeded.
 */
#include "app/system_desktop_opener.h"

#include <QDesktopServices>

namespace ostrel {

bool SystemDesktopOpener::openUrl(const QUrl &url) { return QDesktopServices::openUrl(url); }

} // namespace ostrel
