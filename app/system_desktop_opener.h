#pragma once
// The desktop opener of the program: the desktop's own handler.
#include "common/desktop_opener.h"

namespace ostrel {

class SystemDesktopOpener : public DesktopOpener
{
public:
    bool openUrl(const QUrl &url) override;
};

} // namespace ostrel
