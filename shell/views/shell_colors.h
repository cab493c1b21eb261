#pragma once
// The six colour roles of the shell for each theme, and the fixed accent.
#include <QColor>

namespace ostrel {

struct ShellColors {
    QColor bg;
    QColor panel;
    QColor panel2;
    QColor border;
    QColor text;
    QColor muted;
    QColor accent;

    static ShellColors forTheme(bool isDark)
    {
        if (isDark)
            return {QColor(0x07, 0x11, 0x1E), QColor(0x0D, 0x1B, 0x2D), QColor(0x10, 0x1F, 0x34),
                    QColor(0x1F, 0x38, 0x57), QColor(0xEA, 0xF3, 0xFF), QColor(0xAA, 0xB8, 0xCA),
                    QColor(0x4D, 0xA3, 0xFF)};
        return {QColor(0xF6, 0xF8, 0xFC), QColor(0xFF, 0xFF, 0xFF), QColor(0xF0, 0xF5, 0xFC),
                QColor(0xD6, 0xE1, 0xEF), QColor(0x12, 0x20, 0x33), QColor(0x5D, 0x6C, 0x7C),
                QColor(0x4D, 0xA3, 0xFF)};
    }
};

// "rgba(r,g,b,a)" for style sheets, with `opacity` in 0..1 applied.
inline QString cssColor(const QColor &c, double opacity = 1.0)
{
    return QStringLiteral("rgba(%1,%2,%3,%4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alphaF() * opacity, 0, 'f', 3);
}

} // namespace ostrel
