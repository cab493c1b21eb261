#pragma once
// One record of the operations report: the work story of a pin (status,
// assignment, notes, history, evidence) read from the live document the pin
// came from, its description's labelled values and its own fields. The
// readers here accept the field application's many shapes of dates,
// histories, statuses and assignees; building a record never fails.
#include "common/json.h"
#include "workspace/logic/iso_time.h"
#include "workspace/logic/workspace_model.h"

#include <QDate>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace ostrel {

// A period of whole local days, both ends included.
struct ReportDateRange
{
    QDate start;
    QDate end;
};

struct OperationsHistoryEntry
{
    std::optional<IsoTime> date; // local time
    QString label;
    QString detail;

    friend bool operator==(const OperationsHistoryEntry &, const OperationsHistoryEntry &) = default;
};

struct OperationsReportRecord
{
    WorkspaceAsset asset;
    QString title;
    QString pinLabel;
    QString workStatus;
    QString assignedTo;
    QString workNote;
    QString managerNote;
    QString colourHex;
    double latitude = 0;
    double longitude = 0;
    QStringList files;
    QStringList operationalPhotoRefs;
    QStringList attachments;
    QStringList imageAttachments;
    QList<OperationsHistoryEntry> history; // dated newest first, then undated
    std::optional<IsoTime> createdAt;      // local time
    std::optional<IsoTime> updatedAt;      // local time

    static OperationsReportRecord fromAsset(const WorkspaceAsset &asset);

    // True without a range; else when the update time, the creation time or
    // any history date falls within the range's days.
    bool isInDateRange(const std::optional<ReportDateRange> &range) const;

    // Both coordinates are finite numbers (see AssetReportRecord).
    bool hasPosition() const;
};

// The live document's fields as plain values (the `simplifiedValues` of the
// pin's source record, else that whole object); empty when unusable.
Json operationsRawData(const WorkspaceAsset &asset);
// A date from a date text, seconds or milliseconds since 1970, or a
// timestamp object; in local time, or nothing.
std::optional<IsoTime> operationsParseDate(const Json &value);
std::optional<IsoTime> operationsParseDateText(const QString &text);
QList<OperationsHistoryEntry> operationsHistory(const Json &value);
QString operationsHistoryLabel(const Json &value); // a missing value: pass null
QString operationsHistoryChanges(const Json &value);
QString operationsNormaliseStatus(QStringView text);
QString operationsNormaliseAssignee(QStringView text);

} // namespace ostrel
