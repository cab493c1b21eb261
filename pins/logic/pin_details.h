#pragma once
// The display model of one pin: the pin's description, its own fields and
// its photo and attachment lists turned into the values the selected-pin
// panel, the edit dialog and the reports show. It decides every default
// ("No folder", "Open", "Unassigned", "Not recorded", "Working" / "Needs
// review") so that all screens and reports agree. Never stored: built from
// the asset whenever it is needed.
#include <QString>
#include <QStringList>
#include <QStringView>

namespace ostrel {

class WorkspaceAsset;

class OstrelPinDetails
{
public:
    // The only way to make the model; never fails.
    static OstrelPinDetails fromAsset(const WorkspaceAsset &asset);

    // Photo references unique by their base key, in first-seen order; of
    // two with one key, a reference whose local file exists wins, keeping
    // the first one's position.
    static QStringList uniquePhotoRefs(const QStringList &references);
    // The lower-cased file name a reference ends in (backslashes count as
    // slashes), else the whole lower-cased, trimmed text.
    static QString photoBaseKey(QStringView reference);

    QString title;
    QString pinLabel;
    QString folder;
    QString status;
    QString assigned;
    QString workNote;
    QString assetType;
    QString surface;
    QString modelType;
    QString specification;
    QString automationResponse;
    QString functionality;
    QString auditNote;
    QStringList operationalPhotoRefs;
    QStringList auditPhotoRefs;
    QStringList attachmentPaths;

    friend bool operator==(const OstrelPinDetails &, const OstrelPinDetails &) = default;
};

} // namespace ostrel
