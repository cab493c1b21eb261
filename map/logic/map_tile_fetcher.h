#pragma once
// Loads map tiles over HTTP into an in-memory cache, with a disk cache under
// the network layer. Requests, disk cache and decoding run on the fetcher's
// own thread; the UI thread only looks tiles up. Failures are silent: a failed tile is remembered for a
// while (the map shows its background there) and a layer with a fallback
// source tries that source before giving up.
#include "map/logic/map_tile_layers.h"

#include <QCache>
#include <QElapsedTimer>
#include <QHash>
#include <QImage>
#include <QObject>
#include <QSet>

class QNetworkReply;
class QThread;

namespace ostrel {

class MapTileLoader;

// Ends a tile request nobody waits for any more. A reply that already failed
// or finished is only let go: aborting it would report a second error, which
// Qt answers with its "Internal problem" warning.
void dropTileReply(QNetworkReply *reply);

class MapTileFetcher : public QObject
{
    Q_OBJECT
public:
    enum class TileState { Missing, Loading, Ready, Failed };

    // `diskCacheDir` empty: the program's cache folder + "/map_tiles".
    explicit MapTileFetcher(QObject *parent = nullptr, const QString &diskCacheDir = {});
    ~MapTileFetcher() override;

    // The tile when it is in memory, else nullptr after starting its fetch
    // (unless one is running or it failed recently).
    const QImage *tile(const MapTileLayer &layer, MapTileId id);
    // The tile when it is in memory; never starts a fetch.
    const QImage *cachedTile(const MapTileLayer &layer, MapTileId id) const;
    TileState state(const MapTileLayer &layer, MapTileId id) const;

    // Drops fetches of tiles that are not in `wanted` (cache keys).
    void cancelAllExcept(const QSet<QString> &wanted);

    // Puts a tile into memory as if it had been fetched (pre-rendered or
    // bundled tiles, benchmarks).
    void insertTile(const MapTileLayer &layer, MapTileId id, QImage image);

    void setMemoryCapacity(int tiles);
    void clearMemory();
    void setFailureRetryMs(int ms) { m_failureRetryMs = ms; }
    int runningFetches() const { return int(m_running.size()); }
    QString diskCacheDirectory() const;

Q_SIGNALS:
    // A tile arrived or failed; the view repaints once per frame.
    void tilesChanged();

private:
    struct Fetch
    {
        MapTileLayer layer;
        MapTileId id;
        bool usingFallback = false;
        quint64 ticket = 0;
    };
    void start(const QString &cacheKey, Fetch fetch);
    void loaded(quint64 ticket, const QImage &image);
    void fail(const QString &cacheKey);

    mutable QCache<QString, QImage> m_memory;
    QString m_diskCacheDir;
    QThread *m_thread = nullptr;
    MapTileLoader *m_loader = nullptr;
    quint64 m_lastTicket = 0;
    QHash<QString, Fetch> m_running;
    QHash<quint64, QString> m_tickets;
    QHash<QString, qint64> m_failedAt;
    QElapsedTimer m_clock;
    int m_failureRetryMs = 60000;
};

} // namespace ostrel
