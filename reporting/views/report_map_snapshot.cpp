#include "reporting/views/report_map_snapshot.h"

#include "map/logic/map_tile_fetcher.h"
#include "map/logic/map_tile_layers.h"
#include "map/views/map_pin_painter.h"
#include "shell/views/modal_dialog.h"
#include "workspace/logic/workspace_model.h"

#include <QBuffer>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QProgressBar>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

namespace ostrel {

namespace {

MapTileLayer snapshotLayer()
{
    // The keyed satellite service when its key is set (imagery as its
    // fallback), else the imagery service.
    return mapStyleLayers(mapTilerEnabled() ? QStringLiteral("smart") : QStringLiteral("satellite")).base;
}

void paintReportMap(QPainter &p, const ReportMapView &view, MapTileFetcher &tiles)
{
    const QSizeF size(ReportMapView::kWidth, ReportMapView::kHeight);
    p.fillRect(QRectF(QPointF(0, 0), size), QColor(0xE0, 0xE0, 0xE0));
    const MapTileLayer layer = snapshotLayer();
    const double world = mapWorldSize(view.zoom);
    const QPointF centre = mapLatLngToWorld(view.center) * world;
    const QPointF topLeft = centre - QPointF(size.width() / 2, size.height() / 2);
    const int tz = mapTileZoomFor(view.zoom, layer.maxNativeZoom());
    const double tilePx = kMapTileSize * std::exp2(view.zoom - tz);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    for (const MapVisibleTile &t : mapVisibleTiles(view.zoom, tz, topLeft, size)) {
        const QRectF target(t.column * tilePx - topLeft.x(), t.id.y * tilePx - topLeft.y(), tilePx, tilePx);
        if (const QImage *image = tiles.tile(layer, t.id))
            p.drawImage(target, *image);
    }
    // Markers: a location pin of size 14 in a 13 x 16 box centred on the point.
    const qreal dpr = p.device() ? p.device()->devicePixelRatioF() : 1.0;
    QHash<QRgb, QImage> sprites;
    for (const ReportMapView::Marker &m : view.markers) {
        const QPointF at = mapLatLngToWorld(m.position) * world - topLeft;
        if (at.x() < -20 || at.y() < -20 || at.x() > size.width() + 20 || at.y() > size.height() + 20)
            continue;
        auto it = sprites.find(m.color.rgba());
        if (it == sprites.end())
            it = sprites.insert(m.color.rgba(), MapPinPainter::markerSprite(m.color, 14, 1.0, false, dpr));
        const QSizeF logical(it->width() / it->devicePixelRatio(), it->height() / it->devicePixelRatio());
        p.drawImage(QRectF(at.x() - logical.width() / 2, at.y() - logical.height() / 2, logical.width(),
                           logical.height()),
                    *it);
    }
}

// The dialog's map: the same drawing, repainted as tiles arrive.
class SnapshotMap : public QWidget
{
public:
    SnapshotMap(const ReportMapView &view, MapTileFetcher &tiles, QWidget *parent)
        : QWidget(parent), m_view(view), m_tiles(tiles)
    {
        setFixedSize(ReportMapView::kWidth, ReportMapView::kHeight);
        connect(&tiles, &MapTileFetcher::tilesChanged, this, qOverload<>(&QWidget::update));
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        paintReportMap(p, m_view, m_tiles);
    }

private:
    ReportMapView m_view;
    MapTileFetcher &m_tiles;
};

// A click on the barrier or Escape does not close it; the capture does.
class SnapshotDialog : public QDialog
{
public:
    using QDialog::QDialog;
    void reject() override {}
};

} // namespace

QImage renderReportMap(const ReportMapView &view, MapTileFetcher &tiles)
{
    const QSize pixels(int(std::ceil(ReportMapView::kWidth * ReportMapView::kPixelRatio)),
                       int(std::ceil(ReportMapView::kHeight * ReportMapView::kPixelRatio)));
    QImage image(pixels, QImage::Format_RGB32);
    image.setDevicePixelRatio(ReportMapView::kPixelRatio);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    paintReportMap(p, view, tiles);
    p.end();
    return image;
}

QCoro::Task<std::optional<QByteArray>> captureAssetReportMapSnapshot(QWidget *page, WorkspaceRecord workspace,
                                                                    QList<WorkspaceAsset> assets, int captureDelayMs)
{
    std::optional<QByteArray> result;
    try {
        const std::optional<ReportMapView> view = ReportMapView::of(workspace, assets);
        if (!view)
            co_return std::nullopt;
        auto tiles = std::make_shared<MapTileFetcher>();
        auto *dialog = new SnapshotDialog(page ? page->window() : nullptr);
        dialog->setObjectName(QStringLiteral("mapSnapshotDialog"));
        dialog->setWindowTitle(QStringLiteral("Map snapshot"));
        dialog->setWindowFlag(Qt::WindowCloseButtonHint, false);
        auto *layout = new QVBoxLayout(dialog);
        layout->setContentsMargins(14, 14, 14, 14);
        auto *header = new QHBoxLayout;
        auto *spinner = new QProgressBar(dialog);
        spinner->setRange(0, 0);
        spinner->setFixedSize(22, 6);
        spinner->setTextVisible(false);
        header->addWidget(spinner);
        auto *label = new QLabel(QStringLiteral("Capturing the saved Manager map view for the PDF\u2026"), dialog);
        label->setStyleSheet(QStringLiteral("font-weight:800;"));
        header->addWidget(label, 1);
        layout->addLayout(header);
        layout->addWidget(new SnapshotMap(*view, *tiles, dialog));
        auto slot = std::make_shared<std::optional<QByteArray>>();
        QPointer<QDialog> guard(dialog);
        const ReportMapView shown = *view;
        QTimer::singleShot(captureDelayMs, dialog, [guard, slot, shown, tiles]() {
            try {
                const QImage image = renderReportMap(shown, *tiles);
                QByteArray png;
                QBuffer buffer(&png);
                buffer.open(QIODevice::WriteOnly);
                if (!image.isNull() && image.save(&buffer, "PNG") && !png.isEmpty())
                    *slot = png;
            } catch (...) {
            }
            if (guard)
                guard->done(QDialog::Accepted);
        });
        auto running = runModal(dialog);
        co_await std::move(running);
        result = *slot;
    } catch (...) {
        result.reset();
    }
    co_return result;
}

} // namespace ostrel
