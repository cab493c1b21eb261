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

    // The photo lists are made unique by the program's one photo key
    // (AuditPhotoIntegrity::uniqueRefs), so the panel, the editor, the
    // reports and the photo count agree on which references are one photo.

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
