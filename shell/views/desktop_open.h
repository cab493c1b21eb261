#pragma once
// Opening an address or a file for the user through the program's desktop
// opener. When nothing opened it the user is told, and offered the address
// to copy and open by hand.
#include <QUrl>

class QWidget;

namespace ostrel {

class DesktopOpener;

// Opens `url` with `opener`. When there is no address or no opener, or
// nothing opened it, a dialog over `context` says so; a failed address's
// dialog offers to copy it (a local file's: its path). True when it was
// opened.
bool openOrSay(DesktopOpener *opener, QWidget *context, const QUrl &url);

inline constexpr const char *kPageNotOpenedDialog = "pageNotOpenedDialog";

} // namespace ostrel
