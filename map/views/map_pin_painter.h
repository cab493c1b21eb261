#pragma once
// Draws the pins of a MapPinIndex: heat circles, markers and labels, from
// cached marker sprites and label chips. Also answers which pin is under a
// point, with the same geometry.
#include "map/logic/map_camera.h"
#include "map/logic/map_pin_index.h"
#include "map/logic/pin_markers.h"

#include <QCache>
#include <QColor>
#include <QHash>
#include <QImage>
#include <QVector>

class QPainter;

namespace ostrel {

struct MapPinStyle
{
    double pinSize = 18.0;
    bool heatmap = false;
    bool showLabels = false;
    QString labelMode = QStringLiteral("name");
    QColor panel{0x10, 0x1C, 0x2C};
    QColor border{0x2A, 0x3A, 0x50};
    QColor text{Qt::white};
};

class MapPinPainter
{
public:
    // The pin list changed: colours and label texts are worked out again.
    void setPins(const MapPinIndex *index, PinNumberCache *numbers);
    void setStyle(const MapPinStyle &style);
    const MapPinStyle &style() const { return m_style; }

    // Indices of the drawn pins whose marker may touch the viewport.
    void visiblePins(const MapFrame &frame, QVector<int> &out) const;

    // Heat circles (when the heat view is on) for the given pins.
    void paintHeat(QPainter &p, const MapFrame &frame, const QVector<int> &pins);
    // Markers and labels; `origin` is added to every screen position.
    void paintMarkers(QPainter &p, const MapFrame &frame, const QVector<int> &pins,
                      QPointF origin = {});

    // The topmost pin whose icon or label holds `screenPoint`, or -1.
    int pinAt(const MapFrame &frame, QPointF screenPoint);

    QString labelTextFor(int index);

    // A location-pin symbol of height `size`, centred on (0, 0).
    static QImage markerSprite(const QColor &color, double size, double alpha, bool shadow, qreal dpr);

private:
    void ensureDerived();
    const QImage &spriteFor(QRgb color);
    const QImage *labelChip(int index);
    QRectF labelRect(int index, QPointF position);

    const MapPinIndex *m_index = nullptr;
    PinNumberCache *m_numbers = nullptr;
    MapPinStyle m_style;
    MarkerGeometry m_geometry = markerGeometry(18.0, false, false);
    bool m_derivedValid = false;
    QVector<QRgb> m_colors;
    QVector<QString> m_labels;
    QHash<QRgb, QImage> m_sprites;
    QCache<QString, QImage> m_chips{192 * 1024 * 1024};
    QHash<QRgb, QImage> m_heatSprites;
    qreal m_dpr = 1.0;
};

} // namespace ostrel
