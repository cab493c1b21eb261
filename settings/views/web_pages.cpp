/*
 * Builds a website page URL from the configured base; without a base, it returns an empty URL.
 */
#include "settings/views/web_pages.h"

#include "common/config.h"

namespace ostrel {

QUrl websitePage(const QString &path)
{
    const QString base = config::websiteBaseUrl();
    if (base.isEmpty())
        return QUrl();
    return QUrl(base + path);
}

} // namespace ostrel
