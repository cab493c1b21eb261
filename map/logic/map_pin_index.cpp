#include "map/logic/map_pin_index.h"

#include "map/logic/map_geo.h"

#include <QHash>

#include <algorithm>
#include <cmath>

namespace ostrel {

void MapPinIndex::setPins(QVector<MapPin> pins)
{
    m_pins = std::move(pins);
    const qsizetype n = m_pins.size();
    m_world.resize(n);
    m_valid.resize(n);
    m_colors.resize(n);
    m_colorSlots.resize(n);
    m_palette.clear();
    QHash<QRgb, int> slotOf;
    for (qsizetype i = 0; i < n; ++i) {
        m_colors[i] = assetMarkerColor(m_pins[i].colorHex, m_pins[i].issueOpen).rgb();
        auto slot = slotOf.constFind(m_colors[i]);
        if (slot == slotOf.constEnd()) {
            slot = slotOf.insert(m_colors[i], int(m_palette.size()));
            m_palette.push_back(m_colors[i]);
        }
        m_colorSlots[i] = *slot;
    }
    double minX = 1e300, minY = 1e300, maxX = -1e300, maxY = -1e300;
    for (qsizetype i = 0; i < n; ++i) {
        const MapPin &pin = m_pins[i];
        const bool valid = std::isfinite(pin.lat) && std::isfinite(pin.lng);
        m_valid[i] = valid;
        m_world[i] = valid ? mapLatLngToWorld({pin.lat, pin.lng}) : QPointF();
        if (valid) {
            minX = std::min(minX, m_world[i].x());
            maxX = std::max(maxX, m_world[i].x());
            minY = std::min(minY, m_world[i].y());
            maxY = std::max(maxY, m_world[i].y());
        }
    }
    m_cells.clear();
    if (minX > maxX) {
        m_bounds = QRectF();
        return;
    }
    // Pad a degenerate box so that every pin falls inside a cell.
    const double pad = 1e-12;
    m_bounds = QRectF(QPointF(minX - pad, minY - pad), QPointF(maxX + pad, maxY + pad));
    m_cells.resize(kGrid * kGrid);
    for (qsizetype i = 0; i < n; ++i) {
        if (m_valid[i])
            m_cells[cellY(m_world[i].y()) * kGrid + cellX(m_world[i].x())].push_back(int(i));
    }
}

int MapPinIndex::cellX(double x) const
{
    return std::clamp(int((x - m_bounds.left()) / m_bounds.width() * kGrid), 0, kGrid - 1);
}

int MapPinIndex::cellY(double y) const
{
    return std::clamp(int((y - m_bounds.top()) / m_bounds.height() * kGrid), 0, kGrid - 1);
}

void MapPinIndex::query(const QRectF &worldRect, int step, QVector<int> &out) const
{
    out.clear();
    if (m_cells.isEmpty() || !worldRect.intersects(m_bounds))
        return;
    step = std::max(step, 1);
    if (worldRect.contains(m_bounds)) {
        out.reserve(m_pins.size() / step + 1);
        for (qsizetype i = 0; i < m_pins.size(); i += step) {
            if (m_valid[i])
                out.push_back(int(i));
        }
        return;
    }
    const QRectF area = worldRect.intersected(m_bounds);
    const int x0 = cellX(area.left()), x1 = cellX(area.right());
    const int y0 = cellY(area.top()), y1 = cellY(area.bottom());
    for (int cy = y0; cy <= y1; ++cy) {
        for (int cx = x0; cx <= x1; ++cx) {
            for (int i : m_cells[cy * kGrid + cx]) {
                if (i % step == 0 && worldRect.contains(m_world[i]))
                    out.push_back(i);
            }
        }
    }
    std::sort(out.begin(), out.end());
}

} // namespace ostrel
