#include "settings/views/web_pages.h"

#include "common/config.h"

#include <QDesktopServices>

namespace ostrel {

UrlOpener &urlOpener()
{
    static UrlOpener opener = [](const QUrl &url) { return QDesktopServices::openUrl(url); };
    return opener;
}

QUrl websitePage(const QString &path)
{
    const QString base = config::websiteBaseUrl();
    if (base.isEmpty())
        return QUrl();
    return QUrl(base + path);
}

} // namespace ostrel
