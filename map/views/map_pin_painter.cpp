#include "map/views/map_pin_painter.h"

#include "common/parallel.h"
#include "map/views/sprite_blit.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <numeric>
#include <optional>
#include <cmath>
#include <bit>
#include <climits>
#include <cstring>
#include <utility>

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

const QFontMetricsF &labelMetrics()
{
    static const QFontMetricsF metrics(labelFont());
    return metrics;
}

// Which pixels of the target are settled: under an opaque pixel, or under
// three label chips (each lets at most 10 % through, so three leave less
// than a quarter of a colour step of what lies below). Two bit planes per
// row count the chips over a pixel, saturating at three (both bits set).
class Coverage
{
public:
    // Without chips one plane does: a pixel is open or settled.
    Coverage(QVector<quint64> &store, int width, int height, bool chips)
        : m_width(width)
        , m_height(height)
        , m_words((width + 63) / 64)
    {
        store.resize(qsizetype(m_words) * height * (chips ? 2 : 1));
        std::memset(store.data(), 0, size_t(store.size()) * sizeof(quint64));
        m_low = store.data();
        m_high = chips ? m_low + qsizetype(m_words) * height : m_low;
        // Beyond the right edge nothing shows: settled from the start.
        if (width % 64) {
            const quint64 pad = ~((quint64(1) << (width % 64)) - 1);
            for (int y = 0; y < height; ++y) {
                m_low[qsizetype(y) * m_words + m_words - 1] |= pad;
                m_high[qsizetype(y) * m_words + m_words - 1] |= pad;
            }
        }
    }

    // Settled bits of the 64 pixels from x on row y (outside: settled).
    quint64 settledWindow(int y, int x) const
    {
        if (y < 0 || y >= m_height)
            return ~quint64(0);
        const int word = x >> 6; // floor, also left of the edge
        const int shift = x & 63;
        const qsizetype row = qsizetype(y) * m_words;
        const quint64 low = word >= 0 && word < m_words ? m_low[row + word] & m_high[row + word] : ~quint64(0);
        if (!shift)
            return low;
        const quint64 high =
            word + 1 >= 0 && word + 1 < m_words ? m_low[row + word + 1] & m_high[row + word + 1] : ~quint64(0);
        return (low >> shift) | (high << (64 - shift));
    }
    // Settles the pixels of `bits` (the 64 pixels from x) on row y.
    void settleWindow(int y, int x, quint64 bits)
    {
        if (y < 0 || y >= m_height || !bits)
            return;
        const int word = x >> 6;
        const int shift = x & 63;
        const qsizetype row = qsizetype(y) * m_words;
        if (word >= 0 && word < m_words) {
            m_low[row + word] |= bits << shift;
            m_high[row + word] |= bits << shift;
        }
        if (shift && word + 1 >= 0 && word + 1 < m_words) {
            m_low[row + word + 1] |= bits >> (64 - shift);
            m_high[row + word + 1] |= bits >> (64 - shift);
        }
    }

    // Widens [first, last] to the unsettled pixels of row y in [x0, x1);
    // returns whether there were any.
    bool unsettled(int y, int x0, int x1, int &first, int &last) const
    {
        if (!clip(y, x0, x1))
            return false;
        bool any = false;
        const qsizetype row = qsizetype(y) * m_words;
        for (int w = x0 >> 6; w <= (x1 - 1) >> 6; ++w) {
            const quint64 open = ~(m_low[row + w] & m_high[row + w]) & mask(w, x0, x1);
            if (!open)
                continue;
            first = std::min(first, w * 64 + std::countr_zero(open));
            any = true;
            break;
        }
        if (!any)
            return false;
        for (int w = (x1 - 1) >> 6; w >= x0 >> 6; --w) {
            const quint64 open = ~(m_low[row + w] & m_high[row + w]) & mask(w, x0, x1);
            if (open) {
                last = std::max(last, w * 64 + 63 - std::countl_zero(open));
                break;
            }
        }
        return true;
    }
    void settle(int y, int x0, int x1)
    {
        if (!clip(y, x0, x1))
            return;
        const qsizetype row = qsizetype(y) * m_words;
        for (int w = x0 >> 6; w <= (x1 - 1) >> 6; ++w) {
            const quint64 m = mask(w, x0, x1);
            m_low[row + w] |= m;
            m_high[row + w] |= m;
        }
    }
    void addChip(int y, int x0, int x1)
    {
        if (!clip(y, x0, x1))
            return;
        const qsizetype row = qsizetype(y) * m_words;
        for (int w = x0 >> 6; w <= (x1 - 1) >> 6; ++w) {
            const quint64 m = mask(w, x0, x1);
            const quint64 low = m_low[row + w], high = m_high[row + w];
            // 0 -> 1 -> 2 -> 3 -> 3 on (high, low).
            m_low[row + w] = (low & ~m) | ((~low | high) & m);
            m_high[row + w] = high | (low & m);
        }
    }

    // Whether rows [y, y + rows) and the two words from pixel x on each lie
    // in the store: the windows of a narrow sprite there need no checks.
    bool holdsWindows(int y, int rows, int x) const
    {
        return y >= 0 && y + rows <= m_height && x >= 0 && (x >> 6) + 1 < m_words;
    }
    // A narrow sprite's test and settling inside the store (holdsWindows):
    // the pixels of `rowBits` that are not settled yet, as the box around
    // them (empty: all settled); then its `opaqueBits` settle. `chips`
    // tells whether the store keeps the second plane.
    template<bool Chips>
    QRect exposeAndSettle(int y, int x, const quint64 *rowBits, const quint64 *opaqueBits, int rows)
    {
        const int shift = x & 63;
        const qsizetype start = qsizetype(y) * m_words + (x >> 6);
        quint64 *low = m_low + start;
        quint64 *high = m_high + start;
        quint64 open = 0;
        int top = -1, bottom = -1;
        for (int r = 0; r < rows; ++r) {
            const qsizetype at = qsizetype(r) * m_words;
            const quint64 a = Chips ? low[at] & high[at] : low[at];
            const quint64 b = Chips ? low[at + 1] & high[at + 1] : low[at + 1];
            // (b << 1) << (63 - shift): b << (64 - shift), and 0 when shift is 0.
            const quint64 settled = (a >> shift) | ((b << 1) << (63 - shift));
            const quint64 rowOpen = rowBits[r] & ~settled;
            if (rowOpen) {
                open |= rowOpen;
                top = top < 0 ? r : top;
                bottom = r;
            }
        }
        if (top < 0)
            return QRect();
        for (int r = 0; r < rows; ++r) {
            const quint64 bits = opaqueBits[r];
            if (!bits)
                continue;
            const qsizetype at = qsizetype(r) * m_words;
            low[at] |= bits << shift;
            low[at + 1] |= (bits >> 1) >> (63 - shift);
            if (Chips) {
                high[at] |= bits << shift;
                high[at + 1] |= (bits >> 1) >> (63 - shift);
            }
        }
        const int first = std::countr_zero(open);
        const int last = 63 - std::countl_zero(open);
        return QRect(first, top, last - first + 1, bottom - top + 1);
    }

private:
    bool clip(int y, int &x0, int &x1) const
    {
        if (y < 0 || y >= m_height)
            return false;
        x0 = std::max(x0, 0);
        x1 = std::min(x1, m_width);
        return x1 > x0;
    }
    static quint64 mask(int word, int x0, int x1)
    {
        const int from = std::max(x0 - word * 64, 0);
        const int to = std::min(x1 - word * 64, 64);
        const quint64 upper = to >= 64 ? ~quint64(0) : (quint64(1) << to) - 1;
        return upper & ~((quint64(1) << from) - 1);
    }

    int m_width;
    int m_height;
    int m_words;
    quint64 *m_low = nullptr;
    quint64 *m_high = nullptr;
};

// QRectF::intersects, inline for the label placement's many tests.
inline bool intersecting(const QRectF &a, const QRectF &b)
{
    double l1 = a.x(), r1 = a.x();
    (a.width() < 0 ? l1 : r1) += a.width();
    double l2 = b.x(), r2 = b.x();
    (b.width() < 0 ? l2 : r2) += b.width();
    if (l1 == r1 || l2 == r2 || l1 >= r2 || l2 >= r1)
        return false;
    double t1 = a.y(), b1 = a.y();
    (a.height() < 0 ? t1 : b1) += a.height();
    double t2 = b.y(), b2 = b.y();
    (b.height() < 0 ? t2 : b2) += b.height();
    return !(t1 == b1 || t2 == b2 || t1 >= b2 || t2 >= b1);
}

// Below this many marker pixels per target pixel the pins hardly overlap
// and the test would cost more than it saves.
constexpr double kPileUpRatio = 1.5;
// Label chips held per pin at most (they are shared where texts repeat).
constexpr qint64 kChipBudgetBytes = 192 * 1024 * 1024;
// Rows per band at least, so that a band holds more than a few markers.
constexpr int kMinBandRows = 48;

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
    const bool spritesChange = style.pinSize != m_style.pinSize || style.heatmap != m_style.heatmap
        || style.markerShadow != m_style.markerShadow;
    const bool labelsChange = style.labelMode != m_style.labelMode;
    m_style = style;
    m_geometry = markerGeometry(style.pinSize, style.heatmap, style.showLabels);
    m_geometry.shadow = m_geometry.shadow && style.markerShadow;
    if (chipsChange)
        clearChips();
    if (spritesChange)
        clearSprites();
    if (labelsChange)
        m_derivedValid = false;
}

void MapPinPainter::ensureDerived()
{
    if (m_derivedValid || !m_index)
        return;
    // The index worked the colours out when it was built (off the UI thread
    // for a large workspace).
    m_colors = m_index->colors();
    m_colorSlots = m_index->colorSlots();
    m_palette = m_index->palette();
    m_slotSprites.fill(nullptr, m_palette.size());
    // The per-pin label caches are made when labels are first asked for: a
    // large workspace shown without labels never pays for them.
    m_pinChips.clear();
    m_pinChipBytes = 0;
    m_labels.clear();
    m_chipSizes.clear();
    m_derivedValid = true;
}

void MapPinPainter::ensureLabelCaches()
{
    ensureDerived();
    const qsizetype n = m_index ? m_index->size() : 0;
    if (m_labels.size() == n)
        return;
    m_pinChips.clear();
    m_pinChips.resize(n);
    m_pinChipBytes = 0;
    m_labels.clear();
    m_labels.resize(n);
    m_chipSizes.clear();
    m_chipSizes.resize(n);
}

QString MapPinPainter::labelTextFor(int index)
{
    ensureLabelCaches();
    QString &label = m_labels[index];
    if (label.isNull() && index >= m_index->pins().size()) {
        label = QStringLiteral(""); // a point of a mark: no name until the pins are read
    } else if (label.isNull()) {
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

void MapPinPainter::clearSprites()
{
    m_sprites.clear();
    m_slotSprites.fill(nullptr);
}

void MapPinPainter::clearChips()
{
    m_chips.clear();
    m_pinChips.fill(QImage());
    m_pinChipBytes = 0;
}

const QImage &MapPinPainter::pinChip(int index)
{
    ensureLabelCaches();
    QImage &chip = m_pinChips[index];
    if (chip.isNull()) {
        const QImage *made = labelChip(index);
        if (!made)
            return chip;
        chip = *made;
        m_pinChipBytes += chip.sizeInBytes();
    }
    return chip;
}

const MapPinPainter::Sprite &MapPinPainter::spriteFor(QRgb color)
{
    auto it = m_sprites.find(color);
    if (it != m_sprites.end())
        return it->second;
    const QImage full = markerSprite(QColor::fromRgb(color), m_geometry.iconSize, m_geometry.iconAlpha,
                                     m_geometry.shadow, m_dpr);
    Sprite sprite;
    sprite.side = full.width() / m_dpr;
    // Most of the square is empty (room for the blurred shadow): drawing only
    // the visible part saves blending work for every pin. Cut only at whole
    // device pixels of whole logical ones, so that nothing moves.
    QRect used;
    for (int y = 0; y < full.height(); ++y) {
        const auto *row = reinterpret_cast<const QRgb *>(full.constScanLine(y));
        for (int x = 0; x < full.width(); ++x) {
            if (qAlpha(row[x]))
                used |= QRect(x, y, 1, 1);
        }
    }
    if (used.isEmpty() || m_dpr != std::floor(m_dpr)) {
        sprite.image = full;
    } else {
        // Rows of whole eight-pixel groups blend fastest; the clear pixels
        // added change nothing.
        const int wide = (used.width() + 7) / 8 * 8;
        if (wide <= full.width())
            used = QRect(std::min(used.x(), full.width() - wide), used.y(), wide, used.height());
        sprite.cut = used.topLeft();
        sprite.image = full.copy(used);
        sprite.image.setDevicePixelRatio(m_dpr);
    }
    const QImage &image = sprite.image;
    sprite.height = image.height();
    sprite.rows.resize(image.height());
    for (int y = 0; y < image.height(); ++y) {
        const auto *row = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        int first = -1, last = -1;
        for (int x = 0; x < image.width(); ++x) {
            if (qAlpha(row[x])) {
                if (first < 0)
                    first = x;
                last = x;
            }
        }
        sprite.rows[y] = first < 0 ? std::array<int, 2>{0, 0} : std::array<int, 2>{first, last + 1};
        sprite.visiblePixels += first < 0 ? 0 : last + 1 - first;
        for (int x = 0; x < image.width();) {
            if (qAlpha(row[x]) != 255) {
                ++x;
                continue;
            }
            int end = x;
            while (end < image.width() && qAlpha(row[end]) == 255)
                ++end;
            sprite.opaque.push_back({y, x, end});
            x = end;
        }
    }
    if (image.width() <= 64) {
        sprite.rowBits.fill(0, image.height());
        sprite.opaqueBits.fill(0, image.height());
        for (int y = 0; y < image.height(); ++y) {
            for (int x = sprite.rows[y][0]; x < sprite.rows[y][1]; ++x)
                sprite.rowBits[y] |= quint64(1) << x;
        }
        for (const auto &run : sprite.opaque) {
            for (int x = run[1]; x < run[2]; ++x)
                sprite.opaqueBits[run[0]] |= quint64(1) << x;
        }
    }
    return m_sprites.emplace(color, std::move(sprite)).first->second;
}

QSizeF MapPinPainter::chipSize(int index)
{
    ensureLabelCaches();
    QSizeF &size = m_chipSizes[index];
    if (size.isEmpty()) {
        const QFontMetricsF &metrics = labelMetrics();
        const QString shown = metrics.elidedText(labelTextFor(index), Qt::ElideRight, kLabelMaxWidth - 14.0);
        size = QSizeF(std::min(kLabelMaxWidth, std::ceil(metrics.horizontalAdvance(shown)) + 14.0),
                      std::ceil(metrics.height()) + 6.0);
    }
    return size;
}

const QImage *MapPinPainter::labelChip(int index)
{
    const QString text = labelTextFor(index);
    if (QImage *chip = m_chips.object(text))
        return chip;
    const QFontMetricsF &metrics = labelMetrics();
    const QString shown = metrics.elidedText(text, Qt::ElideRight, kLabelMaxWidth - 14.0);
    const QSizeF size = chipSize(index);
    const double width = size.width();
    const double height = size.height();
    auto *chip = new QImage(size.toSize() * m_dpr, QImage::Format_ARGB32_Premultiplied);
    chip->setDevicePixelRatio(m_dpr);
    chip->fill(Qt::transparent);
    {
        static const QFont font = labelFont();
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
    const int side = index < m_labelSide.size() ? m_labelSide[index] : 0;
    if (side == 0)
        return QRectF();
    const QSizeF size = chipSize(index);
    const double half = m_style.pinSize / 2.0 + m_geometry.labelGap;
    const double left = side > 0 ? position.x() + half : position.x() - half - size.width();
    return QRectF(std::round(left), std::round(position.y() - size.height() / 2.0), size.width(), size.height());
}

void MapPinPainter::placeLabels(const QVector<int> &pins, const QVector<QPointF> &positions)
{
    // Every symbol is placed first; then the labels in priority order, each
    // on the first side where it covers neither a symbol nor a label already
    // placed. A grid of cells keeps the test local.
    // The grid spans the pins' points; a rectangle reaching beyond it is
    // counted in the edge cells. That keeps the test exact: two rectangles
    // that overlap share a point, and that point's (clamped) cell is in
    // both rectangles' cells.
    constexpr double kCell = 32.0;
    constexpr int kMaxCells = 256; // per side; cells grow beyond
    const double half = m_style.pinSize / 2.0;
    const qsizetype n = pins.size();
    double minX = 0, minY = 0, maxX = 0, maxY = 0;
    for (qsizetype k = 0; k < n; ++k) {
        const QPointF &at = positions[k];
        minX = k ? std::min(minX, at.x()) : at.x();
        maxX = k ? std::max(maxX, at.x()) : at.x();
        minY = k ? std::min(minY, at.y()) : at.y();
        maxY = k ? std::max(maxY, at.y()) : at.y();
    }
    const double cellW = std::max(kCell, (maxX - minX) / (kMaxCells - 1));
    const double cellH = std::max(kCell, (maxY - minY) / (kMaxCells - 1));
    const int columns = std::clamp(int((maxX - minX) / cellW) + 1, 1, kMaxCells);
    const int rows = std::clamp(int((maxY - minY) / cellH) + 1, 1, kMaxCells);
    std::vector<std::vector<int>> &grid = m_labelGrid;
    if (grid.size() < size_t(columns) * size_t(rows))
        grid.resize(size_t(columns) * size_t(rows));
    for (std::vector<int> &cell : grid)
        cell.clear();
    QVector<QRectF> taken;
    taken.reserve(2 * n);
    auto forCells = [&](const QRectF &r, auto &&visit) {
        const int x0 = std::clamp(int(std::floor((r.left() - minX) / cellW)), 0, columns - 1);
        const int x1 = std::clamp(int(std::floor((r.right() - minX) / cellW)), 0, columns - 1);
        const int y0 = std::clamp(int(std::floor((r.top() - minY) / cellH)), 0, rows - 1);
        const int y1 = std::clamp(int(std::floor((r.bottom() - minY) / cellH)), 0, rows - 1);
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x)
                if (!visit(grid[size_t(y) * size_t(columns) + size_t(x)]))
                    return;
    };
    auto take = [&](const QRectF &r) {
        const int id = int(taken.size());
        taken.push_back(r);
        forCells(r, [&](std::vector<int> &cell) {
            cell.push_back(id);
            return true;
        });
    };
    auto isFree = [&](const QRectF &r) {
        bool free = true;
        const QRectF *takenRects = taken.constData();
        forCells(r, [&](const std::vector<int> &cell) {
            for (const int id : cell) {
                if (intersecting(takenRects[id], r)) {
                    free = false;
                    break;
                }
            }
            return free;
        });
        return free;
    };

    m_labelSide.fill(0, m_index->size());
    m_lastMarkerRects.resize(n);
    m_lastLabelRects.clear();
    for (qsizetype k = 0; k < n; ++k) {
        m_lastMarkerRects[k] = QRectF(positions[k].x() - half, positions[k].y() - half, 2 * half, 2 * half);
        take(m_lastMarkerRects[k]);
    }
    // The selected pin first, then the list order.
    QVector<int> &order = m_labelOrder;
    order.resize(n);
    if (std::is_sorted(pins.cbegin(), pins.cend())) {
        // As the map asks: already in list order, so no sort is needed.
        int *next = order.data();
        for (qsizetype k = 0; k < n; ++k) {
            if (pins[k] == m_selectedPin)
                *next++ = int(k);
        }
        for (qsizetype k = 0; k < n; ++k) {
            if (pins[k] != m_selectedPin)
                *next++ = int(k);
        }
    } else {
        std::iota(order.begin(), order.end(), 0);
        std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
            const bool selA = pins[a] == m_selectedPin, selB = pins[b] == m_selectedPin;
            return selA != selB ? selA : pins[a] < pins[b];
        });
    }
    static const QImage none;
    for (const int k : order) {
        const int i = pins[k];
        m_scratch.chipAt[k] = m_scratch.spriteAt[k];
        m_scratch.chips[k] = &none;
        if (labelTextFor(i).isEmpty())
            continue;
        for (const qint8 side : {qint8(1), qint8(-1)}) {
            m_labelSide[i] = side;
            const QRectF r = labelRect(i, positions[k]);
            if (isFree(r)) {
                take(r);
                m_lastLabelRects.push_back(r);
                m_scratch.chipAt[k] = r.topLeft();
                m_scratch.chips[k] = &pinChip(i);
                break;
            }
            m_labelSide[i] = 0;
        }
    }
}

QRect MapPinPainter::paintSelection(QPainter &p, const QVector<int> &pins, const QVector<QPointF> &positions, qreal dpr)
{
    const qsizetype k = pins.indexOf(m_selectedPin);
    if (m_selectedPin < 0 || k < 0)
        return QRect();
    // A ring that reads on light and dark tiles alike, then the pin again
    // on top of its neighbours.
    const double radius = m_geometry.iconSize / 2.0 + 5.0;
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    QColor fill(0x4D, 0xA3, 0xFF);
    fill.setAlphaF(0.35);
    p.setBrush(fill);
    p.setPen(QPen(QColor(0x10, 0x1C, 0x2C), 5));
    p.drawEllipse(positions[k], radius, radius);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(Qt::white, 2.5));
    p.drawEllipse(positions[k], radius, radius);
    p.restore();
    const Sprite &sprite = *m_scratch.sprites[k];
    p.drawImage(m_scratch.spriteAt[k] + QPointF(sprite.cut) / dpr, sprite.image);
    if (m_geometry.labels && !m_scratch.chips[k]->isNull())
        p.drawImage(m_scratch.chipAt[k], *m_scratch.chips[k]);
    m_lastDrewSelection = true;
    // The ring's outer pen half and a pixel of antialiasing beyond it.
    const double reach = radius + 2.5 + 2.0;
    return QRectF(positions[k] - QPointF(reach, reach), QSizeF(2 * reach, 2 * reach)).toAlignedRect();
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

void MapPinPainter::paintHeat(QPainter &p, const MapFrame &frame, const QVector<int> &pins, const QRectF &area)
{
    if (!m_style.heatmap || !m_index)
        return;
    ensureDerived();
    const qreal dpr = p.device() ? p.device()->devicePixelRatioF() : 1.0;
    const double world = mapWorldSize(frame.zoom);
    const QPointF offset = QPointF(frame.worldShiftPx(), 0) - frame.topLeft;
    const double side = 2 * kHeatCircleRadiusPx + 2;
    for (int i : pins) {
        const QPointF at = m_index->world(i) * world + offset;
        const QPointF corner(std::round(at.x() - side / 2), std::round(at.y() - side / 2));
        if (!area.isEmpty() && !area.intersects(QRectF(corner, QSizeF(side, side))))
            continue;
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
        p.drawImage(corner, *it);
    }
}

void MapPinPainter::paintMarkers(QPainter &p, const MapFrame &frame, const QVector<int> &pins,
                                 QPointF origin)
{
    m_lastDrawn = 0;
    m_lastDrewSelection = false;
    m_lastPaintedBox.reset();
    m_lastMarkerRects.clear();
    m_lastLabelRects.clear();
    if (!m_index || pins.isEmpty())
        return;
    ensureDerived();
    const qreal dpr = p.device() ? p.device()->devicePixelRatioF() : 1.0;
    if (dpr != m_dpr) {
        m_dpr = dpr;
        clearSprites();
        clearChips();
    }
    const double world = mapWorldSize(frame.zoom);
    const QPointF topLeft = frame.topLeft;
    const double shift = frame.worldShiftPx();
    const QPointF offset = origin + QPointF(shift, 0) - topLeft;
    const bool labels = m_geometry.labels;

    // Where every sprite (uncut) and chip goes, rounded as drawn.
    const qsizetype n = pins.size();
    Scratch &scratch = m_scratch;
    scratch.sprites.resize(n);
    scratch.spriteAt.resize(n);
    scratch.chipAt.resize(labels ? n : 0);
    scratch.chips.resize(labels ? n : 0);
    // The per-pin chips are let go between frames only, so that the
    // pointers taken below stay good for this one.
    if (m_pinChipBytes > kChipBudgetBytes) {
        m_pinChips.fill(QImage());
        m_pinChipBytes = 0;
    }
    scratch.positions.resize(n);
    {
        // Plain arrays: a QList's operator[] checks for sharing on every call.
        const int *pin = pins.constData();
        const Sprite **sprites = scratch.sprites.data();
        QPointF *positions = scratch.positions.data();
        QPointF *spriteAt = scratch.spriteAt.data();
        const int *slotOf = m_colorSlots.constData();
        const QPointF *worlds = m_index->worldPositions();
        const Sprite **slotSprites = m_slotSprites.data();
        for (qsizetype k = 0; k < n; ++k) {
            const int i = pin[k];
            const Sprite *&slot = slotSprites[slotOf[i]];
            if (!slot)
                slot = &spriteFor(m_palette[slotOf[i]]);
            const Sprite &sprite = *slot;
            sprites[k] = &sprite;
            const QPointF at = worlds[i] * world + offset;
            positions[k] = at;
            spriteAt[k] = QPointF(std::round(at.x() - sprite.side / 2.0), std::round(at.y() - sprite.side / 2.0));
        }
    }
    if (labels)
        placeLabels(pins, scratch.positions);

    // The plain case (the map's marker layer): an image at pixel ratio 1
    // without transform or clip, drawn in bands of rows on worker threads.
    QImage *target = p.device() && p.device()->devType() == QInternal::Image ? static_cast<QImage *>(p.device())
                                                                              : nullptr;
    const bool bands = target && dpr == 1.0 && target->devicePixelRatio() == 1.0
        && target->format() == QImage::Format_ARGB32_Premultiplied && p.worldTransform().isIdentity()
        && !p.hasClipping() && p.compositionMode() == QPainter::CompositionMode_SourceOver;
    if (!bands) {
        for (qsizetype k = 0; k < n; ++k) {
            const Sprite &sprite = *scratch.sprites[k];
            p.drawImage(scratch.spriteAt[k] + QPointF(sprite.cut) / dpr, sprite.image);
            if (labels && !scratch.chips[k]->isNull())
                p.drawImage(scratch.chipAt[k], *scratch.chips[k]);
        }
        m_lastDrawn = int(n);
        (void)paintSelection(p, pins, scratch.positions, dpr);
        return;
    }
    const QRect area = target->rect();
    if (area.isEmpty())
        return;

    // Where the markers pile up, a pin whose pixels all end up settled by
    // the drawings above it is left out, and of the others only the part
    // that can show is drawn.
    bool hide = m_skipHidden && !m_geometry.heat;
    if (hide) {
        double pixels = 0;
        const Sprite *const *sprites = scratch.sprites.constData();
        const QImage *const *chips = scratch.chips.constData();
        for (qsizetype k = 0; k < n; ++k) {
            pixels += double(sprites[k]->visiblePixels);
            if (labels)
                pixels += double(chips[k]->width()) * chips[k]->height();
        }
        hide = pixels >= kPileUpRatio * double(area.width()) * double(area.height());
    }

    // Bands of rows, each with the pins touching it in list order.
    const int threads = std::max(1, workerThreadCount());
    const int bandCount = std::clamp(area.height() / kMinBandRows, 1, threads * 2);
    const int bandRows = (area.height() + bandCount - 1) / bandCount;
    scratch.bands.resize(bandCount);
    for (Band &band : scratch.bands) {
        band.pins.clear();
        band.drawn = 0;
    }
    {
        const Sprite *const *sprites = scratch.sprites.constData();
        const QPointF *spriteAt = scratch.spriteAt.constData();
        const QPointF *chipAt = scratch.chipAt.constData();
        const QImage *const *chips = scratch.chips.constData();
        Band *bandsOf = scratch.bands.data();
        int boxLeft = INT_MAX, boxTop = INT_MAX, boxRight = INT_MIN, boxBottom = INT_MIN;
        for (qsizetype k = 0; k < n; ++k) {
            const Sprite &sprite = *sprites[k];
            int top = int(spriteAt[k].y()) + sprite.cut.y();
            int bottom = top + sprite.height;
            int left = int(spriteAt[k].x()) + sprite.cut.x();
            int right = left + sprite.image.width();
            if (labels) {
                top = std::min(top, int(chipAt[k].y()));
                bottom = std::max(bottom, int(chipAt[k].y()) + chips[k]->height());
                left = std::min(left, int(chipAt[k].x()));
                right = std::max(right, int(chipAt[k].x()) + chips[k]->width());
            }
            boxLeft = std::min(boxLeft, left);
            boxTop = std::min(boxTop, top);
            boxRight = std::max(boxRight, right);
            boxBottom = std::max(boxBottom, bottom);
            const int first = std::max(0, (top - area.y()) / bandRows - (top < area.y() ? 1 : 0));
            const int last = std::min(bandCount - 1, (bottom - 1 - area.y()) / bandRows);
            for (int b = std::max(first, 0); b <= last; ++b)
                bandsOf[b].pins.push_back(int(k));
        }
        m_lastPaintedBox = QRect(QPoint(boxLeft, boxTop), QPoint(boxRight - 1, boxBottom - 1)) & area;
    }
    for (int b = 0; b < bandCount; ++b) {
        Band &band = scratch.bands[b];
        band.rows = QRect(area.x(), area.y() + b * bandRows, area.width(),
                          std::min(bandRows, area.bottom() + 1 - (area.y() + b * bandRows)));
    }
    // The workers share the target's memory; it is taken here, once.
    uchar *const bits = target->bits();
    const qsizetype stride = target->bytesPerLine();
    const int width = target->width();
    const bool blit = spriteBlitAvailable();
    auto paintBand = [this, bits, stride, width, labels, hide, blit](Band &band) {
        if (band.rows.isEmpty() || band.pins.isEmpty())
            return;
        if (hide)
            findExposedParts(band, labels);
        // The band's rows of the target; the sprites and chips lie at whole
        // pixels, so they are blended straight in where the processor has
        // the vectors for it, else drawn by a painter of the band's own on
        // an image over those rows (no copy), so bands still paint side by
        // side.
        const PixelRows rows{bits + band.rows.y() * stride, stride, width, band.rows.height()};
        std::optional<QImage> rowsImage;
        std::optional<QPainter> bandPainter;
        if (!blit) {
            rowsImage.emplace(rows.bits, rows.width, rows.height, rows.stride, QImage::Format_ARGB32_Premultiplied);
            bandPainter.emplace(&*rowsImage);
        }
        // `part` of `image` (empty: all of it) with its corner at `at`.
        auto draw = [&](const QImage &image, QPoint at, const QRect &part, const std::array<int, 2> *spans) {
            if (!bandPainter)
                blitSourceOver(rows, at, image, part, spans);
            else if (part.isEmpty())
                bandPainter->drawImage(at, image);
            else
                bandPainter->drawImage(at, image, part);
        };
        const QPoint shift(0, -band.rows.y());
        const Scratch &scratch = m_scratch;
        const int *bandPins = band.pins.constData();
        const QRect *spriteParts = band.spriteParts.constData();
        const QRect *chipParts = band.chipParts.constData();
        for (qsizetype j = 0; j < band.pins.size(); ++j) {
            const int k = bandPins[j];
            const Sprite &sprite = *scratch.sprites[k];
            const QPoint spriteCorner = scratch.spriteAt[k].toPoint() + sprite.cut + shift;
            const std::array<int, 2> *spans = sprite.rows.constData();
            const QImage *chip = labels && !scratch.chips[k]->isNull() ? scratch.chips[k] : nullptr;
            if (!hide) {
                draw(sprite.image, spriteCorner, QRect(), spans);
                if (chip)
                    draw(*chip, scratch.chipAt[k].toPoint() + shift, QRect(), nullptr);
                ++band.drawn;
                continue;
            }
            // The sprite's rows holding its open part, whole: the pixels
            // beside the part are settled and so painted over later anyway,
            // and whole rows blend fastest.
            const QRect &spritePart = spriteParts[j];
            const QRect chipPart = labels ? chipParts[j] : QRect();
            if (!spritePart.isEmpty()) {
                const QRect rowsOfPart(0, spritePart.y(), sprite.image.width(), spritePart.height());
                draw(sprite.image, spriteCorner + rowsOfPart.topLeft(), rowsOfPart, spans);
            }
            if (chip && !chipPart.isEmpty())
                draw(*chip, scratch.chipAt[k].toPoint() + shift + chipPart.topLeft(), chipPart, nullptr);
            band.drawn += !spritePart.isEmpty() || !chipPart.isEmpty();
        }
    };
    // The UI thread paints bands too, so a frame never waits behind the
    // jobs that keep the pool busy; free threads only help.
    parallelFor(qsizetype(scratch.bands.size()), [&](qsizetype b) { paintBand(scratch.bands[size_t(b)]); });
    for (const Band &band : scratch.bands)
        m_lastDrawn += band.drawn;
    const QRect ring = paintSelection(p, pins, scratch.positions, dpr) & area;
    if (!ring.isEmpty())
        m_lastPaintedBox = m_lastPaintedBox->isEmpty() ? ring : *m_lastPaintedBox | ring;
}

void MapPinPainter::findExposedParts(Band &band, bool labels)
{
    const Scratch &scratch = m_scratch;
    const int baseX = band.rows.x();
    const int baseY = band.rows.y();
    Coverage coverage(band.coverage, band.rows.width(), band.rows.height(), labels);
    constexpr int kChipCorner = 7; // the rounded corners stay out of the chip's cover
    const qsizetype count = band.pins.size();
    band.spriteParts.resize(count);
    band.chipParts.resize(labels ? count : 0);
    const int *bandPins = band.pins.constData();
    QRect *spriteParts = band.spriteParts.data();
    QRect *chipParts = band.chipParts.data();
    // From the last drawing down (a pin's chip lies over its own sprite):
    // what the drawings above settle cannot show. The part drawn is the box
    // around the open pixels; settled pixels inside it are painted over
    // later anyway.
    for (qsizetype j = count - 1; j >= 0; --j) {
        const int k = bandPins[j];
        if (labels) {
            const QImage &chip = *scratch.chips[k];
            const int cx = int(scratch.chipAt[k].x()) - baseX, cy = int(scratch.chipAt[k].y()) - baseY;
            const int cw = chip.width(), ch = chip.height();
            int first = INT_MAX, last = INT_MIN, top = -1, bottom = -1;
            for (int r = 0; r < ch; ++r) {
                if (coverage.unsettled(cy + r, cx, cx + cw, first, last)) {
                    top = top < 0 ? r : top;
                    bottom = r;
                }
            }
            chipParts[j] = QRect();
            if (top >= 0) {
                chipParts[j] = QRect(first - cx, top, last - first + 1, bottom - top + 1);
                for (int r = 0; r < ch; ++r)
                    coverage.addChip(cy + r, cx + kChipCorner, cx + cw - kChipCorner);
            }
        }
        const Sprite &sprite = *scratch.sprites[k];
        const int sx = int(scratch.spriteAt[k].x()) + sprite.cut.x() - baseX;
        const int sy = int(scratch.spriteAt[k].y()) + sprite.cut.y() - baseY;
        spriteParts[j] = QRect();
        if (!sprite.rowBits.isEmpty() && coverage.holdsWindows(sy, int(sprite.rowBits.size()), sx)) {
            // The usual narrow sprite inside the band: plain word reads.
            spriteParts[j] = labels ? coverage.exposeAndSettle<true>(sy, sx, sprite.rowBits.constData(),
                                                                          sprite.opaqueBits.constData(),
                                                                          int(sprite.rowBits.size()))
                                         : coverage.exposeAndSettle<false>(sy, sx, sprite.rowBits.constData(),
                                                                           sprite.opaqueBits.constData(),
                                                                           int(sprite.rowBits.size()));
            continue;
        }
        if (!sprite.rowBits.isEmpty()) {
            // A narrow sprite across the band's edge: one 64-pixel window per row.
            quint64 open = 0;
            int top = -1, bottom = -1;
            const int rows = int(sprite.rowBits.size());
            for (int r = 0; r < rows; ++r) {
                const quint64 rowOpen = sprite.rowBits[r] & ~coverage.settledWindow(sy + r, sx);
                if (rowOpen) {
                    open |= rowOpen;
                    top = top < 0 ? r : top;
                    bottom = r;
                }
            }
            if (top < 0)
                continue;
            const int first = std::countr_zero(open);
            const int last = 63 - std::countl_zero(open);
            spriteParts[j] = QRect(first, top, last - first + 1, bottom - top + 1);
            for (int r = 0; r < rows; ++r)
                coverage.settleWindow(sy + r, sx, sprite.opaqueBits[r]);
            continue;
        }
        int first = INT_MAX, last = INT_MIN, top = -1, bottom = -1;
        for (int r = 0; r < sprite.rows.size(); ++r) {
            if (coverage.unsettled(sy + r, sx + sprite.rows[r][0], sx + sprite.rows[r][1], first, last)) {
                top = top < 0 ? r : top;
                bottom = r;
            }
        }
        if (top < 0)
            continue;
        spriteParts[j] = QRect(first - sx, top, last - first + 1, bottom - top + 1);
        for (const auto &run : sprite.opaque)
            coverage.settle(sy + run[0], sx + run[1], sx + run[2]);
    }
}

MapPinPainter::FrameResult MapPinPainter::takeFrameResult()
{
    FrameResult result;
    result.labelSide = std::exchange(m_labelSide, {});
    result.markerRects = std::exchange(m_lastMarkerRects, {});
    result.labelRects = std::exchange(m_lastLabelRects, {});
    result.drawn = std::exchange(m_lastDrawn, 0);
    result.drewSelection = std::exchange(m_lastDrewSelection, false);
    result.paintedBox = std::exchange(m_lastPaintedBox, std::nullopt);
    return result;
}

void MapPinPainter::adoptFrameResult(FrameResult result)
{
    m_labelSide = std::move(result.labelSide);
    m_lastMarkerRects = std::move(result.markerRects);
    m_lastLabelRects = std::move(result.labelRects);
    m_lastDrawn = result.drawn;
    m_lastDrewSelection = result.drewSelection;
    m_lastPaintedBox = result.paintedBox;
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
