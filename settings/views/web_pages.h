#pragma once
// The maker's web pages, opened in the user's browser through the program's
// desktop opener (shell/views/desktop_open.h).
#include "shell/views/desktop_open.h"

#include <QUrl>

namespace ostrel {

// The maker's web site page at `path` ("/" for the home page); empty when no
// web site is configured.
QUrl websitePage(const QString &path);

} // namespace ostrel
