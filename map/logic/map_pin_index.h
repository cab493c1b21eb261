#pragma once
// The pins of a workspace projected once per change of the pin list, with a
// grid over their bounding box for culling and hit tests.
#include "map/logic/pin_markers.h"

#include <QPointF>
#include <QRectF>
#include <QVector>

namespace ostrel {

class MapPinIndex
{
public:
    void setPins(QVector<MapPin> pins);

    const QVector<MapPin> &pins() const { return m_pins; }
    qsizetype size() const { return m_pins.size(); }
    // Normalised world position; pins with a position that is not a finite
    // number have none and are neither drawn nor hit.
    bool hasPosition(int index) const { return m_valid[index]; }
    QPointF world(int index) const { return m_world[index]; }

    // Indices, in list order, of the drawn pins (every `step`-th) whose
    // position lies in `worldRect` (normalised world coordinates).
    void query(const QRectF &worldRect, int step, QVector<int> &out) const;

private:
    int cellX(double x) const;
    int cellY(double y) const;

    static constexpr int kGrid = 128;
    QVector<MapPin> m_pins;
    QVector<QPointF> m_world;
    QVector<bool> m_valid;
    QRectF m_bounds;
    QVector<QVector<int>> m_cells;
};

} // namespace ostrel
