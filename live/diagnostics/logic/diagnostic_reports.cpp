/*
 * Builds three plain-text diagnostic reports from Firestore listings that were already fetched and
 * from local workspace records, and writes nothing anywhere. The live-pull report summarises each
 * remote pin document: where it came from, whether it matches a local id, which one was updated
 * last, and how far it lies from the local cluster. The pin-photo report finds one pin by a
 * substring search and traces its photo references against the photo vault and the local copy. The
 * reconciliation report matches a backup source's assets to live pins by distance, then links
 * assets to historical pin ids through vault file names. Each report is built as a QStringList,
 * notes any listing that stopped early, and is joined with newlines.
 */
#include "live/diagnostics/logic/diagnostic_reports.h"

#include "common/error.h"
#include "live/client/firestore_client.h"
#include "live/client/firestore_codec.h"
#include "live/client/live_pin_mapping.h"
#include "workspace/logic/photo_identity.h"

#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <QStringList>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace ostrel::diagnostics {

namespace {

// Gives a pointer into `data`, or nullptr when `data` is not an object, lacks the key or holds
// JSON null. Callers therefore treat null and missing the same. The pointer is valid only while
// `data` lives.
const Json *field(const Json &data, const char *key)
{
    if (!data.is_object())
        return nullptr;
    auto it = data.find(key);
    if (it == data.end() || it->is_null())
        return nullptr;
    return &*it;
}

// The first of `keys` whose value has a non-blank text form.
QString firstText(const Json &data, std::initializer_list<const char *> keys)
{
    for (const char *key : keys) {
        if (const Json *v = field(data, key)) {
            const QString text = plainText(*v);
            // A whitespace-only value is skipped in favour of the next key, but a text that is
            // kept is returned untrimmed.
            if (!text.trimmed().isEmpty())
                return text;
        }
    }
    return QString();
}

// A coordinate as the pull reads it: a number, or a text that parses as one.
// Values that are not finite count as no coordinate.
std::optional<double> coordinate(const Json &data, std::initializer_list<const char *> keys)
{
    for (const char *key : keys) {
        if (const Json *v = field(data, key)) {
            const std::optional<double> value = asDouble(*v);
            if (value && std::isfinite(*value))
                return value;
            // The first key that is present decides the result. A present but unparsable or
            // infinite value ends the search instead of falling through to a later key.
            return std::nullopt;
        }
    }
    return std::nullopt;
}

// Entries of a list field; a single value counts as one, as the pull reads it.
int entryCount(const Json &data, const char *key)
{
    const Json *v = field(data, key);
    if (!v)
        return 0;
    if (v->is_array())
        return int(v->size());
    // Null or missing gives 0 above. Any other non-array value is counted through stringList, so a
    // plain text counts as its list form.
    return int(stringList(*v).size());
}

// Returns a copy of the `auditInfo` object, or an empty object, so callers can look up audit keys
// without first checking that the object exists.
Json auditOf(const Json &data)
{
    if (const Json *a = field(data, "auditInfo"); a && a->is_object())
        return *a;
    return Json::object();
}

// Fixed-point text with exactly `decimals` digits, for example fixed(51.5, 6) gives "51.500000".
QString fixed(double value, int decimals) { return QString::number(value, 'f', decimals); }

// The id-prefix test is case-insensitive and checks both the document id and the pin id.
bool isManagerImported(const QString &docId, const QString &pinId, const Json &data)
{
    if (docId.toLower().startsWith(QLatin1String("manager_import_"))
        || pinId.toLower().startsWith(QLatin1String("manager_import_")))
        return true;
    const auto text = [&](const char *key) {
        const Json *v = field(data, key);
        return v ? plainText(*v) : QString();
    };
    // The three fields are joined with spaces and lower-cased, so a word such as "DesktopSync" in
    // any one of them counts. The separators stop the end of one field and the start of the next
    // from forming a word together.
    const QString origin =
        (text("source") + QLatin1Char(' ') + text("createdBy") + QLatin1Char(' ') + text("origin")).toLower();
    return origin.contains(QLatin1String("manager")) || origin.contains(QLatin1String("desktop"));
}

// The `id` field wins when its text is not blank, and it is returned untrimmed. A missing, null or
// blank id falls back to the document id.
QString pinIdOf(const Json &data, const QString &docId)
{
    const Json *v = field(data, "id");
    const QString id = v ? plainText(*v) : QString();
    return id.trimmed().isEmpty() ? docId : id;
}

// When both `title` and `name` are blank, the pin is reported as "Untitled".
QString titleOf(const Json &data)
{
    const QString title = firstText(data, {"title", "name"});
    return title.isEmpty() ? QStringLiteral("Untitled") : title;
}

// The key order sets the priority: `colorHex` is used first, and `colourHex` only when the other
// two are blank.
QString colourOf(const Json &data) { return firstText(data, {"colorHex", "pinColor", "colourHex"}); }

// --- Live pull ------------------------------------------------------------------

struct RemotePin {
    QString docId;
    QString pinId;
    QString title;
    QString updated;
    QString color;
    // Empty when `lat` is missing, null, unparsable or not finite. The outlier and recent-document
    // lines test both coordinates before they use them.
    std::optional<double> lat;
    std::optional<double> lng;
    bool managerImported = false;
    // Entry counts from `photoPaths` on the document, `photoPaths` inside auditInfo, and
    // `attachments`.
    int topPhotos = 0;
    int auditPhotos = 0;
    int attachments = 0;
    // True when either the pin id or the document id is among the ids of the loaded local assets.
    bool matched = false;
};

// Reduces one listed document to the figures that the live-pull report prints. `localIds` must
// already hold the id of every local asset.
RemotePin remotePinOf(const Json &document, const QSet<QString> &localIds)
{
    const Json data = FirestoreClient::firestoreDocumentData(document);
    RemotePin pin;
    pin.docId = FirestoreClient::firestoreDocumentId(document);
    pin.pinId = pinIdOf(data, pin.docId);
    pin.title = titleOf(data);
    pin.updated = firstText(data, {"updatedAtIso", "updatedAt", "createdAtIso"});
    pin.color = colourOf(data);
    pin.lat = coordinate(data, {"lat"});
    pin.lng = coordinate(data, {"lng"});
    pin.managerImported = isManagerImported(pin.docId, pin.pinId, data);
    pin.topPhotos = entryCount(data, "photoPaths");
    pin.auditPhotos = entryCount(auditOf(data), "photoPaths");
    pin.attachments = entryCount(data, "attachments");
    pin.matched = localIds.contains(pin.pinId) || localIds.contains(pin.docId);
    return pin;
}

// Precondition: both optionals are engaged. Dereferencing an empty one is undefined, which is why
// each caller checks `lat && lng` first.
QString position(const std::optional<double> &lat, const std::optional<double> &lng)
{
    return fixed(*lat, 6) + QStringLiteral(", ") + fixed(*lng, 6);
}

// The mean position of the local pins with finite coordinates, else home.
std::pair<double, double> clusterCentre(const WorkspaceRecord &workspace)
{
    double lat = 0, lng = 0;
    int n = 0;
    for (const WorkspaceAsset &a : workspace.assets()) {
        if (std::isfinite(a.lat()) && std::isfinite(a.lng())) {
            lat += a.lat();
            lng += a.lng();
            ++n;
        }
    }
    // When no local asset has finite coordinates, the workspace home position is the centre, so
    // outliers are then measured from home.
    if (n == 0)
        return {workspace.homeLat(), workspace.homeLng()};
    return {lat / n, lng / n};
}

// Adds a line only when the listing recorded an error. The counts printed nearby then cover just
// the documents read before it stopped.
void appendListingFailure(QStringList &lines, const QString &what, const DocumentListing &listing)
{
    if (!listing.error.isEmpty())
        lines << what + QStringLiteral(" listing stopped early, counts cover the documents read before: ")
                     + listing.error;
}

// --- Pin photo ------------------------------------------------------------------

QString photoKey(const QString &reference)
{
    // Lower-cased base name, or the whole trimmed and lower-cased reference when no base name
    // comes out. References whose base names differ only in case therefore share one key.
    const QString base = ostrelPhotoBaseName(reference);
    return base.isEmpty() ? reference.trimmed().toLower() : base.toLower();
}

// Replaces every character other than an ASCII letter, a digit, '.', '_' or '-' with an
// underscore, one for one. For example "pump 1.jpg" becomes "pump_1.jpg".
QString vaultSafeName(const QString &text)
{
    QString out = text;
    for (QChar &c : out) {
        const char16_t u = c.unicode();
        const bool keep = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '.'
                          || u == '_' || u == '-';
        if (!keep)
            c = QLatin1Char('_');
    }
    return out;
}

// One photo-vault document reduced to its lower-cased document id, its trimmed `pinId` (possibly
// empty) and its lower-cased file name.
struct VaultEntry {
    QString docIdLower;
    QString pinId;
    QString nameLower;
};

// Counts the vault entries that belong to this pin and carry this file. An entry with an empty
// pinId counts for any pin. The name matches when it equals the lower-cased base name, or when the
// document id contains its safe form. For example "Pump 1.JPG" gives "pump_1.jpg", which is found
// inside a vault id such as "x__pump_1.jpg".
int vaultMatches(const QString &baseName, const QString &docId, const QString &pinIdField,
                 const std::vector<VaultEntry> &vault)
{
    const QString lower = baseName.toLower();
    // Built from the already lower-cased name, so it can be compared directly with docIdLower.
    const QString safe = vaultSafeName(lower);
    int count = 0;
    for (const VaultEntry &v : vault) {
        const bool pinOk = v.pinId.isEmpty() || v.pinId == docId || v.pinId == pinIdField;
        const bool nameOk = v.nameLower == lower || v.docIdLower.contains(safe);
        if (pinOk && nameOk)
            ++count;
    }
    return count;
}

QString quoted(const QString &text) { return QLatin1Char('"') + text + QLatin1Char('"'); }

// Strips every '#' and upper-cases the rest, so "#ff0000" and "FF0000" compare equal.
QString colourKey(QString colour) { return colour.remove(QLatin1Char('#')).toUpper(); }

// The report used when no listed pin matched the search. The document count still reflects any
// listing that stopped early.
QStringList notFoundReport(const PinPhotoInput &input)
{
    QStringList lines{QStringLiteral("PIN & PHOTO DIAGNOSTIC"),
                      QString(),
                      QStringLiteral("Workspace: ") + input.code,
                      QStringLiteral("Search: ") + input.search,
                      QString(),
                      QStringLiteral("RESULT: NOT FOUND IN FIRESTORE"),
                      QString(),
                      QStringLiteral("Remote pin documents searched: ") + QString::number(input.pins.documents.size())};
    appendListingFailure(lines, QStringLiteral("Pin"), input.pins);
    lines << QStringLiteral("The pin may not have synced from the work device yet, or the title/ID is different.");
    return lines;
}

// --- Reconciliation -------------------------------------------------------------

struct LiveEntry {
    // The pin id: the trimmed `id` field, else the trimmed document id. Spatial matching consumes
    // live entries by this id.
    QString id;
    QString docId;
    // Set only for entries that are kept. Entries lacking a usable latitude or longitude never
    // reach the list.
    double lat = 0;
    double lng = 0;
    QString title;
    QString model;
    QString assetType;
};

// Same rule as coordinate(), but it reads `data` directly, so callers must pass an object. Here a
// null under the first present key also ends the search. For example {"lat": null, "latitude": 5}
// gives no coordinate, while {"latitude": "5.25"} gives 5.25 through the trimmed text parse.
std::optional<double> reconciliationCoordinate(const Json &data, std::initializer_list<const char *> keys)
{
    for (const char *key : keys) {
        auto it = data.find(key);
        if (it == data.end())
            continue;
        if (it->is_null())
            return std::nullopt;
        std::optional<double> value;
        if (it->is_number()) {
            value = it->get<double>();
        } else {
            bool ok = false;
            const double parsed = plainText(*it).trimmed().toDouble(&ok);
            if (ok)
                value = parsed;
        }
        if (value && std::isfinite(*value))
            return value;
        return std::nullopt;
    }
    return std::nullopt;
}

// The first present, non-null key wins even when its text is blank, unlike firstText. So {"title":
// "", "name": "Pump"} gives an empty title.
QString trimmedTextOf(const Json &map, std::initializer_list<const char *> keys)
{
    for (const char *key : keys) {
        auto it = map.find(key);
        if (it != map.end() && !it->is_null())
            return plainText(*it).trimmed();
    }
    return QString();
}

// A present audit value takes priority over the pin's own fields, even when that audit value is
// blank.
QString textOfFirst(const Json &audit, const char *auditKey, const Json &data, std::initializer_list<const char *> keys)
{
    auto it = audit.find(auditKey);
    if (it != audit.end() && !it->is_null())
        return plainText(*it).trimmed();
    return trimmedTextOf(data, keys);
}

} // namespace

// --- Shared rules ---------------------------------------------------------------

QString failureText(const std::exception &e)
{
    // Adds the "Exception: " prefix only when errorText has not already added it, so the prefix
    // never appears twice.
    const QString text = errorText(e);
    return text.startsWith(QLatin1String("Exception: ")) ? text : QStringLiteral("Exception: ") + text;
}

// Haversine great-circle distance from degrees, with the formula's factor of two folded into the
// multiplier. Example: points one degree of latitude apart on one meridian give a = sin²(0.5°),
// and atan2 returns about 0.008727, so the result is about 111.2 km.
double distanceKm(double lat1, double lng1, double lat2, double lng2)
{
    constexpr double rad = std::numbers::pi / 180.0;
    const double dLat = (lat2 - lat1) * rad;
    const double dLng = (lng2 - lng1) * rad;
    const double a = std::sin(dLat / 2) * std::sin(dLat / 2)
                     + std::cos(lat1 * rad) * std::cos(lat2 * rad) * std::sin(dLng / 2) * std::sin(dLng / 2);
    return 12742.0 * std::atan2(std::sqrt(a), std::sqrt(1 - a));
}

// Metres for the reconciliation thresholds. NaN input comes out as NaN, and the caller filters
// that.
double distanceMeters(double lat1, double lng1, double lat2, double lng2)
{
    return distanceKm(lat1, lng1, lat2, lng2) * 1000.0;
}

// Lower-cases, keeps only ASCII letters and digits, and collapses every run of other characters
// into a single space. No space is ever leading or trailing. For example "Pump-Station #2" becomes
// "pump station 2".
QString normText(const QString &text)
{
    QString out;
    out.reserve(text.size());
    bool gap = false;
    for (QChar c : text.toLower()) {
        const char16_t u = c.unicode();
        if ((u >= 'a' && u <= 'z') || (u >= '0' && u <= '9')) {
            // The empty check stops a leading space. A trailing run never emits a space, because a
            // space is added only in front of the next kept character.
            if (gap && !out.isEmpty())
                out.append(QLatin1Char(' '));
            gap = false;
            out.append(c);
        } else {
            gap = true;
        }
    }
    return out;
}

// Two labels are compatible when, after normText, they are equal, one contains the other, or they
// share enough tokens. A label that normalises to nothing is never compatible.
bool textCompatible(const QString &a, const QString &b)
{
    const QString x = normText(a);
    const QString y = normText(b);
    if (x.isEmpty() || y.isEmpty())
        return false;
    // This is a plain character containment test, so "pump" is compatible with "pumphouse" here
    // without any token check.
    if (x == y || x.contains(y) || y.contains(x))
        return true;
    const auto tokens = [](const QString &text) {
        QSet<QString> set;
        for (const QString &t : text.split(QLatin1Char(' '), Qt::SkipEmptyParts))
            if (t.size() >= 2)
                set.insert(t);
        return set;
    };
    const QSet<QString> tx = tokens(x);
    const QSet<QString> ty = tokens(y);
    if (tx.isEmpty() || ty.isEmpty())
        return false;
    const qsizetype shared = QSet<QString>(tx).intersect(ty).size();
    // At least two shared tokens are needed, or all tokens of the smaller set when it has only
    // one. Example: "north pump station" and "pump station south" share {pump, station}, 2 ≥
    // min(2, 3), so they are compatible. Tokens of one character are ignored.
    return shared >= std::min<qsizetype>(2, std::min(tx.size(), ty.size()));
}

// Keeps the last path segment after turning backslashes into slashes, then drops any query from
// '?'. For example "C:\photos\IMG_1.JPG?x=1" gives "img_1.jpg". A text with no separator stays
// whole.
QString reconciliationBaseName(const QString &reference)
{
    QString s = reference;
    s.replace(QLatin1Char('\\'), QLatin1Char('/'));
    s = s.section(QLatin1Char('/'), -1);
    s = s.section(QLatin1Char('?'), 0, 0);
    return s.trimmed().toLower();
}

// Takes the first run of twelve or more digits that starts the id or follows "__PIN_" (any case).
// For example "123456789012__img.jpg" gives "123456789012". Without such a run the result is
// empty. The static pattern is compiled once.
QString vaultPinIdFromDocumentId(const QString &documentId)
{
    static const QRegularExpression pattern(QStringLiteral("(?:^|__PIN_)(\\d{12,})"),
                                            QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = pattern.match(documentId);
    return m.hasMatch() ? m.captured(1) : QString();
}

// --- Live pull ------------------------------------------------------------------

QString livePullReport(const LivePullInput &input)
{
    // Ids of the loaded local assets. remotePinOf checks both the remote pin id and the document
    // id against this set.
    QSet<QString> localIds;
    for (const WorkspaceAsset &a : input.workspace.assets())
        localIds.insert(a.id());

    std::vector<RemotePin> pins;
    pins.reserve(input.pins.documents.size());
    int manager = 0;
    int mobile = 0;
    int unmatched = 0;
    // Index into `pins` of the newest pin so far, or -1. Dates are compared as text, which is
    // chronological only when all values share one format.
    int newest = -1;
    QStringList firstLines;
    for (const Json &document : input.pins.documents) {
        RemotePin pin = remotePinOf(document, localIds);
        (pin.managerImported ? manager : mobile)++;
        // The index is taken before push_back, so it points at the pin about to be stored. Strict
        // '>' keeps the earliest-listed pin among equal dates, and pins with no date are never
        // chosen.
        if (!pin.updated.isEmpty() && (newest < 0 || pin.updated > pins[size_t(newest)].updated))
            newest = int(pins.size());
        // The first 20 documents in listing order. The counters below still cover every document.
        if (firstLines.size() < 20) {
            firstLines << QStringLiteral("| ") + (pin.matched ? QStringLiteral("MATCH") : QStringLiteral("NEW"))
                              + QStringLiteral("  doc:") + pin.docId + QStringLiteral("  id:") + pin.pinId
                              + QStringLiteral("  title:") + pin.title + QStringLiteral("  colour:") + pin.color
                              + QStringLiteral("  photos top:") + QString::number(pin.topPhotos)
                              + QStringLiteral(" audit:") + QString::number(pin.auditPhotos)
                              + QStringLiteral(" attach:") + QString::number(pin.attachments);
        }
        if (!pin.matched)
            ++unmatched;
        pins.push_back(std::move(pin));
    }

    // Pointers into `pins`, which is not changed after this point, so they stay valid. The sort is
    // newest first; empty dates sort last and ties keep listing order.
    std::vector<const RemotePin *> sorted;
    sorted.reserve(pins.size());
    for (const RemotePin &p : pins)
        sorted.push_back(&p);
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const RemotePin *a, const RemotePin *b) { return a->updated > b->updated; });
    QStringList recentLines;
    for (const RemotePin *p : sorted) {
        if (recentLines.size() >= 20)
            break;
        recentLines << QStringLiteral("| ") + (p->matched ? QStringLiteral("MATCH") : QStringLiteral("NEW"))
                           + QLatin1Char(' ') + (p->managerImported ? QStringLiteral("MANAGER") : QStringLiteral("MOBILE"))
                           + QStringLiteral("  ") + p->title + QStringLiteral("  doc:") + p->docId
                           + QStringLiteral("  updated:") + p->updated
                           + (p->lat && p->lng ? QStringLiteral(" @ ") + position(p->lat, p->lng)
                                               : QStringLiteral(" @ no coordinates"));
    }

    // The centre comes from the local assets, not the remote pins, so a remote pin is an outlier
    // relative to what is already loaded.
    const auto [centreLat, centreLng] = clusterCentre(input.workspace);
    int outliers = 0;
    QStringList outlierLines;
    for (const RemotePin *p : sorted) {
        if (!p->lat || !p->lng)
            continue;
        const double km = distanceKm(centreLat, centreLng, *p->lat, *p->lng);
        // Written as !(km > 50) so that a NaN distance is skipped too. All outliers are counted,
        // but only the 20 most recent are listed.
        if (!(km > 50.0))
            continue;
        ++outliers;
        if (outlierLines.size() < 20)
            outlierLines << QStringLiteral("| ") + p->title + QStringLiteral("  ") + fixed(km, 1)
                                + QStringLiteral(" km from workspace cluster  doc:") + p->docId + QStringLiteral("  @ ")
                                + position(p->lat, p->lng);
    }

    // Null when no remote pin had a date; both "Newest" lines then show "Not found".
    const RemotePin *newestPin = newest >= 0 ? &pins[size_t(newest)] : nullptr;
    QStringList lines{QStringLiteral("LIVE PULL DIAGNOSTIC"),
                      QString(),
                      QStringLiteral("Project: ") + input.project,
                      QStringLiteral("Workspace ID queried: ") + input.code,
                      QStringLiteral("Workspace document HTTP: ") + QString::number(input.workspaceHttpStatus),
                      QString(),
                      QStringLiteral("Remote Firestore pin documents found: ") + QString::number(pins.size())};
    appendListingFailure(lines, QStringLiteral("Pin"), input.pins);
    lines << QStringLiteral("Manager-imported remote pins: ") + QString::number(manager)
          << QStringLiteral("Mobile/native remote pins: ") + QString::number(mobile)
          << QStringLiteral("Local Manager pins currently loaded: ") + QString::number(input.workspace.assets().size())
          << QStringLiteral("Remote pins not matched locally: ") + QString::number(unmatched) << QString()
          << QStringLiteral("Newest remote updatedAt: ") + (newestPin ? newestPin->updated : QStringLiteral("Not found"))
          << QStringLiteral("Newest remote pin: ")
                 + (newestPin ? newestPin->title + QStringLiteral(" (") + newestPin->docId + QLatin1Char(')')
                              : QStringLiteral("Not found"))
          << QString() << QStringLiteral("First 20 remote documents:") << firstLines << QString()
          << QStringLiteral("20 MOST RECENT REMOTE DOCUMENTS:") << recentLines << QString()
          << QStringLiteral("GEOGRAPHIC OUTLIERS (>50 km from the main workspace cluster): ") + QString::number(outliers);
    if (outliers == 0)
        lines << QStringLiteral("| None found.");
    else
        lines << outlierLines;
    lines << QString()
          << QStringLiteral("Important: pins dropped far away can be successfully loaded but remain outside the current "
                            "map view. Search their title/ID or inspect the outlier list above.")
          << QStringLiteral("Use Force Rebuild if the remote count/newest pin is correct but Manager is showing old data.");
    return lines.join(QLatin1Char('\n'));
}

// --- Pin photo ------------------------------------------------------------------

QString pinPhotoReport(const PinPhotoInput &input)
{
    // Case-insensitive substring search over the document id, pin id and title. The first document
    // in listing order that matches is the one reported.
    const QString needle = input.search.toLower();
    const Json *found = nullptr;
    QString docId;
    QString pinIdField;
    QString title;
    Json data;
    for (const Json &document : input.pins.documents) {
        const QString d = FirestoreClient::firestoreDocumentId(document);
        Json fields = FirestoreClient::firestoreDocumentData(document);
        const QString id = pinIdOf(fields, d);
        const QString t = titleOf(fields);
        if (d.toLower().contains(needle) || id.toLower().contains(needle) || t.toLower().contains(needle)) {
            found = &document;
            docId = d;
            pinIdField = id;
            title = t;
            // The parsed fields are moved out before the loop ends. `found` serves only as the
            // flag that a match exists.
            data = std::move(fields);
            break;
        }
    }
    if (!found)
        return notFoundReport(input).join(QLatin1Char('\n'));

    const Json audit = auditOf(data);
    // The lookup from the `files` listing lets operational refs be resolved through file
    // documents. Audit refs are read from auditInfo alone.
    const PhotoRefsByKey fileRefs = firestoreFilePhotoRefsByKey(input.files.documents);
    const QStringList operational = firestoreOperationalPhotoRefsFromData(data, fileRefs);
    const QStringList auditRefs = firestoreAuditPhotoRefsFromData(audit);

    // Each vault document is reduced once here, so vaultMatches can scan plain strings for every
    // reference.
    std::vector<VaultEntry> vault;
    vault.reserve(input.vault.documents.size());
    for (const Json &document : input.vault.documents) {
        const Json fields = FirestoreClient::firestoreDocumentData(document);
        vault.push_back({FirestoreClient::firestoreDocumentId(document).toLower(),
                         trimmedTextOf(fields, {"pinId"}),
                         firstText(fields, {"fileName", "filename", "name"}).trimmed().toLower()});
    }

    // Photo keys in first-seen order with their reference counts.
    QStringList keys;
    QHash<QString, int> keyCounts;
    // Distinct references in first-seen order with their vault matches.
    QStringList distinct;
    QHash<QString, int> matches;
    // Operational refs come first, then audit refs. keyCounts counts every occurrence across both
    // lists, while `matches` is keyed by the exact reference, so two spellings that share a key
    // are matched separately.
    for (const QString &ref : operational + auditRefs) {
        const QString key = photoKey(ref);
        if (!keyCounts.contains(key))
            keys << key;
        keyCounts[key]++;
        if (!matches.contains(ref)) {
            distinct << ref;
            const QString base = ostrelPhotoBaseName(ref);
            // A reference with no base name cannot be matched by name and records 0 matches.
            matches.insert(ref, base.isEmpty() ? 0 : vaultMatches(base, docId, pinIdField, vault));
        }
    }
    // A group is a photo key used more than once. For example the same file referenced once as
    // operational and once as audit gives "appears 2 times".
    QStringList duplicateLines;
    for (const QString &key : keys)
        if (keyCounts.value(key) > 1)
            duplicateLines << QStringLiteral("| ") + key + QStringLiteral(" appears ")
                                  + QString::number(keyCounts.value(key)) + QStringLiteral(" times");
    QStringList unresolvedLines;
    int multiple = 0;
    // Only references with a base name are listed as unresolved. A reference without one still
    // shows as UNRESOLVED in the details below.
    for (const QString &ref : distinct) {
        const QString base = ostrelPhotoBaseName(ref);
        if (!base.isEmpty() && matches.value(ref) == 0)
            unresolvedLines << QStringLiteral("| ") + base;
        if (matches.value(ref) >= 2)
            ++multiple;
    }

    const bool manager = isManagerImported(docId, pinIdField, data);
    const QString liveColour = colourOf(data);
    const QString updated = firstText(data, {"updatedAtIso", "updatedAt"});

    // The first asset in workspace order that matches by id or by trimmed, case-insensitive name.
    // A name match early in the list therefore beats an id match later in it.
    std::optional<WorkspaceAsset> local;
    for (const WorkspaceAsset &a : input.workspace.assets()) {
        if (a.id() == pinIdField || a.id() == docId
            || a.name().trimmed().toLower() == title.trimmed().toLower()) {
            local = a;
            break;
        }
    }

    QStringList lines{QStringLiteral("PIN & PHOTO DIAGNOSTIC"),
                      QString(),
                      QStringLiteral("Workspace: ") + input.code,
                      QStringLiteral("Search: ") + input.search,
                      QStringLiteral("RESULT: FOUND"),
                      QString(),
                      QStringLiteral("Title: ") + title,
                      QStringLiteral("Firestore document ID: ") + docId,
                      QStringLiteral("Pin id field: ") + pinIdField,
                      QStringLiteral("Source classification: ")
                          + (manager ? QStringLiteral("Manager-imported") : QStringLiteral("Mobile/native")),
                      QStringLiteral("Colour: ") + (liveColour.isEmpty() ? QStringLiteral("Not recorded") : liveColour),
                      QStringLiteral("Updated: ") + (updated.isEmpty() ? QStringLiteral("Not recorded") : updated),
                      QString(),
                      QStringLiteral("MANAGER COPY vs FIRESTORE COPY")};
    if (!local) {
        lines << QStringLiteral("| Local Manager copy: NOT FOUND");
    } else {
        // The title verdict compares trimmed text with case kept, which is stricter than the
        // lookup above. Colours are compared through colourKey.
        const auto verdict = [](bool same) { return same ? QStringLiteral("MATCH") : QStringLiteral("DIFFERENT"); };
        lines << QStringLiteral("| Title: Manager=") + quoted(local->name()) + QStringLiteral(" | Firestore=")
                     + quoted(title) + QLatin1Char(' ') + verdict(local->name().trimmed() == title.trimmed())
              << QStringLiteral("| Colour: Manager=") + quoted(local->colorHex()) + QStringLiteral(" | Firestore=")
                     + quoted(liveColour) + QLatin1Char(' ')
                     + verdict(colourKey(local->colorHex()) == colourKey(liveColour))
              << QStringLiteral("| Operational photos: Manager=") + QString::number(local->operationalPhotoNames().size())
                     + QStringLiteral(" | Firestore refs=") + QString::number(operational.size())
              << QStringLiteral("| Audit photos: Manager=") + QString::number(local->auditPhotoNames().size())
                     + QStringLiteral(" | Firestore refs=") + QString::number(auditRefs.size());
        // The coordinate line appears only when the Firestore copy has both values. Each axis must
        // differ by less than 0.000001 degrees to count as MATCH.
        const std::optional<double> lat = coordinate(data, {"lat"});
        const std::optional<double> lng = coordinate(data, {"lng"});
        if (lat && lng) {
            const bool same = std::abs(local->lat() - *lat) < 0.000001 && std::abs(local->lng() - *lng) < 0.000001;
            lines << QStringLiteral("| Coordinates: Manager=") + fixed(local->lat(), 6) + QLatin1Char(',')
                         + fixed(local->lng(), 6) + QStringLiteral(" | Firestore=") + fixed(*lat, 6) + QLatin1Char(',')
                         + fixed(*lng, 6) + QLatin1Char(' ') + verdict(same);
        }
    }
    lines << QString() << QStringLiteral("PHOTO SUMMARY")
          << QStringLiteral("Operational references: ") + QString::number(operational.size())
          << QStringLiteral("Audit references: ") + QString::number(auditRefs.size())
          << QStringLiteral("Unique photo base names: ") + QString::number(keys.size())
          << QStringLiteral("Duplicate reference groups: ") + QString::number(duplicateLines.size())
          << QStringLiteral("Unresolved references: ") + QString::number(unresolvedLines.size())
          << QStringLiteral("References matching multiple vault documents: ") + QString::number(multiple);
    // Files and vault listing failures are noted here, because they shape the reference and match
    // counts above.
    appendListingFailure(lines, QStringLiteral("Files"), input.files);
    appendListingFailure(lines, QStringLiteral("Photo-vault"), input.vault);
    lines << QString();
    if (!duplicateLines.isEmpty())
        lines << QStringLiteral("DUPLICATE REFERENCE GROUPS:") << duplicateLines << QString();
    if (!unresolvedLines.isEmpty())
        lines << QStringLiteral("UNRESOLVED REFERENCES (likely blank placeholder cards):") << unresolvedLines << QString();
    lines << QStringLiteral("PHOTO DETAILS:");
    if (operational.isEmpty() && auditRefs.isEmpty())
        lines << QStringLiteral("| No photo references found on this pin.");
    // Every occurrence is listed, so a duplicated reference shows once per occurrence with its
    // shared match count.
    const auto detail = [&](const QString &kind, const QString &ref) {
        const int count = matches.value(ref);
        return QStringLiteral("| ") + kind + QStringLiteral(": ") + ostrelPhotoBaseName(ref)
               + QStringLiteral(" | vault matches: ") + QString::number(count)
               + (count == 0 ? QStringLiteral(" | UNRESOLVED") : QString());
    };
    for (const QString &ref : operational)
        lines << detail(QStringLiteral("OPERATIONAL"), ref);
    for (const QString &ref : auditRefs)
        lines << detail(QStringLiteral("AUDIT"), ref);
    lines << QString() << QStringLiteral("Interpretation:")
          << QStringLiteral("| A real image plus a blank reference card usually means the same photo is represented by "
                            "more than one reference, or one reference has no matching photo_vault document.")
          << QStringLiteral("| This diagnostic does not change or delete any data.");
    return lines.join(QLatin1Char('\n'));
}

// --- Reconciliation -------------------------------------------------------------

QList<WorkspaceRecord> reconciliationSources(const QList<WorkspaceRecord> &workspaces, const WorkspaceRecord &live)
{
    // Other workspaces with at least one asset, largest first. stable_sort keeps the input order
    // between equal sizes.
    QList<WorkspaceRecord> sources;
    for (const WorkspaceRecord &w : workspaces)
        if (w.id() != live.id() && !w.assets().isEmpty())
            sources << w;
    std::stable_sort(sources.begin(), sources.end(), [](const WorkspaceRecord &a, const WorkspaceRecord &b) {
        return a.assets().size() > b.assets().size();
    });
    return sources;
}

int preselectedSource(const QList<WorkspaceRecord> &sources, const WorkspaceRecord &live)
{
    // Picks the first source, in size order, whose name contains the live name or is contained in
    // it, ignoring case. Otherwise it picks the largest source, and -1 only when there are no
    // sources.
    const QString liveName = live.name().toLower();
    for (int i = 0; i < sources.size(); ++i) {
        const QString name = sources[i].name().toLower();
        if (name.contains(liveName) || liveName.contains(name))
            return i;
    }
    return sources.isEmpty() ? -1 : 0;
}

QString reconciliationReport(const ReconciliationInput &input)
{
    // Live pin entries.
    QSet<QString> liveIds;
    std::vector<LiveEntry> entries;
    // Every document adds its id to liveIds, even one with non-object data or no coordinates. Only
    // located documents become entries for spatial matching.
    for (const Json &document : input.pins.documents) {
        const Json data = FirestoreClient::firestoreDocumentData(document);
        const Json audit = auditOf(data);
        LiveEntry e;
        e.docId = FirestoreClient::firestoreDocumentId(document);
        {
            // find is only called on an object, and the same guard repeats in the condition below.
            auto it = data.is_object() ? data.find("id") : data.end();
            e.id = (data.is_object() && it != data.end() && !it->is_null()) ? plainText(*it).trimmed()
                                                                            : e.docId.trimmed();
        }
        if (!e.id.isEmpty())
            liveIds.insert(e.id);
        if (!data.is_object())
            continue;
        // Alternative key names are tried in order, and the first present one decides, as in
        // reconciliationCoordinate.
        const std::optional<double> lat = reconciliationCoordinate(data, {"lat", "latitude"});
        const std::optional<double> lng = reconciliationCoordinate(data, {"lng", "lon", "longitude"});
        if (!lat || !lng)
            continue;
        e.lat = *lat;
        e.lng = *lng;
        e.title = trimmedTextOf(data, {"title", "name"});
        e.model = textOfFirst(audit, "modelType", data, {"modelType"});
        e.assetType = textOfFirst(audit, "assetType", data, {"assetType", "type"});
        entries.push_back(std::move(e));
    }

    // Spatial matching.
    const PinList &assets = input.source.assets();
    // Ids of live entries claimed by a unique match. Nothing stops two source assets from claiming
    // the same live pin.
    QSet<QString> consumed;
    int strong = 0, strongCompatible = 0, probable = 0, probableCompatible = 0, ambiguous = 0;
    QStringList strongSamples, probableSamples;
    QList<WorkspaceAsset> missing;
    // Each source asset collects the live entries within 3 m, nearest first. A NaN distance from
    // non-finite source coordinates never becomes a candidate, so such an asset counts as missing.
    for (const WorkspaceAsset &asset : assets) {
        std::vector<std::pair<double, const LiveEntry *>> candidates;
        for (const LiveEntry &e : entries) {
            const double d = distanceMeters(asset.lat(), asset.lng(), e.lat, e.lng);
            if (!std::isnan(d) && d <= 3.0)
                candidates.emplace_back(d, &e);
        }
        std::stable_sort(candidates.begin(), candidates.end(),
                         [](const auto &a, const auto &b) { return a.first < b.first; });
        if (candidates.empty()) {
            missing << asset;
            continue;
        }
        const auto &[distance, nearest] = candidates.front();
        // Compatibility is worked out before the ambiguity test, but it only affects unique
        // matches.
        const bool compatible = textCompatible(asset.name(), nearest->title)
                                || textCompatible(asset.type(), nearest->assetType)
                                || textCompatible(asset.type(), nearest->model);
        // When the runner-up is within 0.35 m of the nearest, the asset counts as ambiguous: not
        // matched, not missing, and nothing is consumed. For example 1.0 m and 1.2 m is ambiguous,
        // while 0.4 m and 1.0 m is a strong match.
        if (candidates.size() >= 2 && std::abs(candidates[1].first - distance) < 0.35) {
            ++ambiguous;
            continue;
        }
        consumed.insert(nearest->id);
        // 0.75 m or closer is strong; beyond that, up to the 3 m limit, is probable.
        const bool isStrong = distance <= 0.75;
        (isStrong ? strong : probable)++;
        if (compatible)
            (isStrong ? strongCompatible : probableCompatible)++;
        QStringList &samples = isStrong ? strongSamples : probableSamples;
        // Up to 15 samples per class, in source asset order.
        if (samples.size() < 15)
            samples << QStringLiteral("| ") + asset.name() + QStringLiteral("  \u2194  ") + nearest->title
                           + QStringLiteral("  ") + fixed(distance, 2) + QStringLiteral(" m  ")
                           + (compatible ? QStringLiteral("title compatible") : QStringLiteral("title differs"));
    }
    // Live entries whose id no unique match claimed, in listing order. An entry that shares its id
    // with a consumed one is left out as well.
    std::vector<const LiveEntry *> liveOnly;
    for (const LiveEntry &e : entries)
        if (!consumed.contains(e.id))
            liveOnly.push_back(&e);

    // Remote file names.
    QStringList fileNames;
    for (const Json &document : input.files.documents) {
        const QString name = trimmedTextOf(FirestoreClient::firestoreDocumentData(document), {"name"});
        if (!name.isEmpty())
            fileNames << name;
    }
    // Sorted by UTF-16 code units, so the order is case-sensitive, with capitals first.
    std::sort(fileNames.begin(), fileNames.end());

    // Photo-vault file index.
    QSet<QString> vaultPinIds;
    QHash<QString, QSet<QString>> vaultIndex;
    int recoverable = 0;
    // The pin id comes from the `pinId` field, else from the document id. The file name comes from
    // `fileName` or `name`, else the text after the last "__". For example
    // "123456789012__IMG_1.jpg" gives the pin id 123456789012 and the base name "img_1.jpg".
    for (const Json &document : input.vault.documents) {
        const QString docId = FirestoreClient::firestoreDocumentId(document);
        const Json data = FirestoreClient::firestoreDocumentData(document);
        QString pinId = data.is_object() ? trimmedTextOf(data, {"pinId"}) : QString();
        if (pinId.isEmpty())
            pinId = vaultPinIdFromDocumentId(docId);
        QString fileName = data.is_object() ? firstText(data, {"fileName", "name"}).trimmed() : QString();
        if (fileName.isEmpty())
            fileName = docId.contains(QLatin1String("__")) ? docId.section(QStringLiteral("__"), -1) : docId;
        if (!pinId.isEmpty()) {
            vaultPinIds.insert(pinId);
            // Counts documents, not distinct pins, so two photos of one pin count twice here but
            // only once in vaultPinIds.
            ++recoverable;
        }
        const QString base = reconciliationBaseName(fileName);
        if (!base.isEmpty() && !pinId.isEmpty())
            vaultIndex[base].insert(pinId);
    }

    // Photo evidence.
    QSet<QString> suggested;
    int withVaultPhoto = 0, linkedToOne = 0;
    QStringList vaultSamples;
    // The three photo lists are merged without duplicates, keeping first-seen order. Each base
    // name then gathers every historical pin id that the vault files under it.
    for (const WorkspaceAsset &asset : assets) {
        QStringList refs;
        for (const QStringList *list : {&asset.photoNames(), &asset.operationalPhotoNames(), &asset.auditPhotoNames()})
            for (const QString &r : *list)
                if (!refs.contains(r))
                    refs << r;
        QSet<QString> ids;
        for (const QString &r : refs) {
            const QString base = reconciliationBaseName(r);
            if (!base.isEmpty())
                ids.unite(vaultIndex.value(base));
        }
        if (ids.isEmpty())
            continue;
        ++withVaultPhoto;
        suggested.unite(ids);
        // Exactly one pin id means the asset points at a single historical pin. *ids.begin() is
        // then that only element.
        if (ids.size() == 1) {
            ++linkedToOne;
            if (vaultSamples.size() < 20)
                vaultSamples << QStringLiteral("| ") + asset.name() + QStringLiteral("  \u2192 possible original pin ")
                                    + *ids.begin() + QStringLiteral("  (") + QString::number(refs.size())
                                    + QStringLiteral(" local photo ref") + (refs.size() == 1 ? QString() : QStringLiteral("s"))
                                    + QLatin1Char(')');
        }
    }

    // Further figures.
    int synthetic = 0;
    // The prefix test is case-sensitive.
    for (const WorkspaceAsset &a : assets)
        if (a.id().startsWith(QLatin1String("import_")))
            ++synthetic;
    int stillLive = 0;
    for (const QString &id : vaultPinIds)
        if (liveIds.contains(id))
            ++stillLive;
    // Vault pin ids that are absent from every live document id, including live documents without
    // coordinates.
    const int notLive = int(vaultPinIds.size()) - stillLive;
    QStringList fileOrder;
    QHash<QString, int> fileCounts;
    // Tallies assets per file name in first-seen order. An asset listed in several files counts in
    // each, so the totals can exceed the asset count.
    const auto countFile = [&](const QString &name) {
        if (!fileCounts.contains(name))
            fileOrder << name;
        fileCounts[name]++;
    };
    for (const WorkspaceAsset &a : assets) {
        if (a.fileNames().isEmpty())
            countFile(QStringLiteral("Unfiled"));
        for (const QString &f : a.fileNames())
            countFile(f);
    }
    // Most populated files first. The stable sort leaves equal counts in first-seen order.
    std::stable_sort(fileOrder.begin(), fileOrder.end(),
                     [&](const QString &a, const QString &b) { return fileCounts.value(a) > fileCounts.value(b); });
    // Each interpretation sentence appears only when its figure is nonzero, and an empty list
    // gives the fallback line.
    QStringList sentences;
    if (strong + probable > 0)
        sentences << QString::number(strong + probable)
                         + QStringLiteral(" imported asset(s) have a unique live pin within 3 metres. This is spatial "
                                          "evidence that the backup and live workspace overlap physically even when "
                                          "imported IDs were regenerated.");
    if (!missing.isEmpty())
        sentences << QString::number(missing.size())
                         + QStringLiteral(" imported asset(s) have no live pin within 3 metres and are candidates for "
                                          "genuinely missing Firestore records, subject to photo-vault/file review.");
    if (notLive > 0)
        sentences << QStringLiteral("The photo vault references ") + QString::number(notLive)
                         + QStringLiteral(" historical pin ID(s) that are not currently present in the live pins "
                                          "collection. This is strong forensic evidence of older workspace pin history, "
                                          "but it does not by itself prove why those pin documents disappeared.");
    if (linkedToOne > 0)
        sentences << QString::number(linkedToOne)
                         + QStringLiteral(" imported asset(s) can be associated with one unique historical pin ID by "
                                          "exact photo filename evidence.");
    if (synthetic > 0)
        sentences << QString::number(synthetic)
                         + QStringLiteral(" source record(s) use synthetic import_ IDs, so zero exact ID matches is "
                                          "expected and should not be interpreted as zero relationship.");

    // Shortens the many count-to-text conversions in the report below.
    const auto n = [](qsizetype v) { return QString::number(v); };
    QStringList lines{QStringLiteral("OSTREL WORKSPACE RECONCILIATION V2 \u2014 FORENSIC / READ ONLY"),
                      QString(),
                      QStringLiteral("Live workspace: ") + input.live.name(),
                      QStringLiteral("Live Firestore ID: ") + input.liveId,
                      QStringLiteral("Comparison source: ") + input.source.name(),
                      QStringLiteral("Source type: ") + input.source.sourceType(),
                      QString(),
                      QStringLiteral("LIVE FIRESTORE"),
                      QStringLiteral("Remote pin documents: ") + n(input.pins.documents.size()),
                      QStringLiteral("Unique live pin IDs: ") + n(liveIds.size()),
                      QStringLiteral("Remote file documents: ") + n(input.files.documents.size())};
    // The file listing failure follows the file document count that it affects.
    appendListingFailure(lines, QStringLiteral("File"), input.files);
    if (!fileNames.isEmpty())
        lines << QStringLiteral("Remote files: ") + fileNames.join(QStringLiteral(" | "));
    lines << QString() << QStringLiteral("LOCAL / IMPORTED SOURCE")
          << QStringLiteral("Total asset records: ") + n(assets.size())
          << QStringLiteral("Synthetic import_ IDs: ") + n(synthetic)
          << QStringLiteral("Workspace photos (canonical): ") + n(input.source.photoCount()) << QString()
          << QStringLiteral("SPATIAL RECONCILIATION")
          << QStringLiteral("Strong unique coordinate matches (\u22640.75 m): ") + n(strong)
          << QStringLiteral("  of which title/type also compatible: ") + n(strongCompatible)
          << QStringLiteral("Probable unique coordinate matches (>0.75 m to 3 m): ") + n(probable)
          << QStringLiteral("  of which title/type also compatible: ") + n(probableCompatible)
          << QStringLiteral("Ambiguous source pins with multiple equally-close live candidates: ") + n(ambiguous)
          << QStringLiteral("No live pin within 3 m \u2014 candidate missing records: ") + n(missing.size())
          << QStringLiteral("Live pins not consumed by a unique spatial match: ") + n(qsizetype(liveOnly.size()))
          << QString() << QStringLiteral("PHOTO VAULT FORENSICS")
          << QStringLiteral("Photo-vault documents read: ") + n(input.vault.documents.size());
    appendListingFailure(lines, QStringLiteral("Photo-vault"), input.vault);
    lines << QStringLiteral("Vault documents with recoverable pin ID: ") + n(recoverable)
          << QStringLiteral("Unique historical pin IDs represented in vault: ") + n(vaultPinIds.size())
          << QStringLiteral("Vault pin IDs still present live: ") + n(stillLive)
          << QStringLiteral("Vault pin IDs NOT present in live pins collection: ") + n(notLive)
          << QStringLiteral("Imported assets with at least one photo filename found in vault: ") + n(withVaultPhoto)
          << QStringLiteral("Imported assets linked to exactly one historical pin ID by photo filename: ")
                 + n(linkedToOne)
          << QStringLiteral("Unique historical pin IDs suggested by source photo filenames: ") + n(suggested.size())
          << QString() << QStringLiteral("SOURCE FILE / LAYER COUNTS");
    for (const QString &name : fileOrder)
        lines << QStringLiteral("| ") + name + QStringLiteral(": ") + n(fileCounts.value(name));
    lines << QString() << QStringLiteral("STRONG MATCH SAMPLES");
    if (strongSamples.isEmpty())
        lines << QStringLiteral("| None");
    lines << strongSamples << QString() << QStringLiteral("PROBABLE MATCH SAMPLES");
    if (probableSamples.isEmpty())
        lines << QStringLiteral("| None");
    lines << probableSamples << QString() << QStringLiteral("PHOTO-VAULT ID EVIDENCE SAMPLES");
    if (vaultSamples.isEmpty())
        lines << QStringLiteral("| No unique filename-to-pin association found in the first pass.");
    lines << vaultSamples << QString() << QStringLiteral("FIRST 25 CANDIDATE MISSING SOURCE PINS");
    if (missing.isEmpty())
        lines << QStringLiteral("| None");
    // The first 25 in source asset order. The full count appears in the spatial section.
    for (qsizetype i = 0; i < std::min<qsizetype>(25, missing.size()); ++i) {
        const WorkspaceAsset &a = missing[i];
        lines << QStringLiteral("| ") + a.id() + QStringLiteral("  ") + a.name() + QStringLiteral("  @ ")
                     + fixed(a.lat(), 6) + QStringLiteral(", ") + fixed(a.lng(), 6);
    }
    lines << QString() << QStringLiteral("FIRST 25 LIVE-ONLY / NEW PINS");
    if (liveOnly.empty())
        lines << QStringLiteral("| None");
    // Live-only entries in listing order, capped at 25 like the missing list.
    for (size_t i = 0; i < std::min<size_t>(25, liveOnly.size()); ++i) {
        const LiveEntry &e = *liveOnly[i];
        lines << QStringLiteral("| ") + e.id + QStringLiteral("  ") + e.title + QStringLiteral("  @ ")
                     + fixed(e.lat, 6) + QStringLiteral(", ") + fixed(e.lng, 6);
    }
    lines << QString() << QStringLiteral("INTERPRETATION");
    // The fallback line stands alone when no figure supported a sentence.
    if (sentences.isEmpty())
        lines << QStringLiteral("| No relationship could be established from this read-only pass.");
    for (const QString &s : sentences)
        lines << QStringLiteral("| ") + s;
    lines << QString() << QStringLiteral("SAFETY")
          << QStringLiteral("READ ONLY. This diagnostic performs no writes. It does not upload, restore, merge, delete, "
                            "rename, rebuild or alter any workspace, pin, file or photo-vault record.")
          << QStringLiteral("Do not use the results as an automatic recovery instruction. Ambiguous matches and "
                            "historical vault evidence require review before any future recovery tool is enabled.");
    return lines.join(QLatin1Char('\n'));
}

} // namespace ostrel::diagnostics
