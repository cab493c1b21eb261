#pragma once
// The program's one icon set: the Material Design icon font that Debian
// ships (package fonts-material-design-icons-iconfont). The font is added to
// the application's font database at start; every icon is drawn from it by
// name, in the colour its caller gives, so icons follow the theme.
#include <QColor>
#include <QFont>
#include <QIcon>
#include <QPixmap>
#include <QString>

class QPainter;
class QRectF;

namespace ostrel::icons {

// Where the Debian package installs the TrueType font.
inline constexpr const char *kIconFontPath =
    "/usr/share/fonts/truetype/material-design-icons-iconfont/MaterialIcons-Regular.ttf";
inline constexpr const char *kIconFontPackage = "fonts-material-design-icons-iconfont";

// Adds the font at `path` to the font database once per process. Returns
// whether the icon font is available (loaded now or before).
bool loadIconFont(const QString &path = QString::fromUtf8(kIconFontPath));
bool iconFontAvailable();
// The message shown at start when the font could not be loaded.
QString missingIconFontMessage();

// The code point of an icon by its ligature name ("search", "warning"),
// or 0 for a name this program does not use.
char32_t codePoint(QStringView name);
// Every icon name the program draws.
QStringList knownIconNames();

// The font to draw icons at `pixelSize`.
QFont iconFont(int pixelSize);
// The icon as text for a label whose font is iconFont(); empty when the
// font is missing, so no missing-glyph box shows.
QString iconText(QStringView name);

// Draws the icon centred in `rect` (nothing when the font is missing).
void paintIcon(QPainter *painter, const QRectF &rect, QStringView name, const QColor &color);
// The icon as a square pixmap of `size` device-independent pixels.
QPixmap iconPixmap(QStringView name, const QColor &color, int size, qreal devicePixelRatio = 2.0);
// The icon for buttons and actions; `disabled` draws the disabled state.
QIcon icon(QStringView name, const QColor &color, int size = 24);

} // namespace ostrel::icons
