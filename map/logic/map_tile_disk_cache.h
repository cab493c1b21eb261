#pragma once
// The on-disk tile cache. Entries are filed under the request address with
// its "key" query item removed, so a service key never reaches the disk.
#include <QNetworkDiskCache>

namespace ostrel {

class MapTileDiskCache : public QNetworkDiskCache
{
    Q_OBJECT
public:
    explicit MapTileDiskCache(QObject *parent = nullptr);

    // The address under which a response is stored.
    static QUrl cacheUrl(const QUrl &requestUrl);

    QNetworkCacheMetaData metaData(const QUrl &url) override;
    void updateMetaData(const QNetworkCacheMetaData &metaData) override;
    QIODevice *data(const QUrl &url) override;
    bool remove(const QUrl &url) override;
    QIODevice *prepare(const QNetworkCacheMetaData &metaData) override;
};

} // namespace ostrel
