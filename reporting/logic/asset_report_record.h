#pragma once
// One record of the asset assessment report: a flat, read-only view of a
// pin (a main asset) or of one additional asset recorded under a pin. The
// report lists each pin's record followed by its additional assets'.
#include "common/json.h"

#include <QString>
#include <QStringList>

namespace ostrel {

class WorkspaceAsset;

struct AssetReportRecord
{
    QString title;
    QString pinLabel;
    QString workStatus;
    QString assignedTo;
    QString pinNote;
    QString assetType;
    QString surface;
    QString modelType;
    QString specification;
    QString automationResponse;
    QString functionalCondition;
    QString assessmentNote;
    QString colourHex;
    double latitude = 0;
    double longitude = 0;
    QStringList files;
    QStringList auditPhotoRefs;
    QStringList operationalPhotoRefs;
    QStringList attachments;
    QStringList imageAttachments;
    bool requiresAttention = false;

    // A pin's record; never fails.
    static AssetReportRecord fromAsset(const WorkspaceAsset &asset);
    // The record of an additional asset (a document as the report's loader
    // gives it) under its pin. Throws ostrel::Error when a photograph cannot
    // be named in the photo vault.
    static AssetReportRecord fromAdditional(const WorkspaceAsset &pin, const Json &data);

    // One history entry of an additional asset as "dd/MM/yyyy HH:mm - event".
    static QString friendlyAssetHistoryEntry(const Json &entry);

    // Both coordinates are finite numbers. A record without a position is
    // still listed, but stands in no plot and shows no coordinates.
    bool hasPosition() const;

    friend bool operator==(const AssetReportRecord &, const AssetReportRecord &) = default;
};

// New copies of the pin's de-duplicated audit and operational references.
QStringList assetReportAuditPhotoRefs(const WorkspaceAsset &asset);
QStringList assetReportOperationalPhotoRefs(const WorkspaceAsset &asset);

} // namespace ostrel
