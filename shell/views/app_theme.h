#pragma once
// The program's light and dark themes: a palette generated from a seed
// colour with the theme's surface colour.
#include <QColor>
#include <QPalette>

namespace ostrel {

struct ThemeSeed {
    QColor seed;
    QColor surface;
    bool dark = true;
};

ThemeSeed lightThemeSeed();  // seed #1976D2, surface #F6F8FC
ThemeSeed darkThemeSeed();   // seed #4DA3FF, surface #07111E

QPalette paletteFor(const ThemeSeed &seed);

// "Segoe UI" where the system has it, else the system's default family.
QString themeFontFamily();

// Makes the keyboard focus visible on every widget, whatever its style
// sheet: a ring in the palette's highlight colour around the widget that
// took the focus by keyboard (Tab, Backtab, a shortcut); a click hides it.
// Once per process; later calls do nothing.
void installKeyboardFocusRing();

// Every check box edged in the palette's muted text colour (PlaceholderText),
// which both themes keep at more than 3:1 against their surfaces, so an
// unticked box stays visible. Once per process; later calls do nothing.
void installContrastingCheckBoxes();

} // namespace ostrel
