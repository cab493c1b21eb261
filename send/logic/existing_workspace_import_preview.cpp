#include "send/logic/existing_workspace_import_preview.h"
#include "send/logic/pin_coordinates.h"

#include "import/model/import_result.h"
#include "live/client/firestore_client.h"
#include "live/client/firestore_codec.h"

#include <QHash>
#include <QRegularExpression>

#include <cmath>

namespace ostrel {

namespace {

constexpr double kMatchMetres = 2.0;
constexpr double kSameNameConflictMetres = 15.0;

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

QString normalisedName(const QString &text)
{
    static const QRegularExpression space(QStringLiteral("\\s+"));
    return text.trimmed().toLower().replace(space, QStringLiteral(" "));
}

QString sixDecimals(double value) { return QString::number(value, 'f', 6); }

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

QString liveId(const Json &record)
{
    return textOf(field(record, ExistingWorkspaceImportPreviewService::kLiveDocumentIdKey)).trimmed();
}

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
    return pin.latitude() && pin.longitude() && sendableCoordinates(*pin.latitude(), *pin.longitude());
}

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
    if (h > 1)
        h = 1;
    return 12742000.0 * std::asin(std::sqrt(h));
}

Json ExistingWorkspaceImportPreviewService::livePinRecord(const Json &document)
{
    Json record = FirestoreClient::firestoreDocumentData(document);
    if (!record.is_object())
        record = Json::object();
    record[kLiveDocumentIdKey] = toStd(FirestoreClient::firestoreDocumentId(document));
    return record;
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

    // The live side, read once: names and coordinates.
    struct LiveSide {
        QString name;
        std::optional<double> lat;
        std::optional<double> lng;
    };
    std::vector<LiveSide> live;
    live.reserve(livePins.size());
    for (const Json &record : livePins) {
        LiveSide side;
        // "title", and "name" only when there is no title.
        side.name = normalisedName(textOf(fieldThen(record, "title", "name")));
        side.lat = coordinate(fieldThen(record, "lat", "latitude"));
        side.lng = coordinate(fieldThen(record, "lng", "longitude"));
        live.push_back(side);
    }

    // Pass 2: one verdict per pin.
    ExistingWorkspaceImportPreview preview;
    preview.comparisons.reserve(pins.size());
    for (const ImportPinPreview &pin : pins) {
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
        if (positionCount.value(positionKey(pin)) > 1) {
            preview.comparisons << verdict(pin, ImportPinDecision::needsReview, comparisonreason::positionRepeated);
            continue;
        }

        std::vector<size_t> identityMatches;
        if (!sourceId.isEmpty()) {
            for (size_t i = 0; i < livePins.size(); ++i) {
                for (const char *key : kIdentityKeys) {
                    if (textOf(field(livePins[i], key)).trimmed() == sourceId) {
                        identityMatches.push_back(i);
                        break;
                    }
                }
            }
        }
        if (identityMatches.size() > 1) {
            preview.comparisons << verdict(pin, ImportPinDecision::needsReview, comparisonreason::identityMultiple);
            continue;
        }
        if (identityMatches.size() == 1) {
            preview.comparisons << singleMatch(pin, livePins[identityMatches.front()], comparisonreason::identityMatch);
            continue;
        }

        const QString name = normalisedName(pin.name());
        const double lat = *pin.latitude();
        const double lng = *pin.longitude();
        std::vector<size_t> exact;
        int conflicts = 0;
        for (size_t i = 0; i < live.size(); ++i) {
            if (!live[i].lat || !live[i].lng)
                continue;
            const double d = metres(lat, lng, *live[i].lat, *live[i].lng);
            const bool sameName = live[i].name == name;
            // A NaN distance fails every comparison below.
            if (sameName && d <= kMatchMetres)
                exact.push_back(i);
            else if (d <= kMatchMetres)
                ++conflicts;
            else if (sameName && d <= kSameNameConflictMetres)
                ++conflicts;
        }
        if (exact.size() == 1 && conflicts == 0)
            preview.comparisons << singleMatch(pin, livePins[exact.front()], comparisonreason::exactPosition);
        else if (exact.empty() && conflicts == 0)
            preview.comparisons << verdict(pin, ImportPinDecision::newPin, comparisonreason::noMatch);
        else
            preview.comparisons << verdict(pin, ImportPinDecision::needsReview, comparisonreason::conflict);
    }

    // Pass 3: one live pin claimed by several incoming pins.
    QHash<QString, int> claims;
    for (const ImportPinComparison &c : preview.comparisons)
        if (c.decision == ImportPinDecision::alreadyExists)
            ++claims[*c.liveDocumentId];
    for (ImportPinComparison &c : preview.comparisons) {
        if (c.decision == ImportPinDecision::alreadyExists && claims.value(*c.liveDocumentId) > 1) {
            c.decision = ImportPinDecision::needsReview;
            c.reason = comparisonreason::sharedLiveRecord;
            c.liveDocumentId.reset();
        }
    }
    return preview;
}

} // namespace ostrel
