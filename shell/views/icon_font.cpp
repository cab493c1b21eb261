/*
 * Draws the program's icons by name from an icon font. loadIconFont adds the font once per process
 * and records its family in a mutex-guarded state, and every drawing path checks iconFontAvailable
 * first. A name becomes a code point through the sorted kIcons table, then a one-character string.
 * That string is drawn in the caller's colour by paintIcon, into a pixmap, or by a QIcon whose
 * engine repaints at any size. When the font is missing, text and drawings come out empty rather
 * than as missing-glyph boxes.
 */
#include "shell/views/icon_font.h"

#include <QFile>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QIconEngine>
#include <QMutex>
#include <QPainter>

#include <algorithm>
#include <cstdio>

namespace ostrel::icons {

namespace {

struct NamedIcon {
    const char *name;
    char32_t codePoint;
};

// Sorted by name: looked up with a binary search.
constexpr NamedIcon kIcons[] = {
    {"add", 0xe145},
    {"add_location", 0xe567},
    {"add_photo_alternate", 0xe43e},
    {"arrow_back", 0xe5c4},
    {"arrow_forward", 0xe5c8},
    {"arrow_upward", 0xe5d8},
    {"assessment", 0xe85c},
    {"attach_file", 0xe226},
    {"broken_image", 0xe3ad},
    {"build", 0xe869},
    {"business", 0xe0af},
    {"calendar_today", 0xe935},
    {"check", 0xe5ca},
    {"check_circle", 0xe86c},
    {"chevron_right", 0xe5cc},
    {"close", 0xe5cd},
    {"cloud_sync", 0xeb5a},
    {"cloud_upload", 0xe2c3},
    {"collections", 0xe3b6},
    {"compare_arrows", 0xe915},
    {"content_copy", 0xe14d},
    {"dark_mode", 0xe51c},
    {"dashboard", 0xe871},
    {"dashboard_customize", 0xe99b},
    {"date_range", 0xe916},
    {"delete", 0xe872},
    {"delete_outline", 0xe92e},
    {"description", 0xe873},
    {"download", 0xf090},
    {"edit", 0xe3c9},
    {"engineering", 0xea3d},
    {"error", 0xe000},
    {"expand_less", 0xe5ce},
    {"expand_more", 0xe5cf},
    {"fact_check", 0xf0c5},
    {"fiber_manual_record", 0xe061},
    {"file_upload", 0xe2c6},
    {"flag", 0xe153},
    {"folder", 0xe2c7},
    {"folder_open", 0xe2c8},
    {"format_size", 0xe245},
    {"group", 0xe7ef},
    {"groups", 0xf233},
    {"help", 0xe887},
    {"help_center", 0xf1c0},
    {"history", 0xe889},
    {"image", 0xe3f4},
    {"image_search", 0xe43f},
    {"info", 0xe88e},
    {"insert_drive_file", 0xe24d},
    {"label", 0xe892},
    {"layers", 0xe53b},
    {"light_mode", 0xe518},
    {"link", 0xe157},
    {"link_off", 0xe16f},
    {"location_off", 0xe0c7},
    {"location_on", 0xe0c8},
    {"manage_search", 0xf02f},
    {"map", 0xe55b},
    {"more_vert", 0xe5d4},
    {"my_location", 0xe55c},
    {"notes", 0xe26c},
    {"open_in_new", 0xe89e},
    {"pause_circle", 0xe1a2},
    {"perm_media", 0xe8a7},
    {"person", 0xe7fd},
    {"person_add", 0xe7fe},
    {"photo_library", 0xe413},
    {"photo_size_select_large", 0xe433},
    {"picture_as_pdf", 0xe415},
    {"pin_drop", 0xe55e},
    {"place", 0xe55f},
    {"public", 0xe80b},
    {"push_pin", 0xf10d},
    {"radio_button_checked", 0xe837},
    {"radio_button_unchecked", 0xe836},
    {"refresh", 0xe5d5},
    {"save", 0xe161},
    {"search", 0xe8b6},
    {"settings", 0xe8b8},
    {"support_agent", 0xf0e2},
    {"sync", 0xe627},
    {"system_update", 0xe62a},
    {"text_fields", 0xe262},
    {"topic", 0xf1c8},
    {"tune", 0xe429},
    {"view_agenda", 0xe8e9},
    {"visibility", 0xe8f4},
    {"warning", 0xe002},
};

// Shared by every caller under its mutex: `tried` records that a load was attempted, and a
// non-empty `family` means the font is loaded.
struct FontState {
    QMutex mutex;
    bool tried = false;
    QString family;
};

FontState &state()
{
    // A function-local static, so it is constructed on the first call, whenever that comes during
    // start-up.
    static FontState s;
    return s;
}

} // namespace

bool loadIconFont(const QString &path)
{
    FontState &s = state();
    QMutexLocker lock(&s.mutex);
    // Once a family is known, later calls return at once; after a failure nothing is cached, so a
    // later call tries the path again.
    if (!s.family.isEmpty())
        return true;
    s.tried = true;
    if (!QFile::exists(path))
        return false;
    const int id = QFontDatabase::addApplicationFont(path);
    // A negative id means the file could not be added; getting no family back also counts as
    // failure.
    const QStringList families = id < 0 ? QStringList() : QFontDatabase::applicationFontFamilies(id);
    if (families.isEmpty())
        return false;
    s.family = families.first();
    return true;
}

bool iconFontAvailable()
{
    {
        FontState &s = state();
        QMutexLocker lock(&s.mutex);
        // After any attempt, the answer is whether it succeeded. The inner scope releases the lock
        // before loadIconFont, which takes the same non-recursive mutex.
        if (s.tried)
            return !s.family.isEmpty();
    }
    // Drawn before the start-up load (tests that build one widget).
    return loadIconFont();
}

QString missingIconFontMessage()
{
    return QStringLiteral("The icon font is missing: install the Debian package %1 (it provides %2). "
                          "Until then the program shows no icons.")
        .arg(QString::fromUtf8(kIconFontPackage), QString::fromUtf8(kIconFontPath));
}

char32_t codePoint(QStringView name)
{
    const auto *end = std::end(kIcons);
    const auto *it = std::lower_bound(std::begin(kIcons), end, name, [](const NamedIcon &icon, QStringView n) {
        return QLatin1String(icon.name) < n;
    });
    // lower_bound finds the first name not less than the one asked for, and it counts only when
    // equal; e.g. "searc" lands on "search" and gives 0.
    return it != end && QLatin1String(it->name) == name ? it->codePoint : 0;
}

QStringList knownIconNames()
{
    QStringList names;
    for (const NamedIcon &icon : kIcons)
        names << QString::fromLatin1(icon.name);
    return names;
}

QFont iconFont(int pixelSize)
{
    QFont font;
    // Availability is checked before the lock is taken, since iconFontAvailable locks the same
    // mutex; without the font a default QFont comes back.
    if (iconFontAvailable()) {
        FontState &s = state();
        QMutexLocker lock(&s.mutex);
        font = QFont(s.family);
    }
    // QFont needs a positive pixel size, so zero or negative sizes become 1.
    font.setPixelSize(std::max(1, pixelSize));
    // With font merging off, a code point the icon font lacks is not drawn from another font.
    font.setStyleStrategy(QFont::NoFontMerging);
    font.setHintingPreference(QFont::PreferNoHinting);
    return font;
}

QString iconText(QStringView name)
{
    const char32_t cp = codePoint(name);
    if (cp == 0 || !iconFontAvailable())
        return {};
    return QString::fromUcs4(&cp, 1);
}

void paintIcon(QPainter *painter, const QRectF &rect, QStringView name, const QColor &color)
{
    const QString text = iconText(name);
    if (text.isEmpty())
        return;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setRenderHint(QPainter::TextAntialiasing);
    // The glyph is sized to the smaller side, so it fits a non-square rect.
    painter->setFont(iconFont(int(std::min(rect.width(), rect.height()))));
    painter->setPen(color);
    painter->drawText(rect, Qt::AlignCenter, text);
    painter->restore();
}

QPixmap iconPixmap(QStringView name, const QColor &color, int size, qreal devicePixelRatio)
{
    // The backing store is in device pixels: 24 at ratio 2.0 gives 48 x 48, while painting uses
    // the 24 x 24 logical rect.
    QPixmap pixmap(QSize(size, size) * devicePixelRatio);
    pixmap.setDevicePixelRatio(devicePixelRatio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    paintIcon(&painter, QRectF(0, 0, size, size), name, color);
    return pixmap;
}

namespace {

// Draws the glyph at whatever size a button asks for, so icons stay sharp.
class FontIconEngine : public QIconEngine
{
public:
    FontIconEngine(QString name, QColor color) : m_name(std::move(name)), m_color(std::move(color)) {}
    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State) override
    {
        QColor color = m_color;
        if (mode == QIcon::Disabled)
            color.setAlphaF(color.alphaF() * 0.38);
        paintIcon(painter, rect, m_name, color);
    }
    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state) override
    {
        QPixmap pm(size);
        pm.fill(Qt::transparent);
        QPainter p(&pm);
        paint(&p, QRect(QPoint(), size), mode, state);
        return pm;
    }
    QIconEngine *clone() const override { return new FontIconEngine(m_name, m_color); }
    QString key() const override { return QStringLiteral("ostrel-icon-font"); }

private:
    QString m_name;
    QColor m_color;
};

} // namespace

QIcon icon(QStringView name, const QColor &color, int)
{
    // Unknown names give a null QIcon. A missing font shows up only at paint time, when the engine
    // draws nothing.
    if (codePoint(name) == 0)
        return {};
    return QIcon(new FontIconEngine(name.toString(), color));
}

} // namespace ostrel::icons
