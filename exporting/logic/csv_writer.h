#pragma once
// The CSV table of an export: a header row and one row per pin, CR LF rows.
#include <QList>
#include <QString>

class QIODevice;

namespace ostrel {

class WorkspaceAsset;
class WorkspaceRecord;
struct WorkspaceExportFileOption;

// Streams the CSV table of `assets` (already in export order) to `device`
// as UTF-8. Throws ostrel::Error when the device fails.
void writeWorkspaceCsv(QIODevice &device, const WorkspaceRecord &workspace, const WorkspaceExportFileOption &option,
                       const QList<WorkspaceAsset> &assets);
// The same as one text.
QString workspaceCsv(const WorkspaceRecord &workspace, const WorkspaceExportFileOption &option,
                     const QList<WorkspaceAsset> &assets);

// One cell: NUL characters dropped, line breaks as LF, quoted (quotes doubled) when it holds a comma,
// a double quote or a line break.
QString csvCell(const QString &text);
// A cell of text from a workspace (names, descriptions, colours): as
// csvCell, and text a spreadsheet would take for a formula (it starts with
// "=", "+", "-", "@", a tab or a carriage return) gets a leading "'", so a
// name from an import or a device is never run when the file is opened.
// Numbers are written with csvCell: a negative coordinate stays a number.
QString csvTextCell(const QString &text);

} // namespace ostrel
