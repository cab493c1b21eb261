#pragma once
// Classifying the pins of one analysed file against the pins of a live
// workspace before they are added to it: certainly new, certainly present
// already, or doubtful. A pure computation over data in memory: no reads,
// writes, clock or network, and it never fails on odd data.
#include "common/json.h"
#include "import/model/import_pin_preview.h"

#include <QList>
#include <QString>

#include <optional>
#include <vector>

namespace ostrel {

class ImportResult;

// The verdict for one incoming pin, in this order.
enum class ImportPinDecision {
    newPin,        // no live pin matches by identity or by name and position
    alreadyExists, // exactly one live pin matches and its document id is known
    needsReview,   // the pin cannot be classified safely
};

// "ImportPinDecision.newPin" and so on.
QString importPinDecisionText(ImportPinDecision decision);

// One incoming pin with its verdict.
struct ImportPinComparison {
    ImportPinPreview sourcePin;
    ImportPinDecision decision = ImportPinDecision::needsReview;
    QString reason;
    // Present exactly when the decision is alreadyExists.
    std::optional<QString> liveDocumentId;
};

// One comparison per incoming pin, in file order.
struct ExistingWorkspaceImportPreview {
    QList<ImportPinComparison> comparisons;

    int newPins() const { return count(ImportPinDecision::newPin); }
    int existingPins() const { return count(ImportPinDecision::alreadyExists); }
    int needsReview() const { return count(ImportPinDecision::needsReview); }

private:
    int count(ImportPinDecision decision) const;
};

class ExistingWorkspaceImportPreviewService
{
public:
    // The key a live pin record carries its document id under.
    static constexpr const char *kLiveDocumentIdKey = "__liveDocumentId";

    // `livePins`: one map of plain field values per listed live pin document,
    // with its document id under kLiveDocumentIdKey. Only the pins of
    // `result` are read.
    static ExistingWorkspaceImportPreview compare(const std::vector<Json> &livePins, const ImportResult &result);
    static ExistingWorkspaceImportPreview compare(const std::vector<Json> &livePins,
                                                  const QList<ImportPinPreview> &pins);

    // The same comparison against listed live pin documents, each made a
    // live pin record first.
    static ExistingWorkspaceImportPreview compareDocuments(const std::vector<Json> &liveDocuments,
                                                           const QList<ImportPinPreview> &pins);

    // The haversine distance in metres on a sphere of radius 6,371,000 m.
    static double metres(double lat1, double lng1, double lat2, double lng2);

    // Both coordinates present and finite.
    static bool hasCoordinates(const ImportPinPreview &pin);

    // The live pin record of a listed document: its decoded fields plus its
    // document id.
    static Json livePinRecord(const Json &document);
};

// Reason texts, shown to the manager.
namespace comparisonreason {
inline const QString coordinatesUnavailable = QStringLiteral("Coordinates unavailable; cannot safely import this pin.");
QString sourceIdRepeated(const QString &sourceId);
inline const QString positionRepeated =
    QStringLiteral("Same name and coordinates occur more than once in the incoming KMZ.");
inline const QString twinPaired = QStringLiteral(
    "Same name and coordinates occur more than once in the incoming KMZ; paired one to one with the live pins there.");
inline const QString identityMultiple = QStringLiteral("Original pin ID matches multiple live records.");
inline const QString identityMatch = QStringLiteral("Original pin ID matches an existing live Firestore pin.");
inline const QString exactPosition =
    QStringLiteral("Exact pin name and GPS position match one existing pin (within 2 metres).");
inline const QString noMatch =
    QStringLiteral("No existing live pin matches the original identity or nearby name/location.");
inline const QString conflict =
    QStringLiteral("Nearby or conflicting live pin detected; cannot safely decide automatically.");
inline const QString sharedLiveRecord = QStringLiteral("Multiple KMZ pins resolve to one live record.");
} // namespace comparisonreason

} // namespace ostrel
