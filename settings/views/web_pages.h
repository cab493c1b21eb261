#pragma once
// Opening the maker's web pages in the user's browser. The opener is
// replaceable so tests can see what would open (and make it fail).
#include <QUrl>

#include <functional>

class QWidget;

namespace ostrel {

using UrlOpener = std::function<bool(const QUrl &url)>;

// The program's opener (the desktop's browser); a test may replace it.
UrlOpener &urlOpener();

// The maker's web site page at `path` ("/" for the home page); empty when no
// web site is configured.
QUrl websitePage(const QString &path);

// Opens `url` with the opener. When there is no address, or nothing opened
// it, a dialog over `context` says so; a failed page's dialog offers to copy
// its address. True when the page was opened.
bool openPageOrSay(QWidget *context, const QUrl &url);

inline constexpr const char *kPageNotOpenedDialog = "pageNotOpenedDialog";

} // namespace ostrel
