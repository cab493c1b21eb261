/*
 * Merges the pins pulled from a live workspace with the local pins, finds which live document an
 * uploaded local pin became, and compares pin lists. mergeDesktopLocalPinState keeps the live
 * order and matches each live pin to a local one, first by id and then by name and position. It
 * then appends the local pins that live lacks but that should stay.
 * existingManagerUploadedPinIdForAsset searches the live documents by pin id, source asset id,
 * import batch and import history, and only then by name and position. An optional claimed set
 * records each chosen id so that later name-and-position lookups skip it.
 */
#include "live/sync/pin_merge.h"

#include "workspace/logic/workspace_model.h"

#include "live/client/firestore_client.h"
#include "live/client/firestore_codec.h"

#include <QHash>
#include <QSet>

#include <bit>
#include <cmath>

namespace ostrel {

namespace {

// 120,000,000 microseconds is two minutes; a manager pin stamped within that span of now, on
// either side, counts as recent.
constexpr qint64 kRecentManagerPinMicros = 120'000'000;
const QString kManagerPrefix = QStringLiteral("manager_");

// The key ignores case and outer spaces, so " Pin_A " and "pin_a" name the same pin.
QString pinKey(const QString &id) { return id.trimmed().toLower(); }

// Null when the value is not an object or lacks the key; a key holding JSON null still yields a
// pointer to that null.
const Json *field(const Json &map, const char *key)
{
    if (!map.is_object())
        return nullptr;
    auto it = map.find(key);
    return it == map.end() ? nullptr : &*it;
}

QString trimmedText(const Json &map, const char *key)
{
    const Json *v = field(map, key);
    return (v && !v->is_null()) ? plainText(*v).trimmed() : QString();
}

// The alternative key is read only when the first key is absent or null; the result is empty only
// when the alternative is absent too.
std::optional<double> number(const Json &map, const char *key, const char *alternative)
{
    const Json *v = field(map, key);
    if (!v || v->is_null())
        v = field(map, alternative);
    if (!v)
        return std::nullopt;
    return asDouble(*v);
}

// Fixed six decimals let coordinates be compared as text, so 1.5 becomes "1.500000".
QString sixDecimals(double v) { return QString::number(v, 'f', 6); }

} // namespace

// The text after "manager_" is read as microseconds, and ids that are not numbers there are not
// kept. With now at 1,000,000,000 and "manager_900000000", the difference is 100,000,000, so the
// pin is kept; both bounds are exclusive.
bool keepRecentManagerPin(const QString &trimmedId, qint64 nowMicros)
{
    if (!trimmedId.startsWith(kManagerPrefix))
        return false;
    bool ok = false;
    const qint64 micros = trimmedId.mid(kManagerPrefix.size()).toLongLong(&ok);
    if (!ok)
        return false;
    const qint64 difference = nowMicros - micros;
    return difference > -kRecentManagerPinMicros && difference < kRecentManagerPinMicros;
}

// A manager pin with no stored live debug JSON is taken as never having come from live.
bool isLocalOnlyManagerPin(const WorkspaceAsset &asset)
{
    return asset.id().trimmed().startsWith(kManagerPrefix) && asset.firestoreDebugJson().trimmed().isEmpty();
}

QList<WorkspaceAsset> mergeDesktopLocalPinState(const QList<WorkspaceAsset> &localPins,
                                                const QList<WorkspaceAsset> &livePins, qint64 nowMicros)
{
    // With duplicate local ids, the later pin overwrites the earlier one in this index.
    QHash<QString, qsizetype> localByKey;
    // Local pins by trimmed lower-case name, in local order, for the
    // name-and-position match.
    QHash<QString, QList<qsizetype>> localByName;
    localByKey.reserve(localPins.size());
    for (qsizetype i = 0; i < localPins.size(); ++i) {
        localByKey.insert(pinKey(localPins.at(i).id()), i);
        localByName[localPins.at(i).name().trimmed().toLower()].append(i);
    }

    // Blank live ids are left out, so they never count as holding a local pin.
    QSet<QString> liveKeys;
    liveKeys.reserve(livePins.size());
    for (const WorkspaceAsset &pin : livePins) {
        const QString key = pinKey(pin.id());
        if (!key.isEmpty())
            liveKeys.insert(key);
    }

    QList<WorkspaceAsset> merged;
    merged.reserve(livePins.size());
    for (const WorkspaceAsset &live : livePins) {
        const WorkspaceAsset *match = nullptr;
        // The name-and-position match is tried only when no local pin has the same id key.
        if (auto it = localByKey.constFind(pinKey(live.id())); it != localByKey.cend()) {
            match = &localPins.at(*it);
        } else {
            const auto named = localByName.constFind(live.name().trimmed().toLower());
            if (named != localByName.cend()) {
                for (const qsizetype i : *named) {
                    const WorkspaceAsset &local = localPins.at(i);
                    // Both coordinates must lie within 0.000001 of the live pin, and the first
                    // such local pin in local order wins; one local pin may match several live
                    // pins.
                    if (std::abs(local.lat() - live.lat()) < 0.000001 && std::abs(local.lng() - live.lng()) < 0.000001) {
                        match = &local;
                        break;
                    }
                }
            }
        }
        // The live data wins, but a match's non-empty local attachment paths replace the live
        // ones.
        const WorkspaceAsset incoming =
            match && !match->attachmentPaths().isEmpty() ? live.copyWith({.attachmentPaths = match->attachmentPaths()})
                                                         : live;
        // An unchanged pin stays the local value itself: the store compares
        // pins by identity and so writes nothing for it.
        if (match && (match->sameData(incoming) || match->toJson() == incoming.toJson()))
            merged.append(*match);
        else
            merged.append(incoming);
    }

    // Kept local pins follow all the live pins, in local order.
    for (const WorkspaceAsset &local : localPins) {
        const QString trimmedId = local.id().trimmed();
        const QString key = trimmedId.toLower();
        // Pins with blank ids, and pins that live holds under any case of the id, are not added
        // again here.
        if (key.isEmpty() || liveKeys.contains(key))
            continue;
        // A pin made here that live never held stays; one that came from
        // live and is gone there goes.
        if (isLocalOnlyManagerPin(local) || keepRecentManagerPin(trimmedId, nowMicros))
            merged.append(local);
    }
    return merged;
}

// "Pump A" at 1.5, 2 gives "pump a|1.500000|2.000000".
QString namePositionKey(const WorkspaceAsset &asset)
{
    return asset.name().trimmed().toLower() + QLatin1Char('|') + sixDecimals(asset.lat()) + QLatin1Char('|')
           + sixDecimals(asset.lng());
}

std::optional<QString> existingManagerUploadedPinIdForAsset(const WorkspaceAsset &asset,
                                                            const std::vector<Json> &liveDocuments,
                                                            const QString &pinId, const QString &importBatchId,
                                                            QSet<QString> *claimed)
{
    // Recording the id keeps later calls sharing the set from taking the same document by name and
    // position.
    auto claim = [claimed](const QString &id) {
        if (claimed)
            claimed->insert(id);
        return std::optional<QString>(id);
    };
    const QString wantedPin = pinId.trimmed();
    const QString assetId = asset.id().trimmed();
    const QString batch = importBatchId.trimmed();

    QStringList candidates;
    auto remember = [&candidates](const QString &id) {
        if (!candidates.contains(id))
            candidates << id;
    };
    for (const Json &doc : liveDocuments) {
        const QString docId = FirestoreClient::firestoreDocumentId(doc);
        if (docId.isEmpty())
            continue;
        // An exact document id match returns at once, before any other test on later documents.
        if (!wantedPin.isEmpty() && wantedPin == docId)
            return claim(docId);
        const Json data = FirestoreClient::firestoreDocumentData(doc);
        // Without a batch, documents made from this asset are only collected; with a batch, the
        // first document whose batch also matches is returned.
        if (!assetId.isEmpty() && trimmedText(data, "sourceAssetId") == assetId) {
            if (batch.isEmpty())
                remember(docId);
            else if (trimmedText(data, "importBatchId") == batch)
                return claim(docId);
        }
        const Json *history = field(data, "history");
        if (history && history->is_array() && !assetId.isEmpty()) {
            // Only history entries of type manager_desktop_import for this asset count, under the
            // same batch rule.
            for (const Json &entry : *history) {
                if (!entry.is_object() || trimmedText(entry, "type") != QLatin1String("manager_desktop_import")
                    || trimmedText(entry, "sourceAssetId") != assetId)
                    continue;
                if (batch.isEmpty())
                    remember(docId);
                else if (trimmedText(entry, "importBatchId") == batch)
                    return claim(docId);
            }
        }
    }
    // Without a batch, only a single candidate is taken; two or more, like a batch with no match,
    // fall through to the name-and-position search.
    if (batch.isEmpty() && candidates.size() == 1)
        return claim(candidates.first());

    const QString name = asset.name().trimmed().toLower();
    if (name.isEmpty())
        return std::nullopt;
    const QString lat = sixDecimals(asset.lat());
    const QString lng = sixDecimals(asset.lng());
    QStringList found;
    for (const Json &doc : liveDocuments) {
        const QString docId = FirestoreClient::firestoreDocumentId(doc);
        if (docId.isEmpty())
            continue;
        const Json data = FirestoreClient::firestoreDocumentData(doc);
        QString title = trimmedText(data, "title");
        // "name" is used only when "title" is absent or null; an empty title stays empty.
        const Json *titleValue = field(data, "title");
        if (!titleValue || titleValue->is_null())
            title = trimmedText(data, "name");
        if (title.toLower() != name)
            continue;
        const auto docLat = number(data, "lat", "latitude");
        const auto docLng = number(data, "lng", "longitude");
        // Documents with missing or non-finite coordinates cannot match.
        if (!docLat || !docLng || !std::isfinite(*docLat) || !std::isfinite(*docLng))
            continue;
        if (sixDecimals(*docLat) == lat && sixDecimals(*docLng) == lng && !found.contains(docId)
            && !(claimed && claimed->contains(docId)))
            found << docId;
    }
    // With a claimed set, the first unclaimed match is taken even among several; without one, only
    // a unique match is returned.
    if (claimed && !found.isEmpty())
        return claim(found.first());
    if (found.size() == 1)
        return found.first();
    return std::nullopt;
}

namespace {

// A bitwise comparison, so identical NaNs are equal while 0.0 and -0.0 differ.
bool sameBits(double a, double b) { return std::bit_cast<quint64>(a) == std::bit_cast<quint64>(b); }

// Every field equal means equal JSON; the reverse is left to the JSON text.
bool sameFields(const WorkspaceAsset::Fields &a, const WorkspaceAsset::Fields &b)
{
    return a.id == b.id && a.name == b.name && a.type == b.type && sameBits(a.lat, b.lat) && sameBits(a.lng, b.lng)
           && a.description == b.description && a.issueOpen == b.issueOpen && a.photoCount == b.photoCount
           && a.photoNames == b.photoNames && a.operationalPhotoNames == b.operationalPhotoNames
           && a.auditPhotoNames == b.auditPhotoNames && a.attachmentPaths == b.attachmentPaths
           && a.fileIds == b.fileIds && a.fileNames == b.fileNames && a.colorHex == b.colorHex
           && a.firestoreDebugJson == b.firestoreDebugJson;
}

} // namespace

// Lists are compared position by position; a pair counts as equal when any one of the three tests
// finds them so.
bool samePinJson(const QList<WorkspaceAsset> &a, const QList<WorkspaceAsset> &b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        const WorkspaceAsset &x = a.at(i), &y = b.at(i);
        if (!x.sameData(y) && !sameFields(x.fields(), y.fields()) && x.toJson() != y.toJson())
            return false;
    }
    return true;
}

} // namespace ostrel
