/*
 * Sends every QNetworkDiskCache lookup, write, read and removal through cacheUrl. Requests that
 * differ only in their "key" query item therefore share one stored entry.
 */
#include "map/logic/map_tile_disk_cache.h"

#include <QUrlQuery>

namespace ostrel {

MapTileDiskCache::MapTileDiskCache(QObject *parent)
    : QNetworkDiskCache(parent)
{
}

QUrl MapTileDiskCache::cacheUrl(const QUrl &requestUrl)
{
    if (!requestUrl.hasQuery())
        return requestUrl;
    QUrl url(requestUrl);
    QUrlQuery query(url);
    query.removeAllQueryItems(QStringLiteral("key"));
    // A query that held only "key" ends with no query at all, so addresses with and without the
    // item give the same entry address.
    url.setQuery(query.isEmpty() ? QString() : query.query(QUrl::FullyEncoded), QUrl::StrictMode);
    if (query.isEmpty())
        url.setQuery(QString());
    return url;
}

static QNetworkCacheMetaData withCacheUrl(QNetworkCacheMetaData metaData)
{
    // Metadata is stored under the stripped address, the same one that metaData() and data() look
    // up.
    metaData.setUrl(MapTileDiskCache::cacheUrl(metaData.url()));
    return metaData;
}

QNetworkCacheMetaData MapTileDiskCache::metaData(const QUrl &url)
{
    return QNetworkDiskCache::metaData(cacheUrl(url));
}

void MapTileDiskCache::updateMetaData(const QNetworkCacheMetaData &metaData)
{
    QNetworkDiskCache::updateMetaData(withCacheUrl(metaData));
}

QIODevice *MapTileDiskCache::data(const QUrl &url)
{
    return QNetworkDiskCache::data(cacheUrl(url));
}

bool MapTileDiskCache::remove(const QUrl &url)
{
    return QNetworkDiskCache::remove(cacheUrl(url));
}

QIODevice *MapTileDiskCache::prepare(const QNetworkCacheMetaData &metaData)
{
    return QNetworkDiskCache::prepare(withCacheUrl(metaData));
}

} // namespace ostrel
