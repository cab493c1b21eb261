/*
 * Declares a button that draws one of six symbols itself rather than showing an icon. paintEvent
 * hands the drawing to paintButton with a state number and a focus flag. A pixmap and a string key
 * are kept beside the colours.
 */
#pragma once
// A square 44 x 44 map button with a drawn symbol, as used beside the map.
#include <QAbstractButton>
#include <QColor>
#include <QPixmap>

namespace ostrel {

class MapIconButton : public QAbstractButton
{
    Q_OBJECT
public:
    enum class Symbol { addLocation, close, myLocation, plus, minus, home };

    MapIconButton(Symbol symbol, const QString &tooltip, QWidget *parent = nullptr);

    void setSymbol(Symbol symbol);
    Symbol symbol() const { return m_symbol; }
    void setColors(const QColor &panel, const QColor &border, const QColor &accent);

    QSize sizeHint() const override { return {44, 44}; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void paintButton(QPainter &p, int state, bool focused);

    Symbol m_symbol;
    // Defaults until setColors replaces all three colours.
    QColor m_panel{0x10, 0x1C, 0x2C};
    QColor m_border{0x2A, 0x3A, 0x50};
    QColor m_accent{0x4D, 0xA3, 0xFF};
    QPixmap m_cache;
    QString m_cacheKey;
};

} // namespace ostrel
