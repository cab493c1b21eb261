#pragma once
// The pins of a workspace projected once per change of the pin list, with a
// grid over their bounding box for culling and hit tests and each pin's
// marker colour. Built off the UI thread for a large workspace; nothing in it
// depends on the view.
#include "map/logic/pin_markers.h"

#include <QColor>
#include <QPointF>
#include <QRectF>
#include <QVector>

namespace ostrel {

struct PinMarks;

class MapPinIndex
{
public:
    void setPins(QVector<MapPin> pins);
    // The points of the store's marks of a workspace's pins: drawn like
    // pins, with no MapPin behind them (pins() is then empty).
    void setMarks(const PinMarks &marks);

    // Empty for an index of marks.
    const QVector<MapPin> &pins() const { return m_pins; }
    qsizetype size() const { return m_world.size(); }
    // Normalised world position; pins with a position that is not a finite
    // number have none and are neither drawn nor hit.
    bool hasPosition(int index) const { return m_valid[index]; }
    QPointF world(int index) const { return m_world[index]; }
    // Every pin's world(), for loops over many pins.
    const QPointF *worldPositions() const { return m_world.constData(); }
    // The marker colour (assetMarkerColor) of each pin, and the same as an
    // index into the distinct colours, in first-seen order.
    const QVector<QRgb> &colors() const { return m_colors; }
    const QVector<int> &colorSlots() const { return m_colorSlots; }
    const QVector<QRgb> &palette() const { return m_palette; }

    // Indices, in list order, of the drawn pins (every `step`-th) whose
    // position lies in `worldRect` (normalised world coordinates).
    void query(const QRectF &worldRect, int step, QVector<int> &out) const;

private:
    // Room for `n` positions and colours, set next.
    void resize(qsizetype n);
    // The distinct colours and the grid, once every position and colour is set.
    void finish();
    int cellX(double x) const;
    int cellY(double y) const;

    static constexpr int kGrid = 128;
    QVector<MapPin> m_pins;
    QVector<QPointF> m_world;
    QVector<bool> m_valid;
    QVector<QRgb> m_colors;
    QVector<int> m_colorSlots;
    QVector<QRgb> m_palette;
    QRectF m_bounds;
    // The grid's cells: cell c holds m_cellPins[m_cellStart[c] .. m_cellStart[c + 1]).
    QVector<int> m_cellStart;
    QVector<int> m_cellPins;
};

} // namespace ostrel
