#pragma once
// The CSV table of an export: a header row and one row per pin, CR LF rows.
#include <QList>
#include <QString>

namespace ostrel {

class WorkspaceAsset;
class WorkspaceRecord;
struct WorkspaceExportFileOption;

// The CSV text of `assets` (already in export order).
QString workspaceCsv(const WorkspaceRecord &workspace, const WorkspaceExportFileOption &option,
                     const QList<WorkspaceAsset> &assets);

// One cell: line breaks as LF, quoted (quotes doubled) when it holds a comma,
// a double quote or a line break.
QString csvCell(const QString &text);

} // namespace ostrel
