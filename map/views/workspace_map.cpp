#include "map/views/workspace_map.h"
#include "workspace/logic/pin_marks.h"

#include "common/when_finished.h"
#include "common/worker_pool.h"
#include "map/logic/map_pin_index.h"
#include "map/logic/map_pin_scene.h"
#include "map/logic/map_tile_fetcher.h"
#include "map/logic/map_tile_layers.h"
#include "map/logic/map_viewport_memory.h"
#include "map/logic/map_workspace_record.h"
#include "map/views/map_icon_button.h"
#include "map/views/map_pin_painter.h"
#include "map/views/map_place_search.h"
#include "map/views/map_renderer.h"
#include "workspace/logic/map_display_preferences.h"
#include "workspace/logic/pin_list_difference.h"
#include "workspace/logic/pin_lookup.h"

#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QSet>
#include <QTimer>
#include <QTouchEvent>
#include <QWheelEvent>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>
#include <QtConcurrent/qtconcurrenttask.h>

#include <cmath>
#include <mutex>
#include <utility>

namespace ostrel {

namespace {

// The place search of a map given no way online.
class UnavailablePlaceGeocoder : public PlaceGeocoder
{
public:
    QCoro::Task<MapMoveOutcome> search(QString) override
    {
        co_return MapMoveOutcome{std::nullopt, 0.0, placesearch::kUnavailable};
    }
};

} // namespace

namespace {
const QColor kAccent(0x4D, 0xA3, 0xFF);
constexpr double kCornerRadius = 22.0;
constexpr double kDragThreshold = 4.0;
constexpr double kKeyPanPx = 80.0;
constexpr double kWheelZoomPerNotch = 0.5;
constexpr double kLayerMarginPx = 256.0;
constexpr int kSnackMs = 4000;
} // namespace

struct WorkspaceMap::Private
{
    // Services, owned when the caller gave none.
    std::unique_ptr<MapTileFetcher> ownTiles;
    // Shared with a search that is still running when the map goes.
    std::shared_ptr<PlaceGeocoder> ownGeocoder;
    MapTileFetcher *tiles = nullptr;
    PlaceGeocoder *geocoder = nullptr;
    std::shared_ptr<GeolocationSource> geolocation;
    QVector<SavedPlace> savedPlaces;
    QPointer<TaskRunner> tasks;

    // The pins on screen, with the list they were made from; a newer list
    // replaces them in one step once it is indexed.
    std::shared_ptr<const MapPinScene> scene = std::make_shared<MapPinScene>();
    quint64 sceneRequested = 0; // pin lists asked for
    quint64 sceneShown = 0;     // the one on screen
    int pinsIndexedInPlace = 2000;
    std::function<std::shared_ptr<const MapPinScene>(QList<WorkspaceAsset>)> buildPinScene;
    // A click while the current list is being indexed: the view it was made
    // in, resolved against the new pins.
    std::optional<std::pair<MapFrame, QPointF>> pendingClick;
    QLabel *loading = nullptr;
    PinNumberCache numbers;
    MapRenderer renderer;
    MapPinPainter &painter = renderer.pinPainter();
    QVector<int> visible;
    QStringList wantedTiles;

    // The marker layer, drawn for an area a little larger than the view and
    // reused while only the camera centre moves within it.
    QImage markerLayer;
    QRect markerLayerBox; // its pixels that may not be transparent
    bool partialMarkerLayer = true;
    QRectF markerLayerWorld;
    double markerLayerZoom = -1;
    quint64 markerLayerRevision = 0;
    quint64 markerRevision = 1;
    // The home view waits for a size to learn whether it shows any pin.
    bool homeFitPending = false;
    bool markerLayerEmpty = true;
    int markerLayerDrawn = 0;
    int markerLayersPaintedHere = 0;
    // What the workers draw first frames with (prepareFirstFrame), kept from
    // one list to the next: fresh memory is slow to touch the first time.
    struct FirstFramePainter
    {
        std::mutex lock; // one first frame at a time
        MapPinPainter painter;
        std::mutex spareLock;
        QImage spare; // a layer buffer the map let go of
    };
    std::shared_ptr<FirstFramePainter> firstFramePainter = std::make_shared<FirstFramePainter>();

    // Gestures.
    bool dragging = false;
    bool dragMoved = false;
    QPointF pressPos;
    QPointF lastPos;
    QVector<QPair<qint64, QPointF>> samples;
    QElapsedTimer clock;
    QTimer flingTimer;
    QPointF flingVelocity; // px per second
    qint64 flingLast = 0;
    double pinchStartDistance = 0;
    double pinchStartZoom = 0;
    QPointF pinchLastCentre;

    // Controls.
    QList<MapIconButton *> buttons;
    QLabel *snack = nullptr;
    QTimer snackTimer;
    WorkspaceMap::PanelFactory panelFactory;
};

WorkspaceMap::WorkspaceMap(WorkspaceMapFields fields, QWidget *parent, Services services)
    : QWidget(parent)
    , d(std::make_unique<Private>())
    , m_fields(std::move(fields))
{
    d->clock.start();
    d->tiles = services.tiles;
    if (!d->tiles) {
        d->ownTiles = std::make_unique<MapTileFetcher>();
        d->tiles = d->ownTiles.get();
    }
    d->geocoder = services.geocoder;
    if (!d->geocoder) {
        if (services.http)
            d->ownGeocoder = std::make_shared<HttpPlaceGeocoder>(*services.http);
        else
            d->ownGeocoder = std::make_shared<UnavailablePlaceGeocoder>();
        d->geocoder = d->ownGeocoder.get();
    }
    d->geolocation = services.geolocation;
    if (!d->geolocation)
        d->geolocation = std::make_shared<QtGeolocationSource>();
    d->tasks = services.tasks;
    d->renderer.setTileFetcher(d->tiles);
    d->savedPlaces = services.savedPlaces.isEmpty() ? builtInSavedPlaces() : services.savedPlaces;
    d->pinsIndexedInPlace = services.pinsIndexedInPlace;
    d->buildPinScene = services.buildPinScene ? services.buildPinScene : &buildMapPinScene;
    connect(d->tiles, &MapTileFetcher::tilesChanged, this, qOverload<>(&QWidget::update));

    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_AcceptTouchEvents);
    setMouseTracking(false);
    setMinimumSize(200, 200);

    m_search = new MapPlaceSearch(this);
    connect(m_search, &MapPlaceSearch::searchRequested, this, [this] { searchPlace(); });

    m_addPinButton = new MapIconButton(MapIconButton::Symbol::addLocation, QStringLiteral("Add Pin"), this);
    connect(m_addPinButton, &QAbstractButton::clicked, this, &WorkspaceMap::addPinButtonClicked);
    auto *gps = new MapIconButton(MapIconButton::Symbol::myLocation, QStringLiteral("Go to my location"), this);
    connect(gps, &QAbstractButton::clicked, this, [this] { goToGpsLocation(); });
    auto *plus = new MapIconButton(MapIconButton::Symbol::plus, QStringLiteral("Zoom in"), this);
    connect(plus, &QAbstractButton::clicked, this, &WorkspaceMap::zoomIn);
    auto *minus = new MapIconButton(MapIconButton::Symbol::minus, QStringLiteral("Zoom out"), this);
    connect(minus, &QAbstractButton::clicked, this, &WorkspaceMap::zoomOut);
    auto *home = new MapIconButton(MapIconButton::Symbol::home, QStringLiteral("Reset workspace view"), this);
    connect(home, &QAbstractButton::clicked, this, &WorkspaceMap::resetView);
    d->buttons = {m_addPinButton, gps, plus, minus, home};

    d->snack = new QLabel(this);
    d->snack->setWordWrap(true);
    d->snack->setAlignment(Qt::AlignCenter);
    d->snack->setStyleSheet(QStringLiteral("QLabel { background: rgba(20, 28, 40, 235); color: white; "
                                           "border-radius: 8px; padding: 10px 16px; font-size: 13px; }"));
    d->snack->hide();
    d->loading = new QLabel(QStringLiteral("Loading pins..."), this);
    d->loading->setObjectName(QStringLiteral("pinsLoading"));
    d->loading->setStyleSheet(QStringLiteral("QLabel { background: rgba(20, 28, 40, 220); color: white; "
                                             "border-radius: 8px; padding: 6px 12px; font-size: 12px; }"));
    d->loading->adjustSize();
    d->loading->move(18, 18);
    d->loading->hide();
    d->snackTimer.setSingleShot(true);
    connect(&d->snackTimer, &QTimer::timeout, d->snack, &QWidget::hide);

    d->flingTimer.setInterval(16);
    connect(&d->flingTimer, &QTimer::timeout, this, [this] {
        const qint64 now = d->clock.elapsed();
        const double dt = std::max<qint64>(1, now - d->flingLast) / 1000.0;
        d->flingLast = now;
        applyCamera(m_camera.panBy(d->flingVelocity * dt));
        d->flingVelocity *= std::exp(-4.0 * dt);
        if (std::hypot(d->flingVelocity.x(), d->flingVelocity.y()) < 20.0)
            d->flingTimer.stop();
    });

    // Listen to the four display preferences from now until destruction.
    if (ManagerMapDisplayPreferences *prefs = services.displayPreferences) {
        m_display = {prefs->mapStyle(), prefs->heatmap(), prefs->showLabels(), prefs->labelMode()};
        const auto displayChanged = [this, prefs] {
            setDisplaySettings({prefs->mapStyle(), prefs->heatmap(), prefs->showLabels(), prefs->labelMode()});
        };
        connect(prefs, &ManagerMapDisplayPreferences::mapStyleChanged, this, displayChanged);
        connect(prefs, &ManagerMapDisplayPreferences::heatmapChanged, this, displayChanged);
        connect(prefs, &ManagerMapDisplayPreferences::showLabelsChanged, this, displayChanged);
        connect(prefs, &ManagerMapDisplayPreferences::labelModeChanged, this, displayChanged);
    }

    // initState: home view, remembered for the report snapshot.
    const WorkspaceRecord &w = m_fields.workspace;
    m_camera = MapCamera({w.homeLat(), w.homeLng()}, w.homeZoom());
    MapViewportMemory::remember(assetReportWorkspaceViewportKey(w), {w.homeLat(), w.homeLng()}, w.homeZoom());
    d->homeFitPending = true;
    d->renderer.setLayers(mapStyleLayers(m_display.mapStyle));
    m_pendingDisplay = m_display;
    d->painter.setPins(&d->scene->index, &d->numbers);
    rebuildPins(false);
    MapPinStyle style;
    style.heatmap = m_display.heatmap;
    style.showLabels = m_display.showLabels;
    style.labelMode = m_display.labelMode;
    style.pinSize = m_fields.pinSize;
    style.panel = m_fields.colors.panel;
    style.border = m_fields.colors.border;
    style.text = m_fields.colors.text;
    d->painter.setStyle(style);
    m_search->setColors(m_fields.colors.panel, m_fields.colors.border, m_fields.colors.text,
                        m_fields.colors.muted, kAccent);
    for (MapIconButton *b : d->buttons)
        b->setColors(m_fields.colors.panel, m_fields.colors.border, kAccent);
}

WorkspaceMap::~WorkspaceMap() = default;

const PinNumberCache &WorkspaceMap::pinNumberCache() const { return d->numbers; }
QStringList WorkspaceMap::lastWantedTiles() const { return d->wantedTiles; }

void WorkspaceMap::setFields(WorkspaceMapFields fields)
{
    const WorkspaceMapFields old = std::move(m_fields);
    m_fields = std::move(fields);
    const WorkspaceRecord &w = m_fields.workspace;

    const auto &oldAssets = old.workspace.assets();
    const auto &newAssets = w.assets();
    // Compared by identity, chunks shared with the old list unread.
    const bool pinsChanged = m_fields.pinPreview != old.pinPreview || !samePins(oldAssets, newAssets);

    const bool refocus = w.id() != old.workspace.id() || m_fields.mapFocusRequest != old.mapFocusRequest;
    if (refocus)
        d->numbers.clear();
    if (pinsChanged || refocus)
        rebuildPins(!refocus);
    if (m_fields.pinSize != old.pinSize || !(m_fields.colors == old.colors)) {
        MapPinStyle style = d->painter.style();
        style.pinSize = m_fields.pinSize;
        style.panel = m_fields.colors.panel;
        style.border = m_fields.colors.border;
        style.text = m_fields.colors.text;
        d->painter.setStyle(style);
        ++d->markerRevision;
        m_search->setColors(m_fields.colors.panel, m_fields.colors.border, m_fields.colors.text,
                            m_fields.colors.muted, kAccent);
        for (MapIconButton *b : d->buttons)
            b->setColors(m_fields.colors.panel, m_fields.colors.border, kAccent);
    }
    if (!refocus && m_panel && !(m_fields.colors == old.colors)) {
        // Another theme: the panel is made anew in the new colours.
        m_panel->hide();
        m_panel->deleteLater();
        m_panel = nullptr;
        refreshPanel();
    }
    if (refocus) {
        goHome();
        clearSelection();
    } else if (m_selected) {
        // Found through the list's id index (made once, kept by the lists
        // later changes make), not by reading the list.
        const qsizetype at = indexOfPinId(newAssets, m_selected->id());
        const WorkspaceAsset *found = at >= 0 ? &newAssets.at(at) : nullptr;
        // The panel reads live data under the linked workspace id: a new link
        // reaches it too.
        const bool linkChanged = w.remoteWorkspaceId().value_or(QString()).trimmed()
            != old.workspace.remoteWorkspaceId().value_or(QString()).trimmed();
        if (!found) {
            clearSelection();
        } else if (!found->sameData(*m_selected) && found->toJson().dump() != m_selected->toJson().dump()) {
            m_selected = *found;
            refreshPanel();
        } else if (linkChanged) {
            refreshPanel();
        }
    }
    update();
}

namespace {
constexpr int kMarkedPinsPriority = 10;
} // namespace

void WorkspaceMap::rebuildPins(bool keepShown)
{
    const quint64 request = ++d->sceneRequested;
    PinList assets = m_fields.workspace.assets();
    if (!keepShown)
        d->pendingClick.reset(); // made on another workspace's pins
    // While the pins are read, the store's marks of them are drawn.
    const std::shared_ptr<const PinMarks> marks = assets.isEmpty() ? m_fields.pinPreview : nullptr;
    const bool fromMarks = marks && marks->size() > 0;
    if (m_fields.pinPreview && !fromMarks)
        m_fields.pinPreview->markShown(); // no pins to draw from marks
    if (!fromMarks && assets.size() <= d->pinsIndexedInPlace) {
        d->sceneShown = request;
        releaseScene(installPinScene(d->buildPinScene(assets.toList())));
        return;
    }
    // The pins shown before are let go of by the build, before it starts:
    // it then reuses their memory.
    std::shared_ptr<const MapPinScene> replaced;
    if (!keepShown)
        replaced = installPinScene(std::make_shared<MapPinScene>());
    d->loading->show();
    d->loading->raise();
    // The list and the index built from it come back together; only the
    // newest list asked for is shown. Marks are placed ahead of whatever
    // waits in the worker pool (the pins being decoded meanwhile): the user
    // waits to see them.
    QFuture<std::shared_ptr<const MapPinScene>> building = fromMarks
        ? QtConcurrent::task([marks, replaced = std::move(replaced)]() mutable {
              replaced.reset();
              return buildMapPinSceneFromMarks(marks);
          })
              .onThreadPool(*workerPool())
              .withPriority(kMarkedPinsPriority)
              .spawn()
        : QtConcurrent::run(workerPool(), [build = d->buildPinScene, assets = std::move(assets),
                                           replaced = std::move(replaced)]() mutable {
              replaced.reset();
              return build(std::exchange(assets, PinList()).toList());
          });
    whenFinished(building, this, [this, request](std::shared_ptr<const MapPinScene> scene) {
        if (request != d->sceneRequested) {
            if (scene->marks)
                scene->marks->markShown();
            return;
        }
        prepareFirstFrame(request, std::move(scene));
    });
}

// What showing a new pin list would otherwise cost the UI thread over the
// whole list, worked out on a worker before it is shown: where the home
// view goes when it shows none of the pins, where the selected pin is, and
// the marker layer of the first frame, drawn by a painter of its own with
// the map's style. The map takes it over only if nothing it was made for has
// changed meanwhile; otherwise it draws the frame itself, as for any change.
struct WorkspaceMap::FirstFrame
{
    // What it was made for.
    MapCamera camera;
    QSize size;
    qreal dpr = 1.0;
    MapPinStyle style;
    QString selectedId;
    bool homeFitPending = false;
    // What was worked out.
    std::optional<MapCamera> homeView; // the view showing the pins, when the home view shows none
    int selectedPin = -1;
    // Labels are left to the UI thread: their texts go through its font
    // and pin-number caches.
    bool hasLayer = false;
    MapFrame layerFrame;
    QImage layer;
    QRect layerBox;
    QVector<int> visible;
    MapPinPainter::FrameResult painted;
};

namespace {

// The view that shows a scene's pins when `view` shows none of them.
std::optional<MapCamera> viewShowingScene(const MapCamera &view, QSize size, const MapPinScene &scene)
{
    QVector<MapLatLng> pins;
    pins.reserve(scene.index.size());
    if (const PinMarks *marks = scene.marks.get()) {
        for (const PinMarks::Point &point : marks->points)
            pins.push_back({point.lat, point.lng});
    }
    for (const MapPin &pin : scene.index.pins())
        pins.push_back({pin.lat, pin.lng});
    return mapViewShowingPins(view, size, pins);
}

// Draws the markers of `frame` into `layer` (left as it is when none is in
// view); returns the pins asked for in `visible`. `box` holds the pixels of
// the layer that may not be transparent (all of a buffer it did not draw):
// only they are cleared before, and the box is then the markers'.
void paintMarkerLayer(MapPinPainter &painter, const MapFrame &frame, qreal dpr, QImage &layer, QRect &box,
                      QVector<int> &visible)
{
    painter.visiblePins(frame, visible);
    if (visible.isEmpty()) {
        // Keep the buffer for later frames but draw nothing.
        layer.setDevicePixelRatio(dpr);
        return;
    }
    const QSize pixels = (frame.size * dpr).toSize();
    if (layer.size() != pixels) {
        layer = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
        box = layer.rect();
    }
    layer.setDevicePixelRatio(dpr);
    const QRect clear = box & layer.rect();
    if (clear == layer.rect()) {
        layer.fill(Qt::transparent);
    } else if (!clear.isEmpty()) {
        // The box's rows of the layer, filled as a whole image is.
        const qsizetype stride = layer.bytesPerLine();
        QImage(layer.bits() + clear.top() * stride + qsizetype(clear.left()) * 4, clear.width(), clear.height(), stride,
               layer.format())
            .fill(Qt::transparent);
    }
    QPainter lp(&layer);
    painter.paintMarkers(lp, frame, visible);
    lp.end();
    box = painter.lastPaintedBox().value_or(layer.rect()) & layer.rect();
}

} // namespace

void WorkspaceMap::prepareFirstFrame(quint64 request, std::shared_ptr<const MapPinScene> scene)
{
    if (size().isEmpty()) {
        showPinScene(request, std::move(scene), nullptr);
        return;
    }
    auto frame = std::make_shared<FirstFrame>();
    frame->camera = m_camera;
    frame->size = size();
    frame->dpr = devicePixelRatioF();
    frame->style = d->painter.style();
    frame->selectedId = m_selected ? m_selected->id() : QString();
    frame->homeFitPending = d->homeFitPending;
    // The user waits for this: ahead of what else waits in the pool.
    QFuture<void> preparing = QtConcurrent::task([scene, frame, drawing = d->firstFramePainter] {
                                  FirstFrame &f = *frame;
                                  MapCamera camera = f.camera;
                                  if (f.homeFitPending) {
                                      f.homeView = viewShowingScene(camera, f.size, *scene);
                                      if (f.homeView) // as moveTo() will set the map's
                                          camera.moveTo(f.homeView->center(), f.homeView->zoom());
                                  }
                                  f.selectedPin = f.selectedId.isEmpty() ? -1 : scene->pinOf(f.selectedId);
                                  if (f.style.showLabels)
                                      return;
                                  const std::lock_guard lock(drawing->lock);
                                  {
                                      const std::lock_guard spareLock(drawing->spareLock);
                                      f.layer = std::move(drawing->spare);
                                  }
                                  f.layerBox = f.layer.rect(); // a spare's markers are not known
                                  MapPinPainter &painter = drawing->painter;
                                  painter.setStyle(f.style);
                                  painter.setPins(&scene->index, nullptr);
                                  painter.setSelectedPin(f.selectedPin);
                                  f.layerFrame = MapFrame::of(camera, QSizeF(f.size));
                                  paintMarkerLayer(painter, f.layerFrame, f.dpr, f.layer, f.layerBox, f.visible);
                                  f.painted = painter.takeFrameResult();
                                  painter.setPins(nullptr, nullptr); // the scene may go before the next
                                  f.hasLayer = true;
                              })
                                  .onThreadPool(*workerPool())
                                  .withPriority(kMarkedPinsPriority)
                                  .spawn();
    whenFinished(preparing, this, [this, request, scene, frame] {
        if (request != d->sceneRequested) {
            if (scene->marks)
                scene->marks->markShown();
            return;
        }
        const FirstFrame &f = *frame;
        const bool unchanged = m_camera.center().lat == f.camera.center().lat
            && m_camera.center().lng == f.camera.center().lng && m_camera.zoom() == f.camera.zoom()
            && size() == f.size && devicePixelRatioF() == f.dpr && d->painter.style() == f.style
            && (m_selected ? m_selected->id() : QString()) == f.selectedId && d->homeFitPending == f.homeFitPending;
        showPinScene(request, scene, unchanged ? frame.get() : nullptr);
    });
}

void WorkspaceMap::showPinScene(quint64 request, std::shared_ptr<const MapPinScene> scene, FirstFrame *prepared)
{
    d->sceneShown = request;
    const std::shared_ptr<const PinMarks> marks = scene->marks;
    releaseScene(installPinScene(std::move(scene), prepared));
    // Once this frame is painted, the pins themselves are decoded.
    if (marks)
        QMetaObject::invokeMethod(
            this, [marks] { marks->markShown(); }, Qt::QueuedConnection);
}

void WorkspaceMap::releaseScene(std::shared_ptr<const MapPinScene> scene)
{
    // Letting go of a long list is list-sized work too: a worker does it.
    if (scene && scene->index.size() > d->pinsIndexedInPlace)
        workerPool()->start([scene = std::move(scene)]() mutable { scene.reset(); });
}

std::shared_ptr<const MapPinScene> WorkspaceMap::installPinScene(std::shared_ptr<const MapPinScene> scene,
                                                                 FirstFrame *prepared)
{
    const bool current = !pinsLoading();
    // The painter looks at the new index before the old one goes away.
    d->painter.setPins(&scene->index, &d->numbers);
    std::shared_ptr<const MapPinScene> replaced = std::exchange(d->scene, std::move(scene));
    ++d->markerRevision;
    syncSelectedPin(prepared ? std::optional<int>(prepared->selectedPin) : std::nullopt);
    update();
    if (!current)
        return replaced; // an emptied map waiting for its pins
    d->loading->hide();
    if (prepared && d->homeFitPending && !size().isEmpty()) {
        d->homeFitPending = false;
        if (prepared->homeView)
            moveTo(prepared->homeView->center(), prepared->homeView->zoom());
    }
    showPinsIfHomeShowsNone();
    if (prepared && prepared->hasLayer) {
        // The first frame's markers, drawn on the worker for this very view.
        if (!prepared->visible.isEmpty()) {
            // The buffer let go of draws the next first frame.
            const std::lock_guard lock(d->firstFramePainter->spareLock);
            d->firstFramePainter->spare = std::exchange(d->markerLayer, std::move(prepared->layer));
            d->markerLayerBox = prepared->layerBox;
        }
        d->markerLayerWorld = QRectF(prepared->layerFrame.topLeft, prepared->layerFrame.size);
        d->markerLayerZoom = prepared->layerFrame.zoom;
        d->markerLayerRevision = d->markerRevision;
        d->visible = std::move(prepared->visible);
        d->markerLayerEmpty = d->visible.isEmpty();
        d->markerLayerDrawn = prepared->painted.drawn;
        d->painter.adoptFrameResult(std::move(prepared->painted));
    }
    if (d->pendingClick) {
        const auto [frame, point] = *d->pendingClick;
        d->pendingClick.reset();
        pickPin(frame, point);
    }
    Q_EMIT pinsShown();
    return replaced;
}

bool WorkspaceMap::pinsLoading() const { return d->sceneShown != d->sceneRequested; }
int WorkspaceMap::shownPinCount() const { return int(d->scene->index.size()); }
int WorkspaceMap::lastFramePinsInView() const { return int(d->visible.size()); }
int WorkspaceMap::lastFrameMarkersDrawn() const { return d->markerLayerDrawn; }
int WorkspaceMap::markerLayersPaintedHere() const { return d->markerLayersPaintedHere; }

void WorkspaceMap::setPartialMarkerLayer(bool on)
{
    d->partialMarkerLayer = on;
    d->markerLayerBox = d->markerLayer.rect();
    ++d->markerRevision;
    update();
}

void WorkspaceMap::syncSelectedPin(std::optional<int> known)
{
    // An index of the pins on screen, which may be an older list than the
    // fields' while a newer one is being indexed.
    const int index = known ? *known : m_selected ? d->scene->pinOf(m_selected->id()) : -1;
    if (index == d->painter.selectedPin())
        return;
    d->painter.setSelectedPin(index);
    ++d->markerRevision;
    update();
}

void WorkspaceMap::setDisplaySettings(const MapDisplaySettings &settings)
{
    m_pendingDisplay = settings;
    if (m_displayRebuildScheduled)
        return;
    m_displayRebuildScheduled = true;
    // One redraw after the current frame, however many values changed.
    QTimer::singleShot(0, this, [this] {
        m_displayRebuildScheduled = false;
        rebuildDisplay();
    });
}

void WorkspaceMap::rebuildDisplay()
{
    ++m_displayRebuilds;
    m_display = m_pendingDisplay;
    d->renderer.setLayers(mapStyleLayers(m_display.mapStyle));
    MapPinStyle style = d->painter.style();
    style.heatmap = m_display.heatmap;
    style.showLabels = m_display.showLabels;
    style.labelMode = m_display.labelMode;
    d->painter.setStyle(style);
    ++d->markerRevision;
    update();
}

// ---------------------------------------------------------------- camera

void WorkspaceMap::moveTo(MapLatLng center, double zoom)
{
    d->flingTimer.stop();
    applyCamera(m_camera.moveTo(center, zoom));
}

void WorkspaceMap::applyCamera(bool changed)
{
    if (!changed)
        return;
    const MapLatLng c = m_camera.center();
    MapViewportMemory::remember(assetReportWorkspaceViewportKey(m_fields.workspace), c, m_camera.zoom());
    Q_EMIT cameraChanged(c.lat, c.lng, m_camera.zoom());
    update();
}

void WorkspaceMap::zoomIn() { moveTo(m_camera.center(), MapCamera::clampZoom(m_camera.zoom() + 1.0)); }
void WorkspaceMap::zoomOut() { moveTo(m_camera.center(), MapCamera::clampZoom(m_camera.zoom() - 1.0)); }

void WorkspaceMap::resetView() { goHome(); }

void WorkspaceMap::goHome()
{
    const WorkspaceRecord &w = m_fields.workspace;
    moveTo({w.homeLat(), w.homeLng()}, w.homeZoom());
    d->homeFitPending = true;
    showPinsIfHomeShowsNone();
}

void WorkspaceMap::showPinsIfHomeShowsNone()
{
    // Waits for a size and for the pins of the current list.
    if (!d->homeFitPending || size().isEmpty() || pinsLoading())
        return;
    d->homeFitPending = false;
    if (const std::optional<MapCamera> view = viewShowingScene(m_camera, size(), *d->scene))
        moveTo(view->center(), view->zoom());
}

// ------------------------------------------------------------- selection

void WorkspaceMap::selectAsset(const WorkspaceAsset &asset)
{
    m_selected = asset;
    refreshPanel();
    Q_EMIT assetSelected(asset.id());
    update();
}

void WorkspaceMap::clearSelection()
{
    if (!m_selected)
        return;
    m_selected.reset();
    refreshPanel();
    Q_EMIT selectionCleared();
    update();
}

void WorkspaceMap::setSelectedPanelFactory(PanelFactory factory)
{
    d->panelFactory = std::move(factory);
    refreshPanel();
}

void WorkspaceMap::refreshPanel()
{
    syncSelectedPin();
    const WorkspaceRecord &w = m_fields.workspace;
    const QString remote = w.remoteWorkspaceId().value_or(QString()).trimmed();
    const QString workspaceId = remote.isEmpty() ? w.id() : remote;
    if (auto *same = qobject_cast<SelectedPinPanel *>(m_panel);
        same && m_selected && d->panelFactory && same->pinId() == m_selected->id()) {
        same->setAsset(workspaceId, *m_selected);
        return;
    }
    if (m_panel) {
        m_panel->hide();
        m_panel->deleteLater();
        m_panel = nullptr;
    }
    if (!m_selected || !d->panelFactory)
        return;
    m_panel = d->panelFactory(workspaceId, *m_selected, this);
    if (m_panel) {
        m_panel->setParent(this);
        layoutControls();
        m_panel->show();
        m_panel->raise();
        keepSelectedPinBesidePanel();
    }
}

void WorkspaceMap::keepSelectedPinBesidePanel()
{
    if (!m_selected || !m_panel)
        return;
    // The strip of map left of the panel; the margin leaves room for the
    // pin's marker, drawn above its point.
    const QRectF beside(0, 0, m_panel->geometry().left(), height());
    const QPointF at = m_camera.toScreen({m_selected->lat(), m_selected->lng()}, size());
    if (const std::optional<QPointF> pan = panBringingInto(at, beside, 48.0)) {
        d->flingTimer.stop();
        applyCamera(m_camera.panBy(*pan));
    }
}

QCoro::Task<> WorkspaceMap::handleSaveAssetDraft(WorkspaceAsset draft)
{
    m_selected = draft;
    refreshPanel();
    update();
    // Not a coroutine of the map: the caller's task awaits the save itself.
    if (m_fields.onSaveAsset)
        return m_fields.onSaveAsset(std::move(draft));
    return []() -> QCoro::Task<> { co_return; }();
}

void WorkspaceMap::addPinButtonClicked()
{
    if (m_addPinMode)
        setAddPinMode(false);
    else if (m_addPinHandler)
        m_addPinHandler();
    else
        setAddPinMode(true);
}

void WorkspaceMap::setAddPinMode(bool on)
{
    if (on == m_addPinMode)
        return;
    m_addPinMode = on;
    // Entering or leaving the mode drops the pending point, and a click
    // still waiting for the pins.
    m_pendingPinPoint.reset();
    d->pendingClick.reset();
    if (on)
        clearSelection();
    m_addPinButton->setSymbol(on ? MapIconButton::Symbol::close : MapIconButton::Symbol::addLocation);
    m_addPinButton->setToolTip(on ? QStringLiteral("Cancel Add Pin") : QStringLiteral("Add Pin"));
    Q_EMIT addPinModeChanged(on);
    update();
}

void WorkspaceMap::setPendingPinPoint(std::optional<MapLatLng> point)
{
    m_pendingPinPoint = point;
    update();
}

std::optional<WorkspaceAsset> WorkspaceMap::assetAt(QPointF point)
{
    const WorkspaceAsset *asset = d->scene->assetAt(d->painter.pinAt(MapFrame::of(m_camera, size()), point));
    return asset ? std::optional<WorkspaceAsset>(*asset) : std::nullopt;
}

void WorkspaceMap::pickPin(const MapFrame &frame, QPointF point)
{
    if (const WorkspaceAsset *asset = d->scene->assetAt(d->painter.pinAt(frame, point)))
        selectAsset(*asset);
}

void WorkspaceMap::clicked(QPointF point)
{
    if (m_addPinMode) {
        // Pin creation takes the point from here.
        const MapLatLng at = m_camera.toLatLng(point, size());
        Q_EMIT pinPlacementRequested(at.lat, at.lng);
        return;
    }
    const MapFrame frame = MapFrame::of(m_camera, size());
    if (pinsLoading()) {
        // The pins on screen belong to an older list: the click is resolved
        // once the current one is indexed.
        d->pendingClick.emplace(frame, point);
        return;
    }
    pickPin(frame, point);
}

// ------------------------------------------------------- GPS and search

TaskHandle WorkspaceMap::goToGpsLocation()
{
    if (!d->tasks) {
        snack(gps::kUnavailable);
        return {};
    }
    TaskCallbacks<GpsOutcome> callbacks;
    callbacks.done = [this](GpsOutcome outcome) {
        if (outcome.fix) {
            m_gpsPosition = outcome.fix;
            update();
            moveTo({outcome.fix->lat, outcome.fix->lng}, gps::kFixZoom);
        }
        snack(outcome.message);
    };
    callbacks.failed = [this](const QString &) { snack(gps::kUnavailable); };
    // The request holds the source: the map may be gone before it ends.
    return d->tasks->start<GpsOutcome>(
        this, QStringLiteral("Go to my location"),
        [source = d->geolocation](TaskControl) { return locateForMap(source); }, std::move(callbacks));
}

void WorkspaceMap::setSearching(bool on)
{
    if (on == (m_searching > 0))
        return;
    m_searching = on ? 1 : 0;
    m_search->setSearching(on);
    Q_EMIT searchingChanged(on);
}

TaskHandle WorkspaceMap::searchPlace()
{
    const QString typed = m_search->text().trimmed();
    if (const auto local = resolvePlaceLocally(typed, d->savedPlaces)) {
        if (local->target)
            moveTo(*local->target, local->zoom);
        snack(local->message);
        return {};
    }
    if (!d->tasks) {
        snack(placesearch::kUnavailable);
        return {};
    }
    setSearching(true);
    TaskCallbacks<MapMoveOutcome> callbacks;
    callbacks.done = [this](MapMoveOutcome outcome) {
        if (outcome.target)
            moveTo(*outcome.target, outcome.zoom);
        snack(outcome.message);
        setSearching(false);
    };
    callbacks.failed = [this](const QString &) {
        snack(placesearch::kUnavailable);
        setSearching(false);
    };
    callbacks.cancelled = [this] { setSearching(false); };
    return d->tasks->start<MapMoveOutcome>(
        this, QStringLiteral("Place search"),
        [geocoder = d->geocoder, keep = d->ownGeocoder, typed](TaskControl) { return geocoder->search(typed); },
        std::move(callbacks));
}

void WorkspaceMap::snack(const QString &text)
{
    m_lastSnack = text;
    d->snack->setText(text);
    layoutControls();
    d->snack->show();
    d->snack->raise();
    d->snackTimer.start(kSnackMs);
    Q_EMIT snackShown(text);
}

// --------------------------------------------------------------- layout

void WorkspaceMap::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    layoutControls();
    showPinsIfHomeShowsNone();
}

void WorkspaceMap::layoutControls()
{
    const int w = width();
    const int searchWidth = std::min(360, std::max(120, w - 36));
    m_search->setGeometry(w - 18 - searchWidth, 18, searchWidth, 46);
    // One column 10 apart below the search box where the map is tall
    // enough; on a shorter map the buttons close up and go on in further
    // columns to the left, so none is ever cut off at the bottom.
    constexpr int kTop = 76, kMargin = 18, kSide = 44;
    const int count = int(d->buttons.size());
    const int room = std::max(kSide, height() - kTop - kMargin);
    int gap = 10;
    int perColumn = count;
    if (count * kSide + (count - 1) * gap > room) {
        gap = 6;
        perColumn = std::clamp((room + gap) / (kSide + gap), 1, count);
    }
    for (int i = 0; i < count; ++i) {
        const int column = i / perColumn, row = i % perColumn;
        d->buttons[i]->move(w - kMargin - kSide - column * (kSide + gap), kTop + row * (kSide + gap));
    }
    if (m_panel) {
        const int panelWidth = std::min(std::max(m_panel->sizeHint().width(), 360), std::max(0, w - 36));
        m_panel->setGeometry(w - 18 - panelWidth, 18, panelWidth, std::max(0, height() - 36));
    }
    const int snackWidth = std::min(520, std::max(100, w - 120));
    d->snack->setFixedWidth(snackWidth);
    d->snack->adjustSize();
    d->snack->move((w - snackWidth) / 2, height() - d->snack->height() - 24);
}

// -------------------------------------------------------------- painting

namespace {

// The place of a pin about to be created: an add-location symbol in
// light blue, `height` high, centred on the point, with a
// soft black shadow (54 %, about 8 pixels of blur).
void drawPendingPin(QPainter &p, QPointF at, double height)
{
    QPainterPath pin;
    pin.moveTo(12, 22);
    pin.cubicTo(12, 22, 5, 14.5, 5, 9);
    pin.arcTo(QRectF(5, 2, 14, 14), 180, -180);
    pin.cubicTo(19, 14.5, 12, 22, 12, 22);
    pin.closeSubpath();
    p.save();
    p.translate(at.x() - height / 2, at.y() - height / 2);
    p.scale(height / 24.0, height / 24.0);
    p.setBrush(Qt::NoBrush);
    for (int i = 4; i >= 1; --i) {
        p.setPen(QPen(QColor(0, 0, 0, int(0.54 * 255 / 5)), i * 2.0 * 24.0 / height, Qt::SolidLine, Qt::RoundCap,
                      Qt::RoundJoin));
        p.drawPath(pin);
    }
    const QColor accent(0x40, 0xC4, 0xFF);
    p.setPen(Qt::NoPen);
    p.setBrush(accent);
    p.drawPath(pin);
    p.setPen(QPen(Qt::white, 2.0, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(12, 6), QPointF(12, 12));
    p.drawLine(QPointF(9, 9), QPointF(15, 9));
    p.restore();
}

void drawGpsDot(QPainter &p, QPointF at)
{
    p.setPen(Qt::NoPen);
    QColor halo = kAccent;
    halo.setAlphaF(0.18);
    p.setBrush(halo);
    p.drawEllipse(at, 17, 17);
    // Shadow: black at 35 %, blurred by about 8 pixels.
    for (int i = 4; i >= 1; --i) {
        p.setBrush(QColor(0, 0, 0, int(0.35 * 255 / 5)));
        p.drawEllipse(at, 8 + i * 1.5, 8 + i * 1.5);
    }
    p.setBrush(kAccent);
    p.setPen(QPen(Qt::white, 3));
    p.drawEllipse(at, 6.5, 6.5);
}

} // namespace

// What one frame draws, worked out once and then painted area by area.
struct WorkspaceMap::FramePlan
{
    MapRenderer::Plan map;
    QRectF layerTarget; // where the marker layer's box lands on screen
    QPointF layerSource; // the box's corner in the layer's pixels
};

void WorkspaceMap::updateMarkerLayer(const MapFrame &frame)
{
    const qreal dpr = devicePixelRatioF();
    const QRectF viewWorld(frame.topLeft, frame.size);
    const bool sameScene = d->markerLayerZoom == frame.zoom && d->markerLayerRevision == d->markerRevision
        && d->markerLayer.devicePixelRatio() == dpr;
    if (sameScene && d->markerLayerWorld.contains(viewWorld))
        return;
    // Only panning reuses the layer, so it gets room to pan into then; a new
    // zoom or new pins draw just the view.
    const double margin = sameScene ? kLayerMarginPx : 0.0;
    d->markerLayerWorld = viewWorld.adjusted(-margin, -margin, margin, margin);
    d->markerLayerZoom = frame.zoom;
    d->markerLayerRevision = d->markerRevision;
    const MapFrame layerFrame{frame.zoom, d->markerLayerWorld.topLeft(), d->markerLayerWorld.size()};
    paintMarkerLayer(d->painter, layerFrame, dpr, d->markerLayer, d->markerLayerBox, d->visible);
    if (!d->partialMarkerLayer)
        d->markerLayerBox = d->markerLayer.rect();
    d->markerLayerEmpty = d->visible.isEmpty();
    d->markerLayerDrawn = d->markerLayerEmpty ? 0 : d->painter.lastDrawnMarkers();
    d->markerLayersPaintedHere += d->markerLayerEmpty ? 0 : 1;
}

void WorkspaceMap::paintMapArea(QPainter &p, const FramePlan &plan, const QRect &area)
{
    // Tiles and heat circles, under the GPS circle and the markers.
    d->renderer.paintBase(p, plan.map, area);

    if (m_gpsPosition) {
        const QPointF at = m_camera.toScreen({m_gpsPosition->lat, m_gpsPosition->lng}, size());
        const double radius = gpsAccuracyRadiusMeters(m_gpsPosition->accuracy)
            / mapMetersPerPixel(m_gpsPosition->lat, m_camera.zoom());
        const double reach = radius + 2; // with the outline
        if (QRectF(at.x() - reach, at.y() - reach, 2 * reach, 2 * reach).intersects(area)) {
            QColor fill = kAccent;
            fill.setAlphaF(0.16);
            QColor outline = kAccent;
            outline.setAlphaF(0.55);
            p.setBrush(fill);
            p.setPen(QPen(outline, 1.5));
            p.drawEllipse(at, radius, radius);
        }
    }

    // Pin markers from the cached layer, only the part inside `area`.
    if (!d->markerLayerEmpty) {
        const QRectF target = plan.layerTarget.intersected(QRectF(area));
        if (!target.isEmpty()) {
            const qreal dpr = d->markerLayer.devicePixelRatio();
            const QRectF source(plan.layerSource + (target.topLeft() - plan.layerTarget.topLeft()) * dpr,
                                target.size() * dpr);
            p.drawImage(target, d->markerLayer, source);
        }
    }

    // The pending new pin, then the GPS dot.
    if (m_pendingPinPoint) {
        const QPointF at = m_camera.toScreen(*m_pendingPinPoint, size());
        const double side = m_fields.pinSize + 8;
        if (QRectF(at.x() - side / 2, at.y() - side / 2, side, side).intersects(area))
            drawPendingPin(p, at, m_fields.pinSize);
    }
    if (m_gpsPosition) {
        const QPointF at = m_camera.toScreen({m_gpsPosition->lat, m_gpsPosition->lng}, size());
        if (QRectF(at - QPointF(20, 20), QSizeF(40, 40)).intersects(area))
            drawGpsDot(p, at);
    }
}

void WorkspaceMap::paintMap(QPainter &p)
{
    FramePlan plan;
    plan.map = d->renderer.plan(MapFrame::of(m_camera, size()));
    const QStringList &wanted = plan.map.wantedTiles;
    d->tiles->cancelAllExcept(QSet<QString>(wanted.cbegin(), wanted.cend()));
    d->wantedTiles = wanted;
    updateMarkerLayer(plan.map.frame);
    const QPointF layerAt = d->markerLayerWorld.topLeft() - plan.map.frame.topLeft;
    // Only the box the markers were drawn in is laid over the map.
    const qreal layerDpr = d->markerLayer.devicePixelRatio();
    const QRect markers = d->markerLayerBox & d->markerLayer.rect();
    const QPointF layerCorner(std::round(layerAt.x()), std::round(layerAt.y()));
    if (markers == d->markerLayer.rect()) {
        plan.layerTarget = QRectF(layerCorner, d->markerLayerWorld.size());
    } else {
        plan.layerTarget =
            QRectF(layerCorner + QPointF(markers.topLeft()) / layerDpr, QSizeF(markers.size()) / layerDpr);
        plan.layerSource = markers.topLeft();
    }

    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    // The map is clipped to a rounded box. A rounded clip makes every blit
    // take the slow path, so the straight parts are painted under plain
    // rectangle clips and only the four corner squares under the rounded one.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const int w = width(), h = height();
    const int r = std::min({int(std::ceil(kCornerRadius)) + 1, w / 2, h / 2});
    for (const QRect &area : {QRect(r, 0, w - 2 * r, h), QRect(0, r, r, h - 2 * r), QRect(w - r, r, r, h - 2 * r)}) {
        if (area.isEmpty())
            continue;
        p.save();
        p.setClipRect(area, Qt::IntersectClip);
        paintMapArea(p, plan, area);
        p.restore();
    }
    QPainterPath rounded;
    rounded.addRoundedRect(box, kCornerRadius, kCornerRadius);
    for (const QRect &corner : {QRect(0, 0, r, r), QRect(w - r, 0, r, r), QRect(0, h - r, r, r),
                                QRect(w - r, h - r, r, r)}) {
        p.save();
        p.setClipRect(corner, Qt::IntersectClip);
        p.setClipPath(rounded, Qt::IntersectClip);
        paintMapArea(p, plan, corner);
        p.restore();
    }
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(m_fields.colors.border, 1));
    p.drawRoundedRect(box, kCornerRadius, kCornerRadius);
    p.restore();
}

void WorkspaceMap::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    paintMap(p);
}

// --------------------------------------------------------------- input

void WorkspaceMap::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        event->ignore(); // secondary clicks have no action
        return;
    }
    d->flingTimer.stop();
    d->dragging = true;
    d->dragMoved = false;
    d->pressPos = d->lastPos = event->position();
    d->samples.clear();
    d->samples.push_back({d->clock.elapsed(), event->position()});
}

void WorkspaceMap::mouseMoveEvent(QMouseEvent *event)
{
    if (!d->dragging || !(event->buttons() & Qt::LeftButton))
        return;
    const QPointF pos = event->position();
    if (!d->dragMoved && (pos - d->pressPos).manhattanLength() > kDragThreshold)
        d->dragMoved = true;
    if (d->dragMoved) {
        applyCamera(m_camera.panBy(pos - d->lastPos));
        d->lastPos = pos;
        d->samples.push_back({d->clock.elapsed(), pos});
        if (d->samples.size() > 20)
            d->samples.remove(0, d->samples.size() - 20);
    }
}

void WorkspaceMap::mouseReleaseEvent(QMouseEvent *event)
{
    if (!d->dragging || event->button() != Qt::LeftButton)
        return;
    d->dragging = false;
    if (!d->dragMoved) {
        clicked(event->position());
        return;
    }
    // Fling with the speed of the last 100 ms of the drag.
    const qint64 now = d->clock.elapsed();
    QPointF first = event->position();
    qint64 firstTime = now;
    for (const auto &sample : d->samples) {
        if (now - sample.first <= 100) {
            first = sample.second;
            firstTime = sample.first;
            break;
        }
    }
    if (now - firstTime >= 10)
        startFling((event->position() - first) * (1000.0 / double(now - firstTime)));
}

void WorkspaceMap::startFling(QPointF velocity)
{
    if (std::hypot(velocity.x(), velocity.y()) < 100.0)
        return;
    d->flingVelocity = velocity;
    d->flingLast = d->clock.elapsed();
    d->flingTimer.start();
}

void WorkspaceMap::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    d->flingTimer.stop();
    applyCamera(m_camera.zoomAround(event->position(), size(), m_camera.zoom() + 1.0));
}

void WorkspaceMap::wheelEvent(QWheelEvent *event)
{
    const double notches = event->angleDelta().y() / 120.0;
    if (notches == 0.0)
        return;
    d->flingTimer.stop();
    applyCamera(m_camera.zoomAround(event->position(), size(), m_camera.zoom() + notches * kWheelZoomPerNotch));
    event->accept();
}

void WorkspaceMap::keyPressEvent(QKeyEvent *event)
{
    switch (event->key()) {
    case Qt::Key_Left: applyCamera(m_camera.panBy({kKeyPanPx, 0})); break;
    case Qt::Key_Right: applyCamera(m_camera.panBy({-kKeyPanPx, 0})); break;
    case Qt::Key_Up: applyCamera(m_camera.panBy({0, kKeyPanPx})); break;
    case Qt::Key_Down: applyCamera(m_camera.panBy({0, -kKeyPanPx})); break;
    case Qt::Key_Plus:
    case Qt::Key_Equal: zoomIn(); break;
    case Qt::Key_Minus: zoomOut(); break;
    case Qt::Key_Escape:
        if (!m_addPinMode) {
            QWidget::keyPressEvent(event);
            return;
        }
        setAddPinMode(false);
        break;
    default: QWidget::keyPressEvent(event); return;
    }
    event->accept();
}

bool WorkspaceMap::event(QEvent *event)
{
    switch (event->type()) {
    case QEvent::NativeGesture: {
        auto *gesture = static_cast<QNativeGestureEvent *>(event);
        if (gesture->gestureType() == Qt::ZoomNativeGesture) {
            const QPointF at = mapFromGlobal(gesture->globalPosition());
            applyCamera(m_camera.zoomAround(at, size(), m_camera.zoom() + std::log2(1.0 + gesture->value())));
            return true;
        }
        break;
    }
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd: {
        auto *touch = static_cast<QTouchEvent *>(event);
        const auto &points = touch->points();
        if (points.size() == 2 && event->type() != QEvent::TouchEnd) {
            const QPointF a = points[0].position(), b = points[1].position();
            const double distance = std::max(1.0, std::hypot(a.x() - b.x(), a.y() - b.y()));
            const QPointF centre = (a + b) / 2.0;
            if (d->pinchStartDistance <= 0) {
                d->pinchStartDistance = distance;
                d->pinchStartZoom = m_camera.zoom();
                d->pinchLastCentre = centre;
            } else {
                bool changed = m_camera.panBy(centre - d->pinchLastCentre);
                changed |= m_camera.zoomAround(centre, size(),
                                               d->pinchStartZoom + std::log2(distance / d->pinchStartDistance));
                d->pinchLastCentre = centre;
                applyCamera(changed);
            }
            event->accept();
            return true;
        }
        d->pinchStartDistance = 0;
        // One finger: let Qt turn it into mouse events.
        return QWidget::event(event);
    }
    default:
        break;
    }
    return QWidget::event(event);
}

} // namespace ostrel
