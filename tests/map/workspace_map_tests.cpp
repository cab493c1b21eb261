// The workspace map widget offscreen: camera after input, tiles asked for
// the visible area, pin selection, display changes merged per frame, the
// rules for new fields, viewport memory, GPS and place search.
#include "common/worker_pool.h"
#include "map/logic/map_pin_scene.h"
#include "map/logic/map_tile_fetcher.h"
#include "map/logic/map_viewport_memory.h"
#include "map/logic/pin_markers.h"
#include "map/views/map_place_search.h"
#include "map/views/workspace_map.h"
#include "workspace/logic/map_display_preferences.h"
#include "workspace/logic/pin_marks.h"
#include "common/preferences.h"
#include "test_support.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLineEdit>
#include <QPainter>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>
#include <QWheelEvent>
#include <QWindow>

#include <gtest/gtest.h>

#include <qcoro/qcorotimer.h>

#include <condition_variable>
#include <mutex>
#include <set>

using namespace ostrel;

namespace {

WorkspaceAsset asset(const QString &id, const QString &name, double lat, double lng, QString debug = {})
{
    WorkspaceAsset::Fields f;
    f.id = id;
    f.name = name;
    f.lat = lat;
    f.lng = lng;
    f.firestoreDebugJson = std::move(debug);
    return WorkspaceAsset(f);
}

WorkspaceRecord workspace(const QString &id, QList<WorkspaceAsset> assets, MapLatLng home = {-33.92, 18.42},
                          double zoom = 16.0, std::optional<QString> remote = std::nullopt)
{
    WorkspaceRecord::Fields f;
    f.id = id;
    f.homeLat = home.lat;
    f.homeLng = home.lng;
    f.homeZoom = zoom;
    f.assets = std::move(assets);
    f.remoteWorkspaceId = std::move(remote);
    return WorkspaceRecord(f);
}

class FakeGeocoder : public PlaceGeocoder
{
public:
    MapMoveOutcome answer{MapLatLng{10, 20}, 16.0, QStringLiteral("Found Far Away.")};
    QStringList queries;
    // Set: the search waits until the test clears it.
    ostrel::test::WatchedFlag hold;
    // Set: the search fails with it.
    std::optional<QString> failure;
    QCoro::Task<MapMoveOutcome> search(QString typed) override
    {
        queries << typed;
        co_await hold.until(false);
        if (failure)
            throw Error(*failure);
        co_return answer;
    }
};

// Waits for the end of a task the map started (at once for none).
void finish(const TaskHandle &task)
{
    ostrel::test::await(task.finished());
}

// Pin-list builds that wait on their worker thread until the test lets the
// build of a list of a given length finish.
class HeldBuilds
{
public:
    HeldBuilds() : m_state(std::make_shared<State>()) {}
    ~HeldBuilds() { releaseAll(); }

    std::function<std::shared_ptr<const MapPinScene>(QList<WorkspaceAsset>)> builder() const
    {
        return [state = m_state](QList<WorkspaceAsset> assets) {
            {
                // A held build gives its pool slot up while it waits, so
                // that a later list's build runs on a pool of one thread too.
                workerPool()->releaseThread();
                std::unique_lock lock(state->mutex);
                state->wake.wait(lock, [&] { return state->all || state->released.count(assets.size()); });
                lock.unlock();
                workerPool()->reserveThread();
            }
            return buildMapPinScene(std::move(assets));
        };
    }
    void release(qsizetype listLength)
    {
        std::lock_guard lock(m_state->mutex);
        m_state->released.insert(listLength);
        m_state->wake.notify_all();
    }
    void releaseAll()
    {
        std::lock_guard lock(m_state->mutex);
        m_state->all = true;
        m_state->wake.notify_all();
    }

private:
    struct State
    {
        std::mutex mutex;
        std::condition_variable wake;
        std::set<qsizetype> released;
        bool all = false;
    };
    std::shared_ptr<State> m_state;
};

struct MapFixture : ::testing::Test
{
    void SetUp() override
    {
        // Tiles from an address that is refused at once: no network here.
        qputenv("OSTREL_STREET_TILE_URL", "http://tiles.invalid");
        qputenv("OSTREL_IMAGERY_TILE_URL", "http://tiles.invalid");
        qputenv("OSTREL_REFERENCE_TILE_URL", "http://tiles.invalid");
        MapViewportMemory::clearForTests();
        tiles = std::make_unique<MapTileFetcher>(nullptr, cacheDir.path());
        services.tiles = tiles.get();
        services.geocoder = &geocoder;
        services.geolocation = std::shared_ptr<GeolocationSource>(&gps, [](GeolocationSource *) {});
        services.savedPlaces = {{"royal links", {-33.5, 18.5}}};
        services.tasks = &tasks;
    }
    void TearDown() override
    {
        map.reset();
        qunsetenv("OSTREL_STREET_TILE_URL");
        qunsetenv("OSTREL_IMAGERY_TILE_URL");
        qunsetenv("OSTREL_REFERENCE_TILE_URL");
    }
    WorkspaceMap &make(WorkspaceRecord w)
    {
        WorkspaceMapFields fields;
        fields.workspace = std::move(w);
        map = std::make_unique<WorkspaceMap>(std::move(fields), nullptr, services);
        map->resize(800, 600);
        map->show();
        return *map;
    }
    WorkspaceMapFields fieldsWith(WorkspaceRecord w, int focus = 0)
    {
        WorkspaceMapFields f = map->fields();
        f.workspace = std::move(w);
        f.mapFocusRequest = focus;
        return f;
    }

    QTemporaryDir cacheDir;
    std::unique_ptr<MapTileFetcher> tiles;
    FakeGeocoder geocoder;
    ScriptedGeolocationSource gps;
    TaskRunner tasks;
    WorkspaceMapServices services;
    std::unique_ptr<WorkspaceMap> map;
};

} // namespace

TEST_F(MapFixture, StartsAtHomeAndRemembersIt)
{
    WorkspaceMap &m = make(workspace("w1", {}, {-33.92, 18.42}, 16.2, QStringLiteral(" LIVE7 ")));
    EXPECT_NEAR(m.camera().center().lat, -33.92, 1e-9);
    EXPECT_EQ(m.camera().zoom(), 16.2);
    EXPECT_EQ(MapViewportMemory::lastZoom("LIVE7"), 16.2);
    m.moveTo({-33.0, 18.0}, 12.5);
    EXPECT_EQ(MapViewportMemory::lastZoom("LIVE7"), 12.5);
    EXPECT_EQ(MapViewportMemory::lastCenter("LIVE7")->lat, -33.0);
}

TEST_F(MapFixture, ButtonsZoomWithinLimitsAndReset)
{
    WorkspaceMap &m = make(workspace("w1", {}, {-33.92, 18.42}, 21.5));
    auto button = [&](const QString &tip) {
        for (auto *b : m.findChildren<QAbstractButton *>())
            if (b->toolTip() == tip)
                return b;
        return static_cast<QAbstractButton *>(nullptr);
    };
    ASSERT_NE(button("Zoom in"), nullptr);
    button("Zoom in")->click();
    EXPECT_EQ(m.camera().zoom(), 22.0);
    button("Zoom in")->click();
    EXPECT_EQ(m.camera().zoom(), 22.0);
    m.moveTo({0, 0}, 3.4);
    button("Zoom out")->click();
    EXPECT_EQ(m.camera().zoom(), 3.0);
    button("Reset workspace view")->click();
    EXPECT_EQ(m.camera().zoom(), 21.5);
    EXPECT_NEAR(m.camera().center().lng, 18.42, 1e-9);
}

// The buttons stay inside the map however short it is (a small screen, a
// short Dashboard), never on each other or the search box, and Tab goes
// from the search box through them in their order.
TEST_F(MapFixture, ButtonsFitTheMapAndTabReachesThem)
{
    WorkspaceMap &m = make(workspace("w1", {}, {-33.92, 18.42}, 14));
    const QStringList order{QStringLiteral("Add Pin"), QStringLiteral("Go to my location"), QStringLiteral("Zoom in"),
                            QStringLiteral("Zoom out"), QStringLiteral("Reset workspace view")};
    QList<QAbstractButton *> buttons;
    for (const QString &tip : order) {
        for (auto *b : m.findChildren<QAbstractButton *>())
            if (b->toolTip() == tip)
                buttons << b;
    }
    ASSERT_EQ(buttons.size(), order.size());
    auto *search = m.findChild<MapPlaceSearch *>();
    ASSERT_NE(search, nullptr);
    for (const QSize size : {QSize(800, 600), QSize(900, 330), QSize(640, 260), QSize(200, 200)}) {
        SCOPED_TRACE(QStringLiteral("%1x%2").arg(size.width()).arg(size.height()).toStdString());
        m.resize(size);
        QApplication::processEvents();
        for (int i = 0; i < buttons.size(); ++i) {
            const QRect box = buttons[i]->geometry();
            EXPECT_TRUE(m.rect().contains(box)) << i;
            EXPECT_FALSE(box.intersects(search->geometry())) << i;
            for (int j = 0; j < i; ++j)
                EXPECT_FALSE(box.intersects(buttons[j]->geometry())) << i << " " << j;
        }
    }
    // Where there is room: one column below the search box, 10 apart.
    m.resize(800, 600);
    QApplication::processEvents();
    for (int i = 0; i < buttons.size(); ++i)
        EXPECT_EQ(buttons[i]->geometry(), QRect(800 - 18 - 44, 76 + i * 54, 44, 44)) << i;

    m.activateWindow();
    ASSERT_TRUE(test::waitUntil([&] { return QApplication::activeWindow() == &m; }));
    search->field()->setFocus();
    ASSERT_TRUE(test::waitUntil([&] { return search->field()->hasFocus(); }));
    QList<QAbstractButton *> reached;
    for (int step = 0; step < 12 && reached.size() < buttons.size(); ++step) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        if (auto *b = qobject_cast<QAbstractButton *>(QApplication::focusWidget()); b && buttons.contains(b))
            reached << b;
    }
    EXPECT_EQ(reached, buttons);
    // Space presses the focused button.
    const double zoom = m.camera().zoom();
    buttons[2]->setFocus();
    QTest::keyClick(buttons[2], Qt::Key_Space);
    EXPECT_EQ(m.camera().zoom(), zoom + 1);
}

TEST_F(MapFixture, WheelKeysDoubleClickAndDragMoveTheCamera)
{
    WorkspaceMap &m = make(workspace("w1", {}, {-33.92, 18.42}, 10));
    const QSizeF size = m.size();
    // Wheel up one notch over a point keeps that point under the cursor.
    const QPointF at(200, 150);
    const MapLatLng under = m.camera().toLatLng(at, size);
    QWheelEvent wheel(at, m.mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(&m, &wheel);
    EXPECT_DOUBLE_EQ(m.camera().zoom(), 10.5);
    EXPECT_NEAR(m.camera().toScreen(under, size).x(), at.x(), 1e-6);

    const double lngBefore = m.camera().center().lng;
    QTest::keyClick(&m, Qt::Key_Right);
    EXPECT_GT(m.camera().center().lng, lngBefore);
    const double latBefore = m.camera().center().lat;
    QTest::keyClick(&m, Qt::Key_Up);
    EXPECT_GT(m.camera().center().lat, latBefore);
    QTest::keyClick(&m, Qt::Key_Minus);
    EXPECT_DOUBLE_EQ(m.camera().zoom(), 9.5);

    QTest::mouseDClick(&m, Qt::LeftButton, Qt::NoModifier, QPoint(400, 300));
    EXPECT_DOUBLE_EQ(m.camera().zoom(), 10.5);

    const MapLatLng centre = m.camera().center();
    QTest::mousePress(&m, Qt::LeftButton, Qt::NoModifier, QPoint(400, 300));
    QTest::mouseMove(&m, QPoint(450, 320));
    QTest::mouseRelease(&m, Qt::LeftButton, Qt::NoModifier, QPoint(450, 320), 200);
    const QPointF moved = m.camera().toScreen(centre, size);
    EXPECT_NEAR(moved.x(), 450, 1.0);
    EXPECT_NEAR(moved.y(), 320, 1.0);
}

TEST_F(MapFixture, AsksForTheTilesOfTheVisibleAreaInTheStyleShown)
{
    WorkspaceMap &m = make(workspace("w1", {}, {0, 0}, 3));
    ASSERT_TRUE(test::waitUntil([&] { return m.windowHandle() && m.windowHandle()->isExposed(); }));
    m.repaint();
    // 800 x 600 at zoom 3 around the world's centre: columns 2..5, rows 2..5.
    QStringList wanted = m.lastWantedTiles();
    EXPECT_EQ(wanted.size(), 16);
    EXPECT_TRUE(wanted.contains(QStringLiteral("imagery/3/3/3")));
    EXPECT_TRUE(wanted.contains(QStringLiteral("imagery/3/5/5")));

    MapDisplaySettings hybrid;
    hybrid.mapStyle = QStringLiteral("hybrid");
    m.setDisplaySettings(hybrid);
    QCoreApplication::processEvents();
    m.repaint();
    wanted = m.lastWantedTiles();
    EXPECT_EQ(wanted.size(), 32);
    EXPECT_TRUE(wanted.contains(QStringLiteral("reference/3/4/4")));

    // Beyond the native maximum the zoom-19 tiles are enlarged.
    m.moveTo({0, 0}, 21.2);
    m.repaint();
    for (const QString &key : m.lastWantedTiles())
        EXPECT_TRUE(key.contains(QStringLiteral("/19/"))) << key.toStdString();
}

TEST_F(MapFixture, ClickSelectsThePinUnderItAndFieldsFollowIt)
{
    WorkspaceMap &m = make(workspace("w1", {asset("a", "Pin 1", -33.92, 18.42), asset("b", "Pin 2", -33.921, 18.421)}));
    QStringList selected;
    QObject::connect(&m, &WorkspaceMap::assetSelected, [&](const QString &id) { selected << id; });
    const QPoint onB = m.camera().toScreen({-33.921, 18.421}, m.size()).toPoint();
    QTest::mouseClick(&m, Qt::LeftButton, Qt::NoModifier, onB);
    ASSERT_TRUE(m.selectedAsset().has_value());
    EXPECT_EQ(m.selectedAsset()->id(), QStringLiteral("b"));
    EXPECT_EQ(selected, QStringList{"b"});
    // A click on empty map does nothing.
    QTest::mouseClick(&m, Qt::LeftButton, Qt::NoModifier, QPoint(30, 580));
    EXPECT_EQ(m.selectedAsset()->id(), QStringLiteral("b"));

    // A refresh that changes the pin updates the selection in place.
    const MapLatLng view = m.camera().center();
    m.moveTo({-33.5, 18.5}, 12);
    m.setFields(fieldsWith(workspace("w1", {asset("a", "Pin 1", -33.92, 18.42), asset("b", "Pin 2b", -33.921, 18.421)})));
    EXPECT_EQ(m.selectedAsset()->name(), QStringLiteral("Pin 2b"));
    EXPECT_EQ(m.camera().zoom(), 12); // view kept
    // One that removes it clears it.
    m.setFields(fieldsWith(workspace("w1", {asset("a", "Pin 1", -33.92, 18.42)})));
    EXPECT_FALSE(m.selectedAsset().has_value());
    (void)view;
}

TEST_F(MapFixture, NewWorkspaceOrFocusRequestRecentresAndForgets)
{
    WorkspaceMap &m = make(workspace("w1", {asset("a", "Pin 7", -33.92, 18.42)}));
    MapDisplaySettings labels;
    labels.showLabels = true;
    labels.labelMode = QStringLiteral("number");
    m.setDisplaySettings(labels);
    QCoreApplication::processEvents();
    m.repaint();
    EXPECT_TRUE(m.pinNumberCache().contains(QStringLiteral("a")));
    m.selectAsset(m.fields().workspace.assets()[0]);
    m.moveTo({-30, 20}, 9);

    // Same workspace, renamed pin: the cached number stays.
    m.setFields(fieldsWith(workspace("w1", {asset("a", "Pin 8", -33.92, 18.42)})));
    EXPECT_EQ(m.camera().zoom(), 9);
    EXPECT_TRUE(m.pinNumberCache().contains(QStringLiteral("a")));

    // A new focus request on the same workspace: home, no selection, no numbers.
    m.setFields(fieldsWith(workspace("w1", {asset("a", "Pin 8", -33.92, 18.42)}), 1));
    EXPECT_EQ(m.camera().zoom(), 16.0);
    EXPECT_FALSE(m.selectedAsset().has_value());
    EXPECT_FALSE(m.pinNumberCache().contains(QStringLiteral("a")));

    m.moveTo({-30, 20}, 9);
    m.setFields(fieldsWith(workspace("w2", {}, {-34, 19}, 14), 1));
    EXPECT_EQ(m.camera().zoom(), 14);
    EXPECT_EQ(MapViewportMemory::lastZoom("w2"), 14);
}

TEST_F(MapFixture, DisplayChangesInOneFrameRebuildOnce)
{
    WorkspaceMap &m = make(workspace("w1", {}));
    const int before = m.displayRebuildCount();
    MapDisplaySettings s;
    s.heatmap = true;
    m.setDisplaySettings(s);
    s.showLabels = true;
    m.setDisplaySettings(s);
    s.labelMode = QStringLiteral("name_number");
    m.setDisplaySettings(s);
    EXPECT_EQ(m.displayRebuildCount(), before);
    QCoreApplication::processEvents();
    EXPECT_EQ(m.displayRebuildCount(), before + 1);
    EXPECT_EQ(m.displaySettings(), s);
}

TEST_F(MapFixture, FollowsTheProgramsDisplayPreferences)
{
    Preferences store;
    ManagerMapDisplayPreferences prefs(store);
    ostrel::test::await(prefs.setShowLabels(true));
    services.displayPreferences = &prefs;
    WorkspaceMap &m = make(workspace("w1", {}));
    EXPECT_TRUE(m.displaySettings().showLabels); // read at construction
    const int before = m.displayRebuildCount();
    ostrel::test::await(prefs.setMapStyle(QStringLiteral("street")));
    ostrel::test::await(prefs.setHeatmap(true));
    ostrel::test::await(prefs.setLabelMode(QStringLiteral("number")));
    QCoreApplication::processEvents();
    EXPECT_EQ(m.displayRebuildCount(), before + 1);
    EXPECT_EQ(m.displaySettings().mapStyle, QStringLiteral("street"));
    EXPECT_TRUE(m.displaySettings().heatmap);
    EXPECT_EQ(m.displaySettings().labelMode, QStringLiteral("number"));
    map.reset(); // listeners go with the map
    ostrel::test::await(prefs.setHeatmap(false));
}

TEST_F(MapFixture, LabelsMakePinsClickableByTheirLabel)
{
    WorkspaceMap &m = make(workspace("w1", {asset("a", "A long pin name for the label", -33.92, 18.42)}));
    const QPointF pin = m.camera().toScreen({-33.92, 18.42}, m.size());
    // The label sits to the right of the icon, at the pin's height.
    const QPoint onLabel = (pin + QPointF(60, 2)).toPoint();
    EXPECT_FALSE(m.assetAt(onLabel).has_value());
    MapDisplaySettings labels;
    labels.showLabels = true;
    m.setDisplaySettings(labels);
    QCoreApplication::processEvents();
    m.repaint();
    EXPECT_TRUE(m.assetAt(onLabel).has_value());
    // The heat view hides labels again.
    labels.heatmap = true;
    m.setDisplaySettings(labels);
    QCoreApplication::processEvents();
    EXPECT_FALSE(m.assetAt(onLabel).has_value());
}

TEST_F(MapFixture, AddPinModeReportsTheClickInsteadOfSelecting)
{
    WorkspaceMap &m = make(workspace("w1", {asset("a", "Pin 1", -33.92, 18.42)}));
    m.selectAsset(m.fields().workspace.assets()[0]);
    QList<QPair<double, double>> placed;
    QObject::connect(&m, &WorkspaceMap::pinPlacementRequested, [&](double lat, double lng) { placed.push_back({lat, lng}); });
    m.setAddPinMode(true);
    EXPECT_FALSE(m.selectedAsset().has_value());
    QTest::mouseClick(&m, Qt::LeftButton, Qt::NoModifier, QPoint(400, 300));
    ASSERT_EQ(placed.size(), 1);
    EXPECT_NEAR(placed[0].first, -33.92, 1e-6);
    EXPECT_FALSE(m.selectedAsset().has_value());
    m.setPendingPinPoint(MapLatLng{1, 2});
    m.setAddPinMode(false);
    EXPECT_FALSE(m.pendingPinPoint().has_value());
}

TEST_F(MapFixture, SearchMovesTheMapAndReports)
{
    WorkspaceMap &m = make(workspace("w1", {}));
    auto search = [&](const QString &text) {
        m.searchBox()->field()->setText(text);
        finish(m.searchPlace());
    };
    search(QStringLiteral(""));
    EXPECT_EQ(m.lastSnack(), QStringLiteral("Type a place name or coordinates first."));
    search(QStringLiteral("-33.92 18.42"));
    EXPECT_EQ(m.camera().zoom(), 17);
    EXPECT_EQ(m.lastSnack(), QStringLiteral("Moved to coordinates."));
    search(QStringLiteral("Royal Links"));
    EXPECT_EQ(m.camera().zoom(), 16.5);
    EXPECT_EQ(m.lastSnack(), QStringLiteral("Found Royal Links."));
    EXPECT_TRUE(geocoder.queries.isEmpty());

    QList<bool> searching;
    QObject::connect(&m, &WorkspaceMap::searchingChanged, [&](bool on) { searching << on; });
    search(QStringLiteral(" 91, 10 "));
    EXPECT_EQ(geocoder.queries, QStringList{"91, 10"});
    EXPECT_EQ(m.camera().center().lat, 10);
    EXPECT_EQ(m.lastSnack(), QStringLiteral("Found Far Away."));
    EXPECT_EQ(searching, (QList<bool>{true, false}));
    EXPECT_FALSE(m.searching());
    EXPECT_EQ(m.searchBox()->text(), QStringLiteral(" 91, 10 ")); // text stays

    geocoder.answer = {std::nullopt, 0, placesearch::kUnavailable};
    search(QStringLiteral("nowhere"));
    EXPECT_EQ(m.lastSnack(), placesearch::kUnavailable);
    EXPECT_FALSE(m.searching());
}

TEST_F(MapFixture, GpsShowsTheFixOrSaysWhy)
{
    WorkspaceMap &m = make(workspace("w1", {}));
    gps.serviceEnabled = false;
    finish(m.goToGpsLocation());
    EXPECT_EQ(m.lastSnack(), gps::kServiceOff);
    EXPECT_FALSE(m.gpsPosition().has_value());

    gps.serviceEnabled = true;
    gps.fix = MapPositionFix{-33.8, 18.6, 1000};
    finish(m.goToGpsLocation());
    EXPECT_EQ(m.lastSnack(), gps::kShown);
    ASSERT_TRUE(m.gpsPosition().has_value());
    EXPECT_EQ(m.camera().zoom(), 17);
    EXPECT_NEAR(m.camera().center().lat, -33.8, 1e-9);
    m.repaint(); // draws the accuracy circle and dot

    gps.fix.reset();
    m.moveTo({0, 0}, 5);
    finish(m.goToGpsLocation());
    EXPECT_EQ(m.lastSnack(), gps::kUnavailable);
    EXPECT_EQ(m.camera().zoom(), 5);
    EXPECT_TRUE(m.gpsPosition().has_value()); // the last fix stays
}

TEST_F(MapFixture, AGpsRequestOutlivingItsMapKeepsTheSourceItTalksTo)
{
    // A source owned by the map alone, whose service check answers late.
    struct SlowSource : ScriptedGeolocationSource {
        ostrel::test::WatchedFlag release;
        bool *gone = nullptr;
        int *permissionChecks = nullptr;
        ~SlowSource() override { *gone = true; }
        QCoro::Task<bool> isLocationServiceEnabled() override
        {
            co_await release.until(true);
            co_return true;
        }
        QCoro::Task<LocationPermission> checkPermission() override
        {
            ++*permissionChecks; // after the map is gone: the source must still be there
            co_return LocationPermission::denied;
        }
    };
    bool gone = false;
    int permissionChecks = 0;
    auto source = std::make_shared<SlowSource>();
    source->gone = &gone;
    source->permissionChecks = &permissionChecks;
    SlowSource *raw = source.get();
    services.geolocation = std::move(source);
    make(workspace("w1", {}));
    services.geolocation.reset();
    auto request = map->goToGpsLocation();
    map.reset(); // the Dashboard is left while the request waits
    EXPECT_FALSE(gone) << "the running request still holds the source";
    raw->release = true;
    finish(request);
    EXPECT_EQ(permissionChecks, 1);
    EXPECT_TRUE(gone);
}

// A search that fails says so and ends its busy state; a search or GPS
// request still running when the map goes touches nothing of it.
TEST_F(MapFixture, SearchFailureIsSaidAndLeavingTheMapMidSearchTouchesNothing)
{
    WorkspaceMap &m = make(workspace("w1", {}));
    geocoder.failure = QStringLiteral("geocoder gone");
    const double zoom = m.camera().zoom();
    m.searchBox()->field()->setText(QStringLiteral("Far Away"));
    finish(m.searchPlace());
    EXPECT_EQ(m.lastSnack(), placesearch::kUnavailable);
    EXPECT_FALSE(m.searching());
    EXPECT_EQ(m.camera().zoom(), zoom);

    geocoder.failure.reset();
    geocoder.hold = true;
    const TaskHandle searching = m.searchPlace();
    EXPECT_TRUE(m.searching());
    map.reset();
    geocoder.hold = false;
    finish(searching);
    EXPECT_EQ(geocoder.queries.size(), 2);
    EXPECT_EQ(tasks.runningCount(), 0);

    // Without the program's runner the map says the search is unavailable.
    services.tasks = nullptr;
    WorkspaceMap &alone = make(workspace("w1", {}));
    alone.searchBox()->field()->setText(QStringLiteral("Far Away"));
    EXPECT_FALSE(alone.searchPlace().isRunning());
    EXPECT_EQ(alone.lastSnack(), placesearch::kUnavailable);
    EXPECT_FALSE(alone.searching());
}

TEST_F(MapFixture, PanelFactoryGetsTheLiveWorkspaceIdAndCloses)
{
    WorkspaceMap &m = make(workspace("w1", {asset("a", "Pin 1", -33.92, 18.42)}, {-33.92, 18.42}, 16,
                                     QStringLiteral(" LIVE9 ")));
    QString seenId;
    m.setSelectedPanelFactory([&](const QString &workspaceId, const WorkspaceAsset &, WorkspaceMap *) {
        seenId = workspaceId;
        return new QWidget;
    });
    m.selectAsset(m.fields().workspace.assets()[0]);
    EXPECT_EQ(seenId, QStringLiteral("LIVE9"));
    ASSERT_NE(m.selectedPanel(), nullptr);
    EXPECT_EQ(m.selectedPanel()->geometry().top(), 18);
    m.clearSelection();
    EXPECT_EQ(m.selectedPanel(), nullptr);
}

TEST_F(MapFixture, OpensOnItsPinsWhereTheHomeViewShowsNone)
{
    // Two far-apart groups: their mean, the home, lies between them.
    const QList<WorkspaceAsset> spread{asset("a", "Cape", -33.92, 18.42), asset("b", "Cape 2", -33.93, 18.43),
                                       asset("c", "Pretoria", -25.75, 28.19)};
    const MapLatLng mean{(-33.92 - 33.93 - 25.75) / 3, (18.42 + 18.43 + 28.19) / 3};
    auto allInView = [](WorkspaceMap &m) {
        for (const WorkspaceAsset &a : m.fields().workspace.assets()) {
            const QPointF at = m.camera().toScreen({a.lat(), a.lng()}, m.size());
            if (!QRectF(QPointF(0, 0), QSizeF(m.size())).contains(at))
                return false;
        }
        return true;
    };
    WorkspaceMap &m = make(workspace("w1", spread, mean, 14.5));
    EXPECT_TRUE(allInView(m));
    EXPECT_LT(m.camera().zoom(), 14.5);
    EXPECT_EQ(MapViewportMemory::lastZoom("w1"), m.camera().zoom());

    // Reset and a new focus request go there again.
    m.moveTo(mean, 14.5);
    m.resetView();
    EXPECT_TRUE(allInView(m));
    m.moveTo(mean, 14.5);
    m.setFields(fieldsWith(workspace("w1", spread, mean, 14.5), 1));
    EXPECT_TRUE(allInView(m));

    // A home view that shows a pin is kept as it is.
    m.setFields(fieldsWith(workspace("w2", {asset("a", "Cape", -33.92, 18.42), asset("c", "Pretoria", -25.75, 28.19)},
                                     {-33.921, 18.421}, 14.5),
                           2));
    EXPECT_EQ(m.camera().zoom(), 14.5);
    EXPECT_NEAR(m.camera().center().lat, -33.921, 1e-9);
}

TEST_F(MapFixture, SelectedPinIsHighlighted)
{
    WorkspaceMap &m = make(workspace("w1", {asset("a", "Pin 1", -33.92, 18.42), asset("b", "Pin 2", -33.9215, 18.4235)}));
    const QPointF b = m.camera().toScreen({-33.9215, 18.4235}, m.size());
    const QPoint ringTop = (b - QPointF(0, m.fields().pinSize / 2 + 5)).toPoint();
    const QImage before = m.grab().toImage();
    m.selectAsset(m.fields().workspace.assets()[1]);
    const QImage selected = m.grab().toImage();
    EXPECT_NE(selected.pixel(ringTop), before.pixel(ringTop));
    EXPECT_GT(selected.pixelColor(ringTop).lightness(), 200);
    m.clearSelection();
    EXPECT_EQ(m.grab().toImage().pixel(ringTop), before.pixel(ringTop));
}

// Every list is indexed on the worker here; the fixture's map is made anew
// for each case.
TEST_F(MapFixture, AClickWhileANewerListIsIndexedPicksFromThatList)
{
    const WorkspaceAsset a = asset("a", "Pin A", -33.92, 18.42);
    const WorkspaceAsset x = asset("x", "Pin X", -33.95, 18.45);
    const WorkspaceAsset n = asset("n", "Pin N", -33.80, 18.30);
    const WorkspaceAsset renamed = asset("a", "Pin A renamed", -33.92, 18.42);
    const struct
    {
        const char *change;
        QList<WorkspaceAsset> newer; // never two pins long, as the first list
        std::optional<QString> picked;
    } cases[] = {
        {"a pin inserted before the clicked one", {n, a, x}, QStringLiteral("Pin A")},
        {"the clicked pin removed", {x}, std::nullopt},
        {"the clicked pin changed and moved down the list", {x, n, n, renamed}, QStringLiteral("Pin A renamed")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.change);
        HeldBuilds held;
        services.pinsIndexedInPlace = 0;
        services.buildPinScene = held.builder();
        WorkspaceMap &m = make(workspace("w1", {a, x}));
        EXPECT_TRUE(m.pinsLoading());
        held.release(2);
        ASSERT_TRUE(test::waitUntil([&] { return !m.pinsLoading(); }));
        ASSERT_EQ(m.shownPinCount(), 2);
        const QPoint onA = m.camera().toScreen({-33.92, 18.42}, m.size()).toPoint();

        m.setFields(fieldsWith(workspace("w1", c.newer)));
        ASSERT_TRUE(m.pinsLoading());
        // The pins on screen answer from the list they were made from.
        const auto shown = m.assetAt(onA);
        ASSERT_TRUE(shown.has_value());
        EXPECT_EQ(shown->id(), QStringLiteral("a"));
        EXPECT_EQ(shown->name(), QStringLiteral("Pin A"));
        // A click waits for the newer list's pins.
        QTest::mouseClick(&m, Qt::LeftButton, Qt::NoModifier, onA);
        EXPECT_FALSE(m.selectedAsset().has_value());
        held.release(c.newer.size());
        ASSERT_TRUE(test::waitUntil([&] { return !m.pinsLoading(); }));
        EXPECT_EQ(m.shownPinCount(), c.newer.size());
        if (c.picked) {
            ASSERT_TRUE(m.selectedAsset().has_value());
            EXPECT_EQ(m.selectedAsset()->id(), QStringLiteral("a"));
            EXPECT_EQ(m.selectedAsset()->name(), *c.picked);
        } else {
            EXPECT_FALSE(m.selectedAsset().has_value());
        }
        map.reset();
    }
}

// While a workspace's pins are read, the map draws their stored marks:
// every pin where it lies, but none to pick. The pins then take their
// place without the view moving, and can be picked.
TEST_F(MapFixture, DrawsStoredMarksUntilThePinsAreThere)
{
    const QList<WorkspaceAsset> pins = {asset("a", "Pin A", -33.92, 18.42), asset("b", "Pin B", -33.93, 18.43),
                                        asset("c", "Pin C", -33.95, 18.40)};
    PinMarkReader reader;
    for (const WorkspaceAsset &a : pins) {
        const QByteArray mark = encodePinMark(a);
        ASSERT_TRUE(reader.add(mark.constData(), mark.size()));
    }
    std::shared_ptr<PinMarks> marks = reader.finish();
    marks->shown = std::make_shared<MarksShown>();
    WorkspaceMapFields fields;
    fields.workspace = workspace("w1", {});
    fields.pinPreview = marks;
    map = std::make_unique<WorkspaceMap>(std::move(fields), nullptr, services);
    map->resize(800, 600);
    map->show();
    WorkspaceMap &m = *map;
    ASSERT_TRUE(test::waitUntil([&] { return m.shownPinCount() == 3 && !m.pinsLoading(); }));
    // Opened once they are drawn: the store then decodes the pins.
    EXPECT_TRUE(test::waitUntil([&] { return marks->shown->waitOpen(std::chrono::milliseconds(0)); }));
    const QPoint onA = m.camera().toScreen({-33.92, 18.42}, m.size()).toPoint();
    EXPECT_FALSE(m.assetAt(onA).has_value());
    const MapCamera before = m.camera();

    WorkspaceMapFields loaded = fieldsWith(workspace("w1", pins));
    loaded.pinPreview = nullptr;
    m.setFields(loaded);
    ASSERT_TRUE(test::waitUntil([&] { return !m.pinsLoading(); }));
    EXPECT_EQ(m.shownPinCount(), 3);
    EXPECT_EQ(m.camera().center().lat, before.center().lat);
    EXPECT_EQ(m.camera().zoom(), before.zoom());
    const auto picked = m.assetAt(onA);
    ASSERT_TRUE(picked.has_value());
    EXPECT_EQ(picked->id(), QStringLiteral("a"));
}

TEST_F(MapFixture, ALateIndexOfAnEarlierListIsNeverShown)
{
    HeldBuilds held;
    services.pinsIndexedInPlace = 0;
    services.buildPinScene = held.builder();
    WorkspaceMap &m = make(workspace("w1", {asset("a", "Pin A", -33.92, 18.42), asset("b", "Pin B", -33.921, 18.421)}));
    EXPECT_TRUE(m.pinsLoading());
    EXPECT_EQ(m.shownPinCount(), 0);
    EXPECT_TRUE(m.findChild<QWidget *>(QStringLiteral("pinsLoading"))->isVisible());

    // Another workspace while the first is indexed: its pins, once ready,
    // stay even when the first list's index comes in after them.
    m.setFields(fieldsWith(workspace("w2", {asset("c", "Pin C", -33.92, 18.42)})));
    int shown = 0;
    QObject::connect(&m, &WorkspaceMap::pinsShown, [&] { ++shown; });
    held.release(1);
    ASSERT_TRUE(test::waitUntil([&] { return !m.pinsLoading(); }));
    held.release(2);
    workerPool()->waitForDone();
    test::drainEvents();
    EXPECT_EQ(shown, 1);
    EXPECT_EQ(m.shownPinCount(), 1);
    EXPECT_FALSE(m.findChild<QWidget *>(QStringLiteral("pinsLoading"))->isVisible());
    const auto hit = m.assetAt(m.camera().toScreen({-33.92, 18.42}, m.size()));
    ASSERT_TRUE(hit.has_value());
    EXPECT_EQ(hit->id(), QStringLiteral("c"));
}

TEST_F(MapFixture, AMapClosedWhileItsPinsAreIndexedIsNotTouchedAgain)
{
    HeldBuilds held;
    services.pinsIndexedInPlace = 0;
    services.buildPinScene = held.builder();
    make(workspace("w1", {asset("a", "Pin A", -33.92, 18.42)}));
    map.reset();
    held.release(1);
    workerPool()->waitForDone();
    test::drainEvents();
    SUCCEED(); // the index's hand-over found no map and did nothing
}

// A long list is built on a worker, and so is what showing it would cost
// the UI thread per pin: the home view that shows its pins, the selected
// pin's place and the first frame's markers. The UI thread draws no marker
// layer for it, and the frame is the one it would have drawn itself.
TEST_F(MapFixture, ALongListArrivesWithItsFirstFrameDrawn)
{
    constexpr int kPins = 100000;
    auto longList = [](double lat, double lng) {
        QList<WorkspaceAsset> pins;
        pins.reserve(kPins);
        for (int i = 0; i < kPins; ++i) {
            WorkspaceAsset::Fields f;
            f.id = QStringLiteral("pin_%1").arg(i);
            f.name = QStringLiteral("Pin %1").arg(i);
            f.lat = lat + (i % 317) * 0.0004 - 0.06;
            f.lng = lng + (i % 331) * 0.0006 - 0.1;
            f.colorHex = i % 3 == 0 ? QStringLiteral("#4caf50") : QString();
            f.issueOpen = i % 7 == 0;
            pins.push_back(WorkspaceAsset(f));
        }
        return pins;
    };
    const QList<WorkspaceAsset> nearHome = longList(-33.92, 18.42);
    const QList<WorkspaceAsset> farFromHome = longList(-25.75, 28.19);
    ASSERT_GT(nearHome.size(), services.pinsIndexedInPlace);

    WorkspaceMap &m = make(workspace("w1", {nearHome[5], nearHome[6]}, {-33.92, 18.42}, 12));
    // The map itself, without the controls over it (a search box's cursor
    // blinks).
    auto frame = [&m] {
        QImage image(m.size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::black); // the rounded corners leave it
        QPainter p(&image);
        m.paintMap(p);
        return image;
    };
    m.selectAsset(nearHome[5]);
    const struct
    {
        const char *change;
        WorkspaceRecord workspace;
        int focus;
        bool selected; // the selection is kept
        bool homeFit;  // the home view shows none: the map goes to the pins
    } cases[] = {
        {"the pins of the workspace shown, one of them selected", workspace("w1", nearHome, {-33.92, 18.42}, 12), 0,
         true, false},
        {"another workspace, its home far from its pins", workspace("w2", farFromHome, {-33.92, 18.42}, 12), 1,
         false, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.change);
        const MapCamera before = m.camera();
        (void)frame(); // the frame before, drawn
        const int paintedHere = m.markerLayersPaintedHere();
        m.setFields(fieldsWith(c.workspace, c.focus));
        ASSERT_TRUE(m.pinsLoading());
        ASSERT_TRUE(test::waitUntil([&] { return !m.pinsLoading(); }));
        ASSERT_EQ(m.shownPinCount(), kPins);
        EXPECT_EQ(m.selectedAsset().has_value(), c.selected);
        if (c.homeFit) {
            EXPECT_NE(m.camera().center().lat, before.center().lat);
        }

        // Shown, with every paint the event loop made meanwhile.
        const QImage prepared = frame();
        EXPECT_EQ(m.markerLayersPaintedHere(), paintedHere);
        EXPECT_GT(m.lastFrameMarkersDrawn(), 0);
        EXPECT_GT(m.lastFramePinsInView(), 0);

        // The same frame drawn here: the same pixels.
        const int rebuilds = m.displayRebuildCount();
        m.setDisplaySettings(m.displaySettings());
        ASSERT_TRUE(test::waitUntil([&] { return m.displayRebuildCount() > rebuilds; }));
        const QImage drawnHere = frame();
        EXPECT_EQ(m.markerLayersPaintedHere(), paintedHere + 1);
        EXPECT_TRUE(drawnHere == prepared);

        // Its pins answer clicks (the one on top where many lie close).
        const WorkspaceAsset &pin = c.workspace.assets()[1234];
        const auto hit = m.assetAt(m.camera().toScreen({pin.lat(), pin.lng()}, m.size()));
        ASSERT_TRUE(hit.has_value());
        EXPECT_NEAR(hit->lat(), pin.lat(), 0.01);
        EXPECT_NEAR(hit->lng(), pin.lng(), 0.01);
    }
}

// The marker layer is cleared and laid over the map only within the box its
// markers were drawn in. A map taken through views whose markers lie in
// larger and smaller boxes (labels, the selection ring, pins across the
// edge, another zoom) shows in each what a map laying its layer whole shows.
TEST_F(MapFixture, TheMarkerLayersBoxKeepsThePicture)
{
    QList<WorkspaceAsset> pins;
    for (int i = 0; i < 60; ++i) {
        pins.push_back(asset(QStringLiteral("p%1").arg(i), QStringLiteral("Pin number %1").arg(i),
                             -33.92 + (i % 8) * 0.0004 - 0.0016, 18.42 + (i / 8) * 0.0005 - 0.002));
    }
    const WorkspaceRecord w = workspace("w1", pins);
    MapDisplaySettings plain;
    MapDisplaySettings labels;
    labels.showLabels = true;
    MapDisplaySettings heat;
    heat.heatmap = true;
    const struct
    {
        const char *view;
        MapLatLng centre;
        double zoom;
        MapDisplaySettings display;
        int selected; // -1: none
    } views[] = {
        {"spread out", {-33.92, 18.42}, 17, plain, -1},
        {"close together: a smaller box", {-33.92, 18.42}, 14, plain, -1},
        {"labels reach beyond the markers", {-33.92, 18.42}, 16, labels, -1},
        {"a ring around a pin at the box's corner", {-33.92, 18.42}, 16, plain, 0},
        {"the ring with labels", {-33.92, 18.42}, 15, labels, 59},
        {"pins across the map's edge", {-33.9183, 18.4235}, 17, labels, 7},
        {"heat view", {-33.92, 18.42}, 16, heat, -1},
        {"back to no labels, no selection", {-33.92, 18.42}, 16.5, plain, -1},
    };
    auto applyDisplay = [](WorkspaceMap &map, const MapDisplaySettings &display) {
        const int rebuilds = map.displayRebuildCount();
        map.setDisplaySettings(display);
        return test::waitUntil([&] { return map.displayRebuildCount() > rebuilds; });
    };
    auto frame = [](WorkspaceMap &map) {
        QImage image(map.size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::black);
        QPainter p(&image);
        map.paintMap(p);
        return image;
    };
    WorkspaceMap &m = make(w);
    (void)frame(m);
    for (const auto &v : views) {
        SCOPED_TRACE(v.view);
        ASSERT_TRUE(applyDisplay(m, v.display));
        m.moveTo(v.centre, v.zoom);
        if (v.selected >= 0) {
            m.selectAsset(pins[v.selected]);
        } else {
            m.clearSelection();
        }
        const QImage shown = frame(m);
        ASSERT_GT(m.lastFrameMarkersDrawn(), 0);

        WorkspaceMapFields fields;
        fields.workspace = w;
        WorkspaceMap whole(std::move(fields), nullptr, services);
        whole.setPartialMarkerLayer(false);
        whole.resize(m.size());
        ASSERT_TRUE(applyDisplay(whole, v.display));
        whole.moveTo(v.centre, v.zoom);
        if (v.selected >= 0)
            whole.selectAsset(pins[v.selected]);
        const QImage reference = frame(whole);
        EXPECT_TRUE(shown == reference);
    }
}

// A pin chosen where the details panel will cover it (the right half, the
// panel's top corner) is panned into the map beside the panel; one already
// clear of the panel leaves the map where it is.
TEST_F(MapFixture, TheSelectedPinStaysVisibleBesideItsPanel)
{
    const MapLatLng home{-33.92, 18.42};
    const struct
    {
        const char *name;
        QPointF at; // where the pin lies on the 800x600 map before it is chosen
        bool pans;
    } cases[] = {
        // Points the home view shows also at the window's first, smaller
        // size, so that the map opens on its home.
        {"right edge", {712, 300}, true},
        {"right half", {560, 420}, true},
        {"under the panel's top corner", {700, 64}, true},
        {"left half", {200, 300}, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        MapViewportMemory::clearForTests();
        const MapLatLng spot = MapCamera(home, 16).toLatLng(c.at, QSizeF(800, 600));
        WorkspaceMap &m = make(workspace("w1", {asset("a", "Pin", spot.lat, spot.lng)}, home, 16));
        m.setSelectedPanelFactory([](const QString &, const WorkspaceAsset &, WorkspaceMap *) { return new QWidget; });
        ASSERT_NEAR(m.camera().center().lat, home.lat, 1e-9) << "the map did not open on its home";
        ASSERT_NEAR(m.camera().center().lng, home.lng, 1e-9);
        m.selectAsset(m.fields().workspace.assets()[0]);
        ASSERT_NE(m.selectedPanel(), nullptr);
        const QRect panel = m.selectedPanel()->geometry();
        const QPointF now = m.camera().toScreen(spot, m.size());
        EXPECT_GE(now.x(), 48.0);
        EXPECT_LE(now.x(), panel.left() - 48.0) << "panel from " << panel.left();
        EXPECT_GE(now.y(), 48.0);
        EXPECT_LE(now.y(), m.height() - 48.0);
        EXPECT_EQ(m.camera().zoom(), 16.0);
        if (!c.pans) {
            EXPECT_NEAR(now.x(), c.at.x(), 1e-6);
            EXPECT_NEAR(now.y(), c.at.y(), 1e-6);
        }
        // Choosing the same pin again (the panel stays) moves nothing.
        const MapLatLng centre = m.camera().center();
        m.selectAsset(m.fields().workspace.assets()[0]);
        EXPECT_NEAR(m.camera().center().lat, centre.lat, 1e-12);
        EXPECT_NEAR(m.camera().center().lng, centre.lng, 1e-12);
    }
}

TEST(MapCameraTest, APanBringsAPointOutsideTheAreaToItsMiddle)
{
    const QRectF area(0, 0, 400, 600);
    EXPECT_EQ(panBringingInto({200, 300}, area, 48), std::nullopt);
    EXPECT_EQ(panBringingInto({48, 48}, area, 48), std::nullopt); // on the margin's edge
    EXPECT_EQ(panBringingInto({500, 300}, area, 48), QPointF(-300, 0));
    EXPECT_EQ(panBringingInto({380, 10}, area, 48), QPointF(-180, 290));
    EXPECT_EQ(panBringingInto({-100, 300}, area, 48), QPointF(300, 0));
    EXPECT_EQ(panBringingInto({500, 300}, QRectF(0, 0, 80, 600), 48), std::nullopt); // no room beside the panel
}
