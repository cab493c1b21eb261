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

#include <array>
#include <optional>
#include <unordered_map>
#include <vector>

class QPainter;

namespace ostrel {

struct MapPinStyle
{
    double pinSize = 18.0;
    bool heatmap = false;
    bool showLabels = false;
    // Off: markers without their drop shadow (the report snapshot's look).
    bool markerShadow = true;
    QString labelMode = QStringLiteral("name");
    QColor panel{0x10, 0x1C, 0x2C};
    QColor border{0x2A, 0x3A, 0x50};
    QColor text{Qt::white};
    friend bool operator==(const MapPinStyle &, const MapPinStyle &) = default;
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

    // Heat circles (when the heat view is on) for the given pins; only those
    // touching `area` (screen pixels) when it is not empty.
    void paintHeat(QPainter &p, const MapFrame &frame, const QVector<int> &pins, const QRectF &area = {});
    // Markers and labels; `origin` is added to every screen position. A pin
    // whose every pixel ends up under the pins drawn after it is left out
    // (see setHiddenPinSkipping).
    void paintMarkers(QPainter &p, const MapFrame &frame, const QVector<int> &pins,
                      QPointF origin = {});

    // Leaving out hidden pins changes no pixel where the pins above are
    // opaque, and less than a quarter of a colour step under three label
    // chips; on by default.
    void setHiddenPinSkipping(bool on) { m_skipHidden = on; }
    // Marker drawings made by the last paintMarkers (a pin drawn in two
    // bands of rows counts twice); for tests and the benchmark.
    int lastDrawnMarkers() const { return m_lastDrawn; }

    // The selected pin (an index of the pin list, -1: none) is drawn last,
    // ringed, and its label goes first.
    void setSelectedPin(int index) { m_selectedPin = index; }
    int selectedPin() const { return m_selectedPin; }
    // Where the last paintMarkers put the symbols (their icon squares) and
    // the labels it kept, in the painter's coordinates. Labels sit beside
    // their symbol; one that would cover a symbol or another label is left
    // out, taking the selected pin first and then the list order.
    const QVector<QRectF> &lastMarkerRects() const { return m_lastMarkerRects; }
    const QVector<QRectF> &lastLabelRects() const { return m_lastLabelRects; }
    // Whether the last paintMarkers drew the selected pin's ring.
    bool lastDrewSelection() const { return m_lastDrewSelection; }
    // The device pixels of the target the last paintMarkers may have
    // changed, within the target (empty: none); nothing when it cannot tell
    // (a painter with a transform, a clip or another pixel ratio): any
    // pixel then.
    std::optional<QRect> lastPaintedBox() const { return m_lastPaintedBox; }

    // What the last paintMarkers left for hit tests and callers: the side
    // each label went, the rectangles, the counts. A frame painted by another
    // painter (on a worker, of the same pins and style) is taken over with
    // it, as if this one had painted it.
    struct FrameResult
    {
        QVector<qint8> labelSide;
        QVector<QRectF> markerRects;
        QVector<QRectF> labelRects;
        int drawn = 0;
        bool drewSelection = false;
        std::optional<QRect> paintedBox;
    };
    FrameResult takeFrameResult();
    void adoptFrameResult(FrameResult result);

    // The topmost pin whose icon or shown label holds `screenPoint`, or -1.
    int pinAt(const MapFrame &frame, QPointF screenPoint);

    QString labelTextFor(int index);

    // A location-pin symbol of height `size`, centred on (0, 0).
    static QImage markerSprite(const QColor &color, double size, double alpha, bool shadow, qreal dpr);

private:
    // A marker sprite cut down to its visible pixels, with the outline of
    // what it covers for the hidden-pin test.
    struct Sprite
    {
        QImage image;
        QPoint cut;       // device pixels cut off at the left and top
        double side = 0;  // logical side of the uncut sprite, centred on the pin
        int height = 0;   // of the image, in device pixels
        QVector<std::array<int, 2>> rows;   // per image row: visible columns [x0, x1)
        QVector<std::array<int, 3>> opaque; // runs of opaque pixels: row, x0, x1
        // The same as bit masks per row while the image is at most 64 wide.
        QVector<quint64> rowBits;
        QVector<quint64> opaqueBits;
        qint64 visiblePixels = 0;
    };
    struct Band;
    void ensureDerived();
    void ensureLabelCaches();
    const Sprite &spriteFor(QRgb color);
    const QImage &pinChip(int index);
    void clearSprites();
    void clearChips();
    QSizeF chipSize(int index);
    const QImage *labelChip(int index);
    QRectF labelRect(int index, QPointF position);
    void placeLabels(const QVector<int> &pins, const QVector<QPointF> &positions);
    // Returns the pixels the ring may touch (empty: not drawn).
    QRect paintSelection(QPainter &p, const QVector<int> &pins, const QVector<QPointF> &positions, qreal dpr);
    void findExposedParts(Band &band, bool labels);

    const MapPinIndex *m_index = nullptr;
    PinNumberCache *m_numbers = nullptr;
    MapPinStyle m_style;
    MarkerGeometry m_geometry = markerGeometry(18.0, false, false);
    bool m_derivedValid = false;
    bool m_skipHidden = true;
    int m_lastDrawn = 0;
    QVector<QRgb> m_colors;
    // Distinct marker colours, and per pin the index of its own, so that a
    // frame finds a pin's sprite without hashing.
    QVector<int> m_colorSlots;
    QVector<QRgb> m_palette;
    QVector<const Sprite *> m_slotSprites;
    // Per pin its label chip (shared with m_chips); let go as a whole when
    // over the budget.
    QVector<QImage> m_pinChips;
    qint64 m_pinChipBytes = 0;
    QVector<QString> m_labels;
    QVector<QSizeF> m_chipSizes; // empty size: not measured yet
    std::unordered_map<QRgb, Sprite> m_sprites; // references stay valid while it grows
    QCache<QString, QImage> m_chips{192 * 1024 * 1024};
    QHash<QRgb, QImage> m_heatSprites;
    // Markers in the plain case are drawn in bands of rows, each with the
    // pins touching it in list order and, where markers pile up, the part of
    // each that can show (image pixels; empty: none).
    struct Band
    {
        QRect rows;
        QVector<int> pins; // indices into the scratch vectors
        QVector<QRect> spriteParts;
        QVector<QRect> chipParts;
        QVector<quint64> coverage;
        int drawn = 0;
    };
    // Per drawn pin, kept between frames to spare the allocations.
    struct Scratch
    {
        QVector<const Sprite *> sprites;
        QVector<QPointF> positions; // the pins' own points
        QVector<QPointF> spriteAt; // uncut sprite corner
        QVector<QPointF> chipAt;
        QVector<const QImage *> chips; // into m_pinChips
        QVector<Band> bands;
    } m_scratch;
    qreal m_dpr = 1.0;
    int m_selectedPin = -1;
    // Per pin the side its label was put on by the last frame: 1 right,
    // -1 left, 0 none.
    QVector<qint8> m_labelSide;
    // The cells of the label placement, kept between frames.
    std::vector<std::vector<int>> m_labelGrid;
    QVector<int> m_labelOrder;
    QVector<QRectF> m_lastMarkerRects;
    QVector<QRectF> m_lastLabelRects;
    bool m_lastDrewSelection = false;
    std::optional<QRect> m_lastPaintedBox;
};

} // namespace ostrel
