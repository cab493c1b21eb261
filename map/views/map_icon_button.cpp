/*
 * A fixed-size map control button that paints one of six vector symbols over a translucent rounded
 * panel. setSymbol and setColors store new state and ask for a repaint. paintEvent builds a key
 * from everything that affects the look. It redraws the cached pixmap through paintButton only
 * when that key changes, and otherwise just copies the pixmap onto the widget. drawSymbol maps a
 * 24-unit design grid onto the symbol box.
 */
#include "map/views/map_icon_button.h"

#include <QPainter>
#include <QPainterPath>

namespace ostrel {

MapIconButton::MapIconButton(Symbol symbol, const QString &tooltip, QWidget *parent)
    : QAbstractButton(parent)
    , m_symbol(symbol)
{
    setToolTip(tooltip);
    setCursor(Qt::PointingHandCursor);
    setFixedSize(44, 44);
    // Reached with Tab (Space presses it); a click leaves the focus on the map.
    setFocusPolicy(Qt::TabFocus);
}

void MapIconButton::setSymbol(Symbol symbol)
{
    m_symbol = symbol;
    // update() only schedules the repaint; the changed symbol alters the cache key, so the pixmap
    // is redrawn then.
    update();
}

void MapIconButton::setColors(const QColor &panel, const QColor &border, const QColor &accent)
{
    m_panel = panel;
    m_border = border;
    m_accent = accent;
    update();
}

static void drawSymbol(QPainter &p, MapIconButton::Symbol symbol, const QRectF &box, const QColor &color)
{
    // Symbols on a 24-unit grid, drawn at 23 pixels.
    p.save();
    p.translate(box.topLeft());
    // One grid unit becomes box.width()/24 pixels, about 0.96 at 23 pixels, so the 2.4-unit pen
    // draws roughly 2.3 pixels wide.
    p.scale(box.width() / 24.0, box.height() / 24.0);
    QPen pen(color, 2.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    switch (symbol) {
    case MapIconButton::Symbol::addLocation: {
        QPainterPath pin;
        pin.moveTo(12, 22);
        pin.cubicTo(12, 22, 5, 14.5, 5, 9);
        // The arc runs from the left point over the top to the right point, joining the two curved
        // sides into the pin's round head.
        pin.arcTo(QRectF(5, 2, 14, 14), 180, -180);
        pin.cubicTo(19, 14.5, 12, 22, 12, 22);
        p.drawPath(pin);
        p.drawLine(QPointF(12, 6), QPointF(12, 12));
        p.drawLine(QPointF(9, 9), QPointF(15, 9));
        break;
    }
    case MapIconButton::Symbol::close:
        p.drawLine(QPointF(6, 6), QPointF(18, 18));
        p.drawLine(QPointF(18, 6), QPointF(6, 18));
        break;
    case MapIconButton::Symbol::myLocation:
        p.drawEllipse(QPointF(12, 12), 7, 7);
        // The brush is set only for the inner dot, so the outer ring stays hollow; restore()
        // afterwards resets it.
        p.setBrush(color);
        p.drawEllipse(QPointF(12, 12), 3, 3);
        p.drawLine(QPointF(12, 1), QPointF(12, 5));
        p.drawLine(QPointF(12, 19), QPointF(12, 23));
        p.drawLine(QPointF(1, 12), QPointF(5, 12));
        p.drawLine(QPointF(19, 12), QPointF(23, 12));
        break;
    case MapIconButton::Symbol::plus:
        p.drawLine(QPointF(12, 5), QPointF(12, 19));
        p.drawLine(QPointF(5, 12), QPointF(19, 12));
        break;
    case MapIconButton::Symbol::minus:
        p.drawLine(QPointF(5, 12), QPointF(19, 12));
        break;
    case MapIconButton::Symbol::home: {
        QPainterPath house;
        house.moveTo(3, 12);
        house.lineTo(12, 4);
        house.lineTo(21, 12);
        p.drawPath(house);
        // The walls are an open polyline, leaving the top to the roof path.
        p.drawPolyline(QPolygonF({QPointF(6, 10), QPointF(6, 20), QPointF(18, 20), QPointF(18, 10)}));
        p.drawRect(QRectF(10, 14, 4, 6));
        break;
    }
    }
    p.restore();
}

void MapIconButton::paintEvent(QPaintEvent *)
{
    // The map repaints under the buttons on every frame, and they with it:
    // the drawing is kept as a picture until something it shows changes.
    const int state = isDown() ? 2 : underMouse() ? 1 : 0;
    const qreal dpr = devicePixelRatioF();
    const bool focused = hasFocus();
    // Every input to paintButton is in the key: symbol, state, the three colours, pixel ratio,
    // size and focus; a change to any one forces a redraw.
    const QString key = QStringLiteral("%1/%2/%3/%4/%5/%6/%7x%8/%9")
                            .arg(int(m_symbol))
                            .arg(state)
                            .arg(m_panel.rgba())
                            .arg(m_border.rgba())
                            .arg(m_accent.rgba())
                            .arg(dpr)
                            .arg(width())
                            .arg(height())
                            .arg(focused);
    if (key != m_cacheKey) {
        // The pixmap is sized in device pixels and tagged with the ratio, so drawing it at 0,0
        // covers the button sharply: 44 logical pixels at ratio 2 are 88 device pixels.
        m_cache = QPixmap(size() * dpr);
        m_cache.setDevicePixelRatio(dpr);
        // Cleared to transparent so the map shows through the rounded corners.
        m_cache.fill(Qt::transparent);
        QPainter p(&m_cache);
        paintButton(p, state, focused);
        m_cacheKey = key;
    }
    QPainter p(this);
    p.drawPixmap(0, 0, m_cache);
}

void MapIconButton::paintButton(QPainter &p, int state, bool focused)
{
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    // Soft drop shadow.
    for (int i = 3; i >= 1; --i) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0, 0, 0, 18));
        p.drawRoundedRect(r.translated(0, i), 15, 15);
    }
    QColor fill = m_panel;
    // The panel is drawn at 94% opacity; darker(115) and lighter(115) change its brightness by a
    // factor of 1.15 for press and hover.
    fill.setAlphaF(0.94);
    if (state == 2)
        fill = fill.darker(115);
    else if (state == 1)
        fill = fill.lighter(115);
    p.setBrush(fill);
    // The keyboard's place: an accent border instead of the plain one.
    p.setPen(focused ? QPen(m_accent, 2) : QPen(m_border, 1));
    // The 2-pixel focus pen reaches 1 pixel outward, so the extra half-pixel inset keeps its outer
    // edge at the pixmap's border.
    p.drawRoundedRect(focused ? r.adjusted(0.5, 0.5, -0.5, -0.5) : r, 15, 15);
    const double side = 23.0;
    // In the 44-pixel button the 23-pixel symbol box starts at (44 − 23) / 2 = 10.5 on both axes
    // and is drawn in the accent colour.
    drawSymbol(p, m_symbol, QRectF((width() - side) / 2, (height() - side) / 2, side, side), m_accent);
}

} // namespace ostrel
