/*
 * Builds the place search bar as a frame holding a hand-drawn globe symbol, a bold borderless text
 * field, a magnifier button and a busy spinner that takes the button's place while a search runs.
 * Enter in the field and a click on the button both emit searchRequested. setColors stores the
 * panel, border and accent colours that paintEvent, the spinner and the button icon use, and gives
 * the field its text colours. The constructor calls setColors once, so the defaults reach every
 * part. paintEvent draws two faint shadow layers under a rounded, slightly see-through panel.
 */
#include "map/views/map_place_search.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QToolButton>

namespace ostrel {

// An 18-pixel turning arc.
class MapBusySpinner : public QWidget
{
public:
    explicit MapBusySpinner(QWidget *parent)
        : QWidget(parent)
    {
        setFixedSize(18, 18);
        m_timer.setInterval(40);
        connect(&m_timer, &QTimer::timeout, this, [this] {
            // Each 40 ms tick turns the arc 24 degrees, so a full turn takes 15 ticks (600 ms),
            // and the modulo keeps the angle within 0..359.
            m_angle = (m_angle + 24) % 360;
            update();
        });
    }
    QColor color{0x4D, 0xA3, 0xFF};
    void setRunning(bool running)
    {
        setVisible(running);
        running ? m_timer.start() : m_timer.stop();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(color, 2, Qt::SolidLine, Qt::RoundCap));
        // Qt arc angles are in sixteenths of a degree, and negating the start makes the arc turn
        // clockwise, showing 270 degrees with a 90-degree gap.
        p.drawArc(QRectF(1, 1, 16, 16), -m_angle * 16, 270 * 16);
    }

private:
    QTimer m_timer;
    int m_angle = 0;
};

namespace {
// Globe with a magnifier, in the accent colour.
class GlobeSearchSymbol : public QWidget
{
public:
    explicit GlobeSearchSymbol(QWidget *parent) : QWidget(parent) { setFixedSize(22, 22); }
    QColor color{0x4D, 0xA3, 0xFF};

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(color, 1.6));
        p.drawEllipse(QRectF(2, 2, 13, 13));
        p.drawEllipse(QRectF(5.5, 2, 6, 13));
        p.drawLine(QPointF(2, 8.5), QPointF(15, 8.5));
        p.drawEllipse(QRectF(11, 11, 7, 7));
        p.setPen(QPen(color, 2.2, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(17, 17), QPointF(20.5, 20.5));
    }
};

QIcon magnifierIcon(const QColor &color)
{
    // Drawn at 40 pixels and left to QIcon to scale down to the button's icon size.
    QPixmap pixmap(40, 40);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(color, 3.5, Qt::SolidLine, Qt::RoundCap));
    p.drawEllipse(QRectF(7, 7, 18, 18));
    p.drawLine(QPointF(23, 23), QPointF(33, 33));
    return QIcon(pixmap);
}
} // namespace

MapPlaceSearch::MapPlaceSearch(QWidget *parent)
    : QFrame(parent)
    , m_field(new QLineEdit(this))
    , m_button(new QToolButton(this))
    , m_spinner(new MapBusySpinner(this))
{
    setFixedHeight(46);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(14, 4, 8, 4);
    layout->setSpacing(8);
    layout->addWidget(new GlobeSearchSymbol(this));
    m_field->setFrame(false);
    m_field->setPlaceholderText(QStringLiteral("Search place / coordinates..."));
    QFont font = m_field->font();
    font.setPixelSize(13);
    font.setBold(true);
    m_field->setFont(font);
    layout->addWidget(m_field, 1);
    m_button->setToolTip(QStringLiteral("Search map"));
    m_button->setAutoRaise(true);
    m_button->setIcon(magnifierIcon(m_accent));
    m_button->setCursor(Qt::PointingHandCursor);
    layout->addWidget(m_button);
    layout->addWidget(m_spinner);
    // Starts hidden and stopped, so the button is what shows first.
    m_spinner->setRunning(false);
    connect(m_field, &QLineEdit::returnPressed, this, &MapPlaceSearch::searchRequested);
    connect(m_button, &QToolButton::clicked, this, &MapPlaceSearch::searchRequested);
    // Runs once here so that the field palette, the spinner and the icon all take the default
    // colours; the white text and grey placeholder are kept only in the field's palette.
    setColors(m_panel, m_border, QColor(Qt::white), QColor(0x9A, 0xA8, 0xBA), m_accent);
}

QString MapPlaceSearch::text() const { return m_field->text(); }

void MapPlaceSearch::setSearching(bool searching)
{
    m_searching = searching;
    // While searching the button is hidden and the spinner shown, but Enter in the field still
    // emits searchRequested.
    m_button->setVisible(!searching);
    m_spinner->setRunning(searching);
}

void MapPlaceSearch::setColors(const QColor &panel, const QColor &border, const QColor &text,
                               const QColor &muted, const QColor &accent)
{
    m_panel = panel;
    m_border = border;
    m_accent = accent;
    m_spinner->color = accent;
    // The icon is a pixmap drawn in the accent colour, so a new accent needs a new icon.
    m_button->setIcon(magnifierIcon(accent));
    QPalette pal = m_field->palette();
    pal.setColor(QPalette::Text, text);
    pal.setColor(QPalette::PlaceholderText, muted);
    // A transparent base lets the painted panel show through the field.
    pal.setColor(QPalette::Base, Qt::transparent);
    m_field->setPalette(pal);
    update();
}

void MapPlaceSearch::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Three pixels are left free at the bottom for the shadow layers, which sit 1 and 2 pixels
    // lower.
    const QRectF r = QRectF(rect()).adjusted(1, 1, -1, -3);
    p.setPen(Qt::NoPen);
    // The two layers at alpha 22 overlap, so the row just below the panel gets both and is darker
    // than the outer row.
    for (int i = 2; i >= 1; --i) {
        p.setBrush(QColor(0, 0, 0, 22));
        p.drawRoundedRect(r.translated(0, i), 16, 16);
    }
    QColor fill = m_panel;
    // At 0.94 alpha the map shows faintly through the panel.
    fill.setAlphaF(0.94);
    p.setBrush(fill);
    p.setPen(QPen(m_border, 1));
    p.drawRoundedRect(r, 16, 16);
}

} // namespace ostrel
