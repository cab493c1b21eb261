/*
 * Sorts each incoming pin into new, already present or needing review by comparing it with the
 * live workspace's pin records. compareDocuments first cuts each listed document down to the few
 * fields the comparison reads plus its document id, then compare runs three passes: it counts
 * repeated source ids and repeated name-and-position keys inside the file, gives each pin one
 * verdict through a LiveIndex built once per call, and finally demotes every alreadyExists verdict
 * whose live id is claimed more than once. The helpers normalise names, parse coordinates and key
 * positions the same way for file duplicates and live matches, so both sides compare alike.
 */
#include "send/logic/existing_workspace_import_preview.h"
#include "send/logic/pin_coordinates.h"

#include "import/model/import_result.h"
#include "live/client/firestore_client.h"
#include "live/client/firestore_codec.h"

#include <QHash>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>

namespace ostrel {

namespace {

// A live pin of the same name within this distance counts as the same pin; a live pin of any other
// name this close makes the verdict a conflict.
constexpr double kMatchMetres = 2.0;
// Past the match radius, a live pin of the same name up to this far away still makes the verdict
// doubtful rather than new.
constexpr double kSameNameConflictMetres = 15.0;

// The document id is among these keys, so an incoming source id equal to a live document id
// matches that pin as well.
const char *const kIdentityKeys[] = {ExistingWorkspaceImportPreviewService::kLiveDocumentIdKey,
                                     "sourcePinId",
                                     "source_pin_id",
                                     "pin_id",
                                     "originalPinId",
                                     "original_pin_id"};

// A field's value; absent and null both give nothing.
const Json *field(const Json &record, const char *key)
{
    if (!record.is_object())
        return nullptr;
    auto it = record.find(key);
    if (it == record.end() || it->is_null())
        return nullptr;
    return &*it;
}

// The first of two keys that holds a value.
const Json *fieldThen(const Json &record, const char *first, const char *second)
{
    if (const Json *v = field(record, first))
        return v;
    return field(record, second);
}

QString textOf(const Json *value) { return value ? plainText(*value) : QString(); }

// Trims, lowercases and collapses each whitespace run to one space; "  Pump  A " gives "pump a".
QString normalisedName(const QString &text)
{
    QString out = text.trimmed().toLower();
    // Most names hold single ASCII blanks only; the expression runs for the rest.
    bool plain = true;
    for (qsizetype i = 0; i < out.size() && plain; ++i) {
        const char16_t c = out.at(i).unicode();
        // Printable non-blank ASCII, or a blank not after another blank, keeps the fast path; in
        // "pump  a" the second blank fails the test, and tabs or non-ASCII characters also fall
        // through to the expression.
        plain = c >= 0x21 && c < 0x7f ? true : c == u' ' && (i == 0 || out.at(i - 1) != QLatin1Char(' '));
    }
    if (plain)
        return out;
    static const QRegularExpression space(QStringLiteral("\\s+"));
    return out.replace(space, QStringLiteral(" "));
}

// Positions that agree to six decimal places (about a tenth of a metre of latitude) share a key,
// so 1.0000001 and 1.0000004 count as the same point.
QString sixDecimals(double value) { return QString::number(value, 'f', 6); }

// Reads both coordinates without checking, so callers reach it only after hasCoordinates has
// passed.
QString positionKey(const ImportPinPreview &pin)
{
    return normalisedName(pin.name()) + QLatin1Char('|') + sixDecimals(*pin.latitude()) + QLatin1Char('|')
           + sixDecimals(*pin.longitude());
}

std::optional<double> coordinate(const Json *value)
{
    if (!value)
        return std::nullopt;
    if (value->is_number())
        return value->get<double>();
    bool ok = false;
    const double parsed = plainText(*value).trimmed().toDouble(&ok);
    if (!ok)
        return std::nullopt;
    return parsed;
}

// A blank or whitespace-only id comes back empty, which singleMatch treats as no id.
QString liveId(const Json &record)
{
    return textOf(field(record, ExistingWorkspaceImportPreviewService::kLiveDocumentIdKey)).trimmed();
}

// The live pins, read once per comparison: identity values in one hash
// map, and positions in a grid of 16-metre cells over the points on the
// sphere, so that a pin looks only at the live pins that can lie within
// 15 metres of it instead of at every live pin.
class LiveIndex
{
public:
    struct Pin {
        QString name;
        double lat = 0;
        double lng = 0;
    };

    // Every record gets a Pin at the same index, placed or not, so an index in either hash points
    // into both m_pins and the caller's records.
    explicit LiveIndex(const std::vector<Json> &records)
    {
        m_pins.reserve(records.size());
        for (size_t i = 0; i < records.size(); ++i) {
            const Json &record = records[i];
            const qsizetype index = qsizetype(i);
            // A live pin counts once under each distinct value of its keys.
            QStringList values;
            for (const char *key : kIdentityKeys) {
                const QString value = textOf(field(record, key)).trimmed();
                // Deduplication keeps a pin whose several keys hold one value from being listed
                // twice under it, which identityMatches would otherwise report as two matches.
                if (!value.isEmpty() && !values.contains(value))
                    values << value;
            }
            for (const QString &value : values)
                m_identity[value].push_back(index);

            // "title", and "name" only when there is no title.
            Pin pin{normalisedName(textOf(fieldThen(record, "title", "name"))), 0, 0};
            const std::optional<double> lat = coordinate(fieldThen(record, "lat", "latitude"));
            const std::optional<double> lng = coordinate(fieldThen(record, "lng", "longitude"));
            // Infinite or NaN coordinates are at no distance from anything.
            const bool placed = lat && lng && std::isfinite(*lat) && std::isfinite(*lng);
            // Unplaced pins keep zero coordinates but enter no cell, so forEachNear never visits
            // them.
            if (placed) {
                pin.lat = *lat;
                pin.lng = *lng;
                m_cells[cellKey(cellOf(*lat, *lng))].push_back(index);
            }
            m_pins.push_back(std::move(pin));
        }
    }

    // The live pins, in list order, of which one identity value equals `sourceId`.
    const std::vector<qsizetype> &identityMatches(const QString &sourceId) const
    {
        // A static empty list lets the function return a reference in every case.
        static const std::vector<qsizetype> none;
        if (sourceId.isEmpty())
            return none;
        const auto it = m_identity.constFind(sourceId);
        return it == m_identity.cend() ? none : *it;
    }

    // Calls `visit(index, pin)` for every placed live pin that may lie within
    // kSameNameConflictMetres of the point (and for some farther away).
    template<typename Visit>
    void forEachNear(double lat, double lng, Visit &&visit) const
    {
        const Cell centre = cellOf(lat, lng);
        // The centre cell and its 26 neighbours, 27 lookups in all.
        for (qint64 dx = -1; dx <= 1; ++dx)
            for (qint64 dy = -1; dy <= 1; ++dy)
                for (qint64 dz = -1; dz <= 1; ++dz) {
                    const auto it = m_cells.constFind(cellKey({centre.x + dx, centre.y + dy, centre.z + dz}));
                    if (it == m_cells.cend())
                        continue;
                    for (const qsizetype i : *it)
                        visit(i, m_pins[size_t(i)]);
                }
    }

private:
    struct Cell {
        qint64 x, y, z;
    };
    // Larger than the farthest distance looked for: two points within it
    // (the straight line is never longer than the arc) lie in the same or
    // neighbouring cells.
    static constexpr double kCellMetres = 16.0;
    // 2^20 cells of 16 metres span about 16,777 km, more than the 6,371 km radius, so every
    // coordinate plus the offset is positive and below 2^21.
    static constexpr qint64 kCellOffset = qint64(1) << 20; // more cells than the radius spans

    // Maps the point to Earth-centred Cartesian metres on the 6,371 km sphere and floors each axis
    // to 16-metre cells. For latitude 0 and longitude 0, x is 6,371,000 m, giving cell 398,187
    // (398,187.5 floored), with y and z in cell 0.
    static Cell cellOf(double lat, double lng)
    {
        const double toRad = M_PI / 180.0;
        const double r = 6371000.0;
        const double phi = lat * toRad;
        const double lambda = lng * toRad;
        const auto at = [](double metres) { return qint64(std::floor(metres / kCellMetres)); };
        return {at(r * std::cos(phi) * std::cos(lambda)), at(r * std::cos(phi) * std::sin(lambda)),
                at(r * std::sin(phi))};
    }

    static quint64 cellKey(const Cell &c)
    {
        // Twenty-one bits per axis pack the three cell numbers into one 63-bit key.
        const auto part = [](qint64 v) { return quint64(v + kCellOffset) & 0x1FFFFF; };
        return (part(c.x) << 42) | (part(c.y) << 21) | part(c.z);
    }

    std::vector<Pin> m_pins;
    QHash<QString, std::vector<qsizetype>> m_identity;
    QHash<quint64, std::vector<qsizetype>> m_cells;
};

ImportPinComparison verdict(const ImportPinPreview &pin, ImportPinDecision decision, const QString &reason,
                            std::optional<QString> id = std::nullopt)
{
    return ImportPinComparison{pin, decision, reason, std::move(id)};
}

// A single match: present with its live id, else doubtful.
ImportPinComparison singleMatch(const ImportPinPreview &pin, const Json &record, const QString &reason)
{
    const QString id = liveId(record);
    if (id.isEmpty())
        return verdict(pin, ImportPinDecision::needsReview, reason);
    return verdict(pin, ImportPinDecision::alreadyExists, reason, id);
}

} // namespace

// needsReview breaks to the shared return, so any other value of the enum also gets the
// needsReview text.
QString importPinDecisionText(ImportPinDecision decision)
{
    switch (decision) {
    case ImportPinDecision::newPin:
        return QStringLiteral("ImportPinDecision.newPin");
    case ImportPinDecision::alreadyExists:
        return QStringLiteral("ImportPinDecision.alreadyExists");
    case ImportPinDecision::needsReview:
        break;
    }
    return QStringLiteral("ImportPinDecision.needsReview");
}

QString comparisonreason::sourceIdRepeated(const QString &sourceId)
{
    return QStringLiteral("Original pin ID ") + sourceId + QStringLiteral(" appears more than once in this KMZ.");
}

int ExistingWorkspaceImportPreview::count(ImportPinDecision decision) const
{
    int n = 0;
    for (const ImportPinComparison &c : comparisons)
        if (c.decision == decision)
            ++n;
    return n;
}

bool ExistingWorkspaceImportPreviewService::hasCoordinates(const ImportPinPreview &pin)
{
    // Both coordinates must be present before sendableCoordinates judges them.
    return pin.latitude() && pin.longitude() && sendableCoordinates(*pin.latitude(), *pin.longitude());
}

// Haversine: h is sin²(Δφ/2) + cos φ1 cos φ2 sin²(Δλ/2), and the distance is 2R·asin(√h) with 2R =
// 12,742,000 m. At the equator, 0.00001° of latitude gives about 1.11 m.
double ExistingWorkspaceImportPreviewService::metres(double lat1, double lng1, double lat2, double lng2)
{
    const double toRad = M_PI / 180.0;
    const double dLat = (lat2 - lat1) * toRad;
    const double dLng = (lng2 - lng1) * toRad;
    const double s1 = std::sin(dLat / 2);
    const double s2 = std::sin(dLng / 2);
    double h = s1 * s1 + std::cos(lat1 * toRad) * std::cos(lat2 * toRad) * s2 * s2;
    // NaN passes through the clamp and stays NaN.
    if (h < 0)
        h = 0;
    // Rounding can push h slightly past 1 for near-antipodal points, where asin would give NaN.
    if (h > 1)
        h = 1;
    return 12742000.0 * std::asin(std::sqrt(h));
}

Json ExistingWorkspaceImportPreviewService::livePinRecord(const Json &document)
{
    Json record = FirestoreClient::firestoreDocumentData(document);
    // Data that is not an object becomes an empty object, so the document id can still be set on
    // it.
    if (!record.is_object())
        record = Json::object();
    record[kLiveDocumentIdKey] = toStd(FirestoreClient::firestoreDocumentId(document));
    return record;
}

ExistingWorkspaceImportPreview
ExistingWorkspaceImportPreviewService::compareDocuments(const std::vector<Json> &liveDocuments,
                                                        const QList<ImportPinPreview> &pins)
{
    // Only the fields the comparison reads are decoded: a pin document holds
    // many more (notes, history, photos), and this runs over every live pin.
    static const char *const readKeys[] = {"sourcePinId", "source_pin_id", "pin_id", "originalPinId",
                                           "original_pin_id", "lat", "latitude", "lng", "longitude", "title", "name"};
    std::vector<Json> records;
    records.reserve(liveDocuments.size());
    for (const Json &document : liveDocuments) {
        Json record = Json::object();
        // A document that is not an object, or has no object under "fields", yields a record that
        // holds only its document id.
        const auto fields = document.is_object() ? document.find("fields") : document.end();
        if (document.is_object() && fields != document.end() && fields->is_object()) {
            for (const char *key : readKeys) {
                const auto value = fields->find(key);
                if (value != fields->end())
                    record[key] = firestoreValueToPlain(*value);
            }
        }
        // Set after the fields, so the document id always lands under this key.
        record[kLiveDocumentIdKey] = toStd(FirestoreClient::firestoreDocumentId(document));
        records.push_back(std::move(record));
    }
    return compare(records, pins);
}

ExistingWorkspaceImportPreview ExistingWorkspaceImportPreviewService::compare(const std::vector<Json> &livePins,
                                                                              const ImportResult &result)
{
    return compare(livePins, result.pins());
}

ExistingWorkspaceImportPreview ExistingWorkspaceImportPreviewService::compare(const std::vector<Json> &livePins,
                                                                              const QList<ImportPinPreview> &pins)
{
    // Pass 1: duplicates inside the file.
    QHash<QString, int> sourceIdCount;
    QHash<QString, int> positionCount;
    for (const ImportPinPreview &pin : pins) {
        const QString sourceId = pin.sourcePinId().trimmed();
        if (!sourceId.isEmpty())
            ++sourceIdCount[sourceId];
        if (hasCoordinates(pin))
            ++positionCount[positionKey(pin)];
    }

    const LiveIndex live(livePins);
    // Identical twins in the file (same name and position) take the live
    // pins of that name at that position one each, in list order, when no
    // other live pin is near; the twins left over need a review.
    struct TwinPairing {
        std::vector<qsizetype> live;
        size_t next = 0;
    };
    QHash<QString, TwinPairing> twins;
    // Each position key is worked out once and cached, so all twins of a group draw from one
    // shared list and `next` hands its entries out in turn. With three twins and two partners, the
    // first two are paired and the third needs review.
    auto twinPartners = [&](const ImportPinPreview &pin) -> TwinPairing & {
        const QString key = positionKey(pin);
        auto it = twins.find(key);
        if (it != twins.end())
            return *it;
        TwinPairing pairing;
        const QString name = normalisedName(pin.name());
        const double lat = *pin.latitude();
        const double lng = *pin.longitude();
        bool conflicts = false;
        live.forEachNear(lat, lng, [&](qsizetype i, const LiveIndex::Pin &other) {
            const double d = metres(lat, lng, other.lat, other.lng);
            if (other.name == name && d <= kMatchMetres)
                pairing.live.push_back(i);
            else if (d <= kMatchMetres || (other.name == name && d <= kSameNameConflictMetres))
                conflicts = true;
        });
        // Any stray neighbour sends the whole group to review, even when partners were found.
        if (conflicts)
            pairing.live.clear();
        // forEachNear visits cells in grid order, so sorting restores list order for the pairing.
        std::sort(pairing.live.begin(), pairing.live.end());
        return *twins.insert(key, std::move(pairing));
    };

    // Pass 2: one verdict per pin.
    ExistingWorkspaceImportPreview preview;
    preview.comparisons.reserve(pins.size());
    for (const ImportPinPreview &pin : pins) {
        // The checks run in order: coordinates, a repeated source id, a repeated position,
        // identity, then proximity. The first that applies decides the verdict.
        if (!hasCoordinates(pin)) {
            preview.comparisons << verdict(pin, ImportPinDecision::needsReview, comparisonreason::coordinatesUnavailable);
            continue;
        }
        const QString sourceId = pin.sourcePinId().trimmed();
        if (!sourceId.isEmpty() && sourceIdCount.value(sourceId) > 1) {
            preview.comparisons << verdict(pin, ImportPinDecision::needsReview,
                                           comparisonreason::sourceIdRepeated(sourceId));
            continue;
        }
        // Twins are settled before identity, so a twin's own source id is never looked up.
        if (positionCount.value(positionKey(pin)) > 1) {
            TwinPairing &pairing = twinPartners(pin);
            if (pairing.next < pairing.live.size())
                preview.comparisons << singleMatch(pin, livePins[size_t(pairing.live[pairing.next++])],
                                                   comparisonreason::twinPaired);
            else
                preview.comparisons << verdict(pin, ImportPinDecision::needsReview, comparisonreason::positionRepeated);
            continue;
        }

        // An empty source id yields the empty list and falls through to the proximity check.
        const std::vector<qsizetype> &identityMatches = live.identityMatches(sourceId);
        if (identityMatches.size() > 1) {
            preview.comparisons << verdict(pin, ImportPinDecision::needsReview, comparisonreason::identityMultiple);
            continue;
        }
        if (identityMatches.size() == 1) {
            preview.comparisons << singleMatch(pin, livePins[size_t(identityMatches.front())],
                                               comparisonreason::identityMatch);
            continue;
        }

        const QString name = normalisedName(pin.name());
        const double lat = *pin.latitude();
        const double lng = *pin.longitude();
        std::optional<qsizetype> exact;
        int exactCount = 0;
        int conflicts = 0;
        // Example: a same-named live pin 1 m away plus a differently named one 1.5 m away give one
        // exact match and one conflict, so review. A same-named pin alone at 10 m gives review; a
        // differently named one at 10 m is ignored and gives newPin.
        live.forEachNear(lat, lng, [&](qsizetype i, const LiveIndex::Pin &other) {
            const double d = metres(lat, lng, other.lat, other.lng);
            const bool sameName = other.name == name;
            // A NaN distance fails every comparison below.
            if (sameName && d <= kMatchMetres) {
                exact = i;
                ++exactCount;
            } else if (d <= kMatchMetres) {
                ++conflicts;
            } else if (sameName && d <= kSameNameConflictMetres) {
                ++conflicts;
            }
        });
        // Two same-named live pins within 2 m also fail this test and go to review.
        if (exactCount == 1 && conflicts == 0)
            preview.comparisons << singleMatch(pin, livePins[size_t(*exact)], comparisonreason::exactPosition);
        else if (exactCount == 0 && conflicts == 0)
            preview.comparisons << verdict(pin, ImportPinDecision::newPin, comparisonreason::noMatch);
        else
            preview.comparisons << verdict(pin, ImportPinDecision::needsReview, comparisonreason::conflict);
    }

    // Pass 3: one live pin claimed by several incoming pins.
    QHash<QString, int> claims;
    // Every alreadyExists verdict carries an id, since singleMatch gives that decision only with
    // one. Two incoming pins can still reach one live pin, for example one through identity and
    // another through position.
    for (const ImportPinComparison &c : preview.comparisons)
        if (c.decision == ImportPinDecision::alreadyExists)
            ++claims[*c.liveDocumentId];
    for (ImportPinComparison &c : preview.comparisons) {
        if (c.decision == ImportPinDecision::alreadyExists && claims.value(*c.liveDocumentId) > 1) {
            c.decision = ImportPinDecision::needsReview;
            c.reason = comparisonreason::sharedLiveRecord;
            // Dropping the id keeps the rule that it is present only for alreadyExists.
            c.liveDocumentId.reset();
        }
    }
    return preview;
}

} // namespace ostrel
