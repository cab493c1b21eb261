#pragma once
// A desktop opener that records what would open and opens it or not, as the
// test says.
#include "common/desktop_opener.h"

#include <QList>

namespace ostrel::test {

class FakeDesktopOpener : public DesktopOpener
{
public:
    bool openUrl(const QUrl &url) override
    {
        opened << url;
        return opens;
    }

    QList<QUrl> opened;
    bool opens = true;
};

} // namespace ostrel::test
