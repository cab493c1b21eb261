#include "live/sync/live_pin_commands.h"

#include "live/sync/pin_merge.h"
#include "live/sync/workspace_code.h"

#include "common/error.h"
#include "live/client/firestore_client.h"
#include "live/client/firestore_codec.h"
#include "live/client/live_pin_mapping.h"
#include "workspace/logic/description_parser.h"
#include "workspace/logic/iso_time.h"
#include "workspace/logic/workspace_model.h"

#include <algorithm>
#include <cmath>
#include <cstring>

// Awaited calls get no temporaries with destructors as arguments (GCC 12):
// each task is made first, then awaited.

namespace ostrel {

namespace {

const QString kManagerSource = QStringLiteral("ostrel_manager_desktop");
const QString kManagerName = QStringLiteral("Ostrel Manager Desktop");

const QStringList kMainAssetLabels{QStringLiteral("Asset type"),    QStringLiteral("Surface"),
                                   QStringLiteral("Model/Type"),    QStringLiteral("Specification"),
                                   QStringLiteral("Automation response"), QStringLiteral("Functionality"),
                                   QStringLiteral("Audit note")};

Json text(const QString &value) { return Json(toStd(value)); }

Json textList(const QStringList &values)
{
    Json list = Json::array();
    for (const QString &v : values)
        list.push_back(text(v));
    return list;
}

bool hasFields(const Json &document)
{
    if (!document.is_object())
        return false;
    auto it = document.find("fields");
    return it != document.end() && it->is_object() && !it->empty();
}

const Json *member(const Json &map, const char *key)
{
    if (!map.is_object())
        return nullptr;
    auto it = map.find(key);
    return it == map.end() ? nullptr : &*it;
}

// True when a change line names the entry `key` ("Key: ...", any case).
bool changes(const QStringList &lines, const QString &key)
{
    const QString lead = key.toLower() + QLatin1Char(':');
    for (const QString &line : lines)
        if (line.toLower().startsWith(lead))
            return true;
    return false;
}

Json historyEntry(const QString &now, const QStringList &lines, const QString &what, const QString &localId,
                  const QString &livePinId)
{
    const QString summary = QString::number(lines.size()) + what + (lines.size() == 1 ? QString() : QStringLiteral("s"));
    Json entry = Json::object();
    entry["type"] = "manager_edit";
    entry["source"] = toStd(kManagerSource);
    entry["createdAtIso"] = toStd(now);
    entry["summary"] = toStd(summary);
    entry["localPinId"] = toStd(localId);
    entry["livePinId"] = toStd(livePinId);
    entry["changes"] = textList(lines);
    return entry;
}

// The typed array of a raw field, or nothing.
Json typedValues(const Json *typed)
{
    if (!typed || !typed->is_object())
        return Json::array();
    const Json *array = member(*typed, "arrayValue");
    const Json *values = array ? member(*array, "values") : nullptr;
    return values && values->is_array() ? *values : Json::array();
}

Json typedMapFields(const Json *typed)
{
    if (!typed || !typed->is_object())
        return Json::object();
    const Json *map = member(*typed, "mapValue");
    const Json *fields = map ? member(*map, "fields") : nullptr;
    return fields && fields->is_object() ? *fields : Json::object();
}

std::optional<qint64> editCountOf(const Json *value)
{
    if (!value)
        return 0;
    if (value->is_number_integer())
        return value->get<qint64>();
    if (value->is_number_float() && std::isfinite(value->get<double>()))
        return qint64(std::trunc(value->get<double>()));
    return std::nullopt;
}

QCoro::Task<QString> projectIdOf(FirestoreClient &firestore)
{
    auto task = firestore.configuredFirebaseProjectId();
    const QString project = co_await std::move(task);
    co_return project.trimmed();
}

// One push's write: the patch, the typed values it keeps, and the values
// the manager changed ("workStatus", "auditInfo.surface"), which another
// writer must not have changed for the edit to be applied again.
struct PinEditPlan
{
    Json patch = Json::object();
    Json original;
    QStringList ownFields;
};

PinEditPlan planPinEdit(const Json &document, const QStringList &changeLines, const ManagerEditFields &f,
                        const WorkspaceAsset &edited, const QString &localId, const QString &livePinId,
                        const QString &stamp)
{
    PinEditPlan plan;
    const Json &raw = document.at("fields");
    const Json data = firestoreFieldsToPlain(raw);
    Json original = raw; // typed values to write back unchanged

    // Pin history: the live entries, with their typed values alongside.
    const Json *liveHistory = member(data, "history");
    if (liveHistory && !liveHistory->is_array())
        throw Error(QStringLiteral("Existing pin history has an unexpected format. No history will be overwritten."));
    Json history = Json::array();
    Json historyTyped = Json::array();
    if (liveHistory) {
        const Json rawEntries = typedValues(member(raw, "history"));
        // Every entry stays as it is, maps or not: a device's text entry is
        // field data too.
        for (size_t i = 0; i < liveHistory->size(); ++i) {
            history.push_back((*liveHistory)[i]);
            historyTyped.push_back(i < rawEntries.size() ? rawEntries[i] : Json(nullptr));
        }
    }

    QStringList pinChanges, mainChanges;
    for (const QString &line : changeLines)
        (isMainAssetChangeLine(line) ? mainChanges : pinChanges) << line;

    // Audit map: the live one, with only the changed entries set.
    const Json *liveAudit = member(data, "auditInfo");
    Json audit = liveAudit && liveAudit->is_object() ? *liveAudit : Json::object();
    Json auditTyped = typedMapFields(member(raw, "auditInfo"));
    bool auditTouched = false;
    auto setAudit = [&](const char *key, Json value) {
        audit[key] = std::move(value);
        auditTouched = true;
        if (std::strcmp(key, "assetHistory") != 0)
            plan.ownFields << QStringLiteral("auditInfo.") + QString::fromLatin1(key);
    };
    auto fieldValue = [&f](const char *key) { return f.value(QString::fromLatin1(key)); };
    if (changes(changeLines, QStringLiteral("Asset type")))
        setAudit("assetType", text(fieldValue("Asset type")));
    if (changes(changeLines, QStringLiteral("Surface")))
        setAudit("surface", text(fieldValue("Surface")));
    if (changes(changeLines, QStringLiteral("Model/Type"))) {
        const QString v = fieldValue("Model/Type");
        setAudit("modelType", v.isEmpty() ? Json(nullptr) : text(v));
        setAudit("modelTypes", v.isEmpty() ? Json::array() : textList({v}));
    }
    if (changes(changeLines, QStringLiteral("Specification"))) {
        const QString v = fieldValue("Specification");
        setAudit("specification", text(v));
        setAudit("nozzle", v.isEmpty() ? Json(nullptr) : text(v));
        setAudit("nozzles", v.isEmpty() ? Json::array() : textList({v}));
    }
    if (changes(changeLines, QStringLiteral("Automation response")))
        setAudit("respondsToAutomation", text(fieldValue("Automation response")));
    if (changes(changeLines, QStringLiteral("Functionality")))
        setAudit("functionalityStatus", text(fieldValue("Functionality")));
    if (changes(changeLines, QStringLiteral("Audit note"))) {
        const QString v = fieldValue("Audit note");
        setAudit("note", v.isEmpty() ? Json(nullptr) : text(v));
    }

    // Main Asset history: checked even when no main-asset value changed.
    const char *assetHistoryKey = audit.contains("assetHistory") ? "assetHistory" : "history";
    const Json *assetHistory = member(audit, assetHistoryKey);
    if (assetHistory && !assetHistory->is_array())
        throw Error(QStringLiteral("Existing Main Asset history has an unexpected format. No history will be "
                                   "overwritten."));
    if (!mainChanges.isEmpty()) {
        Json list = assetHistory ? *assetHistory : Json::array();
        const Json *typedList = member(auditTyped, assetHistoryKey);
        list.push_back(historyEntry(stamp, mainChanges, QStringLiteral(" Main Asset field change"), localId, livePinId));
        if (typedList)
            auditTyped["assetHistory"] = *typedList;
        setAudit("assetHistory", std::move(list));
    }

    const Json *count = member(data, "editCount");
    const auto editCount = editCountOf(count);
    if (!editCount)
        throw Error(QStringLiteral("Existing editCount has an unexpected format. Nothing was written."));

    // The patch: a value without a change line goes back as it was read
    // (or stays absent), so an edit never undoes what others wrote.
    Json patch = Json::object();
    auto put = [&](const char *key, bool changed, const Json &value) {
        if (changed) {
            patch[key] = value;
            plan.ownFields << QString::fromLatin1(key);
        } else if (const Json *live = member(data, key)) {
            patch[key] = *live;
        }
    };
    const bool titleChanged = changes(changeLines, QStringLiteral("Title"));
    const QString title = fieldValue("Title").trimmed().isEmpty() ? edited.name() : fieldValue("Title");
    put("title", titleChanged, text(title));
    put("name", titleChanged, text(title));
    const bool colourChanged = changes(changeLines, QStringLiteral("Pin colour"));
    const QString colour = liveColourCode(edited.colorHex());
    put("colorHex", colourChanged, text(colour));
    put("colourHex", colourChanged, text(colour));
    put("pinColor", colourChanged, text(colour));
    const bool statusChanged = changes(changeLines, QStringLiteral("Work status"));
    const QString status = fieldValue("Work status").trimmed().isEmpty() ? QStringLiteral("Open") : fieldValue("Work status");
    put("workStatus", statusChanged, text(status));
    put("status", statusChanged, text(status));
    const bool noteChanged = changes(changeLines, QStringLiteral("Work note"));
    put("notes", noteChanged, text(fieldValue("Work note")));
    put("workNote", noteChanged, text(fieldValue("Work note")));
    if (auditTouched) {
        patch["auditInfo"] = audit;
        original["auditInfo"] = Json{{"mapValue", Json{{"fields", auditTyped}}}};
    } else {
        put("auditInfo", false, Json());
    }
    if (!pinChanges.isEmpty()) {
        history.push_back(historyEntry(stamp, pinChanges, QStringLiteral(" pin field change"), localId, livePinId));
        patch["history"] = history;
        original["history"] = Json{{"arrayValue", Json{{"values", historyTyped}}}};
    } else {
        put("history", false, Json());
    }
    patch["editCount"] = *editCount + 1;
    patch["updatedAtIso"] = toStd(stamp);
    patch["managerLastEditedAtIso"] = toStd(stamp);
    patch["managerLastEditedBy"] = toStd(kManagerName);
    patch["managerSourceLocalPinId"] = toStd(localId);

    plan.patch = std::move(patch);
    plan.original = std::move(original);
    return plan;
}

QStringList keysOf(const Json &map)
{
    QStringList keys;
    for (auto it = map.begin(); it != map.end(); ++it)
        keys << fromStd(it.key());
    return keys;
}

Json valueAtPath(const Json &data, const QString &dotted)
{
    const Json *at = &data;
    for (const QString &part : dotted.split(QLatin1Char('.'))) {
        at = member(*at, part.toUtf8().constData());
        if (!at)
            return Json();
    }
    return *at;
}

// The own values whose live value differs between the read the edit was
// based on and the read after the refusal.
QStringList changedByOthers(const QStringList &ownFields, const Json &before, const Json &after)
{
    const Json was = FirestoreClient::firestoreDocumentData(before);
    const Json now = FirestoreClient::firestoreDocumentData(after);
    QStringList changed;
    for (const QString &field : ownFields)
        if (valueAtPath(was, field) != valueAtPath(now, field))
            changed << field;
    return changed;
}

// The live fields an editable value is written to, as planPinEdit writes it.
const QList<QPair<QString, QStringList>> &editFieldPaths()
{
    static const QList<QPair<QString, QStringList>> paths{
        {QStringLiteral("Title"), {QStringLiteral("title"), QStringLiteral("name")}},
        {QStringLiteral("Asset type"), {QStringLiteral("auditInfo.assetType")}},
        {QStringLiteral("Surface"), {QStringLiteral("auditInfo.surface")}},
        {QStringLiteral("Model/Type"), {QStringLiteral("auditInfo.modelType"), QStringLiteral("auditInfo.modelTypes")}},
        {QStringLiteral("Specification"),
         {QStringLiteral("auditInfo.specification"), QStringLiteral("auditInfo.nozzle"), QStringLiteral("auditInfo.nozzles")}},
        {QStringLiteral("Automation response"), {QStringLiteral("auditInfo.respondsToAutomation")}},
        {QStringLiteral("Functionality"), {QStringLiteral("auditInfo.functionalityStatus")}},
        {QStringLiteral("Work status"), {QStringLiteral("workStatus"), QStringLiteral("status")}},
        {QStringLiteral("Work note"), {QStringLiteral("notes"), QStringLiteral("workNote")}},
        {QStringLiteral("Audit note"), {QStringLiteral("auditInfo.note")}},
        {QStringLiteral("Pin colour"), {QStringLiteral("colorHex"), QStringLiteral("colourHex"), QStringLiteral("pinColor")}},
    };
    return paths;
}

QString firstText(const Json &data, std::initializer_list<const char *> paths)
{
    for (const char *path : paths) {
        const Json v = valueAtPath(data, QString::fromLatin1(path));
        if (!v.is_null())
            return plainText(v).trimmed();
    }
    return QString();
}

// The value of an editable entry as the live pin holds it, in the form the
// change lines show.
QString liveEditValue(const Json &data, const QString &key)
{
    if (key == QLatin1String("Title"))
        return firstText(data, {"title", "name"});
    if (key == QLatin1String("Asset type"))
        return firstText(data, {"auditInfo.assetType"});
    if (key == QLatin1String("Surface"))
        return firstText(data, {"auditInfo.surface"});
    if (key == QLatin1String("Model/Type"))
        return firstText(data, {"auditInfo.modelType"});
    if (key == QLatin1String("Specification")) {
        const QString entry = firstText(data, {"auditInfo.specification", "auditInfo.nozzle"});
        if (!entry.isEmpty())
            return entry;
        QStringList pieces;
        const Json nozzles = valueAtPath(data, QStringLiteral("auditInfo.nozzles"));
        if (nozzles.is_array())
            for (const Json &n : nozzles)
                pieces << plainText(n).trimmed();
        return pieces.join(QStringLiteral(", "));
    }
    if (key == QLatin1String("Automation response"))
        return firstText(data, {"auditInfo.respondsToAutomation"});
    if (key == QLatin1String("Functionality"))
        return firstText(data, {"auditInfo.functionalityStatus"});
    if (key == QLatin1String("Work status"))
        return firstText(data, {"workStatus", "status"});
    if (key == QLatin1String("Work note"))
        return firstText(data, {"notes", "workNote"});
    if (key == QLatin1String("Audit note"))
        return firstText(data, {"auditInfo.note"});
    if (key == QLatin1String("Pin colour")) {
        const Json audit = valueAtPath(data, QStringLiteral("auditInfo"));
        return managerColourNameFromHex(firestorePinColorHex(data, audit.is_object() ? audit : Json::object()));
    }
    return QString();
}

// What a refresh kept with a local pin of the live document it read: the
// document's id (empty when it had none) and its fields as the manager last
// read them, decoded. Nothing for a pin no refresh brought.
struct KeptLiveRead
{
    QString documentId;
    Json data;
};

std::optional<KeptLiveRead> keptLiveRead(const WorkspaceAsset &asset)
{
    const QString debug = asset.firestoreDebugJson();
    if (debug.trimmed().isEmpty())
        return std::nullopt;
    try {
        const Json parsed = Json::parse(toStd(debug));
        const Json *raw = member(parsed, "rawFirestoreFields");
        if (!raw || !raw->is_object())
            return std::nullopt;
        const Json *id = member(parsed, "documentId");
        return KeptLiveRead{id && id->is_string() ? plainText(*id).trimmed() : QString(), firestoreFieldsToPlain(*raw)};
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

// True when a live field's `value` shows `shown`, the value of the editable
// entry `key` as the manager's copy showed it. A field that is not there
// holds nothing an edit could overwrite.
bool liveFieldShows(const QString &key, const Json &value, const QString &shown)
{
    if (value.is_null())
        return true;
    if (value.is_array()) {
        QStringList pieces;
        for (const Json &v : value)
            pieces << plainText(v).trimmed();
        return pieces.join(QStringLiteral(", ")) == shown;
    }
    if (key == QLatin1String("Pin colour"))
        return managerColourNameFromHex(plainText(value)) == shown;
    const QString live = plainText(value);
    if (live.trimmed() == shown)
        return true;
    // A sent pin's notes hold the whole description it was sent with: its
    // note entry is what the manager's copy shows.
    const QStringList labels = key == QLatin1String("Work note")    ? QStringList{QStringLiteral("work note"), QStringLiteral("note")}
                               : key == QLatin1String("Audit note") ? QStringList{QStringLiteral("audit note")}
                                                                    : QStringList();
    if (labels.isEmpty() || !value.is_string())
        return false;
    const DescriptionFields entries = OstrelDescriptionParser::parse(live);
    for (const QString &label : labels)
        if (entries.contains(label))
            return entries.value(label).trimmed() == shown;
    return false;
}

// For a pin sent from a local workspace that no refresh has brought back:
// the live pin as the send wrote it from `asset` (the fields an edit
// checks), which is what the live pin held when this computer last knew it.
// Nothing for any other pin.
std::optional<Json> sentLiveData(const WorkspaceAsset &asset, const Json &current)
{
    const QString id = asset.id().trimmed();
    if (id.isEmpty() || plainText(valueAtPath(current, QStringLiteral("sourceAssetId"))).trimmed() != id)
        return std::nullopt;
    const QString colour = asset.colorHex().trimmed();
    Json sent = Json::object();
    if (!asset.name().trimmed().isEmpty())
        sent["title"] = text(asset.name().trimmed());
    sent["colorHex"] = text(colour.isEmpty() ? QStringLiteral("FFFF9800") : colour);
    sent["workStatus"] = "Open";
    sent["notes"] = text(asset.description());
    sent["auditInfo"] = sentPinAuditInfo(asset);
    return sent;
}

// The live fields of the changed entries that no longer hold what the edit
// started from: neither what the manager last read of the pin (`lastRead`,
// else what a send wrote of it) nor the value the manager's copy showed when
// the edit began. Every field an entry is written to is checked, both of a
// pair ("title" and "name") included.
QStringList staleEditFields(const QStringList &changeLines, const WorkspaceAsset &startedFrom,
                            std::optional<Json> lastRead, const Json &current)
{
    const ManagerEditFields start = managerEditFields(startedFrom);
    if (!lastRead)
        lastRead = sentLiveData(startedFrom, current);
    QStringList stale;
    for (const auto &[key, paths] : editFieldPaths()) {
        if (!changes(changeLines, key))
            continue;
        const QString shown = start.value(key).trimmed();
        for (const QString &path : paths) {
            const Json now = valueAtPath(current, path);
            if (lastRead && valueAtPath(*lastRead, path) == now)
                continue;
            if (!liveFieldShows(key, now, shown))
                stale << path;
        }
    }
    return stale;
}

// The change lines with each entry's "before" set to the live value the
// write replaces.
QStringList changeLinesAgainstLive(const QStringList &changeLines, const ManagerEditFields &edited, const Json &current)
{
    QStringList lines;
    for (const QString &line : changeLines) {
        QString rewritten = line;
        for (const auto &[key, paths] : editFieldPaths()) {
            if (changes({line}, key)) {
                rewritten = key + QStringLiteral(": \"") + liveEditValue(current, key) + QStringLiteral("\" -> \"")
                            + edited.value(key).trimmed() + QLatin1Char('"');
                break;
            }
        }
        lines << rewritten;
    }
    return lines;
}

// Where a local pin stands in the live workspace: its document, or why not.
struct LivePinLookup
{
    QString id;
    Json document; // null when not found
    bool ownDocumentGone = false; // a pin read from a live document that is no longer there
};

// The live document of `asset` (the pin as the manager last saw it, before
// any edit). A pin read from a live document (`own`, its id as a refresh
// kept it) is found through that document only: when it is gone, no other
// pin stands in for it. Any other pin is
// looked up by its id (or the safe id a creation used), then by the
// uploaded-pin match, which must be the only live pin that fits, and only
// when no other local pin is its twin.
QCoro::Task<LivePinLookup> lookUpLivePin(FirestoreClient &firestore, WorkspaceAsset asset, QString own, QString pins,
                                         QString project, bool hasLocalTwin)
{
    LivePinLookup found;
    QStringList ids;
    if (!own.isEmpty()) {
        ids << own;
    } else {
        const QString id = asset.id().trimmed();
        ids << id;
        const QString safe = safeFirestoreId(id);
        if (safe != id)
            ids << safe;
    }
    for (const QString &id : ids) {
        if (!isSinglePathSegment(id))
            continue;
        auto read = firestore.readFirestoreDocument(pins + QLatin1Char('/') + id, project);
        const Json document = co_await std::move(read);
        if (hasFields(document)) {
            found.id = id;
            found.document = document;
            co_return found;
        }
    }
    if (!own.isEmpty()) {
        found.ownDocumentGone = true;
        co_return found;
    }
    if (hasLocalTwin)
        co_return found;
    // A failed listing fails the lookup: it must not read as "not found".
    auto list = firestore.firestoreListDocuments(pins, 500, project);
    const std::vector<Json> listed = co_await std::move(list);
    const auto match = existingManagerUploadedPinIdForAsset(asset, listed, QString());
    if (!match || match->trimmed().isEmpty())
        co_return found;
    for (const Json &document : listed) {
        if (FirestoreClient::firestoreDocumentId(document) == match->trimmed() && hasFields(document)) {
            found.id = match->trimmed();
            found.document = document;
            break;
        }
    }
    co_return found;
}

// True when the live document holds every value the patch writes: the
// push's own write landed though its answer was lost.
bool holdsPatch(const Json &document, const Json &patch)
{
    const Json data = FirestoreClient::firestoreDocumentData(document);
    for (auto it = patch.begin(); it != patch.end(); ++it) {
        const Json *live = member(data, it.key().c_str());
        if (!live || !sameFirestoreValue(*live, *it))
            return false;
    }
    return true;
}

// The document as a confirmed write left it: the read with the written
// fields and the new revision.
Json afterWrite(const Json &document, const Json &typedPatch, const QString &revision)
{
    Json after = document;
    Json &fields = after["fields"];
    for (auto it = typedPatch.begin(); it != typedPatch.end(); ++it)
        fields[it.key()] = *it;
    after["updateTime"] = toStd(revision);
    return after;
}

Error editConflict(const QString &localId, const QString &code, const QStringList &fields)
{
    return Error(QStringLiteral("Pin ") + localId + QStringLiteral(" was changed in live workspace ") + code
                 + QStringLiteral(" by someone else (") + fields.join(QStringLiteral(", "))
                 + QStringLiteral(") while you edited it. Your edit is kept on this computer; nothing was "
                                  "written live. Refresh the workspace and edit again."));
}

} // namespace

QString ManagerEditFields::value(const QString &key) const
{
    for (const auto &[k, v] : m_entries)
        if (k == key)
            return v;
    return QString();
}

ManagerEditFields managerEditFields(const WorkspaceAsset &asset)
{
    const DescriptionFields parsed = OstrelDescriptionParser::parse(asset.description());
    auto pick = [&parsed](std::initializer_list<const char *> keys, const QString &fallback) {
        for (const char *key : keys) {
            const QString v = parsed.value(QString::fromLatin1(key)).trimmed();
            if (!v.isEmpty())
                return v;
        }
        return fallback.trimmed();
    };
    ManagerEditFields out;
    out.append(QStringLiteral("Title"), pick({"title"}, asset.name()));
    out.append(QStringLiteral("Asset type"), pick({"asset type"}, asset.type()));
    out.append(QStringLiteral("Surface"), pick({"surface"}, QString()));
    out.append(QStringLiteral("Model/Type"), pick({"model/type", "model", "type"}, asset.type()));
    out.append(QStringLiteral("Specification"), pick({"specification", "nozzle"}, QString()));
    out.append(QStringLiteral("Automation response"),
               pick({"automation response", "automation responds", "control response"}, QString()));
    out.append(QStringLiteral("Functionality"),
               pick({"functionality", "functional condition"},
                    asset.issueOpen() ? QStringLiteral("Needs review") : QStringLiteral("Working")));
    out.append(QStringLiteral("Work status"), pick({"work status"}, QStringLiteral("Open")));
    out.append(QStringLiteral("Work note"), pick({"work note", "note"}, QString()));
    out.append(QStringLiteral("Audit note"), pick({"audit note"}, QString()));
    out.append(QStringLiteral("Pin colour"), managerColourNameFromHex(asset.colorHex()));
    return out;
}

QString managerColourNameFromHex(const QString &textValue)
{
    const QString trimmed = textValue.trimmed();
    if (trimmed.isEmpty())
        return QStringLiteral("Orange");
    QString code = trimmed.toUpper();
    const int hash = code.indexOf(QLatin1Char('#'));
    if (hash >= 0)
        code.remove(hash, 1);
    if (code.size() == 8)
        code = code.mid(2);
    for (const PinColourName &colour : pinColourNames())
        if (colour.codes.contains(code))
            return colour.name;
    // A colour without a name (an imported #4DA3FF, a KML aabbggrr, "teal")
    // reads as it is stored.
    return trimmed;
}

const QList<PinColourName> &pinColourNames()
{
    static const QList<PinColourName> names{
        {QStringLiteral("Red"), {QStringLiteral("F44336"), QStringLiteral("FF0000")}},
        {QStringLiteral("Orange"), {QStringLiteral("FF5722"), QStringLiteral("FF9800"), QStringLiteral("FFA500")}},
        {QStringLiteral("Yellow"), {QStringLiteral("FBC02D"), QStringLiteral("FFFF00")}},
        {QStringLiteral("Green"), {QStringLiteral("4CAF50"), QStringLiteral("00FF00")}},
        {QStringLiteral("Blue"), {QStringLiteral("2196F3"), QStringLiteral("0000FF")}},
        {QStringLiteral("Purple"), {QStringLiteral("9C27B0")}},
        {QStringLiteral("White"), {QStringLiteral("FFFFFF")}},
    };
    return names;
}

QString liveColourCode(const QString &colorHex)
{
    QString code = colorHex.trimmed();
    const int hash = code.indexOf(QLatin1Char('#'));
    if (hash >= 0)
        code.remove(hash, 1);
    code = code.toUpper();
    return code.trimmed().isEmpty() ? QStringLiteral("FF5722") : code;
}

bool isMainAssetChangeLine(const QString &line)
{
    const QString lower = line.toLower();
    for (const QString &label : kMainAssetLabels)
        if (lower.startsWith(label.toLower() + QLatin1Char(':')))
            return true;
    return false;
}

Json liveCreatedPinFields(const WorkspaceAsset &asset, const QString &pinId, const QString &nowIso)
{
    const ManagerEditFields f = managerEditFields(asset);
    const QString title = asset.name().trimmed().isEmpty() ? QStringLiteral("Manager Pin") : asset.name().trimmed();
    const QString colour = liveColourCode(asset.colorHex());
    const QString status = f.value(QStringLiteral("Work status")).trimmed().isEmpty()
                               ? QStringLiteral("Open")
                               : f.value(QStringLiteral("Work status"));
    const QString modelType = f.value(QStringLiteral("Model/Type"));
    const QString specification = f.value(QStringLiteral("Specification"));
    const QString auditNote = f.value(QStringLiteral("Audit note"));

    Json audit = Json::object();
    audit["assetType"] = text(f.value(QStringLiteral("Asset type")));
    audit["surface"] = text(f.value(QStringLiteral("Surface")));
    audit["modelType"] = modelType.isEmpty() ? Json(nullptr) : text(modelType);
    audit["modelTypes"] = modelType.isEmpty() ? Json::array() : textList({modelType});
    audit["specification"] = text(specification);
    audit["nozzle"] = specification.isEmpty() ? Json(nullptr) : text(specification);
    audit["nozzles"] = specification.isEmpty() ? Json::array() : textList({specification});
    audit["respondsToAutomation"] = text(f.value(QStringLiteral("Automation response")));
    audit["functionalityStatus"] = text(f.value(QStringLiteral("Functionality")));
    audit["note"] = auditNote.isEmpty() ? Json(nullptr) : text(auditNote);
    audit["photoPaths"] = Json::array();

    Json created = Json::object();
    created["type"] = "manager_create";
    created["message"] = "Pin created from Ostrel Manager Desktop";
    created["source"] = toStd(kManagerSource);
    created["createdAtIso"] = toStd(nowIso);

    Json d = Json::object();
    d["id"] = text(pinId);
    d["title"] = text(title);
    d["name"] = text(title);
    d["lat"] = asset.lat();
    d["lng"] = asset.lng();
    d["latitude"] = asset.lat();
    d["longitude"] = asset.lng();
    d["colorHex"] = text(colour);
    d["colourHex"] = text(colour);
    d["pinColor"] = text(colour);
    d["previousColorHex"] = "";
    d["pinType"] = "Normal Pin";
    d["workStatus"] = text(status);
    d["status"] = text(status);
    d["assignee"] = "Unassigned";
    d["assigneeRole"] = "Unassigned";
    d["notes"] = text(f.value(QStringLiteral("Work note")));
    d["workNote"] = text(f.value(QStringLiteral("Work note")));
    d["managerNotes"] = Json::array();
    d["attachments"] = Json::array();
    d["fileIds"] = textList(asset.fileIds());
    if (asset.fileIds().size() == 1)
        d["fileId"] = text(asset.fileIds().first());
    d["photoPaths"] = Json::array();
    d["latestPhotoPreviewBase64"] = "";
    d["latestPhotoPreviewName"] = "";
    d["openHistoryIso"] = Json::array();
    d["history"] = Json::array({created});
    d["source"] = toStd(kManagerSource);
    d["createdBy"] = toStd(kManagerName);
    d["origin"] = "manager";
    d["editCount"] = 0;
    d["createdAtIso"] = toStd(nowIso);
    d["updatedAtIso"] = toStd(nowIso);
    d["auditInfo"] = audit;
    d["structuredFields"] = Json::array();
    return d;
}

Json sentPinAuditInfo(const WorkspaceAsset &asset)
{
    Json audit = Json::object();
    audit["assetType"] = text(asset.type());
    audit["surface"] = nullptr;
    audit["modelType"] = nullptr;
    audit["modelTypes"] = Json::array();
    audit["nozzle"] = nullptr;
    audit["nozzles"] = Json::array();
    audit["respondsToAutomation"] = "Unsure";
    audit["functionalityStatus"] = asset.issueOpen() ? "Needs review" : "Working";
    audit["note"] = text(asset.description());
    return audit;
}

LivePinCommands::LivePinCommands(std::shared_ptr<FirestoreClient> firestore, std::function<QString()> nowUtcIso)
    : m_firestore(std::move(firestore)), m_now(std::move(nowUtcIso))
{
}

QString LivePinCommands::now() const { return m_now ? m_now() : IsoTime::nowUtc().toIsoString(); }

QCoro::Task<> LivePinCommands::createAssetInLiveWorkspace(WorkspaceAsset asset, QString workspaceCode)
{
    auto projectTask = projectIdOf(*m_firestore);
    const QString project = co_await std::move(projectTask);
    const QString code = normaliseWorkspaceCode(workspaceCode);
    const QString pinId = safeFirestoreId(asset.id());
    if (project.isEmpty() || code.isEmpty() || pinId.isEmpty())
        throw Error(QStringLiteral("Live pin creation is missing Firebase project, workspace ID or pin ID."));
    const QString path = workspaceDocumentPath(code) + QStringLiteral("/pins/") + pinId;
    const QString exists = QStringLiteral("Pin ID ") + pinId + QStringLiteral(" already exists in live workspace ")
                           + code + QLatin1Char('.');
    auto read = m_firestore->readFirestoreDocumentData(path, project);
    const Json current = co_await std::move(read);
    if (current.is_object() && !current.empty())
        throw Error(exists);
    const Json fields = liveCreatedPinFields(asset, pinId, now());
    // Create-only: a pin written by someone else since the read is never
    // replaced.
    try {
        auto write = m_firestore->firestorePutDocument(fields, path, project, true);
        co_await std::move(write);
    } catch (const FirestoreWriteError &e) {
        if (e.status() == 409)
            throw Error(exists);
        throw;
    }
}

QCoro::Task<Json> LivePinCommands::pushEditedAssetToLiveWorkspace(QStringList changeLines, WorkspaceAsset edited,
                                                                  QString workspaceCode, WorkspaceAsset startedFrom,
                                                                  bool hasLocalTwin)
{
    auto projectTask = projectIdOf(*m_firestore);
    const QString project = co_await std::move(projectTask);
    const ManagerEditFields f = managerEditFields(edited);
    const QString code = normaliseWorkspaceCode(workspaceCode);
    const QString localId = edited.id().trimmed();
    if (project.isEmpty() || code.isEmpty() || localId.isEmpty())
        throw Error(QStringLiteral("Live workspace edit is missing Firebase project, workspace ID or pin ID."));
    const QString pins = workspaceDocumentPath(code) + QStringLiteral("/pins");

    // The pin is found as it was before the edit (its old title, where a
    // title is what finds it).
    const std::optional<KeptLiveRead> kept = keptLiveRead(startedFrom);
    const std::optional<Json> lastRead = kept ? std::optional<Json>(kept->data) : std::nullopt;
    auto lookUp = lookUpLivePin(*m_firestore, startedFrom, kept ? kept->documentId : QString(), pins, project,
                                hasLocalTwin);
    const LivePinLookup found = co_await std::move(lookUp);
    if (found.ownDocumentGone)
        throw Error(QStringLiteral("Pin ") + localId + QStringLiteral(" was deleted in live workspace ") + code
                    + QStringLiteral(". The edit is kept on this computer; nothing was written live."));
    if (!hasFields(found.document))
        throw Error(QStringLiteral("Pin ") + localId + QStringLiteral(" was not found in live workspace ") + code
                    + QStringLiteral(". The live upload may have used a different target workspace, or this local pin "
                                     "has not been uploaded yet."));
    Json document = found.document;
    const QString livePinId = found.id;
    const QString path = pins + QLatin1Char('/') + livePinId;
    const QString stamp = now();
    // Written on the revision that was read: a device write landing in
    // between refuses it, and the edit is applied again on the new
    // revision unless the device changed one of the values it sets. When
    // the answer is lost (or a resend is refused), the document as it is
    // now tells whether the write landed.
    for (int attempt = 0;; ++attempt) {
        // A value the manager changes must still be the one the edit started
        // from: a device's write made since the manager read the pin is
        // never overwritten unseen.
        const Json live = FirestoreClient::firestoreDocumentData(document);
        const QStringList stale = staleEditFields(changeLines, startedFrom, lastRead, live);
        if (!stale.isEmpty())
            throw editConflict(localId, code, stale);
        const QStringList lines = changeLinesAgainstLive(changeLines, f, live);
        const PinEditPlan plan = planPinEdit(document, lines, f, edited, localId, livePinId, stamp);
        const Json typedPatch = toFirestoreFields(plan.patch, plan.original);
        auto write = m_firestore->commitGuardedUpdate(typedPatch, keysOf(plan.patch),
                                                      FirestoreClient::firestoreDocumentRevision(document), path,
                                                      project);
        bool refused = false;
        try {
            const QString revision = co_await std::move(write);
            co_return afterWrite(document, typedPatch, revision);
        } catch (const FirestorePreconditionError &) {
            refused = true;
        } catch (const LiveConnectionError &) {
            if (attempt >= 2)
                throw;
        }
        auto reread = m_firestore->readFirestoreDocument(path, project);
        const Json current = co_await std::move(reread);
        if (!hasFields(current))
            throw Error(QStringLiteral("Pin ") + localId + QStringLiteral(" was removed from live workspace ") + code
                        + QStringLiteral(" while the edit was on its way. The edit is kept on this computer."));
        if (holdsPatch(current, plan.patch))
            co_return current; // this push's own write
        const bool untouched = FirestoreClient::firestoreDocumentRevision(current)
                               == FirestoreClient::firestoreDocumentRevision(document);
        if (refused && attempt >= 2)
            throw Error(QStringLiteral("Pin ") + localId + QStringLiteral(" keeps changing in live workspace ")
                        + code + QStringLiteral(". The edit is kept on this computer; nothing was written live."));
        if (!untouched) {
            const QStringList overlapping = changedByOthers(plan.ownFields, document, current);
            if (!overlapping.isEmpty())
                throw editConflict(localId, code, overlapping);
        }
        document = current;
    }
}

QCoro::Task<LivePinToDelete> LivePinCommands::resolveLivePinForDelete(WorkspaceAsset asset, QString projectId,
                                                                        QString workspaceCode, bool hasLocalTwin)
{
    const QString id = asset.id().trimmed();
    if (id.isEmpty())
        throw Error(QStringLiteral("The selected pin has no usable ID."));
    const QString code = normaliseWorkspaceCode(workspaceCode);
    const QString pins = workspaceDocumentPath(code) + QStringLiteral("/pins");
    const std::optional<KeptLiveRead> kept = keptLiveRead(asset);
    auto lookUp = lookUpLivePin(*m_firestore, asset, kept ? kept->documentId : QString(), pins, projectId,
                                hasLocalTwin);
    const LivePinLookup found = co_await std::move(lookUp);
    if (!hasFields(found.document))
        throw Error(QStringLiteral(
            "The selected pin could not be matched safely to a live Firestore pin. Nothing was deleted."));
    // The pin as the manager last saw it (a refreshed copy keeps what the
    // refresh read): a pin a device changed since is not deleted unseen.
    if (kept && !sameFirestoreValue(FirestoreClient::firestoreDocumentData(found.document), kept->data))
        throw Error(QStringLiteral("Pin ") + found.id + QStringLiteral(" was changed in live workspace ") + code
                    + QStringLiteral(" since this computer last refreshed it. Nothing was deleted. Refresh the "
                                     "workspace, check the pin and delete it again if it should still go."));
    co_return LivePinToDelete{found.id, FirestoreClient::firestoreDocumentRevision(found.document)};
}

QCoro::Task<QString> LivePinCommands::resolveLivePinIdForDelete(WorkspaceAsset asset, QString projectId,
                                                                 QString workspaceCode, bool hasLocalTwin)
{
    auto resolve = resolveLivePinForDelete(std::move(asset), std::move(projectId), std::move(workspaceCode),
                                           hasLocalTwin);
    const LivePinToDelete pin = co_await std::move(resolve);
    co_return pin.id;
}

QCoro::Task<LivePinDeletion> LivePinCommands::deleteLivePinWithPhotoVault(LivePinToDelete pin, QString projectId,
                                                                          QString workspaceCode)
{
    using Delete = FirestoreClient::DocumentDelete;
    const QString code = normaliseWorkspaceCode(workspaceCode);
    const QString vault = workspaceDocumentPath(code) + QStringLiteral("/photo_vault");
    const QString pinId = pin.id.trimmed();
    const QString revision = pin.revision.trimmed();
    if (!isRevisionTimestamp(revision))
        throw Error(QStringLiteral("The revision of pin ") + pinId
                    + QStringLiteral(" that was read is unknown. Nothing was deleted."));
    auto list = m_firestore->firestoreListDocuments(vault, 500, projectId, false);
    const std::vector<Json> records = co_await std::move(list);

    // Each record of the pin with its chunks, the chunks first.
    std::vector<std::vector<Delete>> owned;
    for (const Json &record : records) {
        const QString recordId = FirestoreClient::firestoreDocumentId(record);
        if (recordId.isEmpty())
            continue;
        const Json data = FirestoreClient::firestoreDocumentData(record);
        const Json *owner = member(data, "pinId");
        if (!owner || owner->is_null() || plainText(*owner).trimmed() != pinId)
            continue;
        const QString recordPath = vault + QLatin1Char('/') + recordId;
        auto chunkList = m_firestore->firestoreListDocuments(recordPath + QStringLiteral("/chunks"), 500, projectId, false);
        const std::vector<Json> chunks = co_await std::move(chunkList);
        std::vector<Delete> group;
        for (const Json &chunk : chunks) {
            const QString chunkId = FirestoreClient::firestoreDocumentId(chunk);
            if (!chunkId.isEmpty())
                group.push_back({recordPath + QStringLiteral("/chunks/") + chunkId, QString()});
        }
        group.push_back({recordPath, QString()});
        owned.push_back(std::move(group));
    }

    // The pin goes only as it was read, in one commit (at most 500 deletes)
    // with as many of its whole records as fit: a device's write since the
    // lookup keeps them all. The records that did not fit go after the pin
    // is gone, never while it is still live.
    const QString pinPath = workspaceDocumentPath(code) + QStringLiteral("/pins/") + pinId;
    std::vector<Delete> first{{pinPath, revision}};
    std::size_t inFirst = 0;
    while (inFirst < owned.size() && first.size() + owned[inFirst].size() <= 500) {
        first.insert(first.end(), owned[inFirst].begin(), owned[inFirst].end());
        ++inFirst;
    }
    const QString refusedText = QStringLiteral("Pin ") + pinId + QStringLiteral(" was changed in live workspace ") + code
                                + QStringLiteral(" by someone else since it was read. Nothing was deleted. Refresh the "
                                                 "workspace and delete it again if it should still go.");
    for (int attempt = 0;; ++attempt) {
        bool refused = false;
        try {
            auto commit = m_firestore->commitDeletes(first, projectId);
            co_await std::move(commit);
            break;
        } catch (const FirestorePreconditionError &) {
            refused = true;
        } catch (const LiveConnectionError &) {
            if (attempt >= 1)
                throw;
        }
        // The answer was lost, or a resend was refused: what is live now
        // tells whether this commit landed.
        auto readPin = m_firestore->readFirestoreDocument(pinPath, projectId);
        const Json current = co_await std::move(readPin);
        if (current.is_object() && !current.empty()) {
            if (refused || FirestoreClient::firestoreDocumentRevision(current) != revision || attempt >= 1)
                throw Error(refusedText);
            continue; // never arrived: the pin is as it was read
        }
        bool recordsGone = true;
        if (inFirst > 0) {
            auto readRecord = m_firestore->readFirestoreDocument(owned.front().back().path, projectId);
            const Json record = co_await std::move(readRecord);
            recordsGone = !(record.is_object() && !record.empty());
        }
        if (!recordsGone)
            throw Error(refusedText); // someone else deleted the pin; its records are all kept
        break;
    }

    LivePinDeletion done;
    done.vaultRecords = int(owned.size());
    // Records left over by the pin's commit: the pin is gone, so whatever
    // cannot be deleted now is named, not a reason to keep the local pin.
    std::vector<Delete> rest;
    std::vector<std::size_t> recordEnds; // how many of `rest` end each record
    for (std::size_t r = inFirst; r < owned.size(); ++r) {
        rest.insert(rest.end(), owned[r].begin(), owned[r].end());
        recordEnds.push_back(rest.size());
    }
    std::size_t deleted = 0;
    try {
        for (std::size_t at = 0; at < rest.size(); at += 500) {
            std::vector<Delete> batch(rest.begin() + qsizetype(at), rest.begin() + qsizetype(std::min(rest.size(), at + 500)));
            auto commit = m_firestore->commitDeletes(std::move(batch), projectId);
            co_await std::move(commit);
            deleted = std::min(rest.size(), at + 500);
        }
    } catch (const std::exception &) {
        for (std::size_t end : recordEnds)
            if (end > deleted)
                ++done.recordsLeft;
    }
    co_return done;
}

} // namespace ostrel
