// Tile fetching, the disk cache and the geocoder against local servers, and
// the position flow with a scripted source and Qt's NMEA simulation.
#include "local_http_server.h"
#include "map/logic/geolocation_source.h"
#include "map/logic/map_tile_fetcher.h"
#include "map/logic/map_tile_layers.h"
#include "map/logic/place_search.h"
#include "net/fake_http_client.h"
#include "net/network_http_client.h"
#include "test_support.h"

#include <QBuffer>
#include <QDirIterator>
#include <QThread>
#include <QTest>
#include <QSignalSpy>
#include <QImage>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QNmeaPositionInfoSource>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>

using namespace ostrel;
using ostrel::test::LocalHttpServer;
using ostrel::test::LocalRequest;
using ostrel::test::LocalResponse;

namespace {

// Encodes a 256 x 256 image filled with one colour as PNG bytes in memory, so the local servers
// hand out a real, decodable tile and tests can check the colour of a decoded pixel.
QByteArray pngTile(QColor color)
{
    QImage image(256, 256, QImage::Format_RGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

LocalResponse tile(QColor color)
{
    LocalResponse r;
    r.contentType = "image/png";
    r.body = pngTile(color);
    // max-age=86400 lets a client keep the tile for 86400 s, which is 24 hours.
    r.headers = {{"Cache-Control", "public, max-age=86400"}};
    return r;
}

// The key defaults to empty, so only the keyed-source tests pass one.
MapTileSource source(const QString &id, const QString &base, const QString &path, const QString &key = {})
{
    return {id, base, path, 19, key};
}

bool waitTile(MapTileFetcher &f, const MapTileLayer &layer, MapTileId id)
{
    f.tile(layer, id);
    // The call's result is the result of waitUntil, so false means the tile was still loading when
    // the wait gave up.
    return ostrel::test::waitUntil([&] {
        const auto s = f.state(layer, id);
        return s == MapTileFetcher::TileState::Ready || s == MapTileFetcher::TileState::Failed;
    });
}

} // namespace

TEST(MapTileFetcher, FetchesWithUserAgentAndServesFromMemory)
{
    // Every request gets the same green tile, so one decoded pixel shows which answer was used.
    LocalHttpServer server([](const LocalRequest &) { return tile(Qt::green); });
    QTemporaryDir cache;
    MapTileFetcher fetcher(nullptr, cache.path());
    const MapTileLayer layer{"street", source("street", server.baseUrl(), "/{z}/{x}/{y}.png"), std::nullopt};
    // Tile {5, 17, 9} fills the template's z, x and y in that order, giving the target
    // "/5/17/9.png" checked below.
    ASSERT_TRUE(waitTile(fetcher, layer, {5, 17, 9}));
    const QImage *image = fetcher.cachedTile(layer, {5, 17, 9});
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->pixelColor(10, 10), QColor(Qt::green));
    ASSERT_EQ(server.requests().size(), 1);
    EXPECT_EQ(server.requests()[0].target, QByteArray("/5/17/9.png"));
    // Header names are looked up in lower case here.
    EXPECT_EQ(server.requests()[0].headers.value("user-agent"), QByteArray("com.ostrel.manager"));
    fetcher.tile(layer, {5, 17, 9});
    // Asking for a Ready tile again is served from memory, so the server still counts one request.
    EXPECT_EQ(server.requests().size(), 1);
}

TEST(MapTileFetcher, LoadsOnItsOwnThreadAndDropsCancelledOrAbandonedFetches)
{
    LocalHttpServer server([](const LocalRequest &) { return tile(Qt::red); });
    QTemporaryDir cache;
    const MapTileLayer layer{"street", source("street", server.baseUrl(), "/{z}/{x}/{y}.png"), std::nullopt};
    {
        MapTileFetcher fetcher(nullptr, cache.path());
        // Network, disk cache and decoding live on the fetcher's own thread.
        auto *loaderThread = fetcher.findChild<QThread *>();
        ASSERT_NE(loaderThread, nullptr);
        EXPECT_TRUE(loaderThread->isRunning());
        EXPECT_NE(loaderThread, QThread::currentThread());

        // A cancelled fetch is forgotten at once and its answer ignored.
        QSignalSpy changed(&fetcher, &MapTileFetcher::tilesChanged);
        // tile() returns no image for a tile not yet loaded; the call instead starts one fetch.
        EXPECT_EQ(fetcher.tile(layer, {2, 1, 1}), nullptr);
        EXPECT_EQ(fetcher.runningFetches(), 1);
        // With an empty set to keep, every running fetch is cancelled.
        fetcher.cancelAllExcept({});
        EXPECT_EQ(fetcher.runningFetches(), 0);
        // A tile asked for later has arrived: an answer to the cancelled fetch,
        // had it been sent, would have come back before it (one server,
        // answering in turn, and one loader handing answers over in order).
        ASSERT_TRUE(waitTile(fetcher, layer, {2, 0, 0}));
        EXPECT_EQ(fetcher.cachedTile(layer, {2, 1, 1}), nullptr);
        // Only the tile at {2, 0, 0} emitted tilesChanged, so the cancelled tile's answer never
        // reached the map.
        EXPECT_EQ(changed.count(), 1) << "only the later tile changed the map";

        // Destroyed with a fetch under way: nothing arrives afterwards.
        EXPECT_EQ(fetcher.tile(layer, {2, 0, 1}), nullptr);
    }
    // The loader's thread ended with the fetcher: whatever was still queued
    // runs now and must not reach it.
    ostrel::test::drainEvents();
}

TEST(MapTileFetcher, DiskCacheServesTilesAgainWithoutTheKey)
{
    const QString secret = QStringLiteral("SeCrEtKeY123");
    LocalHttpServer server([](const LocalRequest &) { return tile(Qt::blue); });
    QTemporaryDir cache;
    const MapTileLayer layer{"smart", source("keyed-satellite", server.baseUrl(), "/tiles/satellite-v4/{z}/{x}/{y}", secret),
                             std::nullopt};
    {
        // The inner scope destroys this fetcher before the next one is built. The second fetcher
        // therefore starts with an empty memory and can only find the tile on disk.
        MapTileFetcher fetcher(nullptr, cache.path());
        ASSERT_TRUE(waitTile(fetcher, layer, {3, 1, 2}));
        ASSERT_EQ(fetcher.state(layer, {3, 1, 2}), MapTileFetcher::TileState::Ready);
    }
    ASSERT_EQ(server.requests().size(), 1);
    // On the wire the key goes in a key query parameter after the filled template.
    EXPECT_EQ(server.requests()[0].target, QByteArray("/tiles/satellite-v4/3/1/2?key=SeCrEtKeY123"));

    // A new fetcher (empty memory) over the same folder: no second request.
    MapTileFetcher again(nullptr, cache.path());
    ASSERT_TRUE(waitTile(again, layer, {3, 1, 2}));
    EXPECT_EQ(again.state(layer, {3, 1, 2}), MapTileFetcher::TileState::Ready);
    EXPECT_EQ(server.requests().size(), 1);

    // No file of the disk cache holds the key.
    int files = 0;
    // Walks every file under the cache folder, including those in subfolders.
    QDirIterator it(cache.path(), QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_FALSE(file.readAll().contains(secret.toUtf8())) << file.fileName().toStdString();
        ++files;
    }
    // At least one file must exist, or the check for the key would pass with nothing checked.
    EXPECT_GT(files, 0);
}

TEST(MapTileFetcher, FailingKeyedTileFallsBackToImagery)
{
    LocalHttpServer server([](const LocalRequest &r) {
        // Every request to the keyed source is refused with 403; everything else, including the
        // fallback imagery, gets a red tile.
        if (r.target.startsWith("/tiles/"))
            return LocalResponse{403, "text/plain", "forbidden", {}, false};
        return tile(Qt::red);
    });
    QTemporaryDir cache;
    MapTileFetcher fetcher(nullptr, cache.path());
    const MapTileLayer layer{"smart", source("keyed-satellite", server.baseUrl(), "/tiles/satellite-v4/{z}/{x}/{y}", "k"),
                             source("imagery", server.baseUrl(), "/ArcGIS/rest/services/World_Imagery/MapServer/tile/{z}/{y}/{x}")};
    ASSERT_TRUE(waitTile(fetcher, layer, {4, 3, 5}));
    EXPECT_EQ(fetcher.state(layer, {4, 3, 5}), MapTileFetcher::TileState::Ready);
    // Two requests: first the refused keyed tile, then the fallback that succeeded.
    ASSERT_EQ(server.requests().size(), 2);
    EXPECT_EQ(server.requests()[1].target, QByteArray("/ArcGIS/rest/services/World_Imagery/MapServer/tile/4/5/3"));
}

TEST(MapTileFetcher, FailuresAreRememberedAndRetriedLater)
{
    LocalHttpServer server([](const LocalRequest &r) {
        // Targets have the form /{z}/{x}/{y}.png with x and y both 1, so "/9/" matches only the
        // zoom-9 tile. That tile gets a 200 answer whose body cannot be decoded as an image.
        if (r.target.contains("/9/"))
            return LocalResponse{200, "image/png", "not an image", {}, false};
        // All other tiles get a 500 answer.
        return LocalResponse{500, "text/plain", "", {}, false};
    });
    QTemporaryDir cache;
    MapTileFetcher fetcher(nullptr, cache.path());
    const MapTileLayer layer{"street", source("street", server.baseUrl(), "/{z}/{x}/{y}.png"), std::nullopt};
    ASSERT_TRUE(waitTile(fetcher, layer, {5, 1, 1}));
    EXPECT_EQ(fetcher.state(layer, {5, 1, 1}), MapTileFetcher::TileState::Failed);
    ASSERT_TRUE(waitTile(fetcher, layer, {9, 1, 1})); // undecodable body
    EXPECT_EQ(fetcher.state(layer, {9, 1, 1}), MapTileFetcher::TileState::Failed);
    const int before = server.requests().size();
    // Asking again for a tile that just failed sends no request and starts no fetch, because the
    // failure is remembered.
    fetcher.tile(layer, {5, 1, 1});
    EXPECT_EQ(server.requests().size(), before);
    EXPECT_EQ(fetcher.runningFetches(), 0);
    // With a retry wait of 0 ms the remembered failure no longer holds, so the next ask reaches
    // the server a second time.
    fetcher.setFailureRetryMs(0);
    fetcher.tile(layer, {5, 1, 1});
    EXPECT_TRUE(ostrel::test::waitUntil([&] { return server.count("/5/1/1.png") == 2 && fetcher.runningFetches() == 0; }));
}

namespace {

// A reply in a state of our choosing that counts its aborts.
class ScriptedReply : public QNetworkReply
{
public:
    // Opens the reply read-only and sets an error only when one is asked for. It then marks the
    // reply finished or not, giving each state dropTileReply has to tell apart.
    ScriptedReply(QNetworkReply::NetworkError error, bool finished)
    {
        open(QIODevice::ReadOnly);
        if (error != NoError)
            setError(error, QStringLiteral("scripted"));
        setFinished(finished);
    }
    // Counts calls instead of tearing anything down, so the test sees whether dropTileReply
    // aborted the reply.
    void abort() override { ++aborts; }
    int aborts = 0;

protected:
    // The reply never has data to read.
    qint64 readData(char *, qint64) override { return -1; }
};

// Set only while the real request below runs; the handler stores warnings only while this pointer
// is non-null.
QStringList *s_networkWarnings = nullptr;
void keepNetworkWarnings(QtMsgType type, const QMessageLogContext &, const QString &text)
{
    if (s_networkWarnings && type == QtWarningMsg)
        s_networkWarnings->append(text);
}

} // namespace

// A tile given up on is aborted only while it is still under way: one that
// already failed (the tile servers cannot be reached) or finished is let go,
// so Qt reports no second error with its "Internal problem" warning.
TEST(MapTileFetcher, AnAbandonedTileIsAbortedOnlyWhileItIsUnderWay)
{
    // Only the reply with no error that is not yet finished expects an abort.
    const struct
    {
        QNetworkReply::NetworkError error;
        bool finished;
        int aborts;
    } cases[] = {{QNetworkReply::NoError, false, 1},
                 {QNetworkReply::ConnectionRefusedError, false, 0},
                 {QNetworkReply::HostNotFoundError, true, 0},
                 {QNetworkReply::NoError, true, 0}};
    for (const auto &c : cases) {
        auto *reply = new ScriptedReply(c.error, c.finished);
        QPointer<QNetworkReply> held(reply);
        // Afterwards, delivering the deferred deletions must destroy the reply in every case. That
        // shows dropTileReply hands each reply to deleteLater, whether or not it aborted it.
        dropTileReply(reply);
        EXPECT_EQ(reply->aborts, c.aborts) << int(c.error) << " " << c.finished;
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(held.isNull());
    }

    // A real request to a closed port, given up on as it fails.
    QStringList warnings;
    s_networkWarnings = &warnings;
    // Captures Qt's warnings while the real request runs.
    const QtMessageHandler previous = qInstallMessageHandler(keepNetworkWarnings);
    QNetworkAccessManager network;
    QNetworkReply *reply = network.get(QNetworkRequest(QUrl(QStringLiteral("http://127.0.0.1:9/1/2/3.png"))));
    bool failed = false;
    // The reply is the context object, so this connection ends when the reply is deleted.
    // dropTileReply is called from inside errorOccurred, while the request is still failing.
    QObject::connect(reply, &QNetworkReply::errorOccurred, reply, [&] {
        failed = true;
        dropTileReply(reply);
    });
    const bool ended = ostrel::test::waitUntil([&] { return failed; });
    // The previous handler is restored before the ASSERT below, so a failed wait cannot leave the
    // capturing handler installed.
    qInstallMessageHandler(previous);
    s_networkWarnings = nullptr;
    ASSERT_TRUE(ended);
    EXPECT_TRUE(warnings.filter(QStringLiteral("Internal problem")).isEmpty()) << warnings.join('\n').toStdString();
}

TEST(MapTileFetcher, RefusesPlainHttpToOtherHosts)
{
    QTemporaryDir cache;
    MapTileFetcher fetcher(nullptr, cache.path());
    const MapTileLayer layer{"street", source("street", "http://tiles.invalid", "/{z}/{x}/{y}.png"), std::nullopt};
    // The test does not wait: the refusal happens inside tile() itself, leaving the tile Failed
    // and no fetch running.
    fetcher.tile(layer, {1, 0, 0});
    EXPECT_EQ(fetcher.state(layer, {1, 0, 0}), MapTileFetcher::TileState::Failed);
    EXPECT_EQ(fetcher.runningFetches(), 0);
}

TEST(HttpPlaceGeocoder, QueryIsFullyPercentEncoded)
{
    // The trailing slash on the base gives no doubled slash before "search". Each reserved
    // character in the query is encoded: "&" becomes %26, space %20, "=" %3D, "+" %2B, "/" %2F,
    // "#" %23 and "?" %3F. The é becomes its UTF-8 bytes %C3%A9.
    const QUrl url = HttpPlaceGeocoder::searchUrl(QStringLiteral("https://geo.example/"),
                                                  QStringLiteral("A&B = C+D/é #1?"));
    EXPECT_EQ(url.toString(QUrl::FullyEncoded),
              QStringLiteral("https://geo.example/search?q=A%26B%20%3D%20C%2BD%2F%C3%A9%20%231%3F&format=json&limit=1"));
}

TEST(HttpPlaceGeocoder, RepliesAndFailures)
{
    const QString unavailable = placesearch::kUnavailable;
    struct Case { int status; QByteArray body; bool throws; std::optional<MapLatLng> target; QString message; };
    // Latitude and longitude may be strings or numbers. Without a display_name the message uses
    // the query text, "Sea Point". A missing, non-numeric or NaN latitude cannot be read. A body
    // that is not a JSON array of objects gives the unavailable message, as does a client that
    // throws. A 429 status still has its body decoded.
    const Case cases[] = {
        {200, R"([{"lat":"-33.9","lon":"18.4","display_name":"Cape Town, South Africa"}])", false,
         MapLatLng{-33.9, 18.4}, "Found Cape Town, South Africa."},
        {200, R"([{"lat":"-33.9","lon":"18.4"}])", false, MapLatLng{-33.9, 18.4}, "Found Sea Point."},
        {200, R"([{"lat":-33.5,"lon":18}])", false, MapLatLng{-33.5, 18}, "Found Sea Point."},
        {200, "[]", false, std::nullopt, "No locations found."},
        {200, R"([{"lat":"x","lon":"18.4"}])", false, std::nullopt, "Location result could not be read."},
        {200, R"([{"lon":"18.4"}])", false, std::nullopt, "Location result could not be read."},
        {200, R"([{"lat":"NaN","lon":"18.4"}])", false, std::nullopt, "Location result could not be read."},
        {200, R"(["x"])", false, std::nullopt, unavailable},
        {200, R"({"lat":"1"})", false, std::nullopt, unavailable},
        {200, "<html>", false, std::nullopt, unavailable},
        {429, "[]", false, std::nullopt, "No locations found."}, // decoded whatever the status
        {0, "", true, std::nullopt, unavailable},
    };
    for (const Case &c : cases) {
        // The lambda captures the case by reference; the client either throws a timeout or answers
        // with the case's JSON.
        FakeHttpClient client([&c](const HttpRequest &) -> HttpResponse {
            if (c.throws)
                throw HttpTimeoutError(QUrl("https://geo.example/search"), std::chrono::milliseconds(8000));
            return FakeHttpClient::json(c.status, c.body);
        });
        HttpPlaceGeocoder geocoder(client, QStringLiteral("https://geo.example"));
        const MapMoveOutcome outcome = ostrel::test::await(geocoder.search(QStringLiteral("Sea Point")));
        EXPECT_EQ(outcome.target, c.target) << c.body.toStdString();
        EXPECT_EQ(outcome.message, c.message) << c.body.toStdString();
        // A zoom of 16 is checked only when a place was found.
        if (c.target) {
            EXPECT_EQ(outcome.zoom, 16.0);
        }
        // Every case sends exactly one request, with the desktop User-Agent and an 8000 ms
        // deadline.
        ASSERT_EQ(client.requests().size(), 1u);
        EXPECT_EQ(client.requests()[0].header("User-Agent"), QByteArray("OstrelManagerDesktop/0.6.1"));
        EXPECT_EQ(client.requests()[0].deadline, std::chrono::milliseconds(8000));
    }
}

TEST(HttpPlaceGeocoder, TalksToALocalServer)
{
    LocalHttpServer server([](const LocalRequest &) {
        return LocalResponse{200, "application/json", R"([{"lat":"1.5","lon":"2.5","display_name":"Here"}])", {}, false};
    });
    NetworkHttpClient client;
    // The base URL has no trailing slash, yet the target still begins with "/search". The query
    // "Main Rd & 5th" is encoded as Main%20Rd%20%26%205th.
    HttpPlaceGeocoder geocoder(client, server.baseUrl());
    const MapMoveOutcome outcome = ostrel::test::await(geocoder.search(QStringLiteral("Main Rd & 5th")));
    EXPECT_EQ(outcome.message, QStringLiteral("Found Here."));
    ASSERT_EQ(server.requests().size(), 1);
    EXPECT_EQ(server.requests()[0].target, QByteArray("/search?q=Main%20Rd%20%26%205th&format=json&limit=1"));
    EXPECT_EQ(server.requests()[0].headers.value("user-agent"), QByteArray("OstrelManagerDesktop/0.6.1"));
}

TEST(Geolocation, LocateFollowsServicePermissionAndFix)
{
    struct Case {
        bool enabled;
        LocationPermission permission;
        LocationPermission answer;
        bool hasFix;
        int expectedRequests;
        QString message;
    };
    // With the service off, no permission is requested. Denied asks once and follows the answer.
    // DeniedForever never asks and is refused. UnableToDetermine asks nothing and goes ahead.
    // Without a fix, granted permission still ends unavailable.
    const Case cases[] = {
        {false, LocationPermission::whileInUse, LocationPermission::whileInUse, true, 0, gps::kServiceOff},
        {true, LocationPermission::denied, LocationPermission::whileInUse, true, 1, gps::kShown},
        {true, LocationPermission::denied, LocationPermission::denied, true, 1, gps::kPermissionRefused},
        {true, LocationPermission::denied, LocationPermission::deniedForever, true, 1, gps::kPermissionRefused},
        {true, LocationPermission::deniedForever, LocationPermission::whileInUse, true, 0, gps::kPermissionRefused},
        {true, LocationPermission::unableToDetermine, LocationPermission::denied, true, 0, gps::kShown},
        {true, LocationPermission::always, LocationPermission::always, false, 0, gps::kUnavailable},
    };
    for (const Case &c : cases) {
        ScriptedGeolocationSource source;
        source.serviceEnabled = c.enabled;
        source.permission = c.permission;
        source.answerToRequest = c.answer;
        if (c.hasFix)
            source.fix = MapPositionFix{-33.9, 18.4, 7.0};
        const GpsOutcome outcome = ostrel::test::await(locateForMap(source));
        EXPECT_EQ(outcome.message, c.message);
        EXPECT_EQ(source.permissionRequests, c.expectedRequests);
        // A fix is returned exactly when the message is the shown one.
        EXPECT_EQ(outcome.fix.has_value(), c.message == gps::kShown);
    }
}

TEST(Geolocation, QtSourceReadsAnNmeaFixAndTimesOut)
{
    auto sentence = [](const QByteArray &body) {
        // The NMEA checksum is the XOR of every byte between "$" and "*", written as two
        // upper-case hex digits and followed by CRLF.
        char sum = 0;
        for (char ch : body)
            sum ^= ch;
        return "$" + body + "*" + QByteArray::number(uchar(sum), 16).rightJustified(2, '0').toUpper() + "\r\n";
    };
    QByteArray nmea;
    // Twenty seconds of RMC and GGA pairs, 12:00:00 to 12:00:19. Each gives 33°55.2' S, 18°25.2'
    // E: 55.2 / 60 = 0.92 and 25.2 / 60 = 0.42, so the fix is -33.92, 18.42.
    for (int s = 0; s < 20; ++s) {
        const QByteArray time = "1200" + QByteArray::number(s).rightJustified(2, '0') + ".00";
        nmea += sentence("GPRMC," + time + ",A,3355.2000,S,01825.2000,E,0.0,0.0,010124,,,A");
        nmea += sentence("GPGGA," + time + ",3355.2000,S,01825.2000,E,1,08,0.9,10.0,M,0.0,M,,");
    }
    auto *buffer = new QBuffer;
    buffer->setData(nmea);
    buffer->open(QIODevice::ReadOnly);
    // Simulation mode replays the buffer, paced by the sentences' own timestamps.
    auto *nmeaSource = new QNmeaPositionInfoSource(QNmeaPositionInfoSource::SimulationMode);
    nmeaSource->setDevice(buffer);
    // Qt derives the fixes' horizontal accuracy from this range error and the sentences' HDOP.
    nmeaSource->setUserEquivalentRangeError(5.0);
    // Parented to the source, the buffer is freed when the source is deleted below.
    buffer->setParent(nmeaSource);
    QtGeolocationSource source(nmeaSource);
    EXPECT_TRUE(ostrel::test::await(source.isLocationServiceEnabled()));
    const GpsOutcome outcome = ostrel::test::await(locateForMap(source, std::chrono::milliseconds(5000)));
    ASSERT_TRUE(outcome.fix.has_value()) << outcome.message.toStdString();
    EXPECT_NEAR(outcome.fix->lat, -33.92, 1e-6);
    EXPECT_NEAR(outcome.fix->lng, 18.42, 1e-6);
    delete nmeaSource;

    // A source that never delivers gives the unavailable message in time.
    auto *silent = new QNmeaPositionInfoSource(QNmeaPositionInfoSource::RealTimeMode);
    auto *empty = new QBuffer(silent);
    empty->open(QIODevice::ReadOnly);
    silent->setDevice(empty);
    QtGeolocationSource quiet(silent);
    // The 300 ms limit makes locateForMap give up and report unavailable.
    const GpsOutcome none = ostrel::test::await(locateForMap(quiet, std::chrono::milliseconds(300)));
    EXPECT_FALSE(none.fix.has_value());
    EXPECT_EQ(none.message, gps::kUnavailable);
    delete silent;
}
