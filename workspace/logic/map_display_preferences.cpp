/*
 * Keeps the map display settings: four values held in this object and stored in a Preferences
 * store under fixed keys, plus a pin size read and written on demand. load() reads the store,
 * replaces unknown texts with the defaults, and emits a change signal only for values that differ
 * from those held. Each setter updates the held value and signals before it writes, so the map
 * redraws without waiting for the store; those writes go through storeQuietly, which logs failures
 * instead of raising them. The pin size is not held and its save raises failures to the caller.
 */
#include "workspace/logic/map_display_preferences.h"

#include "common/error.h"
#include "common/preferences.h"
#include "workspace/logic/text_rules.h"

#include <QDebug>

#include <cmath>

namespace ostrel {

const QStringList &ManagerMapDisplayPreferences::mapStyles()
{
    static const QStringList styles = {QStringLiteral("smart"), QStringLiteral("street"),
                                       QStringLiteral("satellite"), QStringLiteral("hybrid")};
    return styles;
}

const QStringList &ManagerMapDisplayPreferences::labelModes()
{
    static const QStringList modes = {QStringLiteral("name"), QStringLiteral("number"),
                                      QStringLiteral("name_number")};
    return modes;
}

ManagerMapDisplayPreferences::ManagerMapDisplayPreferences(Preferences &store, QObject *parent)
    : QObject(parent), m_store(store)
{
}

Preferences &ManagerMapDisplayPreferences::store() const
{
    return m_store;
}

// Awaits a write and logs any std::exception instead of rethrowing, so a failed write never
// reaches the setter's caller and the new value stays in effect.
QCoro::Task<> ManagerMapDisplayPreferences::storeQuietly(QCoro::Task<> write)
{
    try {
        co_await std::move(write);
    } catch (const std::exception &e) {
        qWarning() << "Map display preference not stored:" << errorText(e);
    }
}

QCoro::Task<> ManagerMapDisplayPreferences::load()
{
    Preferences &prefs = store();
    // A missing key gives the default; stored text is trimmed before it is checked against the
    // accepted list.
    const QString style = trimmedText(prefs.getString(QLatin1StringView(kMapStyleKey)).value_or(QStringLiteral("satellite")));
    const bool heat = prefs.getBool(QLatin1StringView(kHeatmapKey)).value_or(false);
    const bool labels = prefs.getBool(QLatin1StringView(kShowLabelsKey)).value_or(false);
    const QString mode = trimmedText(prefs.getString(QLatin1StringView(kLabelModeKey)).value_or(QStringLiteral("name")));

    // An unknown stored style, e.g. "terrain", falls back to "satellite"; an unknown mode falls
    // back to "name".
    const QString newStyle = mapStyles().contains(style) ? style : QStringLiteral("satellite");
    const QString newMode = labelModes().contains(mode) ? mode : QStringLiteral("name");
    if (newStyle != m_mapStyle) {
        m_mapStyle = newStyle;
        Q_EMIT mapStyleChanged(m_mapStyle);
    }
    if (heat != m_heatmap) {
        m_heatmap = heat;
        Q_EMIT heatmapChanged(m_heatmap);
    }
    if (labels != m_showLabels) {
        m_showLabels = labels;
        Q_EMIT showLabelsChanged(m_showLabels);
    }
    if (newMode != m_labelMode) {
        m_labelMode = newMode;
        Q_EMIT labelModeChanged(m_labelMode);
    }
    co_return;
}

QCoro::Task<> ManagerMapDisplayPreferences::setMapStyle(const QString &style)
{
    // A style outside mapStyles() changes nothing and writes nothing.
    if (!mapStyles().contains(style))
        co_return;
    if (style != m_mapStyle) {
        m_mapStyle = style;
        Q_EMIT mapStyleChanged(m_mapStyle);
    }
    // The write happens even when the value was already held, so the store is brought in line with
    // the held value.
    QCoro::Task<> write = store().setString(QLatin1StringView(kMapStyleKey), style);
    co_await storeQuietly(std::move(write));
}

QCoro::Task<> ManagerMapDisplayPreferences::setHeatmap(bool on)
{
    if (on != m_heatmap) {
        m_heatmap = on;
        Q_EMIT heatmapChanged(on);
    }
    QCoro::Task<> write = store().setBool(QLatin1StringView(kHeatmapKey), on);
    co_await storeQuietly(std::move(write));
}

QCoro::Task<> ManagerMapDisplayPreferences::setShowLabels(bool on)
{
    if (on != m_showLabels) {
        m_showLabels = on;
        Q_EMIT showLabelsChanged(on);
    }
    QCoro::Task<> write = store().setBool(QLatin1StringView(kShowLabelsKey), on);
    co_await storeQuietly(std::move(write));
}

QCoro::Task<> ManagerMapDisplayPreferences::setLabelMode(const QString &mode)
{
    if (!labelModes().contains(mode))
        co_return;
    if (mode != m_labelMode) {
        m_labelMode = mode;
        Q_EMIT labelModeChanged(m_labelMode);
    }
    QCoro::Task<> write = store().setString(QLatin1StringView(kLabelModeKey), mode);
    co_await storeQuietly(std::move(write));
}

// NaN gives the default 18; other values are clamped, e.g. 60 gives 48, 3 gives 9 and infinity
// gives 48.
double ManagerMapDisplayPreferences::clampPinSize(double size)
{
    if (std::isnan(size))
        return kDefaultPinSize;
    return std::clamp(size, kMinPinSize, kMaxPinSize);
}

QCoro::Task<double> ManagerMapDisplayPreferences::loadPinSize()
{
    // A stored size outside 9..48 is clamped on reading as well, so callers always get a usable
    // size.
    co_return clampPinSize(store().getDouble(QLatin1StringView(kPinSizeKey)).value_or(kDefaultPinSize));
}

QCoro::Task<> ManagerMapDisplayPreferences::savePinSize(double size)
{
    // Made first, then awaited: GCC 12 may destroy temporaries of an
    // awaited call twice.
    QCoro::Task<> write = store().setDouble(QLatin1StringView(kPinSizeKey), clampPinSize(size));
    // Unlike the setters, this does not go through storeQuietly, so a failed write reaches the
    // caller.
    co_await std::move(write);
}

} // namespace ostrel
