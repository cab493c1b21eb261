#pragma once
// Opening a file or an address with the desktop's own handler. The program
// has one real implementation (built in app/); tests use fakes.
#include <QString>
#include <QUrl>

namespace ostrel {

class DesktopOpener
{
public:
    virtual ~DesktopOpener() = default;
    // False when nothing on the desktop took the address.
    virtual bool openUrl(const QUrl &url) = 0;
    bool openLocalFile(const QString &path) { return openUrl(QUrl::fromLocalFile(path)); }
};

} // namespace ostrel
