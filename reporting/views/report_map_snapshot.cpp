/*
 * Builds a report's map picture offscreen. ReportMapView::of picks the centre, zoom and markers
 * from the workspace and the scoped assets; the markers become pins in a MapPinIndex, which a
 * MapRenderer draws over a single base layer onto an image sized from ReportMapView's width,
 * height and pixel ratio. The capture first awaits the frame's tiles up to the options' deadline,
 * then paints and encodes the PNG on the worker pool. An exception or an empty encoding gives no
 * image, and tiles that did not arrive in time mark the image as incomplete.
 */
#include "reporting/views/report_map_snapshot.h"

#include "common/worker_pool.h"
#include "map/logic/map_pin_index.h"
#include "map/logic/map_tile_fetcher.h"
#include "map/logic/map_tile_layers.h"
#include "map/views/map_renderer.h"
#include "workspace/logic/workspace_model.h"

#include <QBuffer>
#include <QFuture>
#include <QImage>
#include <QPainter>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include <cmath>
#include <memory>

namespace ostrel {

namespace {

MapStyleLayers snapshotLayers()
{
    // The keyed satellite service when its key is set (imagery as its
    // fallback), else the imagery service; no reference overlay.
    MapStyleLayers layers;
    // Only the base layer is taken from the named style; every other layer stays at its default,
    // so no overlay is drawn.
    layers.base =
        mapStyleLayers(mapTilerEnabled() ? QStringLiteral("smart") : QStringLiteral("satellite")).base;
    return layers;
}

// Location pins of height 14 without shadow or label, in the report's
// colours (their alpha never showed: the markers are opaque).
QVector<MapPin> snapshotPins(const ReportMapView &view)
{
    QVector<MapPin> pins;
    pins.reserve(view.markers.size());
    for (qsizetype i = 0; i < view.markers.size(); ++i) {
        const ReportMapView::Marker &m = view.markers[i];
        MapPin pin;
        // The id is the marker's index, so each pin in the snapshot has a distinct id.
        pin.id = QString::number(i);
        pin.lat = m.position.lat;
        pin.lng = m.position.lng;
        // HexRgb drops the alpha channel, so the pin colour is always fully opaque.
        pin.colorHex = m.color.name(QColor::HexRgb);
        pins.push_back(std::move(pin));
    }
    return pins;
}

MapPinStyle snapshotPinStyle()
{
    MapPinStyle style;
    // Only the size and the shadow are set; the rest of the style keeps MapPinStyle's defaults.
    style.pinSize = 14;
    style.markerShadow = false;
    return style;
}

QImage snapshotCanvas()
{
    // Rounding up means a fractional device size still covers the whole logical area.
    const QSize pixels(int(std::ceil(ReportMapView::kWidth * ReportMapView::kPixelRatio)),
                       int(std::ceil(ReportMapView::kHeight * ReportMapView::kPixelRatio)));
    QImage image(pixels, QImage::Format_RGB32);
    // With the ratio set, the painter works in logical units of kWidth x kHeight, the same size
    // the frame is built for, while the buffer holds the scaled pixels.
    image.setDevicePixelRatio(ReportMapView::kPixelRatio);
    return image;
}

QByteArray encodePng(const QImage &image)
{
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    // A null image or a failed save gives an empty array, which the capture treats as no image.
    if (image.isNull() || !image.save(&buffer, "PNG"))
        return {};
    return png;
}

} // namespace

QCoro::Task<std::optional<ReportMapImage>> captureReportMapSnapshot(WorkspaceRecord workspace,
                                                                    QList<WorkspaceAsset> assets,
                                                                    ReportMapSnapshotOptions options)
{
    std::optional<ReportMapImage> result;
    try {
        const std::optional<ReportMapView> view = ReportMapView::of(workspace, assets);
        if (!view)
            co_return std::nullopt;
        // ownTiles holds a fetcher only when the options supply none; otherwise the caller's
        // fetcher is used and is not owned here.
        std::unique_ptr<MapTileFetcher> ownTiles;
        MapTileFetcher *tiles = options.tiles;
        if (!tiles) {
            ownTiles = std::make_unique<MapTileFetcher>();
            tiles = ownTiles.get();
        }
        MapPinIndex pins;
        pins.setPins(snapshotPins(*view));
        MapRenderer renderer(tiles);
        renderer.setLayers(snapshotLayers());
        renderer.pinPainter().setStyle(snapshotPinStyle());
        renderer.pinPainter().setPins(&pins, nullptr);
        const MapFrame frame =
            MapFrame::of(MapCamera(view->center, view->zoom), QSizeF(ReportMapView::kWidth, ReportMapView::kHeight));

        // The result is true only when every tile of the frame arrived before the deadline; false
        // leads to the incomplete flag in the image.
        QCoro::Task<bool> waiting = renderer.waitForTiles(frame, options.tileDeadline);
        const bool allTiles = co_await std::move(waiting);

        QImage image = snapshotCanvas();
        {
            // The painter is scoped so that it ends before the image is moved into the encoding
            // job.
            QPainter p(&image);
            p.setRenderHint(QPainter::Antialiasing);
            renderer.paint(p, frame);
        }
        // The fetcher and its thread go now; the encoding needs neither.
        ownTiles.reset();
        // The image is moved into the job, so the PNG is encoded on the worker pool rather than on
        // the calling thread.
        QFuture<QByteArray> encoding = QtConcurrent::run(workerPool(), [image = std::move(image)] { return encodePng(image); });
        QByteArray png = co_await std::move(encoding);
        // An empty encoding leaves result unset, so the caller receives nothing.
        if (!png.isEmpty())
            result = ReportMapImage{std::move(png), !allTiles};
    } catch (const std::exception &e) {
        qWarning("The report's map snapshot failed: %s", e.what());
        // Any exception discards a partial result, so a failure always comes back as no image.
        result.reset();
    } catch (...) {
        qWarning("The report's map snapshot failed.");
        result.reset();
    }
    co_return result;
}

ReportMapSnapshot programReportMapSnapshot()
{
    // Forwards to captureReportMapSnapshot with the default options: its own tile fetcher and the
    // default deadline.
    return [](WorkspaceRecord workspace, QList<WorkspaceAsset> assets) {
        return captureReportMapSnapshot(std::move(workspace), std::move(assets));
    };
}

} // namespace ostrel
