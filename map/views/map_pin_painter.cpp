#include "map/views/map_pin_painter.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace ostrel {

namespace {

QPainterPath locationPinPath(double size)
{
    // The classic map pin on a 24-unit grid with its round hole; scaled so
    // the symbol is `size` high and centred on (0, 0).
    QPainterPath path;
    path.moveTo(12, 2);
    path.cubicTo(8.13, 2, 5, 5.13, 5, 9);
    path.cubicTo(5, 14.25, 12, 22, 12, 22);
    path.cubicTo(12, 22, 19, 14.25, 19, 9);
    path.cubicTo(19, 5.13, 15.87, 2, 12, 2);
    path.closeSubpath();
    path.addEllipse(QPointF(12, 9), 2.5, 2.5);
    path.setFillRule(Qt::OddEvenFill);
    QTransform t;
    t.scale(size / 24.0, size / 24.0);
    t.translate(-12, -12);
    return t.map(path);
}

void blurAlpha(QImage &image, int radius)
{
    // Three box passes approximate a Gaussian blur of the shadow.
    if (radius < 1)
        return;
    const int w = image.width(), h = image.height();
    QVector<int> line(std::max(w, h));
    for (int pass = 0; pass < 3; ++pass) {
        for (int y = 0; y < h; ++y) {
            auto *row = reinterpret_cast<QRgb *>(image.scanLine(y));
            for (int x = 0; x < w; ++x)
                line[x] = qAlpha(row[x]);
            int sum = 0;
            for (int x = -radius; x <= radius; ++x)
                sum += line[std::clamp(x, 0, w - 1)];
            for (int x = 0; x < w; ++x) {
                row[x] = qRgba(0, 0, 0, sum / (2 * radius + 1));
                sum += line[std::clamp(x + radius + 1, 0, w - 1)] - line[std::clamp(x - radius, 0, w - 1)];
            }
        }
        for (int x = 0; x < w; ++x) {
            for (int y = 0; y < h; ++y)
                line[y] = qAlpha(reinterpret_cast<const QRgb *>(image.constScanLine(y))[x]);
            int sum = 0;
            for (int y = -radius; y <= radius; ++y)
                sum += line[std::clamp(y, 0, h - 1)];
            for (int y = 0; y < h; ++y) {
                reinterpret_cast<QRgb *>(image.scanLine(y))[x] = qRgba(0, 0, 0, sum / (2 * radius + 1));
                sum += line[std::clamp(y + radius + 1, 0, h - 1)] - line[std::clamp(y - radius, 0, h - 1)];
            }
        }
    }
}

QFont labelFont()
{
    QFont font;
    font.setPixelSize(11);
    font.setWeight(QFont::ExtraBold);
    return font;
}

} // namespace

QImage MapPinPainter::markerSprite(const QColor &color, double size, double alpha, bool shadow, qreal dpr)
{
    const int margin = shadow ? 8 : 1;
    const int side = int(std::ceil(size)) + 2 * margin + 2;
    QImage image(QSize(side, side) * dpr, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(dpr);
    image.fill(Qt::transparent);
    const QPainterPath path = locationPinPath(size);
    const QPointF centre(side / 2.0, side / 2.0);
    if (shadow) {
        // Black at 54 %, 2 px down, blurred by about 8 px.
        QImage shadowImage(image.size(), QImage::Format_ARGB32);
        shadowImage.fill(Qt::transparent);
        {
            QPainter sp(&shadowImage);
            sp.setRenderHint(QPainter::Antialiasing);
            sp.scale(dpr, dpr);
            sp.translate(centre + QPointF(0, 2));
            sp.fillPath(path, QColor(0, 0, 0, 138));
        }
        blurAlpha(shadowImage, std::max(1, int(std::lround(4 * dpr / 3))));
        QPainter p(&image);
        p.drawImage(QPoint(0, 0), shadowImage.convertToFormat(QImage::Format_ARGB32_Premultiplied));
    }
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.translate(centre);
    QColor fill = color;
    fill.setAlphaF(alpha);
    p.fillPath(path, fill);
    return image;
}

void MapPinPainter::setPins(const MapPinIndex *index, PinNumberCache *numbers)
{
    m_index = index;
    m_numbers = numbers;
    m_derivedValid = false;
}

void MapPinPainter::setStyle(const MapPinStyle &style)
{
    const bool chipsChange = style.panel != m_style.panel || style.border != m_style.border
        || style.text != m_style.text;
    const bool spritesChange = style.pinSize != m_style.pinSize || style.heatmap != m_style.heatmap;
    const bool labelsChange = style.labelMode != m_style.labelMode;
    m_style = style;
    m_geometry = markerGeometry(style.pinSize, style.heatmap, style.showLabels);
    if (chipsChange)
        m_chips.clear();
    if (spritesChange)
        m_sprites.clear();
    if (labelsChange)
        m_derivedValid = false;
}

void MapPinPainter::ensureDerived()
{
    if (m_derivedValid || !m_index)
        return;
    const auto &pins = m_index->pins();
    m_colors.resize(pins.size());
    for (qsizetype i = 0; i < pins.size(); ++i)
        m_colors[i] = assetMarkerColor(pins[i].colorHex, pins[i].issueOpen).rgb();
    m_labels.clear();
    m_labels.resize(pins.size());
    m_derivedValid = true;
}

QString MapPinPainter::labelTextFor(int index)
{
    ensureDerived();
    QString &label = m_labels[index];
    if (label.isNull()) {
        const MapPin &pin = m_index->pins()[index];
        std::optional<int> number;
        if (m_style.labelMode != QLatin1String("name") && m_numbers)
            number = m_numbers->numberFor(pin);
        label = pinLabelText(m_style.labelMode, pin.name, number);
        if (label.isNull())
            label = QStringLiteral("");
    }
    return label;
}

const QImage &MapPinPainter::spriteFor(QRgb color)
{
    auto it = m_sprites.find(color);
    if (it == m_sprites.end())
        it = m_sprites.insert(color, markerSprite(QColor::fromRgb(color), m_geometry.iconSize, m_geometry.iconAlpha,
                                                  m_geometry.shadow, m_dpr));
    return *it;
}

const QImage *MapPinPainter::labelChip(int index)
{
    const QString text = labelTextFor(index);
    if (QImage *chip = m_chips.object(text))
        return chip;
    static const QFont font = labelFont();
    const QFontMetricsF metrics(font);
    const double maxText = kLabelMaxWidth - 14.0;
    const QString shown = metrics.elidedText(text, Qt::ElideRight, maxText);
    const double width = std::min(kLabelMaxWidth, std::ceil(metrics.horizontalAdvance(shown)) + 14.0);
    const double height = std::ceil(metrics.height()) + 6.0;
    auto *chip = new QImage(QSizeF(width, height).toSize() * m_dpr, QImage::Format_ARGB32_Premultiplied);
    chip->setDevicePixelRatio(m_dpr);
    chip->fill(Qt::transparent);
    {
        QPainter p(chip);
        p.setRenderHint(QPainter::Antialiasing);
        QColor back = m_style.panel;
        back.setAlphaF(0.92);
        QColor edge = m_style.border;
        edge.setAlphaF(0.90);
        p.setPen(QPen(edge, 1));
        p.setBrush(back);
        p.drawRoundedRect(QRectF(0.5, 0.5, width - 1, height - 1), 7, 7);
        p.setFont(font);
        p.setPen(m_style.text);
        p.drawText(QRectF(7, 3, width - 14, height - 6), Qt::AlignCenter | Qt::TextSingleLine, shown);
    }
    const int cost = chip->width() * chip->height() * 4;
    m_chips.insert(text, chip, cost);
    return m_chips.object(text);
}

QRectF MapPinPainter::labelRect(int index, QPointF position)
{
    const QImage *chip = labelChip(index);
    if (!chip)
        return {};
    const QSizeF size = chip->deviceIndependentSize();
    const double top = position.y() - m_geometry.box.height() / 2.0 + m_geometry.labelTop;
    return QRectF(position.x() - size.width() / 2.0, top, size.width(), size.height());
}

void MapPinPainter::visiblePins(const MapFrame &frame, QVector<int> &out) const
{
    out.clear();
    if (!m_index || m_index->size() == 0)
        return;
    const double world = mapWorldSize(frame.zoom);
    const double halfW = std::max(m_geometry.box.width() / 2.0, kHeatCircleRadiusPx);
    const double halfH = std::max(m_geometry.box.height() / 2.0, kHeatCircleRadiusPx);
    const QPointF topLeft = frame.topLeft;
    QRectF rect((topLeft.x() - halfW) / world, (topLeft.y() - halfH) / world,
                (frame.size.width() + 2 * halfW) / world, (frame.size.height() + 2 * halfH) / world);
    const int step = mapPinDrawStep(m_index->size(), m_style.heatmap);
    // The view may show the world more than once side by side; pins are
    // drawn in the copy nearest the camera only.
    const double shift = std::floor(rect.center().x());
    rect.translate(-shift, 0);
    m_index->query(rect, step, out);
}

void MapPinPainter::paintHeat(QPainter &p, const MapFrame &frame, const QVector<int> &pins)
{
    if (!m_style.heatmap || !m_index)
        return;
    ensureDerived();
    const qreal dpr = p.device() ? p.device()->devicePixelRatioF() : 1.0;
    const double world = mapWorldSize(frame.zoom);
    const QPointF offset = QPointF(frame.worldShiftPx(), 0) - frame.topLeft;
    const double side = 2 * kHeatCircleRadiusPx + 2;
    for (int i : pins) {
        auto it = m_heatSprites.find(m_colors[i]);
        if (it == m_heatSprites.end() || it->devicePixelRatio() != dpr) {
            // One translucent disc per colour, blitted for every pin.
            QImage disc(QSizeF(side, side).toSize() * dpr, QImage::Format_ARGB32_Premultiplied);
            disc.setDevicePixelRatio(dpr);
            disc.fill(Qt::transparent);
            QPainter dp(&disc);
            dp.setRenderHint(QPainter::Antialiasing);
            dp.setPen(Qt::NoPen);
            QColor c = QColor::fromRgb(m_colors[i]);
            c.setAlphaF(kHeatCircleAlpha);
            dp.setBrush(c);
            dp.drawEllipse(QPointF(side / 2, side / 2), kHeatCircleRadiusPx, kHeatCircleRadiusPx);
            dp.end();
            it = m_heatSprites.insert(m_colors[i], disc);
        }
        const QPointF at = m_index->world(i) * world + offset;
        p.drawImage(QPointF(std::round(at.x() - side / 2), std::round(at.y() - side / 2)), *it);
    }
}

void MapPinPainter::paintMarkers(QPainter &p, const MapFrame &frame, const QVector<int> &pins,
                                 QPointF origin)
{
    if (!m_index)
        return;
    ensureDerived();
    const qreal dpr = p.device() ? p.device()->devicePixelRatioF() : 1.0;
    if (dpr != m_dpr) {
        m_dpr = dpr;
        m_sprites.clear();
        m_chips.clear();
    }
    const double world = mapWorldSize(frame.zoom);
    const QPointF topLeft = frame.topLeft;
    const double shift = frame.worldShiftPx();
    const QPointF offset = origin + QPointF(shift, 0) - topLeft;
    for (int i : pins) {
        const QImage &sprite = spriteFor(m_colors[i]);
        const QPointF at = m_index->world(i) * world + offset;
        const QSizeF size = sprite.deviceIndependentSize();
        p.drawImage(QPointF(std::round(at.x() - size.width() / 2.0), std::round(at.y() - size.height() / 2.0)),
                    sprite);
        if (m_geometry.labels) {
            if (const QImage *chip = labelChip(i)) {
                const QSizeF chipSize = chip->deviceIndependentSize();
                const double top = at.y() - m_geometry.box.height() / 2.0 + m_geometry.labelTop;
                p.drawImage(QPointF(std::round(at.x() - chipSize.width() / 2.0), std::round(top)), *chip);
            }
        }
    }
}

int MapPinPainter::pinAt(const MapFrame &frame, QPointF screenPoint)
{
    if (!m_index || m_index->size() == 0)
        return -1;
    ensureDerived();
    QVector<int> candidates;
    const double world = mapWorldSize(frame.zoom);
    const QPointF topLeft = frame.topLeft;
    const QPointF worldPx = topLeft + screenPoint;
    const double halfW = m_geometry.box.width() / 2.0;
    const double halfH = m_geometry.box.height() / 2.0;
    QRectF rect((worldPx.x() - halfW) / world, (worldPx.y() - halfH) / world, 2 * halfW / world, 2 * halfH / world);
    const double shift = frame.worldShiftPx() / world;
    rect.translate(-shift, 0);
    m_index->query(rect, mapPinDrawStep(m_index->size(), m_style.heatmap), candidates);
    const double iconHalf = m_geometry.labels ? m_style.pinSize / 2.0 : m_geometry.box.width() / 2.0;
    for (auto it = candidates.crbegin(); it != candidates.crend(); ++it) {
        const QPointF at = m_index->world(*it) * world + QPointF(shift * world, 0) - topLeft;
        if (QRectF(at.x() - iconHalf, at.y() - iconHalf, 2 * iconHalf, 2 * iconHalf).contains(screenPoint))
            return *it;
        if (m_geometry.labels && labelRect(*it, at).contains(screenPoint))
            return *it;
    }
    return -1;
}

} // namespace ostrel
