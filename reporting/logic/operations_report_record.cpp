/*
 * Turns a workspace asset into an OperationsReportRecord for the operations report. It decodes the
 * asset's debug JSON, taking its "simplifiedValues" object when there is one. For each field it
 * tries the JSON keys first and falls back to the fields parsed from the asset's description.
 * Dates are read from numbers (seconds or milliseconds), objects with seconds and nanoseconds,
 * nested wrapper keys, or text. History items become label, detail and date entries sorted newest
 * first, and status and assignee texts are mapped to fixed words. isInDateRange tests the updated,
 * created and history dates against a range of whole local days.
 */
#include "reporting/logic/operations_report_record.h"

#include "reporting/logic/asset_report_record.h"
#include "reporting/logic/report_text.h"
#include "workspace/logic/description_parser.h"
#include "workspace/logic/json_rules.h"
#include "workspace/logic/photo_identity.h"
#include "workspace/logic/text_rules.h"

#include <QDateTime>
#include <QTimeZone>

#include <algorithm>
#include <cmath>
#include <initializer_list>

namespace ostrel {

namespace {

using jsonrules::textOf;

// The latest instant a date can stand for, in milliseconds either side of
// 1970 (about 275,000 years); anything further is no date.
constexpr double kMaxMillis = 8.64e15;

// Returns null for any value that is not an object, so callers can probe arrays and scalars
// without a type check first.
const Json *present(const Json &object, const char *key)
{
    return object.is_object() ? jsonrules::present(object, key) : nullptr;
}

// The first of `keys` whose value, as trimmed text, is not empty.
QString firstValue(const Json &raw, std::initializer_list<const char *> keys)
{
    for (const char *key : keys) {
        const Json *value = present(raw, key);
        if (!value)
            continue;
        const QString text = trimmedText(textOf(*value));
        if (!text.isEmpty())
            return text;
    }
    return QString();
}

// Unlike firstValue, this takes the first key that present() finds without looking at its text, so
// an earlier key with an empty value still wins over a later one.
const Json *firstPresent(const Json &object, std::initializer_list<const char *> keys)
{
    for (const char *key : keys) {
        if (const Json *value = present(object, key))
            return value;
    }
    return nullptr;
}

// NaN, infinities and magnitudes beyond kMaxMillis are turned away before the cast, so the
// multiply by 1000 cannot overflow: 8.64e15 × 1000 = 8.64e18, which is below the qint64 limit of
// about 9.22e18.
std::optional<IsoTime> fromMillis(double millis)
{
    if (!std::isfinite(millis) || std::abs(millis) > kMaxMillis)
        return std::nullopt;
    return IsoTime::fromMicros(qint64(millis) * 1000, false);
}

// The integer part of a number value, or nothing for a value out of range.
std::optional<double> integerPart(const Json &value)
{
    // The value must already be a number. Signed and unsigned integers are read in their own types
    // and then widened, and only floating values go through trunc, so 2.9 becomes 2.
    if (value.is_number_unsigned())
        return double(value.get<quint64>());
    if (value.is_number_integer())
        return double(value.get<qint64>());
    const double d = value.get<double>();
    if (!std::isfinite(d))
        return std::nullopt;
    return std::trunc(d);
}

QString stripped(const QString &text) { return trimmedText(assetReportStripMetadata(text)); }

// Words of one or two letters are upper-cased whole, so "qa" becomes "QA". Longer words get one
// capital, so "REVIEWED" becomes "Reviewed".
QString capitalisedWord(const QString &word)
{
    if (word.size() <= 2)
        return word.toUpper();
    return word.left(1).toUpper() + word.mid(1).toLower();
}

} // namespace

// Blank text, JSON that does not parse and a top level that is not an object all give an empty
// object, so callers can look up keys without further checks.
Json operationsRawData(const WorkspaceAsset &asset)
{
    const QString text = trimmedText(asset.firestoreDebugJson());
    if (text.isEmpty())
        return Json::object();
    Json decoded;
    try {
        decoded = Json::parse(text.toStdString());
    } catch (const Json::exception &) {
        return Json::object();
    }
    if (!decoded.is_object())
        return Json::object();
    const auto simplified = decoded.find("simplifiedValues");
    if (simplified != decoded.end() && simplified->is_object())
        return *simplified;
    return decoded;
}

// The text "null", in any letter case, counts as no date, the same as blank text. A successful
// parse is passed through toLocal().
std::optional<IsoTime> operationsParseDateText(const QString &text)
{
    const QString t = trimmedText(text);
    if (t.isEmpty() || t.compare(u"null", Qt::CaseInsensitive) == 0)
        return std::nullopt;
    const std::optional<IsoTime> parsed = IsoTime::parse(t);
    if (!parsed)
        return std::nullopt;
    return parsed->toLocal();
}

std::optional<IsoTime> operationsParseDate(const Json &value)
{
    if (value.is_null())
        return std::nullopt;
    // Zero and negative numbers give no date. Values below 1e10 are taken as seconds and larger
    // ones as milliseconds, so 1700000000 is multiplied by 1000 while 1700000000000 is used as it
    // is.
    if (value.is_number()) {
        const std::optional<double> n = integerPart(value);
        if (!n || *n <= 0)
            return std::nullopt;
        return *n < 1e10 ? fromMillis(*n * 1000) : fromMillis(*n);
    }
    if (value.is_object()) {
        const Json *seconds = firstPresent(value, {"seconds", "_seconds"});
        if (seconds && seconds->is_number()) {
            const std::optional<double> s = integerPart(*seconds);
            // Seconds are held to the same limit so that the multiply by 1,000,000 stays in range.
            // Nanoseconds are added, divided down to microseconds, only when they are below 1e18;
            // a bad value is ignored rather than rejecting the date. For example, {seconds: 10,
            // nanoseconds: 500000} gives 10,000,500 µs.
            if (!s || std::abs(*s) * 1000 > kMaxMillis)
                return std::nullopt;
            qint64 micros = qint64(*s) * 1000000;
            const Json *nanos = firstPresent(value, {"nanoseconds", "_nanoseconds"});
            if (nanos && nanos->is_number()) {
                const std::optional<double> n = integerPart(*nanos);
                if (n && std::abs(*n) < 1e18)
                    micros += qint64(*n) / 1000;
            }
            return IsoTime::fromMicros(micros, false);
        }
        // A wrapper object without seconds is searched under these keys in order. The search
        // recurses, so nested wrappers also work, and the first key that yields a date wins.
        for (const char *key : {"iso", "value", "date", "timestamp"}) {
            const auto it = value.find(key);
            if (it == value.end())
                continue;
            if (std::optional<IsoTime> date = operationsParseDate(*it))
                return date;
        }
        return std::nullopt;
    }
    return operationsParseDateText(textOf(value));
}

QString operationsHistoryLabel(const Json &value)
{
    if (value.is_null())
        return QStringLiteral("Update");
    QString text = trimmedText(textOf(value));
    if (text.isEmpty())
        return QStringLiteral("Update");
    // Underscores and hyphens become spaces, then each word is capitalised, so "status_changed"
    // becomes "Status Changed" and "qa-check" becomes "QA Check". The loop runs up to i == size so
    // that the last word is closed. Text made only of separators gives an empty label.
    text.replace(QLatin1Char('_'), QLatin1Char(' ')).replace(QLatin1Char('-'), QLatin1Char(' '));
    QStringList words;
    qsizetype start = -1;
    for (qsizetype i = 0; i <= text.size(); ++i) {
        const bool space = i == text.size() || isOstrelSpace(text.at(i).unicode());
        if (space && start >= 0) {
            words.append(capitalisedWord(text.mid(start, i - start)));
            start = -1;
        } else if (!space && start < 0) {
            start = i;
        }
    }
    return words.join(QLatin1Char(' '));
}

// An array gives its non-blank items joined by "; ". An object gives its "key: value" pairs in
// iteration order, with values neither trimmed nor filtered out when blank.
QString operationsHistoryChanges(const Json &value)
{
    if (value.is_null())
        return QString();
    if (value.is_array()) {
        QStringList parts;
        for (const Json &item : value) {
            const QString text = trimmedText(textOf(item));
            if (!text.isEmpty())
                parts.append(text);
        }
        return parts.join(QStringLiteral("; "));
    }
    if (value.is_object()) {
        QStringList parts;
        for (auto it = value.begin(); it != value.end(); ++it)
            parts.append(QString::fromStdString(it.key()) + QStringLiteral(": ") + textOf(it.value()));
        return parts.join(QStringLiteral("; "));
    }
    return trimmedText(textOf(value));
}

// Input that is not an array gives no entries. Non-blank scalar items become undated "Update"
// entries.
QList<OperationsHistoryEntry> operationsHistory(const Json &value)
{
    QList<OperationsHistoryEntry> entries;
    if (!value.is_array())
        return entries;
    for (const Json &item : value) {
        if (!item.is_object()) {
            const QString text = trimmedText(textOf(item));
            if (!text.isEmpty())
                entries.append({std::nullopt, QStringLiteral("Update"), text});
            continue;
        }
        OperationsHistoryEntry entry;
        // A key whose value does not parse does not end the search, so a bad createdAtIso falls
        // through to createdAt. The date stays empty if no key parses.
        for (const char *key : {"createdAtIso", "updatedAtIso", "changedAtIso", "timestampIso", "createdAt",
                                "updatedAt", "changedAt", "timestamp", "time", "at", "date"}) {
            const auto it = item.find(key);
            if (it == item.end())
                continue;
            entry.date = operationsParseDate(*it);
            if (entry.date)
                break;
        }
        const Json *labelValue = firstPresent(item, {"type", "action", "event", "status"});
        entry.label = operationsHistoryLabel(labelValue ? *labelValue : Json());
        const Json *detailValue = firstPresent(item, {"summary", "message", "note", "text", "description"});
        entry.detail = detailValue ? trimmedText(textOf(*detailValue)) : QString();
        const auto changes = item.find("changes");
        const QString changesText = changes == item.end() ? QString() : operationsHistoryChanges(*changes);
        // Detail and changes are joined with an em dash, as in "Moved pin — lat: 1; lng: 2".
        if (!changesText.isEmpty())
            entry.detail = entry.detail.isEmpty() ? changesText : entry.detail + QStringLiteral(" — ") + changesText;
        // An item with no label, no detail and no date is dropped. A label left empty by
        // separator-only text becomes "Update".
        if (entry.label.isEmpty() && entry.detail.isEmpty() && !entry.date)
            continue;
        if (entry.label.isEmpty())
            entry.label = QStringLiteral("Update");
        entries.append(std::move(entry));
    }
    // Dated entries come newest first and undated entries after them. stable_sort keeps undated
    // entries, and entries with equal dates, in their input order.
    std::stable_sort(entries.begin(), entries.end(), [](const OperationsHistoryEntry &a, const OperationsHistoryEntry &b) {
        if (a.date && b.date)
            return a.date->microsSinceEpoch() > b.date->microsSinceEpoch();
        return a.date.has_value() && !b.date.has_value();
    });
    return entries;
}

// Metadata is stripped and the text trimmed, then compared in lower case with underscores as
// spaces, so "IN_PROGRESS" becomes "In Progress" and "Closed" becomes "Done". Blank and "Not
// recorded" count as Open; any other text is returned cleaned, with its case kept.
QString operationsNormaliseStatus(QStringView text)
{
    const QString cleaned = stripped(text.toString());
    const QString key = cleaned.toLower().replace(QLatin1Char('_'), QLatin1Char(' '));
    if (key == u"done" || key == u"completed" || key == u"complete" || key == u"closed")
        return QStringLiteral("Done");
    if (key == u"in progress" || key == u"inprogress" || key == u"progress")
        return QStringLiteral("In Progress");
    if (key == u"open" || key == u"not recorded" || key.isEmpty())
        return QStringLiteral("Open");
    return cleaned;
}

// Blank text and "null", in any letter case, become "Unassigned".
QString operationsNormaliseAssignee(QStringView text)
{
    const QString cleaned = stripped(text.toString());
    if (cleaned.isEmpty() || cleaned.compare(u"null", Qt::CaseInsensitive) == 0)
        return QStringLiteral("Unassigned");
    return cleaned;
}

OperationsReportRecord OperationsReportRecord::fromAsset(const WorkspaceAsset &asset)
{
    const Json raw = operationsRawData(asset);
    const DescriptionFields parsed = OstrelDescriptionParser::parse(asset.description());
    OperationsReportRecord r{.asset = asset};

    // Blank names, and names that are empty after stripping, are skipped. When none remain, the
    // description's "files" field, then its "file" field, then "No folder" is used, so files is
    // never empty.
    for (const QString &name : asset.fileNames()) {
        if (isBlank(name))
            continue;
        const QString file = assetReportStripMetadata(name);
        if (!file.isEmpty())
            r.files.append(file);
    }
    if (r.files.isEmpty()) {
        QString folder = parsed.contains(u"files") ? parsed.value(u"files") : parsed.value(u"file");
        folder = trimmedText(folder);
        r.files.append(folder.isEmpty() ? QStringLiteral("No folder") : folder);
    }

    // The description's "work status" is used only when every JSON status key is blank.
    const QString status = firstValue(raw, {"workStatus", "status"});
    r.workStatus = operationsNormaliseStatus(status.isEmpty() ? parsed.value(u"work status") : status);

    const QString assignee = firstValue(raw, {"assignee", "assignedTo", "assigneeRole"});
    if (!assignee.isEmpty())
        r.assignedTo = operationsNormaliseAssignee(assignee);
    else
        r.assignedTo = operationsNormaliseAssignee(parsed.contains(u"assigned") ? parsed.value(u"assigned")
                                                                                : QStringLiteral("Unassigned"));

    // The first candidate that is non-empty after metadata stripping wins: the JSON note keys,
    // then the description's "work note", then its "note".
    for (const QString &candidate :
         {firstValue(raw, {"workNote", "workNotes", "notes"}), parsed.value(u"work note"), parsed.value(u"note")}) {
        r.workNote = assetReportStripMetadata(candidate);
        if (!r.workNote.isEmpty())
            break;
    }

    // A non-empty managerNotes array is joined with " | ", with object items read from message,
    // note or text. If every item strips to empty, the note stays empty and the description is not
    // consulted.
    const Json *managerNotes = present(raw, "managerNotes");
    if (managerNotes && managerNotes->is_array() && !managerNotes->empty()) {
        QStringList notes;
        for (const Json &item : *managerNotes) {
            QString text;
            if (item.is_object()) {
                if (const Json *value = firstPresent(item, {"message", "note", "text"}))
                    text = textOf(*value);
            } else {
                text = textOf(item);
            }
            text = assetReportStripMetadata(text);
            if (!text.isEmpty())
                notes.append(text);
        }
        r.managerNote = notes.join(QStringLiteral(" | "));
    } else {
        r.managerNote = assetReportStripMetadata(parsed.value(u"manager note"));
    }

    if (const Json *history = present(raw, "history"))
        r.history = operationsHistory(*history);

    // These dates go through firstValue and text parsing only, unlike history dates, which also
    // accept numbers and objects.
    r.createdAt = operationsParseDateText(firstValue(raw, {"createdAtIso", "createdAt"}));
    r.updatedAt = operationsParseDateText(firstValue(raw, {"updatedAtIso", "updatedAt"}));

    // Every non-blank attachment path is kept, and image paths are also listed in
    // imageAttachments.
    for (const QString &path : asset.attachmentPaths()) {
        if (isBlank(path))
            continue;
        r.attachments.append(path);
        if (ostrelIsImagePath(path))
            r.imageAttachments.append(path);
    }

    const QString titleCandidate = firstValue(raw, {"title", "name"});
    r.title = assetReportCleanTitle(titleCandidate.isEmpty() ? asset.name() : titleCandidate, asset.name());
    r.pinLabel = OstrelDescriptionParser::pinLabel(asset.id());
    r.colourHex = asset.colorHex();
    r.latitude = asset.lat();
    r.longitude = asset.lng();
    r.operationalPhotoRefs = assetReportOperationalPhotoRefs(asset);
    return r;
}

bool OperationsReportRecord::isInDateRange(const std::optional<ReportDateRange> &range) const
{
    if (!range)
        return true;
    // The bounds are local midnight of the start day and local midnight of the end day plus 24
    // hours, in microseconds, so the end day is included. For start = end = 7 March, the range is
    // [7 Mar 00:00, 8 Mar 00:00).
    const qint64 start = QDateTime(range->start, QTime(0, 0)).toMSecsSinceEpoch() * 1000;
    const qint64 end = QDateTime(range->end, QTime(0, 0)).toMSecsSinceEpoch() * 1000 + 86400LL * 1000000;
    auto inside = [&](const std::optional<IsoTime> &date) {
        return date && date->microsSinceEpoch() >= start && date->microsSinceEpoch() < end;
    };
    // A record matches when any of its updated, created or history dates falls inside. A record
    // with no dates at all is excluded whenever a range is given.
    if (inside(updatedAt) || inside(createdAt))
        return true;
    return std::any_of(history.cbegin(), history.cend(),
                       [&](const OperationsHistoryEntry &entry) { return inside(entry.date); });
}

// A NaN or infinite coordinate means the record has no position.
bool OperationsReportRecord::hasPosition() const { return std::isfinite(latitude) && std::isfinite(longitude); }

} // namespace ostrel
