// The reports' map snapshot drawn offscreen: no window is shown or left
// behind, it waits for tiles that the loopback server answers late, and a
// tile that never comes (or fails) still gives a snapshot that says tiles
// were missing.
#include "reporting/views/report_map_snapshot.h"

#include "map/logic/map_camera.h"
#include "map/logic/map_tile_fetcher.h"
#include "map/logic/map_tile_layers.h"
#include "map/logic/map_viewport_memory.h"
#include "tests/net/local_http_server.h"
#include "tests/reporting/report_fixtures.h"
#include "tests/support/test_support.h"

#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QLineF>
#include <QPointer>
#include <QTemporaryDir>
#include <QWidget>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <vector>

namespace ostrel {
namespace {

using namespace std::chrono_literals;

// The colour of every tile the server sends.
const QColor kBlue(0, 0, 200);
// The colour the test expects where no tile was drawn.
const QColor kNoTile(0xE0, 0xE0, 0xE0);

// A 256 by 256 single-colour PNG, used as the server's answer body.
QByteArray tilePng(const QColor &color)
{
    QImage tile(256, 256, QImage::Format_RGB32);
    tile.fill(color);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    tile.save(&buffer, "PNG");
    return png;
}

// Counts windows being shown while it is installed.
class WindowShowWatch : public QObject
{
public:
    int shown = 0;

protected:
    // Returns false so every event still reaches its target; only Show events on top-level widgets
    // are counted.
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Show && watched->isWidgetType() && static_cast<QWidget *>(watched)->isWindow())
            ++shown;
        return false;
    }
};

class ReportMapSnapshotTest : public ::testing::Test
{
protected:
    // Saved viewport memory is cleared so an earlier test's view cannot change the frame. The
    // count of top-level widgets is taken before the capture, so TearDown can show the capture
    // left none behind.
    void SetUp() override
    {
        MapViewportMemory::clearForTests();
        m_windowsBefore = QApplication::topLevelWidgets().size();
        qApp->installEventFilter(&m_watch);
    }
    // The tile URL variable is removed so later tests do not fetch from a server that is gone.
    void TearDown() override
    {
        qApp->removeEventFilter(&m_watch);
        qunsetenv("OSTREL_IMAGERY_TILE_URL");
        // Nothing of the snapshot stays: no window was shown, none is left.
        EXPECT_EQ(m_watch.shown, 0);
        EXPECT_EQ(QApplication::topLevelWidgets().size(), m_windowsBefore);
    }

    // Points imagery tiles at the loopback server. m_layer is looked up only after the variable is
    // set.
    void useServer(const test::LocalHttpServer &server)
    {
        qputenv("OSTREL_IMAGERY_TILE_URL", server.url(QString()).toString().toUtf8());
        m_layer = mapStyleLayers(QStringLiteral("satellite")).base;
    }

    // The home point and zoom match frame(), so the snapshot's view is the one the pixel checks
    // compute.
    WorkspaceRecord workspace() const
    {
        WorkspaceRecord::Fields f;
        f.id = QStringLiteral("ws-snap");
        f.homeLat = -33.9;
        f.homeLng = 18.4;
        f.homeZoom = 15;
        return WorkspaceRecord(f);
    }
    // One red pin at the home point, so it lands in the middle of the image where redNearTheMiddle
    // looks.
    QList<WorkspaceAsset> redPin() const
    {
        return {test::reportAsset([](WorkspaceAsset::Fields &a) {
            a.lat = -33.9;
            a.lng = 18.4;
            a.colorHex = QStringLiteral("#FF0000");
        })};
    }

    // The view the snapshot shows and its tiles (zoom 15: one tile is 256
    // logical pixels).
    static MapFrame frame()
    {
        // A camera on the home point at zoom 15, over a view the size of the report map.
        return MapFrame::of(MapCamera({-33.9, 18.4}, 15), QSizeF(ReportMapView::kWidth, ReportMapView::kHeight));
    }
    // The tiles that cover that frame at zoom 15.
    static QVector<MapVisibleTile> frameTiles() { return mapVisibleTiles(15, 15, frame().topLeft, frame().size); }
    // An image pixel inside the visible part of a tile, away from the pin
    // in the middle.
    static QPoint insideTile(const MapVisibleTile &t)
    {
        // The tile's square in frame coordinates: column times 256, minus the frame's top-left. It
        // is then clipped to the frame, since edge tiles show only in part.
        const QRectF tile(t.column * 256.0 - frame().topLeft.x(), t.id.y * 256.0 - frame().topLeft.y(), 256, 256);
        const QRectF shown = tile.intersected(QRectF(QPointF(0, 0), frame().size));
        const QPointF middle(ReportMapView::kWidth / 2.0, ReportMapView::kHeight / 2.0);
        // Of the clipped square's centre and its two corners moved 4 px inward, the point farthest
        // from the middle is kept, so the pin never covers the sampled pixel.
        QPointF best = shown.center();
        for (const QPointF &at : {shown.topLeft() + QPointF(4, 4), shown.bottomRight() - QPointF(4, 4)})
            if (shown.contains(at) && QLineF(at, middle).length() > QLineF(best, middle).length())
                best = at;
        // Scaled from logical to image pixels.
        return (best * ReportMapView::kPixelRatio).toPoint();
    }
    QByteArray tilePath(const MapVisibleTile &t) const { return m_layer.primary.tileUrl(t.id).path().toUtf8(); }

    // Scans 13 columns around x 675 and from 14 rows above to 3 below y 378, the middle of the
    // 1350 by 756 image, for a strongly red pixel. The loose thresholds let a shaded marker pixel
    // still count.
    static bool redNearTheMiddle(const QImage &image)
    {
        // The pin's point is the middle; the marker stands just above it.
        for (int y = 756 / 2 - 14; y < 756 / 2 + 4; ++y)
            for (int x = 675 - 6; x <= 675 + 6; ++x)
                if (qRed(image.pixel(x, y)) > 180 && qBlue(image.pixel(x, y)) < 90 && qGreen(image.pixel(x, y)) < 90)
                    return true;
        return false;
    }

    // Starts the capture and reports its result into `out` when it ends.
    QCoro::Task<> capture(ReportMapSnapshotOptions options, QList<WorkspaceAsset> assets,
                          std::optional<std::optional<ReportMapImage>> &out)
    {
        // out stays empty until the capture ends. The outer optional tells the test the capture
        // has finished; the inner one tells whether it gave an image.
        QCoro::Task<std::optional<ReportMapImage>> capturing =
            captureReportMapSnapshot(workspace(), std::move(assets), options);
        out = co_await std::move(capturing);
    }

    // A fresh cache folder per test, so no tile comes from an earlier run's disk cache.
    QTemporaryDir m_cacheDir;
    MapTileLayer m_layer;
    WindowShowWatch m_watch;
    // Top-level widgets counted before the test, checked again in TearDown.
    qsizetype m_windowsBefore = 0;
};

TEST_F(ReportMapSnapshotTest, WaitsForTilesTheServerAnswersLate)
{
    const QByteArray blue = tilePng(kBlue);
    // QPointer turns a socket that has since been deleted into null, so it is skipped when the
    // held sockets are answered.
    std::vector<QPointer<QTcpSocket>> held;
    // Stays false until the first requests have been held, then lets later requests be answered
    // straight away.
    bool answering = false;
    QStringList agents;
    const auto answer = [&](QTcpSocket *socket) {
        socket->write(test::LocalHttpServer::response(200, blue, "image/png"));
        socket->disconnectFromHost();
    };
    // Each request's User-Agent value is recorded; 11 is the length of "user-agent:". The request
    // is then either answered or held open.
    test::LocalHttpServer server([&](const test::LocalRequest &request, QTcpSocket *socket) {
        for (const QByteArray &line : request.headers.split('\n'))
            if (line.toLower().startsWith("user-agent:"))
                agents << QString::fromLatin1(line.mid(11).trimmed());
        if (answering)
            answer(socket);
        else
            held.push_back(socket);
    });
    useServer(server);
    MapTileFetcher tiles(nullptr, m_cacheDir.path());
    ReportMapSnapshotOptions options;
    options.tiles = &tiles;
    // The deadline is far off, so only the late answers can end the wait.
    options.tileDeadline = 10min; // never reached here

    std::optional<std::optional<ReportMapImage>> out;
    // The task is kept alive for the test's length; dropping it could end the capture early.
    QCoro::Task<> running = capture(options, redPin(), out);
    // The renderer has asked; while its tiles are held it has no picture.
    ASSERT_TRUE(test::waitUntil([&] { return !held.empty(); }));
    // Nothing has been captured while the first tiles are unanswered.
    EXPECT_FALSE(out);
    answering = true;
    for (const QPointer<QTcpSocket> &socket : held)
        if (socket)
            answer(socket);
    // Up to 60 s for the answered tiles to be drawn and the capture to end.
    ASSERT_TRUE(test::waitUntil([&] { return out.has_value(); }, 60s));

    ASSERT_TRUE(*out);
    const ReportMapImage &snapshot = **out;
    EXPECT_FALSE(snapshot.tilesMissing);
    const QImage image = QImage::fromData(snapshot.png, "PNG");
    EXPECT_EQ(image.size(), QSize(1350, 756));
    // At least one request per visible tile; repeats are allowed.
    EXPECT_GE(server.requestCount(), frameTiles().size());
    for (const MapVisibleTile &t : frameTiles())
        EXPECT_EQ(image.pixelColor(insideTile(t)), kBlue) << t.id.x << "/" << t.id.y;
    // Pixels 2 px inside two opposite corners are blue as well, so the tiles reach the image's
    // edges.
    EXPECT_EQ(image.pixelColor(2, 2), kBlue);
    EXPECT_EQ(image.pixelColor(1347, 753), kBlue);
    EXPECT_TRUE(redNearTheMiddle(image));
    ASSERT_FALSE(agents.isEmpty());
    // The first request's agent must name the app.
    EXPECT_TRUE(agents.first().contains(QStringLiteral("com.ostrel.manager"))) << agents.first().toStdString();
}

struct MissingTileCase
{
    const char *name;
    // true: the socket is held open without an answer; false: a 404 is sent.
    bool hang;            // never answered, else answered 404
    std::chrono::milliseconds deadline;
};

class ReportMapSnapshotMissingTile : public ReportMapSnapshotTest,
                                     public ::testing::WithParamInterface<MissingTileCase>
{
};

TEST_P(ReportMapSnapshotMissingTile, StillGivesASnapshotThatSaysSo)
{
    const MissingTileCase &c = GetParam();
    // When hanging, the handler returns without writing, so the request stays open until the
    // deadline.
    test::LocalHttpServer server([&](const test::LocalRequest &, QTcpSocket *socket) {
        if (c.hang)
            return;
        socket->write(test::LocalHttpServer::response(404, "no tile", "text/plain"));
        socket->disconnectFromHost();
    });
    useServer(server);
    // Every tile but the first is in memory already: only that one is asked
    // for, and what the picture shows does not hang on the network's pace.
    MapTileFetcher tiles(nullptr, m_cacheDir.path());
    // More than four tiles are required, so one missing tile sits among several drawn ones.
    const QVector<MapVisibleTile> all = frameTiles();
    ASSERT_GT(all.size(), 4);
    QImage blue(256, 256, QImage::Format_RGB32);
    blue.fill(kBlue);
    // Every tile but the first goes into the fetcher's memory as blue; only tile 0 must come from
    // the server.
    for (qsizetype i = 1; i < all.size(); ++i)
        tiles.insertTile(m_layer, all[i].id, blue);
    ReportMapSnapshotOptions options;
    options.tiles = &tiles;
    options.tileDeadline = c.deadline;

    std::optional<std::optional<ReportMapImage>> out;
    QCoro::Task<> running = capture(options, redPin(), out);
    ASSERT_TRUE(test::waitUntil([&] { return out.has_value(); }, 60s));

    ASSERT_TRUE(*out);
    EXPECT_TRUE((*out)->tilesMissing);
    // Exactly one request: the preloaded tiles are not asked for.
    EXPECT_EQ(server.requestCount(), 1);
    const QImage image = QImage::fromData((*out)->png, "PNG");
    ASSERT_EQ(image.size(), QSize(1350, 756));
    // The unfetched tile shows the no-tile colour, while the pin and the preloaded tiles are still
    // drawn.
    EXPECT_EQ(image.pixelColor(insideTile(all[0])), kNoTile);
    for (qsizetype i = 1; i < all.size(); ++i)
        EXPECT_EQ(image.pixelColor(insideTile(all[i])), kBlue) << i;
    EXPECT_TRUE(redNearTheMiddle(image));
}

// The hanging case has a 50 ms deadline, so the deadline ends its wait; the 404 case has ten
// minutes, so the failure alone must end it.
INSTANTIATE_TEST_SUITE_P(Tiles, ReportMapSnapshotMissingTile,
                         ::testing::Values(MissingTileCase{"neverAnsweredUntilTheDeadline", true, 50ms},
                                           // A failed tile ends the wait by itself.
                                           MissingTileCase{"failed", false, 10min}),
                         [](const ::testing::TestParamInfo<MissingTileCase> &info) {
                             // The case's name becomes the test's name.
                             return std::string(info.param.name);
                         });

TEST_F(ReportMapSnapshotTest, NoDrawablePinGivesNoImageAndAsksForNoTile)
{
    // A server that never answers, so any request would show in requestCount.
    test::LocalHttpServer server([](const test::LocalRequest &, QTcpSocket *) {});
    useServer(server);
    // A pin with a NaN longitude cannot be placed on the map.
    const QList<WorkspaceAsset> none{test::reportAsset([](auto &a) { a.lng = std::nan(""); })};
    ReportMapSnapshotOptions options;
    options.tileDeadline = 10min;
    // No fetcher is set; with no drawable pin there is no image and no tile request.
    EXPECT_FALSE(test::await(captureReportMapSnapshot(workspace(), none, options)));
    EXPECT_EQ(server.requestCount(), 0);
}

} // namespace
} // namespace ostrel
