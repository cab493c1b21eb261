#include "map/logic/map_tile_fetcher.h"

#include "map/logic/map_tile_disk_cache.h"
#include "common/config.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QStandardPaths>

namespace ostrel {

namespace {
constexpr qint64 kDiskCacheBytes = 256ll * 1024 * 1024;
constexpr int kTileTimeoutMs = 15000;
} // namespace

MapTileFetcher::MapTileFetcher(QObject *parent, const QString &diskCacheDir)
    : QObject(parent)
    , m_network(new QNetworkAccessManager(this))
    , m_memory(384)
{
    m_clock.start();
    auto *disk = new MapTileDiskCache(m_network);
    disk->setCacheDirectory(diskCacheDir.isEmpty()
                                ? QStandardPaths::writableLocation(QStandardPaths::CacheLocation)
                                      + QStringLiteral("/map_tiles")
                                : diskCacheDir);
    disk->setMaximumCacheSize(kDiskCacheBytes);
    m_network->setCache(disk);
}

MapTileFetcher::~MapTileFetcher()
{
    for (auto &fetch : m_running) {
        if (fetch.reply) {
            fetch.reply->disconnect(this);
            fetch.reply->abort();
        }
    }
}

QString MapTileFetcher::diskCacheDirectory() const
{
    auto *disk = qobject_cast<QNetworkDiskCache *>(m_network->cache());
    return disk ? disk->cacheDirectory() : QString();
}

void MapTileFetcher::setMemoryCapacity(int tiles) { m_memory.setMaxCost(tiles); }
void MapTileFetcher::insertTile(const MapTileLayer &layer, MapTileId id, QImage image)
{
    if (image.isNull())
        return;
    m_memory.insert(mapTileCacheKey(layer, id), new QImage(std::move(image)));
    Q_EMIT tilesChanged();
}

void MapTileFetcher::clearMemory() { m_memory.clear(); }

const QImage *MapTileFetcher::cachedTile(const MapTileLayer &layer, MapTileId id) const
{
    return m_memory.object(mapTileCacheKey(layer, id));
}

MapTileFetcher::TileState MapTileFetcher::state(const MapTileLayer &layer, MapTileId id) const
{
    const QString key = mapTileCacheKey(layer, id);
    if (m_memory.contains(key))
        return TileState::Ready;
    if (m_running.contains(key))
        return TileState::Loading;
    const auto failed = m_failedAt.constFind(key);
    if (failed != m_failedAt.constEnd() && m_clock.elapsed() - *failed < m_failureRetryMs)
        return TileState::Failed;
    return TileState::Missing;
}

const QImage *MapTileFetcher::tile(const MapTileLayer &layer, MapTileId id)
{
    const QString key = mapTileCacheKey(layer, id);
    if (const QImage *image = m_memory.object(key))
        return image;
    if (m_running.contains(key))
        return nullptr;
    const auto failed = m_failedAt.constFind(key);
    if (failed != m_failedAt.constEnd()) {
        if (m_clock.elapsed() - *failed < m_failureRetryMs)
            return nullptr;
        m_failedAt.erase(failed);
    }
    start(key, Fetch{layer, id, false, nullptr});
    return nullptr;
}

void MapTileFetcher::start(const QString &cacheKey, Fetch fetch)
{
    const MapTileSource &source = fetch.usingFallback ? *fetch.layer.fallback : fetch.layer.primary;
    const QUrl url = source.tileUrl(fetch.id);
    if (!config::isAllowedServiceUrl(url)) {
        fail(cacheKey);
        return;
    }
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::UserAgentHeader, mapTileUserAgent());
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::PreferCache);
    request.setTransferTimeout(kTileTimeoutMs);
    QNetworkReply *reply = m_network->get(request);
    fetch.reply = reply;
    m_running.insert(cacheKey, fetch);
    connect(reply, &QNetworkReply::finished, this, [this, cacheKey, reply] { finished(cacheKey, reply); });
}

void MapTileFetcher::finished(const QString &cacheKey, QNetworkReply *reply)
{
    reply->deleteLater();
    auto it = m_running.find(cacheKey);
    if (it == m_running.end() || it->reply != reply)
        return;
    Fetch fetch = *it;
    m_running.erase(it);

    QImage image;
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (reply->error() == QNetworkReply::NoError && (status == 0 || (status >= 200 && status < 300)))
        image.loadFromData(reply->readAll());
    if (!image.isNull()) {
        if (image.format() != QImage::Format_ARGB32_Premultiplied && image.format() != QImage::Format_RGB32)
            image = image.convertToFormat(image.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied
                                                                  : QImage::Format_RGB32);
        m_memory.insert(cacheKey, new QImage(std::move(image)));
        Q_EMIT tilesChanged();
        return;
    }
    if (!fetch.usingFallback && fetch.layer.fallback) {
        fetch.usingFallback = true;
        fetch.reply = nullptr;
        start(cacheKey, fetch);
        return;
    }
    fail(cacheKey);
}

void MapTileFetcher::fail(const QString &cacheKey)
{
    m_failedAt.insert(cacheKey, m_clock.elapsed());
    Q_EMIT tilesChanged();
}

void MapTileFetcher::cancelAllExcept(const QSet<QString> &wanted)
{
    for (auto it = m_running.begin(); it != m_running.end();) {
        if (wanted.contains(it.key())) {
            ++it;
            continue;
        }
        QNetworkReply *reply = it->reply;
        it = m_running.erase(it);
        if (reply) {
            reply->disconnect(this);
            reply->abort();
            reply->deleteLater();
        }
    }
}

} // namespace ostrel
