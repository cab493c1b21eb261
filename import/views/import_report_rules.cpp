/*
 * Pure functions that turn an ImportResult into the report's colours, labels and tile values,
 * filter its pins, photo links and media for the browsers, and maintain the recent-imports list.
 * Nothing here creates widgets or keeps state, so each result depends only on the arguments.
 */
#include "import/views/import_report_rules.h"

#include "import/model/import_result.h"

namespace ostrel::importview {

// Errors win over warnings, so a result with both is red.
QColor statusColor(const ImportResult &result)
{
    if (result.hasErrors())
        return colors::red;
    if (result.hasWarnings())
        return colors::orange;
    return colors::green;
}

// Thresholds are checked from the top, and each score lands in the first band it reaches: 70 is
// light blue, 69 is orange.
QColor confidenceColor(int score)
{
    if (score >= 90)
        return colors::green;
    if (score >= 70)
        return colors::lightBlue;
    if (score >= 50)
        return colors::orange;
    return colors::red;
}

// The bands here are 90, 75 and 55, not the colour bands of 90, 70 and 50. For example 60 gives
// "Needs review" with an orange colour.
QString confidenceLabel(int score)
{
    if (score >= 90)
        return QStringLiteral("Excellent");
    if (score >= 75)
        return QStringLiteral("Good");
    if (score >= 55)
        return QStringLiteral("Needs review");
    return QStringLiteral("Low confidence");
}

// The order here is the on-screen order of the header tiles, and only File, Suggested workspace
// and Primary data are wide. Photo refs shows matched over total, so 3 of 5 gives "3/5". An empty
// primary data name shows "None".
QList<SummaryTileInfo> summaryTiles(const ImportResult &r)
{
    auto n = [](qint64 v) { return QString::number(v); };
    return {
        {QStringLiteral("File"), r.fileName(), true},
        {QStringLiteral("Suggested workspace"), r.suggestedWorkspaceName(), true},
        {QStringLiteral("Detected"), r.sourceType(), false},
        {QStringLiteral("File size"), r.fileSizeLabel(), false},
        {QStringLiteral("Archive files"), n(r.archiveEntryCount()), false},
        {QStringLiteral("Map data files"), n(r.kmlFileCount()), false},
        {QStringLiteral("Primary data"), r.primaryKmlName().isEmpty() ? QStringLiteral("None") : r.primaryKmlName(),
         true},
        {QStringLiteral("Folders"), n(r.folderCount()), false},
        {QStringLiteral("Pins"), n(r.pinCount()), false},
        {QStringLiteral("Coordinates"), n(r.pinsWithCoordinates()), false},
        {QStringLiteral("Descriptions"), n(r.pinsWithDescriptions()), false},
        {QStringLiteral("Images"), n(r.imageFileCount()), false},
        {QStringLiteral("Documents"), n(r.documentCount()), false},
        {QStringLiteral("Other files"), n(r.otherFileCount()), false},
        {QStringLiteral("Matched"), n(r.matchedImageCount()), false},
        {QStringLiteral("Photo refs"), n(r.matchedPhotoReferences()) + QLatin1Char('/') + n(r.totalPhotoReferences()),
         false},
        {QStringLiteral("Orphans"), n(r.orphanImageCount()), false},
        {QStringLiteral("Missing"), n(r.missingReferenceCount()), false},
    };
}

// The confidence tile repeats the header score with a percent sign, for example "80%".
QList<SummaryTileInfo> previewTiles(const ImportResult &r)
{
    return {
        {QStringLiteral("Workspace name"), r.suggestedWorkspaceName(), true},
        {QStringLiteral("Importable pins"), QString::number(r.importablePins()), false},
        {QStringLiteral("Pins to review"), QString::number(r.pinsNeedingReview()), false},
        {QStringLiteral("Photos ready"), QString::number(r.previewPhotosReady()), false},
        {QStringLiteral("Photos review"), QString::number(r.previewPhotosNeedingReview()), false},
        {QStringLiteral("Confidence"), QString::number(r.confidenceScore()) + QLatin1Char('%'), false},
    };
}

bool pinHasIssue(const ImportPinPreview &pin)
{
    // Either condition is enough. A pin with coordinates and no missing photos has no issue.
    return !pin.hasCoordinates() || pin.hasMissingPhotos();
}

QList<ImportPinPreview> visiblePins(const ImportResult &result, const QString &query, bool issuesOnly)
{
    // The query is trimmed and lower-cased once, so "  Oslo " searches for "oslo". An empty query
    // lets through every pin that passed the issues filter.
    const QString q = query.trimmed().toLower();
    QList<ImportPinPreview> out;
    for (const ImportPinPreview &pin : result.pins()) {
        if (issuesOnly && !pinHasIssue(pin))
            continue;
        // A pin is kept when any of the four lower-cased fields contains the query.
        if (!q.isEmpty() && !pin.name().toLower().contains(q) && !pin.folderPath().toLower().contains(q)
            && !pin.descriptionText().toLower().contains(q) && !pin.coordinateLabel().toLower().contains(q))
            continue;
        out << pin;
    }
    return out;
}

QList<ImportPhotoLink> filteredPhotoLinks(const ImportResult &result, const QString &filter)
{
    QList<ImportPhotoLink> out;
    for (const ImportPhotoLink &link : result.photoLinks()) {
        // Unknown filter strings, "All" included, keep every link. "Review" means matched with a
        // confidence below 85, so 84 is kept and 85 is not.
        const bool keep = filter == QLatin1String("Matched") ? link.matched()
            : filter == QLatin1String("Missing")             ? !link.matched()
            : filter == QLatin1String("Review")              ? link.matched() && link.confidence() < 85
                                                             : true;
        if (keep)
            out << link;
    }
    return out;
}

QList<ImportMediaPreview> filteredMedia(const ImportResult &result, const QString &filter)
{
    QList<ImportMediaPreview> out;
    for (const ImportMediaPreview &m : result.media()) {
        const QString &type = m.mediaType();
        // Media types are compared exactly. "Orphans" narrows "Images" to those not linked, and
        // any other filter keeps everything.
        const bool keep = filter == QLatin1String("Images") ? type == QLatin1String("Image")
            : filter == QLatin1String("Orphans")            ? type == QLatin1String("Image") && !m.linked()
            : filter == QLatin1String("Documents")          ? type == QLatin1String("Document")
            : filter == QLatin1String("Other")              ? type == QLatin1String("Other")
                                                            : true;
        if (keep)
            out << m;
    }
    return out;
}

QStringList recentImportsWith(const QStringList &recent, const QString &path)
{
    // The new path goes first and its older copies are dropped before the cap. With [a, b, c] and
    // b the result is [b, a, c]; with eight other entries the oldest is cut.
    QStringList out{path};
    for (const QString &p : recent) {
        if (p != path)
            out << p;
    }
    return out.mid(0, kRecentImportsLimit);
}

// No cap is applied here, since removing an entry never makes the list longer.
QStringList recentImportsWithout(const QStringList &recent, const QString &path)
{
    QStringList out;
    for (const QString &p : recent) {
        if (p != path)
            out << p;
    }
    return out;
}

QString recentImportDisplayName(const QString &path)
{
    QString s = path;
    // Backslashes become slashes first, so C:\data\trip.kmz gives trip.kmz and a trailing slash is
    // skipped. A path made only of separators is returned unchanged.
    s.replace(QLatin1Char('\\'), QLatin1Char('/'));
    const QStringList pieces = s.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    return pieces.isEmpty() ? path : pieces.last();
}

bool isSupportedImportFile(const QString &path)
{
    // The comparison is on the lower-cased path, so "MAP.KMZ" is accepted. Only the suffix is
    // checked, not the file's contents.
    const QString lower = path.toLower();
    for (const char *ext : {".kmz", ".kml", ".zip", ".geojson", ".json"}) {
        if (lower.endsWith(QLatin1String(ext)))
            return true;
    }
    return false;
}

} // namespace ostrel::importview
