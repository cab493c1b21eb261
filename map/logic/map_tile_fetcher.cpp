/*
 * MapTileFetcher runs on its caller's thread and hands each network fetch, by queued call, to a
 * MapTileLoader that lives on a dedicated QThread. Results come back by ticket number. A running
 * fetch is tracked in m_running by cache key and in m_tickets by ticket. A loaded image goes into
 * the memory QCache. A failed image is retried once with the layer's fallback source, then its
 * failure time is recorded, which blocks new fetches of that tile for m_failureRetryMs. Cancelling
 * removes the bookkeeping before asking the loader to abort, so a late result for a dropped ticket
 * is ignored.
 */
#include "map/logic/map_tile_fetcher.h"

#include "map/logic/map_tile_disk_cache.h"
#include "common/config.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QStandardPaths>
#include <QThread>

namespace ostrel {

namespace {
// 256 MiB of disk cache.
constexpr qint64 kDiskCacheBytes = 256ll * 1024 * 1024;
constexpr int kTileTimeoutMs = 15000;

QImage decodeTile(const QByteArray &bytes)
{
    QImage image;
    image.loadFromData(bytes);
    // Every decoded tile ends in one of two 32-bit formats: premultiplied ARGB when it has alpha,
    // RGB32 otherwise.
    if (!image.isNull() && image.format() != QImage::Format_ARGB32_Premultiplied && image.format() != QImage::Format_RGB32)
        image = image.convertToFormat(image.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
    return image;
}
} // namespace

void dropTileReply(QNetworkReply *reply)
{
    if (!reply)
        return;
    if (reply->error() == QNetworkReply::NoError && !reply->isFinished())
        reply->abort();
    reply->deleteLater();
}

// Lives on the fetcher's own thread: the network requests, the disk cache's
// reads and writes, and the decoding of the images all happen there, never
// on the UI thread.
class MapTileLoader : public QObject
{
    Q_OBJECT
public:
    explicit MapTileLoader(QString cacheDir) : m_cacheDir(std::move(cacheDir)) {}

public Q_SLOTS:
    void load(quint64 ticket, const QUrl &url)
    {
        // The manager is created on the first load, which runs on the loader's thread after
        // moveToThread, so it belongs to that thread. The disk cache is parented to the manager.
        if (!m_network) {
            m_network = new QNetworkAccessManager(this);
            auto *disk = new MapTileDiskCache(m_network);
            disk->setCacheDirectory(m_cacheDir);
            disk->setMaximumCacheSize(kDiskCacheBytes);
            m_network->setCache(disk);
        }
        QNetworkRequest request(url);
        request.setHeader(QNetworkRequest::UserAgentHeader, mapTileUserAgent());
        // PreferCache serves a disk entry when one exists and goes to the network otherwise.
        request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::PreferCache);
        request.setTransferTimeout(kTileTimeoutMs);
        QNetworkReply *reply = m_network->get(request);
        m_replies.insert(ticket, reply);
        connect(reply, &QNetworkReply::finished, this, [this, ticket, reply] {
            // Every finished reply is freed, including one whose ticket was taken over or removed.
            reply->deleteLater();
            // A ticket that no longer maps to this reply produces no signal.
            if (m_replies.value(ticket) != reply)
                return;
            m_replies.remove(ticket);
            const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            QImage image;
            // A status of 0, meaning the reply carries no HTTP status code, is accepted. Any
            // failure emits a null image.
            if (reply->error() == QNetworkReply::NoError && (status == 0 || (status >= 200 && status < 300)))
                image = decodeTile(reply->readAll());
            Q_EMIT loaded(ticket, image);
        });
    }

    void abort(quint64 ticket)
    {
        if (QNetworkReply *reply = m_replies.take(ticket)) {
            // Disconnecting first keeps the finished lambda from running for an aborted reply.
            reply->disconnect(this);
            dropTileReply(reply);
        }
    }

Q_SIGNALS:
    void loaded(quint64 ticket, const QImage &image);

private:
    QString m_cacheDir;
    QNetworkAccessManager *m_network = nullptr;
    QHash<quint64, QNetworkReply *> m_replies;
};

MapTileFetcher::MapTileFetcher(QObject *parent, const QString &diskCacheDir)
    : QObject(parent)
    , m_memory(384)
    , m_diskCacheDir(diskCacheDir.isEmpty()
                         ? QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + QStringLiteral("/map_tiles")
                         : diskCacheDir)
{
    m_clock.start();
    m_thread = new QThread(this);
    m_thread->setObjectName(QStringLiteral("mapTileLoader"));
    m_loader = new MapTileLoader(m_diskCacheDir);
    m_loader->moveToThread(m_thread);
    // The loader is deleted on its own thread once the thread finishes, which the destructor's
    // quit() and wait() bring about.
    connect(m_thread, &QThread::finished, m_loader, &QObject::deleteLater);
    connect(m_loader, &MapTileLoader::loaded, this, &MapTileFetcher::loaded);
    m_thread->start();
}

MapTileFetcher::~MapTileFetcher()
{
    // Loader signals stop reaching this object before it is torn down.
    m_loader->disconnect(this);
    // Pending requests are dropped with the loader on its own thread.
    m_thread->quit();
    m_thread->wait();
}

QString MapTileFetcher::diskCacheDirectory() const { return m_diskCacheDir; }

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
    // A failure counts only within the retry window; after that the tile reads as Missing.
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
        // An expired failure entry is erased before the tile is fetched again.
        m_failedAt.erase(failed);
    }
    start(key, Fetch{layer, id, false, 0});
    return nullptr;
}

void MapTileFetcher::start(const QString &cacheKey, Fetch fetch)
{
    const MapTileSource &source = fetch.usingFallback ? *fetch.layer.fallback : fetch.layer.primary;
    const QUrl url = source.tileUrl(fetch.id);
    // A URL that is not allowed fails at once, with no ticket and no request sent.
    if (!config::isAllowedServiceUrl(url)) {
        fail(cacheKey);
        return;
    }
    // Tickets only increase, so a late result from an earlier fetch of the same key can be told
    // apart.
    fetch.ticket = ++m_lastTicket;
    m_running.insert(cacheKey, fetch);
    m_tickets.insert(fetch.ticket, cacheKey);
    // The queued call, made by name, runs load on the loader's thread.
    QMetaObject::invokeMethod(m_loader, "load", Qt::QueuedConnection, Q_ARG(quint64, fetch.ticket), Q_ARG(QUrl, url));
}

void MapTileFetcher::loaded(quint64 ticket, const QImage &image)
{
    const QString cacheKey = m_tickets.take(ticket);
    auto it = m_running.find(cacheKey);
    // The ticket is taken first. A cancelled ticket finds no key, and a replaced one finds a
    // different running ticket; both results are dropped.
    if (cacheKey.isEmpty() || it == m_running.end() || it->ticket != ticket)
        return;
    Fetch fetch = *it;
    m_running.erase(it);
    if (!image.isNull()) {
        m_memory.insert(cacheKey, new QImage(image));
        Q_EMIT tilesChanged();
        return;
    }
    // Example: if the primary source fails, the fetch restarts on the fallback with a new ticket;
    // if the fallback fails too, fail() records it.
    if (!fetch.usingFallback && fetch.layer.fallback) {
        fetch.usingFallback = true;
        start(cacheKey, fetch);
        return;
    }
    fail(cacheKey);
}

void MapTileFetcher::fail(const QString &cacheKey)
{
    // The time comes from m_clock and is compared against m_failureRetryMs in state() and tile().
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
        const quint64 ticket = it->ticket;
        // Once the ticket mapping is removed, a result already on its way is discarded in
        // loaded().
        m_tickets.remove(ticket);
        it = m_running.erase(it);
        QMetaObject::invokeMethod(m_loader, "abort", Qt::QueuedConnection, Q_ARG(quint64, ticket));
    }
}

} // namespace ostrel

#include "map_tile_fetcher.moc"
