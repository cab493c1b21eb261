/*
 * Turns a list of asset history entries into display items. Each entry's type becomes a title, its
 * first recognised timestamp is parsed to UTC and shown in local time, and its actor comes from
 * the first name key that is present. historyDisplayGroups walks the list from its last element to
 * its first. Consecutive "Asset details updated" entries by the same actor, at most
 * kHistoryMergeSeconds older than their group's first entry, fold into that group and raise its
 * count. historyTitleLine and historySubtitleLine then render each group's two lines.
 */
#include "additional_assets/logic/history_display.h"

#include "additional_assets/logic/asset_values.h"

#include <QRegularExpression>

namespace ostrel::additional_assets {

namespace {

// A missing key and a null value both give the empty text, so callers test only for emptiness.
QString fieldText(const Json &entry, const char *key)
{
    auto it = entry.find(key);
    if (it == entry.end() || it->is_null())
        return QString();
    return asText(*it);
}

// Yields nothing for blank or unparsable text, so a bad timestamp reads as an absent one rather
// than failing.
std::optional<QDateTime> parseIso(const QString &text)
{
    const QString t = text.trimmed();
    if (t.isEmpty())
        return std::nullopt;
    QDateTime dt = QDateTime::fromString(t, Qt::ISODateWithMs);
    if (!dt.isValid())
        dt = QDateTime::fromString(t, Qt::ISODate);
    // Example: a time ending ".123456Z" fails both formats and is retried as ".123Z"; any other
    // invalid text stays invalid.
    if (!dt.isValid()) {
        // More than three fraction digits (microseconds): keep milliseconds.
        static const QRegularExpression fraction(QStringLiteral("(\\.\\d{3})\\d+"));
        QString trimmed = t;
        trimmed.replace(fraction, QStringLiteral("\\1"));
        dt = QDateTime::fromString(trimmed, Qt::ISODateWithMs);
    }
    if (!dt.isValid())
        return std::nullopt;
    return dt.toUTC();
}

// The first of `keys` present with a non-null value, as text.
QString firstText(const Json &entry, std::initializer_list<const char *> keys)
{
    for (const char *key : keys) {
        auto it = entry.find(key);
        if (it != entry.end() && !it->is_null())
            return asText(*it);
    }
    return QString();
}

} // namespace

// A missing or null type counts as "change", so an untyped entry falls into the edit branch.
// Matching ignores case and surrounding spaces.
QString historyAction(const Json &entry)
{
    QString type = QStringLiteral("change");
    if (entry.is_object()) {
        auto it = entry.find("type");
        if (it != entry.end() && !it->is_null())
            type = asText(*it);
    }
    type = type.trimmed().toLower();
    if (type == QLatin1String("created"))
        return QStringLiteral("Asset created");
    if (type == QLatin1String("deleted"))
        return QStringLiteral("Asset deleted");
    if (type == QLatin1String("restored"))
        return QStringLiteral("Asset restored");
    if (type == QLatin1String("photo_added"))
        return QStringLiteral("Photograph added");
    if (type == QLatin1String("photo_removed"))
        return QStringLiteral("Photograph removed");
    if (type == QLatin1String("edited") || type == QLatin1String("updated") || type == QLatin1String("change")) {
        const Json changes = entry.value("changes", Json());
        // Only a non-empty list whose every item is an object with a "field" containing "photo"
        // (any case) counts as a photograph edit; an empty or absent list gives "Asset details
        // updated".
        bool allPhoto = changes.is_array() && !changes.empty();
        if (allPhoto) {
            for (const Json &change : changes) {
                if (!change.is_object() || !fieldText(change, "field").toLower().contains(QLatin1String("photo"))) {
                    allPhoto = false;
                    break;
                }
            }
        }
        return allPhoto ? QStringLiteral("Photographs updated") : QStringLiteral("Asset details updated");
    }
    return QStringLiteral("Asset activity recorded");
}

QString historyDate(const Json &entry)
{
    if (!entry.is_object())
        return QStringLiteral("Date not recorded");
    // Looks at more keys than the grouping does, so an entry dated only by "createdAtIso" or
    // "createdAt" shows a date but never merges.
    const auto time = parseIso(firstText(entry, {"atIso", "createdAtIso", "timestamp", "createdAt"}));
    if (!time)
        return QStringLiteral("Date not recorded");
    return time->toLocalTime().toString(QStringLiteral("dd/MM/yyyy HH:mm"));
}

QList<HistoryDisplayGroup> historyDisplayGroups(const Json &history)
{
    QList<HistoryDisplayGroup> groups;
    if (!history.is_array())
        return groups;
    // A group keeps the time of the first entry that opened it, so a run of edits is measured from
    // that entry and cannot creep further back.
    for (auto it = history.rbegin(); it != history.rend(); ++it) {
        const Json &entry = *it;
        if (!entry.is_object())
            continue;
        const QString title = historyAction(entry);
        const auto time = parseIso(firstText(entry, {"atIso", "timestamp"}));
        const QString actor = firstText(entry, {"editedBy", "userName", "createdBy"});
        if (!groups.isEmpty()) {
            HistoryDisplayGroup &previous = groups.last();
            if (title == QLatin1String("Asset details updated") && previous.title == title && previous.actor == actor
                && time && previous.date) {
                // Positive when the entry is older than the group. Example: group at 10:05:00,
                // entry at 10:03:30 gives 90 s and joins; at 10:02:00 it gives 180 s and opens a
                // new group. Integer division makes a gap under a second in either order count as
                // 0.
                const qint64 seconds = time->msecsTo(*previous.date) / 1000;
                if (seconds >= 0 && seconds <= kHistoryMergeSeconds) {
                    ++previous.count;
                    continue;
                }
            }
        }
        groups.append(HistoryDisplayGroup{title, time, historyDate(entry), actor, 1});
    }
    return groups;
}

QString historyTitleLine(const HistoryDisplayGroup &group)
{
    // Example: a group of 3 edits reads "Asset details updated (3 edits)"; a single entry shows
    // only its title.
    if (group.count > 1)
        return group.title + QStringLiteral(" (") + QString::number(group.count) + QStringLiteral(" edits)");
    return group.title;
}

QString historySubtitleLine(const HistoryDisplayGroup &group)
{
    const QString actor = group.actor.trimmed();
    // A blank actor drops the separator, leaving just the date text.
    return actor.isEmpty() ? group.dateText : group.dateText + QStringLiteral(" · ") + actor;
}

int historyEntryCount(const Json &history)
{
    return history.is_array() ? int(history.size()) : 0;
}

} // namespace ostrel::additional_assets
