/*
 * Fills a MapPinIndex from either MapPin values or a PinMarks store. Each setter sizes the per-pin
 * arrays with resize() and writes positions, validity and marker colours slice by slice, in
 * parallel for long lists. It then calls finish(), which assigns colour slots and builds a 128×128
 * grid over the valid pins' bounding box. query() reads that grid to return the indices, in list
 * order, of every step-th valid pin inside a world rectangle. cellX and cellY depend on the
 * m_bounds that finish() sets.
 */
#include "map/logic/map_pin_index.h"
#include "workspace/logic/pin_marks.h"

#include "map/logic/map_geo.h"

#include "common/parallel.h"

#include <QHash>

#include <algorithm>
#include <array>
#include <vector>
#include <cmath>

namespace ostrel {

namespace {

// Runs `work(from, to)` over [0, n) in slices, on the pool's threads when
// the list is long (the pins of a large workspace).
template<typename Work>
void inSlices(qsizetype n, const Work &work)
{
    // Lists of at most 8192 items run in one call on the calling thread.
    constexpr qsizetype kSlice = 8192;
    if (n <= kSlice) {
        work(0, n);
        return;
    }
    parallelSlices(n, kSlice, work);
}

} // namespace

void MapPinIndex::setPins(QVector<MapPin> pins)
{
    m_pins = std::move(pins);
    const qsizetype n = m_pins.size();
    resize(n);
    // Each slice writes only its own indices from..to of arrays that resize() has already sized.
    inSlices(n, [this](qsizetype from, qsizetype to) {
        for (qsizetype i = from; i < to; ++i) {
            const MapPin &pin = m_pins[i];
            m_colors[i] = assetMarkerColor(pin.colorHex, pin.issueOpen).rgb();
            const bool valid = std::isfinite(pin.lat) && std::isfinite(pin.lng);
            m_valid[i] = valid;
            // An invalid pin keeps a zero point; m_valid alone keeps it out of the bounds, the
            // grid and query results.
            m_world[i] = valid ? mapLatLngToWorld({pin.lat, pin.lng}) : QPointF();
        }
    });
    finish();
}

void MapPinIndex::setMarks(const PinMarks &marks)
{
    m_pins.clear();
    const qsizetype n = marks.size();
    resize(n);
    // Each stored colour text is read once, with and without an open issue.
    std::vector<std::array<QRgb, 2>> colourOf;
    colourOf.reserve(size_t(marks.colours.size()));
    for (const QString &hex : marks.colours)
        colourOf.push_back({assetMarkerColor(hex, false).rgb(), assetMarkerColor(hex, true).rgb()});
    inSlices(n, [&](qsizetype from, qsizetype to) {
        for (qsizetype i = from; i < to; ++i) {
            const PinMarks::Point &p = marks.points[size_t(i)];
            // A colour index outside the stored list falls back to the colour for an empty text.
            const bool knownColour = p.colour >= 0 && size_t(p.colour) < colourOf.size();
            m_colors[i] = knownColour ? colourOf[size_t(p.colour)][p.issueOpen ? 1 : 0]
                                      : assetMarkerColor(QString(), p.issueOpen).rgb();
            const bool valid = std::isfinite(p.lat) && std::isfinite(p.lng);
            m_valid[i] = valid;
            m_world[i] = valid ? mapLatLngToWorld({p.lat, p.lng}) : QPointF();
        }
    });
    finish();
}

void MapPinIndex::resize(qsizetype n)
{
    m_world.resize(n);
    m_valid.resize(n);
    m_colors.resize(n);
    m_colorSlots.resize(n);
    // The palette is rebuilt from nothing by finish().
    m_palette.clear();
}

void MapPinIndex::finish()
{
    const qsizetype n = m_world.size();
    // Distinct colours in first-seen order; neighbours mostly share one.
    QHash<QRgb, int> slotOf;
    for (qsizetype i = 0; i < n; ++i) {
        // A run of equal neighbouring colours reuses the previous slot and skips the hash lookup.
        if (i > 0 && m_colors[i] == m_colors[i - 1]) {
            m_colorSlots[i] = m_colorSlots[i - 1];
            continue;
        }
        auto slot = slotOf.constFind(m_colors[i]);
        if (slot == slotOf.constEnd()) {
            slot = slotOf.insert(m_colors[i], int(m_palette.size()));
            m_palette.push_back(m_colors[i]);
        }
        m_colorSlots[i] = *slot;
    }
    // These sentinels stay crossed (min > max) when no pin is valid, which the check below
    // detects.
    double minX = 1e300, minY = 1e300, maxX = -1e300, maxY = -1e300;
    for (qsizetype i = 0; i < n; ++i) {
        if (m_valid[i]) {
            minX = std::min(minX, m_world[i].x());
            maxX = std::max(maxX, m_world[i].x());
            minY = std::min(minY, m_world[i].y());
            maxY = std::max(maxY, m_world[i].y());
        }
    }
    m_cellStart.clear();
    m_cellPins.clear();
    // With no valid pin the bounds are empty and the grid vectors stay empty, so query() returns
    // nothing.
    if (minX > maxX) {
        m_bounds = QRectF();
        return;
    }
    // Pad a degenerate box so that every pin falls inside a cell.
    const double pad = 1e-12;
    // The 1e-12 pad keeps width and height above zero even for a single pin, so cellX and cellY
    // never divide by zero.
    m_bounds = QRectF(QPointF(minX - pad, minY - pad), QPointF(maxX + pad, maxY + pad));
    // The pins of each cell, in list order, one cell after another.
    QVector<int> cellOf(n);
    inSlices(n, [&](qsizetype from, qsizetype to) {
        for (qsizetype i = from; i < to; ++i)
            cellOf[i] = m_valid[i] ? cellY(m_world[i].y()) * kGrid + cellX(m_world[i].x()) : -1;
    });
    // This is a counting sort. Each cell's count goes into slot cell + 1, and the prefix sum turns
    // the counts into start offsets. Example: cells holding 2, 0 and 3 pins give starts 0, 2, 2,
    // 5.
    m_cellStart.fill(0, kGrid * kGrid + 1);
    for (const int cell : std::as_const(cellOf)) {
        if (cell >= 0)
            ++m_cellStart[cell + 1];
    }
    for (int c = 0; c < kGrid * kGrid; ++c)
        m_cellStart[c + 1] += m_cellStart[c];
    m_cellPins.resize(m_cellStart.back());
    // next starts at each cell's first slot. Filling in index order keeps list order within each
    // cell.
    QVector<int> next(m_cellStart.begin(), m_cellStart.end() - 1);
    for (qsizetype i = 0; i < n; ++i) {
        if (cellOf[i] >= 0)
            m_cellPins[next[cellOf[i]]++] = int(i);
    }
}

int MapPinIndex::cellX(double x) const
{
    // A point on the right edge maps to 128, and the clamp puts it in cell 127; points outside the
    // bounds clamp to the edge cells.
    return std::clamp(int((x - m_bounds.left()) / m_bounds.width() * kGrid), 0, kGrid - 1);
}

int MapPinIndex::cellY(double y) const
{
    return std::clamp(int((y - m_bounds.top()) / m_bounds.height() * kGrid), 0, kGrid - 1);
}

void MapPinIndex::query(const QRectF &worldRect, int step, QVector<int> &out) const
{
    out.clear();
    if (m_cellStart.isEmpty() || !worldRect.intersects(m_bounds))
        return;
    // A step of 0 or below is treated as 1.
    step = std::max(step, 1);
    // When the rectangle covers every pin, the grid is skipped and the list is read directly at
    // the stride. The result is then already in order and uses the same i % step rule as the grid
    // path.
    if (worldRect.contains(m_bounds)) {
        out.reserve(size() / step + 1);
        for (qsizetype i = 0; i < size(); i += step) {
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
            const int cell = cy * kGrid + cx;
            for (int k = m_cellStart[cell]; k < m_cellStart[cell + 1]; ++k) {
                const int i = m_cellPins[k];
                // Edge cells can hold pins outside worldRect, so each position is checked against
                // it.
                if (i % step == 0 && worldRect.contains(m_world[i]))
                    out.push_back(i);
            }
        }
    }
    // Cells are visited row by row, so results from different cells are out of list order; sorting
    // restores it.
    std::sort(out.begin(), out.end());
}

} // namespace ostrel
