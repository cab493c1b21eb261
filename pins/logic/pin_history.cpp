/*
 * Reads a pin's history from its stored record JSON and formats history entries for display.
 * fromRecordText takes the pin's own history array and the main asset's history from
 * "simplifiedValues"; when it cannot, it sets a message saying why. The pin_history functions then
 * give each entry a title and a local date, reverse lists so the newest comes first, and build the
 * section headers.
 */
#include "pins/logic/pin_history.h"

#include "workspace/logic/iso_time.h"
#include "workspace/logic/workspace_model.h"

#include <QDateTime>

namespace ostrel {

namespace {

const QString kNoCloudHistory =
    QStringLiteral("Cloud history information is not available for this pin in the current Manager record.");
const QString kUnreadable = QStringLiteral("History could not be read from the available pin information.");
const QString kUndecodable =
    QStringLiteral("The existing history could not be decoded. No records have been modified.");

// A JSON value as the text it stands for ("" for null).
QString jsonText(const Json &v)
{
    // Strings lose their JSON quotes, and numbers, booleans and containers come back as JSON text,
    // so 5 becomes "5".
    if (v.is_string())
        return fromStd(v.get<std::string>());
    if (v.is_null())
        return QString();
    return fromStd(v.dump());
}

} // namespace

PinHistory PinHistory::fromAsset(const WorkspaceAsset &asset)
{
    return fromRecordText(asset.firestoreDebugJson());
}

PinHistory PinHistory::fromRecordText(const QString &firestoreDebugJson)
{
    PinHistory h;
    const QString text = firestoreDebugJson.trimmed();
    // Blank text gets its own message, kept apart from the unreadable and undecodable cases below.
    if (text.isEmpty()) {
        h.message = kNoCloudHistory;
        return h;
    }
    try {
        const Json root = Json::parse(toStd(text));
        if (!root.is_object() || !root.contains("simplifiedValues") || !root["simplifiedValues"].is_object()) {
            h.message = kUnreadable;
            return h;
        }
        const Json &values = root["simplifiedValues"];
        if (auto it = values.find("history"); it != values.end() && it->is_array())
            h.pinHistory = *it;
        if (auto info = values.find("auditInfo"); info != values.end() && info->is_object()) {
            auto assetHistory = info->find("assetHistory");
            auto history = info->find("history");
            // The auditInfo "assetHistory" array is preferred; "history" is used only when
            // assetHistory is absent or not an array.
            if (assetHistory != info->end() && assetHistory->is_array())
                h.mainAssetHistory = *assetHistory;
            else if (history != info->end() && history->is_array())
                h.mainAssetHistory = *history;
        }
    } catch (const std::exception &) {
        // Malformed JSON throws from parse and ends here, with neither history list filled.
        h.message = kUndecodable;
    }
    return h;
}

namespace pin_history {

QString eventTitle(const Json &entry)
{
    QString type = QStringLiteral("change");
    if (entry.is_object()) {
        if (auto it = entry.find("type"); it != entry.end() && !it->is_null())
            type = jsonText(*it);
    }
    // Type matching ignores case, and an entry with no type counts as "change", which falls
    // through to "Activity recorded".
    type = type.toLower();
    if (type == u"created" || type == u"manager_create")
        return QStringLiteral("Pin or Asset created");
    if (type == u"deleted")
        return QStringLiteral("Pin or Asset deleted");
    if (type == u"restored")
        return QStringLiteral("Pin or Asset restored");
    if (type == u"photo_added")
        return QStringLiteral("Photograph added");
    if (type == u"photo_removed")
        return QStringLiteral("Photograph removed");
    if (type == u"edited" || type == u"updated" || type == u"manager_edit") {
        bool photosOnly = false;
        // Photos-only needs a non-empty changes array in which every entry is an object with a
        // string field containing "photo" in any case, such as "auditPhotos"; an empty array or a
        // single other field gives "Details updated".
        if (auto it = entry.find("changes"); it != entry.end() && it->is_array() && !it->empty()) {
            photosOnly = true;
            for (const Json &change : *it) {
                const auto field = change.is_object() ? change.find("field") : change.end();
                if (!change.is_object() || field == change.end() || !field->is_string()
                    || !fromStd(field->get<std::string>()).toLower().contains(QLatin1StringView("photo"))) {
                    photosOnly = false;
                    break;
                }
            }
        }
        return photosOnly ? QStringLiteral("Photographs updated") : QStringLiteral("Details updated");
    }
    return QStringLiteral("Activity recorded");
}

QString eventDate(const Json &entry)
{
    const QString none = QStringLiteral("Date not recorded");
    if (!entry.is_object())
        return none;
    // Keys are tried in this order, and the first one present and non-null decides: if its text
    // does not parse, later keys are not tried.
    for (const char *key : {"atIso", "createdAtIso", "updatedAtIso", "timestamp", "createdAt"}) {
        auto it = entry.find(key);
        if (it == entry.end() || it->is_null())
            continue;
        const std::optional<IsoTime> at = IsoTime::parse(jsonText(*it).trimmed());
        if (!at)
            return none;
        // Shown in this computer's local time as day/month/year with 24-hour time.
        return at->toDateTime().toLocalTime().toString(QStringLiteral("dd/MM/yyyy HH:mm"));
    }
    return none;
}

QString rowTitle(const Json &entry)
{
    // A non-object entry gets a generic title instead of eventTitle's "Activity recorded".
    return entry.is_object() ? eventTitle(entry) : QStringLiteral("Historical event");
}

Json newestFirst(const Json &list)
{
    Json out = Json::array();
    if (!list.is_array())
        return out;
    // Entries are copied in reverse order; a non-array input gives an empty array.
    for (auto it = list.rbegin(); it != list.rend(); ++it)
        out.push_back(*it);
    return out;
}

QString sectionHeader(const QString &title, qsizetype count)
{
    return title + QStringLiteral(" (") + QString::number(count) + QLatin1Char(')');
}

QString olderChangesHeader(qsizetype olderCount)
{
    return QStringLiteral("Show older changes (") + QString::number(olderCount) + QLatin1Char(')');
}

} // namespace pin_history

} // namespace ostrel
