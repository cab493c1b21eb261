/*
 * Small pin-panel widgets and painting helpers, each drawn with a QPainter in PinPanelColors
 * instead of style sheets. paintRoundedBox is the shared drawing path: RoundedBox, the info chip
 * and the section card all call it. It slices a cached corner pixmap that is kept per radius,
 * colours and device pixel ratio. WrapLabel and AuditField remember heights for a width, because
 * layouts ask the same question many times. The static caches have no locking, so they depend on
 * being called from one thread.
 */
#include "pins/views/pin_panel_parts.h"

#include "shell/views/icon_font.h"

#include <QHBoxLayout>
#include <QHash>
#include <QLabel>
#include <QPainter>
#include <QPixmap>

#include <map>
#include <tuple>
#include <QAbstractButton>
#include <QPolygonF>
#include <QVBoxLayout>

namespace ostrel {

namespace {
// The widest the chip value may be, in pixels, before it is cut with an ellipsis.
constexpr int kChipValueWidth = 170;
// Width of the AuditField label column; both paintEvent and valueRect use it, so the value column
// starts at the same x in both.
constexpr int kAuditLabelWidth = 140;

} // namespace

// Sets three roles because labels draw in WindowText, editors in Text and buttons in ButtonText,
// so one call colours any of them.
void setTextColor(QWidget *widget, const QColor &color)
{
    QPalette p = widget->palette();
    p.setColor(QPalette::WindowText, color);
    p.setColor(QPalette::Text, color);
    p.setColor(QPalette::ButtonText, color);
    widget->setPalette(p);
}

QLabel *makeLabel(const QString &text, const QColor &color, QWidget *parent, bool bold, double sizeFactor)
{
    auto *l = new QLabel(parent);
    l->setTextFormat(Qt::PlainText);
    l->setText(text);
    setTextColor(l, color);
    // The font is copied only when it changes; for example, a sizeFactor of 1.2 turns a 10-point
    // font into a 12-point one.
    if (bold || sizeFactor != 1.0) {
        QFont f = l->font();
        f.setBold(bold);
        if (sizeFactor != 1.0)
            f.setPointSizeF(f.pointSizeF() * sizeFactor);
        l->setFont(f);
    }
    return l;
}

WrapLabel::WrapLabel(const QString &text, const QColor &color, QWidget *parent) : QLabel(parent)
{
    setTextFormat(Qt::PlainText);
    setWordWrap(true);
    setText(text);
    setTextColor(this, color);
}

// The cache is a function static shared by every WrapLabel, so labels with the same text, width
// and font reuse one measurement.
int WrapLabel::heightForWidth(int width) const
{
    static QHash<QString, int> heights;
    // Fields are joined with the 0x1F control character so that, for example, a text ending in a
    // digit cannot run into the width.
    const QString key = text() + QChar(0x1F) + QString::number(width) + QChar(0x1F) + font().key();
    if (auto it = heights.constFind(key); it != heights.constEnd())
        return *it;
    // The cache is emptied all at once instead of evicting single entries, so it never holds more
    // than 513 heights.
    if (heights.size() > 512)
        heights.clear();
    const int h = QLabel::heightForWidth(width);
    heights.insert(key, h);
    return h;
}

SlimScrollBar::SlimScrollBar(Qt::Orientation orientation, const QColor &handle, QWidget *parent)
    : QScrollBar(orientation, parent), m_handle(handle)
{
    if (orientation == Qt::Vertical)
        setFixedWidth(8);
    else
        setFixedHeight(8);
}

// The handle length follows the visible share of the range. For a track of 200, a pageStep of 50
// and a range of 150, the handle is 200*50/200 = 50. At value-minimum = 75 it starts at 150*75/150
// = 75. The qint64 products keep large ranges from overflowing int.
void SlimScrollBar::paintEvent(QPaintEvent *)
{
    const int range = maximum() - minimum();
    // With nothing to scroll, no handle is painted; this also keeps the division by range below
    // from dividing by zero.
    if (range <= 0)
        return;
    const bool vertical = orientation() == Qt::Vertical;
    const int track = vertical ? height() : width();
    // The handle is at least 24 pixels long, so it stays grabbable on a long range.
    const int handle = std::max(24, int(qint64(track) * pageStep() / (range + pageStep())));
    const int start = int(qint64(track - handle) * (value() - minimum()) / range);
    QPainter p(this);
    // A 2-pixel inset across the bar's thickness turns the 8-pixel bar into a 4-pixel-thick
    // handle.
    const QRect r = vertical ? QRect(2, start, width() - 4, handle) : QRect(start, 2, handle, height() - 4);
    p.fillRect(r, m_handle);
}

RoundedBox::RoundedBox(const QColor &border, const QColor &fill, int radius, QWidget *parent)
    : QFrame(parent), m_border(border), m_fill(fill), m_radius(radius)
{
}

void RoundedBox::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    paintRoundedBox(p, rect(), m_radius, m_border, m_fill);
}

// The radius is capped at half of the smaller side minus 2, so opposite corners never overlap and
// r is never negative. A 30-pixel-high box with radius 16 gets r = 14.
void paintRoundedBox(QPainter &painter, const QRect &rect, int radius, const QColor &border, const QColor &fill)
{
    const int r = std::max(0, std::min(radius, (std::min(rect.width(), rect.height()) - 2) / 2));
    // The device pixel ratio is part of the key, so high-DPI screens get a pixmap at their own
    // resolution; a painter without a device uses 1.
    const qreal dpr = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    using Key = std::tuple<int, QRgb, QRgb, qreal>;
    // The map is never cleared; it grows by one pixmap for each distinct radius, colour pair and
    // ratio.
    static std::map<Key, QPixmap> corners; // a handful of radii and colours
    const Key key{r, border.rgba(), fill.rgba(), dpr};
    auto it = corners.find(key);
    if (it == corners.end()) {
        // The cached image is a whole rounded rectangle 2r+1 pixels square. The offset of 0.5
        // centres its 1-pixel pen on whole pixels.
        const int side = 2 * r + 1;
        QPixmap image(QSize(side, side) * dpr);
        image.setDevicePixelRatio(dpr);
        image.fill(Qt::transparent);
        QPainter c(&image);
        c.setRenderHint(QPainter::Antialiasing);
        c.setPen(QPen(border, 1));
        // A fully transparent fill gets no brush, so the insides of the corners stay clear.
        c.setBrush(fill.alpha() ? QBrush(fill) : QBrush(Qt::NoBrush));
        c.drawRoundedRect(QRectF(0.5, 0.5, side - 1, side - 1), r, r);
        c.end();
        it = corners.emplace(key, image).first;
    }
    const QPixmap &image = it->second;
    const int x0 = rect.left(), y0 = rect.top(), x1 = rect.right() + 1, y1 = rect.bottom() + 1;
    const int w = x1 - x0, h = y1 - y0;
    // Converts logical coordinates in the corner image to device pixels of the pixmap.
    auto src = [dpr](int x, int y) { return QRectF(x * dpr, y * dpr, 0, 0); };
    auto corner = [&](int x, int y, int sx, int sy) {
        painter.drawPixmap(QRectF(x, y, r, r), image, QRectF(src(sx, sy).topLeft(), QSizeF(r * dpr, r * dpr)));
    };
    corner(x0, y0, 0, 0);
    // The right and bottom corners are taken from r+1 on, which skips the image's middle column
    // and row. With r = 14 the side is 29: the left corners use 0..13 and the right corners use
    // 15..28.
    corner(x1 - r, y0, r + 1, 0);
    corner(x0, y1 - r, 0, r + 1);
    corner(x1 - r, y1 - r, r + 1, r + 1);
    // Straight edges are one-pixel lines; the inside is one fill.
    painter.fillRect(QRect(x0 + r, y0, w - 2 * r, 1), border);
    painter.fillRect(QRect(x0 + r, y1 - 1, w - 2 * r, 1), border);
    // The left and right edges span the height between the corners, just as the top and bottom
    // rows span the width.
    painter.fillRect(QRect(x0, y0 + r, 1, h - 2 * r), border);
    painter.fillRect(QRect(x1 - 1, y0 + r, 1, h - 2 * r), border);
    if (fill.alpha()) {
        // Three bands fill what the corner pixmaps leave open: a strip under the top edge, one
        // above the bottom edge, and the full middle inside the 1-pixel borders.
        painter.fillRect(QRect(x0 + r, y0 + 1, w - 2 * r, r - 1), fill);
        painter.fillRect(QRect(x0 + r, y1 - r, w - 2 * r, r - 1), fill);
        painter.fillRect(QRect(x0 + 1, y0 + r, w - 2, h - 2 * r), fill);
    }
}

namespace {
constexpr int kChipPadding = 10;
constexpr int kChipHeight = 30;
// The card's inner margin; the header and the body layout both start from it.
constexpr int kCardMargin = 12;
constexpr int kCardHeader = 40; // the icon square and the two text lines
constexpr int kFieldIcon = 22;
constexpr int kFieldGap = 8;

// Returns a bold copy, used to draw and to measure the bold parts with the same font.
QFont boldOf(const QFont &font)
{
    QFont f = font;
    f.setBold(true);
    return f;
}
} // namespace

OstrelInfoChip::OstrelInfoChip(const QString &icon, const QString &label, const QString &value,
                               const PinPanelColors &colors, QWidget *parent)
    : QWidget(parent), m_icon(icon), m_label(label), m_colors(colors)
{
    setObjectName(QStringLiteral("infoChip"));
    // A fixed policy keeps the chip at exactly its sizeHint inside layouts.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setValue(value);
}

void OstrelInfoChip::setValue(const QString &value)
{
    // m_shownValue is null until the first call, so the constructor's call always goes through,
    // even for an empty value.
    if (value == m_value && !m_shownValue.isNull())
        return;
    m_value = value;
    m_shownValue = fontMetrics().elidedText(value, Qt::ElideRight, kChipValueWidth);
    // An empty value can elide to a null string; storing a non-null empty string lets the
    // unchanged-value check above return early on later calls.
    if (m_shownValue.isNull())
        m_shownValue = QLatin1String("");
    setToolTip(value);
    // The shown text's width is part of sizeHint, so the layout must ask again.
    updateGeometry();
    update();
}

// The width sums what paintEvent draws: padding, the 22-pixel icon, a 6-pixel gap, "Label: " in
// bold, the value in the plain font and padding. The two must change together.
QSize OstrelInfoChip::sizeHint() const
{
    const QFontMetrics plain = fontMetrics();
    const QFontMetrics bold(boldOf(font()));
    const int w = kChipPadding + kFieldIcon + 6 + bold.horizontalAdvance(m_label + QStringLiteral(": "))
        + plain.horizontalAdvance(m_shownValue) + kChipPadding;
    return QSize(w, kChipHeight);
}

void OstrelInfoChip::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    // With a chip 30 pixels high, the radius 14 fits the clamp in paintRoundedBox exactly
    // ((30-2)/2 = 14), so the ends are fully round.
    paintRoundedBox(p, rect(), 14, m_colors.border, Qt::transparent);
    int x = kChipPadding;
    icons::paintIcon(&p, QRectF(x, (height() - 16) / 2.0, kFieldIcon, 16), m_icon, m_colors.muted);
    x += kFieldIcon + 6;
    const QString label = m_label + QStringLiteral(": ");
    p.setFont(boldOf(font()));
    p.setPen(m_colors.text);
    p.drawText(QRect(x, 0, width() - x, height()), Qt::AlignVCenter | Qt::AlignLeft, label);
    // The label is measured in the bold font it was drawn with, so the value starts right after
    // it.
    x += QFontMetrics(p.font()).horizontalAdvance(label);
    p.setFont(font());
    p.drawText(QRect(x, 0, width() - x, height()), Qt::AlignVCenter | Qt::AlignLeft, m_shownValue);
}

OstrelSectionCard::OstrelSectionCard(const QString &icon, const QString &title, const PinPanelColors &colors,
                                     QWidget *parent)
    : QFrame(parent), m_icon(icon), m_title(title), m_colors(colors)
{
    setObjectName(QStringLiteral("sectionCard"));
    auto *outer = new QVBoxLayout(this);
    // The top margin keeps the painted header clear: 12 + 40 + 10 = 62 pixels before the first
    // body widget.
    outer->setContentsMargins(kCardMargin, kCardMargin + kCardHeader + 10, kCardMargin, kCardMargin);
    outer->setSpacing(8);
    m_body = outer;
}

void OstrelSectionCard::setSubtitle(const QString &subtitle)
{
    if (m_subtitle == subtitle)
        return;
    m_subtitle = subtitle;
    // Only the header strip, the top 52 pixels where the subtitle is drawn, is repainted.
    update(QRect(0, 0, width(), kCardMargin + kCardHeader));
}

void OstrelSectionCard::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    paintRoundedBox(p, rect(), 16, m_colors.border, Qt::transparent);
    QColor tint = m_colors.accent;
    // The accent at 14% opacity is used as both the border and the fill of the icon square.
    tint.setAlphaF(0.14);
    const QRect square(kCardMargin, kCardMargin + 3, 34, 34);
    paintRoundedBox(p, square, 8, tint, tint);
    // The icon is inset 7 pixels on each side, so it is 20 pixels inside the 34-pixel square.
    icons::paintIcon(&p, QRectF(square).adjusted(7, 7, -7, -7), m_icon, m_colors.accent);
    p.setFont(boldOf(font()));
    // square.right() is 12 + 34 - 1 = 45, so the text starts at x = 56.
    const int x = square.right() + 11;
    const int textWidth = width() - x - kCardMargin;
    const QFontMetrics bold(p.font());
    p.setPen(m_colors.text);
    // The title takes the upper half of the 40-pixel header and the subtitle the lower half; both
    // are elided to the remaining width.
    p.drawText(QRect(x, kCardMargin, textWidth, kCardHeader / 2), Qt::AlignLeft | Qt::AlignVCenter,
               bold.elidedText(m_title, Qt::ElideRight, textWidth));
    p.setFont(font());
    p.setPen(m_colors.muted);
    p.drawText(QRect(x, kCardMargin + kCardHeader / 2, textWidth, kCardHeader / 2), Qt::AlignLeft | Qt::AlignVCenter,
               fontMetrics().elidedText(m_subtitle, Qt::ElideRight, textWidth));
}

AuditField::AuditField(const QString &icon, const QString &label, const QString &value,
                       const PinPanelColors &colors, QWidget *parent)
    : QWidget(parent), m_icon(icon), m_label(label), m_colors(colors)
{
    setObjectName(QStringLiteral("auditField"));
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Height-for-width lets layouts give a row more height when its value wraps.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setValue(value);
}

QString AuditField::shownValue(const QString &value)
{
    const QString trimmed = value.trimmed();
    // A value of only whitespace also shows as "Not recorded".
    return trimmed.isEmpty() ? QStringLiteral("Not recorded") : trimmed;
}

void AuditField::setValue(const QString &value)
{
    const QString shown = shownValue(value);
    // The trimmed, shown form is compared, so a change only in surrounding whitespace causes no
    // relayout.
    if (m_value == shown)
        return;
    m_value = shown;
    // Clears the one-entry height cache, because the measured text changed.
    m_hfwWidth = -1;
    updateGeometry();
    update();
}

QRect AuditField::valueRect(int width) const
{
    // The value starts at x = 22 + 8 + 140 + 8 = 178 and is at least 20 pixels wide. The height is
    // left at 0 for the callers to set.
    const int x = kFieldIcon + kFieldGap + kAuditLabelWidth + kFieldGap;
    return QRect(x, 2, std::max(20, width - x), 0);
}

int AuditField::heightForWidth(int width) const
{
    // A one-entry cache in mutable members: layouts often ask again for the same width.
    if (width == m_hfwWidth)
        return m_hfwHeight;
    const QFontMetrics bold(boldOf(font()));
    const QRect r = valueRect(width);
    m_hfwWidth = width;
    // One bold line if the value fits; otherwise the height of the word-wrapped bounding box in an
    // unbounded rectangle. The 4 extra pixels cover the 2-pixel top offset and 2 pixels below.
    if (bold.horizontalAdvance(m_value) <= r.width())
        m_hfwHeight = bold.height() + 4;
    else
        m_hfwHeight = bold.boundingRect(QRect(0, 0, r.width(), 100000), Qt::TextWordWrap, m_value).height() + 4;
    return m_hfwHeight;
}

QSize AuditField::sizeHint() const
{
    // The width is taken as at least 360 pixels, so a widget not yet laid out still reports a
    // sensible wrapped height.
    const int w = std::max(width(), 360);
    return QSize(w, heightForWidth(w));
}

void AuditField::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    const int line = fontMetrics().height();
    // An 8×8 icon centred in the 22-pixel icon column (x = 11 - 4 = 7) and on the first text line.
    icons::paintIcon(&p, QRectF(kFieldIcon / 2.0 - 4, 2 + line / 2.0 - 4, 8, 8), m_icon, m_colors.accent);
    p.setPen(m_colors.muted);
    p.drawText(QRect(kFieldIcon + kFieldGap, 2, kAuditLabelWidth, line), Qt::AlignLeft | Qt::AlignVCenter,
               fontMetrics().elidedText(m_label, Qt::ElideRight, kAuditLabelWidth));
    p.setFont(boldOf(font()));
    p.setPen(m_colors.text);
    QRect r = valueRect(width());
    // The value may use the whole height below the 2-pixel offset, which heightForWidth sized for
    // the wrapped text.
    r.setHeight(height() - 2);
    p.drawText(r, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, m_value);
}

namespace {
// The header of an expandable section: an arrow and the bold title.
class SectionHeaderButton : public QAbstractButton
{
public:
    SectionHeaderButton(const QString &title, const QColor &color, QWidget *parent)
        : QAbstractButton(parent), m_color(color)
    {
        setText(title);
        // The checked state stands for expanded; ExpandableSection reads and sets it.
        setCheckable(true);
        setCursor(Qt::PointingHandCursor);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        QFont f = font();
        f.setBold(true);
        setFont(f);
    }
    QSize sizeHint() const override
    {
        // The 22 pixels are the arrow column: the text is drawn from x = 22, and the section's
        // subtitle is indented by the same amount.
        return QSize(22 + fontMetrics().horizontalAdvance(text()), fontMetrics().height() + 8);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(m_color);
        const QPointF c(8, height() / 2.0);
        QPolygonF arrow;
        // Checked draws a downward triangle and unchecked a right-pointing one, both around x = 8,
        // mid-height.
        if (isChecked())
            arrow << c + QPointF(-4, -2) << c + QPointF(4, -2) << c + QPointF(0, 3);
        else
            arrow << c + QPointF(-2, -4) << c + QPointF(3, 0) << c + QPointF(-2, 4);
        p.drawPolygon(arrow);
        p.setPen(m_color);
        p.drawText(rect().adjusted(22, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, text());
    }

private:
    QColor m_color;
};
} // namespace

ExpandableSection::ExpandableSection(const QString &title, const QString &subtitle, bool expanded,
                                     const PinPanelColors &colors, QWidget *parent)
    : QFrame(parent), m_title(title)
{
    setObjectName(QStringLiteral("expandableSection"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(4);
    m_header = new SectionHeaderButton(title, colors.text, this);
    m_header->setObjectName(QStringLiteral("sectionHeader"));
    outer->addWidget(m_header);
    if (!subtitle.isEmpty()) {
        m_subtitle = makeLabel(subtitle, colors.muted, this);
        m_subtitle->setIndent(22);
        outer->addWidget(m_subtitle);
    }
    m_body = new QWidget(this);
    m_bodyLayout = new QVBoxLayout(m_body);
    m_bodyLayout->setContentsMargins(0, 4, 0, 0);
    m_bodyLayout->setSpacing(10);
    outer->addWidget(m_body);
    // Toggling the header shows or hides the body.
    connect(m_header, &QAbstractButton::toggled, m_body, &QWidget::setVisible);
    m_header->setChecked(expanded);
    // Set directly because setChecked(false) on a button that is already unchecked emits no
    // toggled, which would leave the body visible.
    m_body->setVisible(expanded);
}

bool ExpandableSection::isExpanded() const { return m_header->isChecked(); }
void ExpandableSection::setExpanded(bool expanded) { m_header->setChecked(expanded); }
QString ExpandableSection::title() const { return m_title; }
// A null QString when the section was built with an empty subtitle, since no label exists then.
QString ExpandableSection::subtitle() const { return m_subtitle ? m_subtitle->text() : QString(); }

} // namespace ostrel
