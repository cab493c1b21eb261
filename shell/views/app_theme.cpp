/*
 * Builds the program's themes and two application-wide visual aids. paletteFor turns a ThemeSeed
 * into a QPalette: accents are tones that keep the seed's hue and saturation but set their own
 * lightness, while text, muted text and containers are fixed per light or dark theme.
 * installKeyboardFocusRing puts an event filter on the application that watches every FocusIn and
 * moves one shared FocusRing onto widgets focused by keyboard. installContrastingCheckBoxes wraps
 * the current style in a proxy that draws an extra edge over each check box. Both installers check
 * for an existing install before adding theirs.
 */
#include "shell/views/app_theme.h"

#include <QApplication>
#include <QFocusEvent>
#include <QFocusFrame>
#include <QFontDatabase>
#include <QPainter>
#include <QPointer>
#include <QProxyStyle>
#include <QStyleOption>

namespace ostrel {

ThemeSeed lightThemeSeed() { return {QColor(0x19, 0x76, 0xD2), QColor(0xF6, 0xF8, 0xFC), false}; }
ThemeSeed darkThemeSeed() { return {QColor(0x4D, 0xA3, 0xFF), QColor(0x07, 0x11, 0x1E), true}; }

static QColor tone(const QColor &seed, double lightness)
{
    QColor hsl = seed.toHsl();
    // Only the lightness changes, so tone(seed, 0.42) and tone(seed, 0.72) are the same hue at two
    // depths; the saturation is clamped to 1.0 before being passed on.
    return QColor::fromHslF(hsl.hslHueF(), qMin(1.0, hsl.hslSaturationF()), lightness);
}

QPalette paletteFor(const ThemeSeed &theme)
{
    // Material-style tones of the seed's hue: the primary tone for accents,
    // light or dark containers, and text that contrasts with the surface.
    const bool dark = theme.dark;
    // The dark theme lifts the accent to lightness 0.72 and puts 0.12 text on it; the light theme
    // uses 0.42 with white text, so text on Highlight contrasts in both.
    const QColor primary = dark ? tone(theme.seed, 0.72) : tone(theme.seed, 0.42);
    const QColor onPrimary = dark ? tone(theme.seed, 0.12) : QColor(Qt::white);
    const QColor surface = theme.surface;
    const QColor container = dark ? surface.lighter(160) : QColor(Qt::white);
    const QColor text = dark ? QColor(0xE3, 0xE8, 0xF0) : QColor(0x1A, 0x1C, 0x20);
    const QColor muted = dark ? QColor(0x9A, 0xA6, 0xB6) : QColor(0x5C, 0x63, 0x6E);

    QPalette p;
    p.setColor(QPalette::Window, surface);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, container);
    p.setColor(QPalette::AlternateBase, dark ? surface.lighter(130) : QColor(0xEE, 0xF1, 0xF7));
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::PlaceholderText, muted);
    p.setColor(QPalette::Button, container);
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::Highlight, primary);
    p.setColor(QPalette::HighlightedText, onPrimary);
    p.setColor(QPalette::Link, primary);
    p.setColor(QPalette::ToolTipBase, container);
    p.setColor(QPalette::ToolTipText, text);
    p.setColor(QPalette::BrightText, dark ? QColor(Qt::white) : QColor(Qt::black));
    // Only these three roles get a disabled colour; the other disabled roles keep QPalette's
    // defaults.
    p.setColor(QPalette::Disabled, QPalette::Text, muted);
    p.setColor(QPalette::Disabled, QPalette::WindowText, muted);
    p.setColor(QPalette::Disabled, QPalette::ButtonText, muted);
    return p;
}

QString themeFontFamily()
{
    // The static local runs the font lookup once, on the first call; later calls return the cached
    // family even if fonts change.
    static const QString family = []() {
        const QString segoe = QStringLiteral("Segoe UI");
        return QFontDatabase::hasFamily(segoe) ? segoe : QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
    }();
    return family;
}

namespace {

class FocusRing : public QFocusFrame
{
public:
    explicit FocusRing(QWidget *parent) : QFocusFrame(parent) { setObjectName(QStringLiteral("keyboardFocusRing")); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(palette().color(QPalette::Highlight), 2));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 6, 6);
    }
};

class FocusRingFilter : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // The filter only observes: every path returns false, so each event still reaches its
        // widget.
        if (event->type() != QEvent::FocusIn || !watched->isWidgetType())
            return false;
        auto *widget = static_cast<QWidget *>(watched);
        const Qt::FocusReason reason = static_cast<QFocusEvent *>(event)->reason();
        const bool byKeyboard = reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason
                                || reason == Qt::ShortcutFocusReason;
        // A mouse click, any other focus reason, or focus on a top-level window detaches the ring,
        // which is how a click hides it.
        if (!byKeyboard || widget->isWindow()) {
            if (m_ring)
                m_ring->setWidget(nullptr);
            return false;
        }
        // One ring is reused for every widget; the QPointer empties if the ring is destroyed (for
        // example with the widget that was its parent), and the next keyboard focus creates a new
        // one.
        if (!m_ring)
            m_ring = new FocusRing(widget);
        // Taking the application palette on each focus picks up a theme switch made since the ring
        // was created.
        m_ring->setPalette(QApplication::palette());
        m_ring->setWidget(widget);
        return false;
    }

private:
    QPointer<FocusRing> m_ring;
};

} // namespace

void installKeyboardFocusRing()
{
    static QPointer<FocusRingFilter> installed;
    // Without a QApplication nothing is installed and nothing is remembered, so a later call made
    // after the application exists still installs the filter.
    if (installed || !qApp)
        return;
    installed = new FocusRingFilter(qApp);
    qApp->installEventFilter(installed);
}

namespace {

// The platform's style, with the edge of every check box drawn in the
// palette's muted text colour: Fusion draws it a shade darker than the
// window, which on the dark theme leaves an unticked box all but invisible.
class ContrastingCheckBoxStyle : public QProxyStyle
{
public:
    using QProxyStyle::QProxyStyle;

    void drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                       const QWidget *widget) const override
    {
        // The base style draws the whole primitive first; only check box indicators then get the
        // extra edge on top.
        QProxyStyle::drawPrimitive(element, option, painter, widget);
        if (element != PE_IndicatorCheckBox || !option || !painter)
            return;
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        // A disabled box takes the Disabled group's PlaceholderText, an enabled one the Active
        // group's.
        const QPalette::ColorGroup group = option->state & State_Enabled ? QPalette::Active : QPalette::Disabled;
        painter->setPen(QPen(option->palette.color(group, QPalette::PlaceholderText), 1.5));
        painter->setBrush(Qt::NoBrush);
        // The 0.75 inset is half the 1.5 pen width, so the stroke stays inside the indicator's
        // rectangle.
        painter->drawRoundedRect(QRectF(option->rect).adjusted(0.75, 0.75, -0.75, -0.75), 2, 2);
        painter->restore();
    }
};

} // namespace

void installContrastingCheckBoxes()
{
    // The dynamic_cast check is what makes repeated calls do nothing, since a proxy already in
    // place is not wrapped again.
    if (!qApp || dynamic_cast<ContrastingCheckBoxStyle *>(QApplication::style()))
        return;
    // The application takes the new style and deletes the one it replaces.
    QApplication::setStyle(new ContrastingCheckBoxStyle(QApplication::style()->name()));
}

} // namespace ostrel
