// The marker painter's short cuts must not change the picture: drawing in
// bands of rows, leaving out pins hidden under others and drawing only the
// parts that can show give the image of plain drawing, pin after pin.
#include "map/logic/map_pin_index.h"
#include "map/logic/pin_markers.h"
#include "map/views/map_pin_painter.h"
#include "map/views/sprite_blit.h"

#include <QImage>
#include <QPainter>
#include <QScopeGuard>
#include <QRandomGenerator>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <vector>

using namespace ostrel;

namespace {

struct PileCase
{
    const char *name;
    int pins;
    double spreadPx; // pins lie within a square of this side
    bool labels;
    bool heat;
    bool expectHidden; // some pins are left out entirely
    int selected = -1;  // the pin ringed, -1: none
};

class PinPile
{
public:
    explicit PinPile(const PileCase &c)
    {
        // Pins around the centre of a 640 x 400 frame at zoom 15.
        frame.zoom = 15;
        const double world = mapWorldSize(frame.zoom);
        const QPointF centre = mapLatLngToWorld({-33.92, 18.42}) * world;
        frame.topLeft = centre - QPointF(320, 200);
        frame.size = QSizeF(640, 400);
        QRandomGenerator random(7);
        const QString colours[] = {QStringLiteral("#4caf50"), QString(), QStringLiteral("2196F3")};
        QVector<MapPin> list;
        for (int i = 0; i < c.pins; ++i) {
            MapPin pin;
            pin.id = QStringLiteral("p%1").arg(i);
            pin.name = i % 4 ? QStringLiteral("Pin %1").arg(i) : QStringLiteral("A much longer pin name %1 that is cut").arg(i);
            const QPointF at = centre
                + QPointF((random.generateDouble() - 0.5) * c.spreadPx, (random.generateDouble() - 0.5) * c.spreadPx);
            const MapLatLng ll = mapWorldToLatLng(at / world);
            pin.lat = ll.lat;
            pin.lng = ll.lng;
            pin.colorHex = colours[i % 3];
            pin.issueOpen = i % 5 == 0;
            list.push_back(pin);
        }
        index.setPins(list);
        painter.setPins(&index, &numbers);
        MapPinStyle style;
        style.showLabels = c.labels;
        style.heatmap = c.heat;
        style.labelMode = QStringLiteral("name_number");
        painter.setStyle(style);
        painter.setSelectedPin(c.selected);
    }

    // The map's way: a plain painter on a layer image.
    QImage fast()
    {
        QImage image = blank();
        QPainter p(&image);
        painter.setHiddenPinSkipping(true);
        painter.visiblePins(frame, visible);
        painter.paintMarkers(p, frame, visible);
        return image;
    }
    // Reference: a clip makes the painter draw every pin whole, in order.
    QImage reference()
    {
        QImage image = blank();
        QPainter p(&image);
        p.setClipRect(image.rect());
        painter.visiblePins(frame, visible);
        painter.paintMarkers(p, frame, visible);
        return image;
    }
    static QImage blank()
    {
        QImage image(640, 400, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        return image;
    }

    MapFrame frame;
    MapPinIndex index;
    PinNumberCache numbers;
    MapPinPainter painter;
    QVector<int> visible;
};

int largestChannelDifference(const QImage &a, const QImage &b)
{
    int worst = 0;
    for (int y = 0; y < a.height(); ++y) {
        const auto *ra = reinterpret_cast<const QRgb *>(a.constScanLine(y));
        const auto *rb = reinterpret_cast<const QRgb *>(b.constScanLine(y));
        for (int x = 0; x < a.width(); ++x) {
            for (int shift : {0, 8, 16, 24})
                worst = std::max(worst, std::abs(int((ra[x] >> shift) & 0xff) - int((rb[x] >> shift) & 0xff)));
        }
    }
    return worst;
}

} // namespace

TEST(MapPinPainter, ShortCutsKeepThePicture)
{
    const PileCase cases[] = {
        // Markers piled many deep: hidden ones go, the picture is the same
        // to the bit (opaque pixels hide what lies under them exactly).
        {"dense markers", 3000, 120, false, false, true},
        // Label chips let up to 10 % through; three of them settle a pixel
        // to within one colour step (where labels are left out to keep the
        // markers visible, the markers still pile up).
        {"dense labels", 3000, 140, true, false, true},
        // Spread out: nothing is left out, drawn in bands all the same
        // (within the frame, so that every pin is drawn at least once
        // however many bands the threads make).
        {"sparse markers", 40, 360, false, false, false},
        {"sparse labels", 40, 360, true, false, false},
        // Heat-view markers are translucent: all drawn.
        {"heat view", 3000, 120, false, true, false},
        // The ring around the selected pin reaches beyond its marker.
        {"sparse labels, a pin ringed", 40, 360, true, false, false, 3},
        {"dense markers, a pin ringed", 3000, 120, false, false, true, 2999},
        {"one pin ringed", 1, 0, false, false, false, 0},
    };
    // With the blit, and with QPainter as on a processor without AVX2.
    const auto restore = qScopeGuard([] { setSpriteBlitEnabled(true); });
    for (const bool blit : {true, false})
    for (const PileCase &c : cases) {
        SCOPED_TRACE(std::string(c.name) + (blit ? "" : ", QPainter"));
        setSpriteBlitEnabled(blit);
        PinPile pile(c);
        const QImage reference = pile.reference();
        const int referenceDrawn = pile.painter.lastDrawnMarkers();
        const QImage fast = pile.fast();
        ASSERT_FALSE(pile.visible.isEmpty());
        EXPECT_EQ(referenceDrawn, pile.visible.size());
        const int allowed = c.labels ? 1 : 0;
        EXPECT_LE(largestChannelDifference(fast, reference), allowed);
        // Something was drawn at all (the comparison is not of two blanks).
        EXPECT_NE(reference, PinPile::blank());
        // Every pixel drawn lies in the box the painter says it drew in.
        const std::optional<QRect> box = pile.painter.lastPaintedBox();
        ASSERT_TRUE(box.has_value());
        int outside = 0;
        for (int y = 0; y < fast.height(); ++y) {
            const auto *row = reinterpret_cast<const QRgb *>(fast.constScanLine(y));
            for (int x = 0; x < fast.width(); ++x)
                outside += row[x] != 0 && !box->contains(x, y);
        }
        EXPECT_EQ(outside, 0);
        EXPECT_EQ(pile.painter.lastDrewSelection(), c.selected >= 0);
        if (c.expectHidden) {
            EXPECT_LT(pile.painter.lastDrawnMarkers(), pile.visible.size());
        } else {
            EXPECT_GE(pile.painter.lastDrawnMarkers(), pile.visible.size());
        }
    }
}

TEST(MapPinPainter, PinsBeyondTheImageEdgeAreCutNotLost)
{
    // A pile across the frame's corner: the part inside matches the
    // reference, including pins whose sprite hangs over the edge.
    PileCase c{"corner", 2000, 120, true, false, true};
    PinPile pile(c);
    pile.frame.topLeft += QPointF(300, 180);
    const QImage reference = pile.reference();
    const QImage fast = pile.fast();
    EXPECT_NE(reference, PinPile::blank());
    EXPECT_LE(largestChannelDifference(fast, reference), 1);
}

namespace {

// A label at the marker's height, just right or left of it.
bool besideItsMarker(const QRectF &label, const QRectF &marker)
{
    const bool right = label.left() >= marker.right() && label.left() <= marker.right() + 6;
    const bool left = label.right() <= marker.left() && label.right() >= marker.left() - 6;
    return (right || left) && std::abs(label.center().y() - marker.center().y()) <= 1.0;
}

} // namespace

TEST(MapPinPainter, LabelsSitBesideTheirMarkersAndNeverCoverOne)
{
    // From a heap where most labels must go to a spread where most fit.
    const PileCase cases[] = {
        {"heap", 1766, 220, true, false, true},
        {"crowded", 300, 600, true, false, false},
        {"sparse", 20, 600, true, false, false},
    };
    for (const PileCase &c : cases) {
        SCOPED_TRACE(c.name);
        PinPile pile(c);
        pile.fast();
        const QVector<QRectF> markers = pile.painter.lastMarkerRects();
        const QVector<QRectF> labels = pile.painter.lastLabelRects();
        ASSERT_EQ(markers.size(), pile.visible.size());
        ASSERT_FALSE(labels.isEmpty());
        for (qsizetype a = 0; a < labels.size(); ++a) {
            for (const QRectF &marker : markers)
                ASSERT_FALSE(labels[a].intersects(marker)) << "label " << a << " covers a marker";
            for (qsizetype b = a + 1; b < labels.size(); ++b)
                ASSERT_FALSE(labels[a].intersects(labels[b])) << "labels " << a << " and " << b << " overlap";
        }
        // Every label shown is beside one marker, at its height.
        for (const QRectF &label : labels)
            EXPECT_TRUE(std::any_of(markers.cbegin(), markers.cend(),
                                    [&](const QRectF &m) { return besideItsMarker(label, m); }));
        if (QLatin1String(c.name) == QLatin1String("sparse")) {
            EXPECT_EQ(labels.size(), markers.size());
        }
        // The same pins give the same labels: the choice does not flicker.
        pile.fast();
        EXPECT_EQ(pile.painter.lastLabelRects(), labels);
    }
}

TEST(MapPinPainter, SelectedPinIsRingedOnTopAndLabelledFirst)
{
    // Three pins stacked 6 px apart: the first takes the right, the second
    // the left, the third finds both sides taken by labels.
    MapFrame frame;
    frame.zoom = 15;
    const double world = mapWorldSize(frame.zoom);
    const QPointF centre = mapLatLngToWorld({-33.92, 18.42}) * world;
    frame.topLeft = centre - QPointF(320, 200);
    frame.size = QSizeF(640, 400);
    QVector<MapPin> list;
    for (int i = 0; i < 3; ++i) {
        MapPin pin;
        pin.id = QStringLiteral("p%1").arg(i);
        pin.name = QStringLiteral("Hydrant %1").arg(i);
        const MapLatLng ll = mapWorldToLatLng((centre + QPointF(0, 6.0 * i)) / world);
        pin.lat = ll.lat;
        pin.lng = ll.lng;
        list.push_back(pin);
    }
    MapPinIndex index;
    index.setPins(list);
    PinNumberCache numbers;
    MapPinPainter painter;
    painter.setPins(&index, &numbers);
    MapPinStyle style;
    style.showLabels = true;
    painter.setStyle(style);
    QVector<int> visible;
    painter.visiblePins(frame, visible);
    ASSERT_EQ(visible.size(), 3);
    auto paint = [&] {
        QImage image = PinPile::blank();
        QPainter p(&image);
        painter.paintMarkers(p, frame, visible);
        return image;
    };
    auto labelled = [&](int k) {
        const QRectF m = painter.lastMarkerRects()[k];
        const QVector<QRectF> &labels = painter.lastLabelRects();
        return std::any_of(labels.cbegin(), labels.cend(), [&](const QRectF &l) { return besideItsMarker(l, m); });
    };

    const QImage plain = paint();
    EXPECT_FALSE(painter.lastDrewSelection());
    EXPECT_TRUE(labelled(0));
    EXPECT_FALSE(labelled(2));

    painter.setSelectedPin(visible[2]);
    const QImage selected = paint();
    EXPECT_TRUE(painter.lastDrewSelection());
    EXPECT_TRUE(labelled(2));
    // The white ring above the symbol.
    const QRectF marker = painter.lastMarkerRects()[2];
    const QPoint ringTop = QPointF(marker.center().x(), marker.top() - 5).toPoint();
    const QColor ring = selected.pixelColor(ringTop);
    EXPECT_GT(ring.lightness(), 200) << ring.name().toStdString();
    EXPECT_NE(selected.pixel(ringTop), plain.pixel(ringTop));
}

TEST(MapPinPainter, LabelsFollowThePinListAndStyleTheyAreDrawnWith)
{
    // Label texts and chips are kept per pin: switched on after frames
    // without them, or after the list has grown or shrunk, every label
    // belongs to the list drawn.
    struct Step
    {
        const char *name;
        int pins; // 0: the list stays
        bool labels;
    };
    const Step steps[] = {
        {"plain frame", 40, false},
        {"labels switched on", 0, true},
        {"a longer list", 60, true},
        {"a shorter list", 10, true},
        {"labels off, a longer list", 50, false},
        {"labels on again", 0, true},
    };
    PinPile pile(PileCase{"steps", 40, 600, false, false, false});
    int generation = 0;
    for (const Step &step : steps) {
        SCOPED_TRACE(step.name);
        if (step.pins > 0) {
            ++generation;
            QVector<MapPin> list;
            for (int i = 0; i < step.pins; ++i) {
                MapPin pin = pile.index.pins()[i % pile.index.size()];
                pin.id = QStringLiteral("g%1-%2").arg(generation).arg(i);
                pin.name = QStringLiteral("List %1 pin %2").arg(generation).arg(i);
                list.push_back(pin);
            }
            pile.index.setPins(list);
            pile.painter.setPins(&pile.index, &pile.numbers);
        }
        MapPinStyle style = pile.painter.style();
        style.showLabels = step.labels;
        style.labelMode = QStringLiteral("name");
        pile.painter.setStyle(style);
        pile.fast();
        EXPECT_GT(pile.painter.lastDrawnMarkers(), 0);
        EXPECT_EQ(pile.painter.lastLabelRects().isEmpty(), !step.labels);
        const int last = int(pile.index.size()) - 1;
        if (generation > 0) {
            EXPECT_EQ(pile.painter.labelTextFor(last), QStringLiteral("List %1 pin %2").arg(generation).arg(last));
        }
    }
}

namespace {

// Premultiplied pixels of every kind: clear, opaque and in between, with
// channels up to their alpha.
QImage randomPremultiplied(QSize size, quint32 seed)
{
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    QRandomGenerator random(seed);
    for (int y = 0; y < size.height(); ++y) {
        auto *row = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < size.width(); ++x) {
            const int kind = int(random.bounded(4));
            const int alpha = kind == 0 ? 0 : kind == 1 ? 255 : int(random.bounded(1, 255));
            auto channel = [&] { return int(random.bounded(alpha + 1)); };
            row[x] = qRgba(channel(), channel(), channel(), alpha);
        }
    }
    return image;
}

// Per row the columns [x0, x1) outside which the image is clear.
std::vector<std::array<int, 2>> visibleSpans(const QImage &image)
{
    std::vector<std::array<int, 2>> spans(size_t(image.height()), {0, 0});
    for (int y = 0; y < image.height(); ++y) {
        const auto *row = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            if (row[x])
                spans[size_t(y)] = {spans[size_t(y)][1] > 0 ? spans[size_t(y)][0] : x, x + 1};
        }
    }
    return spans;
}

} // namespace

TEST(SpriteBlit, GivesQPaintersPixelsAtEdgesAndInParts)
{
    // The marker layer blends its sprites and chips itself; every pixel must
    // be the one QPainter's source-over gives, also where a sprite hangs over
    // an edge or only a part of it is drawn.
    if (!spriteBlitAvailable())
        GTEST_SKIP() << "no AVX2 here: the marker layer is drawn by QPainter";
    const QImage marker = MapPinPainter::markerSprite(QColor(0x4c, 0xaf, 0x50), 18, 1.0, true, 1.0);
    const QImage faint = MapPinPainter::markerSprite(QColor(0x21, 0x96, 0xf3), 18, 0.55, true, 1.0);
    const QImage noise = randomPremultiplied(QSize(37, 23), 11);
    const QImage narrow = randomPremultiplied(QSize(3, 5), 12);
    // Rows of whole eight-pixel groups take a way of their own.
    const QImage groups = randomPremultiplied(QSize(24, 9), 14);
    struct Case
    {
        const char *name;
        const QImage *source;
        QPoint at;
        QRect part; // empty: the whole image
    };
    const Case cases[] = {
        {"marker inside", &marker, QPoint(10, 7), {}},
        {"translucent marker inside", &faint, QPoint(33, 12), {}},
        {"noise inside", &noise, QPoint(5, 5), {}},
        {"narrower than a vector", &narrow, QPoint(60, 3), {}},
        {"over the left edge", &noise, QPoint(-13, 9), {}},
        {"over the top edge", &marker, QPoint(20, -11), {}},
        {"over the right edge", &noise, QPoint(61, 17), {}},
        {"over the bottom edge", &faint, QPoint(40, 29), {}},
        {"over a corner", &marker, QPoint(-7, -9), {}},
        {"wholly outside", &noise, QPoint(-40, 10), {}},
        {"a part", &noise, QPoint(12, 14), QRect(5, 3, 17, 11)},
        {"a part of a marker", &marker, QPoint(50, 20), QRect(6, 9, 13, 14)},
        {"a part over the left edge", &noise, QPoint(-4, 2), QRect(9, 1, 11, 9)},
        {"a part over the bottom right", &noise, QPoint(70, 33), QRect(2, 2, 30, 20)},
        {"one pixel of a part", &noise, QPoint(8, 8), QRect(30, 20, 1, 1)},
        {"whole groups inside", &groups, QPoint(30, 20), {}},
        {"whole groups over the top and bottom", &groups, QPoint(30, -3), QRect(0, 0, 24, 50)},
        {"whole groups over the right edge", &groups, QPoint(70, 10), {}},
        {"whole rows of a part", &groups, QPoint(2, 30), QRect(0, 4, 24, 5)},
    };
    const QImage under = randomPremultiplied(QSize(83, 41), 13);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QImage expected = under.copy();
        {
            QPainter p(&expected);
            if (c.part.isEmpty())
                p.drawImage(QPointF(c.at), *c.source);
            else
                p.drawImage(QPointF(c.at), *c.source, QRectF(c.part));
        }
        // Also told where each row's visible pixels lie.
        const std::vector<std::array<int, 2>> spans = visibleSpans(*c.source);
        for (const std::array<int, 2> *rowSpans : {static_cast<const std::array<int, 2> *>(nullptr), spans.data()}) {
            QImage blitted = under.copy();
            blitSourceOver(PixelRows{blitted.bits(), blitted.bytesPerLine(), blitted.width(), blitted.height()}, c.at,
                           *c.source, c.part, rowSpans);
            EXPECT_EQ(largestChannelDifference(blitted, expected), 0) << (rowSpans ? "with spans" : "");
        }
    }
    // The same over a marker already drawn (translucent shadow on shadow).
    QImage expected = PinPile::blank();
    QImage blitted = PinPile::blank();
    const PixelRows rows{blitted.bits(), blitted.bytesPerLine(), blitted.width(), blitted.height()};
    const std::vector<std::array<int, 2>> markerSpans = visibleSpans(marker), faintSpans = visibleSpans(faint);
    QPainter p(&expected);
    for (int i = 0; i < 40; ++i) {
        const QPoint at(-20 + i * 17 % 660, -20 + i * 29 % 420);
        p.drawImage(QPointF(at), i % 2 ? faint : marker);
        blitSourceOver(rows, at, i % 2 ? faint : marker, QRect(), (i % 2 ? faintSpans : markerSpans).data());
    }
    p.end();
    EXPECT_NE(expected, PinPile::blank());
    EXPECT_EQ(largestChannelDifference(blitted, expected), 0);
}
