#pragma once
// The interactive map of one workspace that fills the lower part of the
// Dashboard: tiles in the chosen style, pins with labels or the heat view,
// the GPS position, the place search and the map buttons. The Dashboard
// makes it once and hands it new fields on each rebuild (setFields).
#include "common/task_runner.h"
#include "map/logic/geolocation_source.h"
#include "map/logic/map_camera.h"
#include "map/logic/map_display_settings.h"
#include "map/logic/place_search.h"
#include "workspace/logic/workspace_model.h"

#include <QColor>
#include <QRect>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class QPainter;

namespace ostrel {

class HttpClient;
class MapTileFetcher;
class ManagerMapDisplayPreferences;
class MapIconButton;
class MapPlaceSearch;
class PinNumberCache;
struct PinMarks;
struct MapPinScene;

struct WorkspaceMapColors
{
    QColor panel{0x10, 0x1C, 0x2C};
    QColor border{0x2A, 0x3A, 0x50};
    QColor text{0xF2, 0xF5, 0xF9};
    QColor muted{0x9A, 0xA8, 0xBA};
    QColor accent{0x4D, 0xA3, 0xFF}; // the map draws with #4DA3FF itself
    friend bool operator==(const WorkspaceMapColors &, const WorkspaceMapColors &) = default;
};

// Outside effects of the map. A missing tile fetcher or position source is
// made with its real implementation; the place search and the display
// preferences go through what the program hands in.
struct WorkspaceMapServices
{
    MapTileFetcher *tiles = nullptr;          // not owned
    PlaceGeocoder *geocoder = nullptr;        // not owned
    // With no geocoder, the online place search goes through this client
    // (not owned); with neither, a search by name says it is unavailable.
    HttpClient *http = nullptr;
    // Shared: a GPS request that is still running when the map goes away
    // keeps the source it talks to.
    std::shared_ptr<GeolocationSource> geolocation;
    QVector<SavedPlace> savedPlaces;          // empty: the built-in table
    // The display preferences followed (they outlive the map); null: the
    // default display, followed nowhere.
    ManagerMapDisplayPreferences *displayPreferences = nullptr;
    // A pin list longer than this is projected and indexed on a worker
    // thread, so a large workspace never holds up the UI; a shorter one at
    // once.
    int pinsIndexedInPlace = 2000;
    // Builds the pins shown (on the worker for a long list); empty:
    // buildMapPinScene. Tests hold it to look at the map meanwhile.
    std::function<std::shared_ptr<const MapPinScene>(QList<WorkspaceAsset>)> buildPinScene;
    // Runs the online place search and the GPS request with the map as
    // owner (not owned); null: those say they are unavailable.
    TaskRunner *tasks = nullptr;
};

using WorkspaceAssetCallback = std::function<QCoro::Task<>(WorkspaceAsset)>;

// A selected-pin panel that follows a new version of its own pin in place
// (no flicker, its scroll position kept); another pin gets a new panel.
class SelectedPinPanel : public QWidget
{
    Q_OBJECT
public:
    using QWidget::QWidget;
    virtual QString pinId() const = 0;
    virtual void setAsset(const QString &workspaceId, const WorkspaceAsset &asset) = 0;
};

// The fields the Dashboard hands in, in its order.
struct WorkspaceMapFields
{
    WorkspaceRecord workspace;
    WorkspaceMapColors colors;
    double pinSize = 18.0;
    int mapFocusRequest = 0;
    WorkspaceAssetCallback onSaveAsset;
    WorkspaceAssetCallback onDeleteAsset;
    WorkspaceAssetCallback onCreateAsset;
    // While the workspace's pins are read (its record holds none yet): the
    // store's marks of them, drawn meanwhile.
    std::shared_ptr<const PinMarks> pinPreview;
};

class WorkspaceMap : public QWidget
{
    Q_OBJECT
    // The pins on screen (for the start-up benchmark's probe).
    Q_PROPERTY(int shownPinCount READ shownPinCount)
public:
    using Services = WorkspaceMapServices;

    explicit WorkspaceMap(WorkspaceMapFields fields, QWidget *parent = nullptr,
                          WorkspaceMapServices services = WorkspaceMapServices());
    ~WorkspaceMap() override;

    // New fields from the Dashboard: another workspace id or focus request
    // re-centres on home, closes the selection and empties the pin numbers;
    // otherwise the view stays and the selected pin follows its new version.
    void setFields(WorkspaceMapFields fields);
    const WorkspaceMapFields &fields() const { return m_fields; }

    // The display preferences (the map follows ManagerMapDisplayPreferences
    // by itself); changes within one frame give one redraw.
    void setDisplaySettings(const MapDisplaySettings &settings);
    const MapDisplaySettings &displaySettings() const { return m_display; }
    int displayRebuildCount() const { return m_displayRebuilds; }

    // Camera.
    const MapCamera &camera() const { return m_camera; }
    void moveTo(MapLatLng center, double zoom);
    void zoomIn();
    void zoomOut();
    // Home position and zoom; where that view shows none of the pins, their
    // extent (worked out once the map has a size).
    void resetView();

    // Selection (the selected-pin panel shows it).
    const std::optional<WorkspaceAsset> &selectedAsset() const { return m_selected; }
    void selectAsset(const WorkspaceAsset &asset);
    void clearSelection();
    // Makes the panel for the selected pin; called on each selection. A
    // SelectedPinPanel of the same pin is handed the new version instead.
    using PanelFactory = std::function<QWidget *(const QString &workspaceId, const WorkspaceAsset &asset,
                                                 WorkspaceMap *map)>;
    void setSelectedPanelFactory(PanelFactory factory);
    QWidget *selectedPanel() const { return m_panel; }
    // The saving path of the panel: the draft becomes the selection (the
    // panel shows it at once); the shell's save is returned for the caller's
    // task to await (it touches nothing of the map).
    QCoro::Task<> handleSaveAssetDraft(WorkspaceAsset draft);

    // Add-pin mode: the next click on the map is reported as a placement.
    // The Add Pin button runs `handler` outside the mode (no handler: it
    // enters the mode) and leaves the mode inside it; Esc leaves it too.
    void setAddPinHandler(std::function<void()> handler) { m_addPinHandler = std::move(handler); }
    void addPinButtonClicked();
    bool addPinMode() const { return m_addPinMode; }
    void setAddPinMode(bool on);
    const std::optional<MapLatLng> &pendingPinPoint() const { return m_pendingPinPoint; }
    void setPendingPinPoint(std::optional<MapLatLng> point);

    // GPS and search, on the task runner with the map as owner; their
    // outcome (or failure) is said in the snack bar. Empty handles where
    // nothing is awaited.
    TaskHandle goToGpsLocation();
    TaskHandle searchPlace();
    const std::optional<MapPositionFix> &gpsPosition() const { return m_gpsPosition; }
    bool searching() const { return m_searching > 0; }
    MapPlaceSearch *searchBox() const { return m_search; }

    // Shows a floating message over the map for 4 seconds.
    void snack(const QString &text);
    QString lastSnack() const { return m_lastSnack; }

    // The pin-number cache of the labels.
    const PinNumberCache &pinNumberCache() const;
    // Tiles wanted by the last frame (cache keys), for diagnostics and tests.
    QStringList lastWantedTiles() const;
    // The pin under a point of the widget, or none; looked up in the pins
    // on screen (while a newer list is being indexed, the older one).
    std::optional<WorkspaceAsset> assetAt(QPointF point);
    // While a long pin list is being indexed the map shows "Loading pins"
    // over the pins it had, and a click waits for the new pins.
    bool pinsLoading() const;
    int shownPinCount() const;
    // The marker layer the last frame showed: the pins it asked to draw
    // and the marker drawings made (MapPinPainter::lastDrawnMarkers); for
    // tests and the benchmark, which check that a frame held its pins.
    int lastFramePinsInView() const;
    int lastFrameMarkersDrawn() const;
    // Marker layers drawn on the UI thread. The first frame of a list built
    // on a worker is drawn there too, so showing a long list costs the UI
    // thread no work per pin.
    int markerLayersPaintedHere() const;
    // The marker layer is cleared and laid over the map only within the box
    // its markers were drawn in; off, always whole (tests compare the two).
    void setPartialMarkerLayer(bool on);

    // Paints the map itself (tiles, heat circles, GPS, markers, rounded
    // box) without the controls over it; paintEvent uses it.
    void paintMap(QPainter &painter);

Q_SIGNALS:
    void cameraChanged(double lat, double lng, double zoom);
    void assetSelected(const QString &assetId);
    void selectionCleared();
    // A click on the map in add-pin mode.
    void pinPlacementRequested(double lat, double lng);
    // The pins of the current list are on screen.
    void pinsShown();
    void addPinModeChanged(bool on);
    void snackShown(const QString &text);
    void searchingChanged(bool searching);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    bool event(QEvent *event) override;

private:
    struct Private;
    struct FramePlan;
    void updateMarkerLayer(const MapFrame &frame);
    void paintMapArea(QPainter &p, const FramePlan &plan, const QRect &area);
    void applyCamera(bool changed);
    // Pans so that the selected pin is not hidden under its details panel.
    void keepSelectedPinBesidePanel();
    // keepShown: the pins on screen stay until the new ones are ready
    // (the same workspace); otherwise the map empties at once.
    void rebuildPins(bool keepShown);
    struct FirstFrame;
    // A list built on a worker: its first frame is prepared on a worker too,
    // then it is shown.
    void prepareFirstFrame(quint64 request, std::shared_ptr<const MapPinScene> scene);
    void showPinScene(quint64 request, std::shared_ptr<const MapPinScene> scene, FirstFrame *prepared);
    // `prepared`: what was worked out for it on a worker, still true of the
    // view.
    // Returns the scene it replaced, for releaseScene.
    [[nodiscard]] std::shared_ptr<const MapPinScene> installPinScene(std::shared_ptr<const MapPinScene> scene,
                                                                     FirstFrame *prepared = nullptr);
    void releaseScene(std::shared_ptr<const MapPinScene> scene);
    void rebuildDisplay();
    void refreshPanel();
    // `known`: the selected pin's index in the scene shown, found already.
    void syncSelectedPin(std::optional<int> known = std::nullopt);
    void goHome();
    void showPinsIfHomeShowsNone();
    void layoutControls();
    void clicked(QPointF point);
    void pickPin(const MapFrame &frame, QPointF point);
    void startFling(QPointF velocity);
    void setSearching(bool on);
    std::unique_ptr<Private> d;

    WorkspaceMapFields m_fields;
    MapDisplaySettings m_display;
    MapDisplaySettings m_pendingDisplay;
    bool m_displayRebuildScheduled = false;
    int m_displayRebuilds = 0;
    MapCamera m_camera;
    std::optional<WorkspaceAsset> m_selected;
    std::optional<MapPositionFix> m_gpsPosition;
    bool m_addPinMode = false;
    std::optional<MapLatLng> m_pendingPinPoint;
    int m_searching = 0;
    QString m_lastSnack;
    QWidget *m_panel = nullptr;
    MapPlaceSearch *m_search = nullptr;
    MapIconButton *m_addPinButton = nullptr;
    std::function<void()> m_addPinHandler;
};

} // namespace ostrel
