#pragma once
// Where a workspace's generated reports live and how the drawer of the
// Reports page names and lists them. Computing a folder creates nothing;
// the report pages create it (owner only) before they write.
#include <QDateTime>
#include <QFileInfo>
#include <QList>
#include <QString>

namespace ostrel {

class WorkspaceRecord;

// A folder segment made from a workspace id: trimmed, every run of
// characters outside A-Z a-z 0-9 . _ - made one "_", letter case kept;
// empty or dots only gives "workspace", so a report never lands outside its
// folder.
QString safeManagerReportSegment(const QString &id);

// <data folder>/reports/<segment> (common/data_folder.h), the segment from
// the trimmed remote workspace id when it is not blank, else from the local
// id. The pages make it with makePrivateFolder: reports hold client data.
QString managerReportDirectoryFor(const WorkspaceRecord &workspace);

// The last piece of a path split at every backslash and slash.
QString reportFileNameOnly(const QString &path);

// "Asset Assessment Report", "Operations Report" or "Ostrel Report", from a
// case-sensitive test of the file name.
QString generatedReportTitle(const QString &fileName);

// "2025-3-05  14:07" style: year unpadded, the rest two digits; empty for an
// invalid time.
QString generatedReportDateText(const QDateTime &modified);

// The folder's direct .pdf files (any letter case), newest first. A missing
// folder or a failed listing gives an empty list.
QList<QFileInfo> listGeneratedReports(const QString &folder);

// The workspace name with every run of characters outside A-Z a-z 0-9 _ -
// made one "_", then every run of "_" made one.
QString reportNamePart(const QString &workspaceName);
// The local time as ISO-8601 with milliseconds, ":" and "." made "-".
QString reportTimeStamp(const QDateTime &localNow);
// "Ostrel_Asset_Assessment_<name>_<stamp>.pdf".
QString assetReportFileName(const QString &workspaceName, const QDateTime &localNow);

} // namespace ostrel
