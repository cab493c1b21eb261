#include "map/logic/map_tile_fetcher.h"

#include "map/logic/map_tile_disk_cache.h"
#include "common/config.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QFutureWatcher>
#include <QStandardPaths>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

namespace ostrel {

namespace {
constexpr qint64 kDiskCacheBytes = 256ll * 1024 * 1024;
constexpr int kTileTimeoutMs = 15000;

// Tiles decode on their own threads, never on the UI thread and never
// behind import or export jobs in the global pool.
QThreadPool *tileDecodePool()
{
    static QThreadPool *pool = [] {
        auto *p = new QThreadPool;
        p->setMaxThreadCount(std::max(2, QThread::idealThreadCount() / 2));
        p->setExpiryTimeout(30000);
        return p;
    }();
    return pool;
}

QImage decodeTile(const QByteArray &bytes)
{
    QImage image;
    image.loadFromData(bytes);
    if (!image.isNull() && image.format() != QImage::Format_ARGB32_Premultiplied && image.format() != QImage::Format_RGB32)
        image = image.convertToFormat(image.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
    return image;
}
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
    fetch.reply = nullptr;

    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    QByteArray bytes;
    if (reply->error() == QNetworkReply::NoError && (status == 0 || (status >= 200 && status < 300)))
        bytes = reply->readAll();
    if (bytes.isEmpty()) {
        decoded(cacheKey, fetch, QImage());
        return;
    }
    // Still counted as running while it decodes, so it is not asked for twice.
    m_running.insert(cacheKey, fetch);
    auto *watcher = new QFutureWatcher<QImage>(this);
    connect(watcher, &QFutureWatcher<QImage>::finished, this, [this, watcher, cacheKey, fetch] {
        watcher->deleteLater();
        const auto it = m_running.constFind(cacheKey);
        const bool current = it != m_running.constEnd() && it->reply == nullptr;
        if (current)
            m_running.remove(cacheKey);
        const QImage image = watcher->result();
        if (!current) {
            // Cancelled while decoding: keep a good tile, ask for nothing more.
            if (!image.isNull())
                m_memory.insert(cacheKey, new QImage(image));
            return;
        }
        decoded(cacheKey, fetch, image);
    });
    watcher->setFuture(QtConcurrent::run(tileDecodePool(), decodeTile, bytes));
}

void MapTileFetcher::decoded(const QString &cacheKey, Fetch fetch, const QImage &image)
{
    if (!image.isNull()) {
        m_memory.insert(cacheKey, new QImage(image));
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
