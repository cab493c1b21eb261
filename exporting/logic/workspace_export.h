#pragma once
// Export of one file or layer of a workspace to CSV, KML, KMZ or DXF: which
// files and layers exist, which pins each exports, how the file is named and
// written.
#include "common/atomic_file.h"

#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

namespace ostrel {

class WorkspaceAsset;
class WorkspaceRecord;

enum class WorkspaceExportFormat { csv, kml, kmz, dxf };

// One file or layer of a workspace that can be exported.
struct WorkspaceExportFileOption
{
    QString key;     // "id:<lower id>", "name:<lower name>" or "__unfiled__"
    QString fileId;  // empty for a name-only or the unfiled option
    QString label;   // shown to the user, used in file names and contents
    bool unfiled = false;

    static inline const QString kUnfiledKey = QStringLiteral("__unfiled__");
    static inline const QString kUnfiledLabel = QStringLiteral("Unfiled / No file");

    friend bool operator==(const WorkspaceExportFileOption &, const WorkspaceExportFileOption &) = default;
};

struct WorkspaceExportResult
{
    QString path;     // full path of the written file
    QString message;  // the outcome sentence
};

inline const QString kNoExportableAssetsMessage =
    QStringLiteral("The selected file has no valid geographic assets to export.");

// The files and layers of `workspace`, sorted by label (case-insensitive),
// the unfiled option last when some pin has no file. Never throws.
QList<WorkspaceExportFileOption> workspaceExportFiles(const WorkspaceRecord &workspace);

// How many pins `option` exports. Never throws.
int workspaceExportAssetCount(const WorkspaceRecord &workspace, const WorkspaceExportFileOption &option);

// Writes the export file into `folder` (which must exist; it is not created)
// and returns its path and the outcome sentence. The file is streamed in
// bounded chunks and appears whole or not at all; an existing file of that
// name is replaced, and temporary files an earlier, killed export of the
// same file left behind are removed. Errors name the file, not the folder,
// and give the operating system's reason. The work runs on a
// worker thread, which copies the arguments before this returns. Throws
// ostrel::Error with the user-facing reason.
QCoro::Task<WorkspaceExportResult> writeWorkspaceExport(const WorkspaceRecord &workspace,
                                                        const WorkspaceExportFileOption &option,
                                                        WorkspaceExportFormat format, const QString &folder);

// The same on the calling thread.
WorkspaceExportResult writeWorkspaceExportNow(const WorkspaceRecord &workspace, const WorkspaceExportFileOption &option,
                                              WorkspaceExportFormat format, const QString &folder);

// The wizard's failure line: "Export failed: " and the error text with a
// leading "Bad state: " or "Exception: " removed.
QString exportFailedMessage(const QString &errorText);

// --- The rules the above are made of ------------------------------------

// The pins `option` exports, sorted by name, then type (both ignoring case),
// then id.
QList<WorkspaceAsset> assetsForExportFile(const WorkspaceRecord &workspace, const WorkspaceExportFileOption &option);
bool assetBelongsToExportFile(const WorkspaceAsset &asset, const WorkspaceExportFileOption &option);
// Finite latitude in [-90, 90] and finite longitude in [-180, 180].
bool exportableAsset(const WorkspaceAsset &asset);
// `text` as one part of a file name that is valid on Windows and never
// leaves its folder ("Ostrel_Export" when nothing usable is left).
QString safeExportName(const QString &text);
// The layer's part of its export file names: safeExportName of its label,
// and where an earlier layer of the workspace (in workspaceExportFiles
// order) already has that name, ignoring case, "_" and six hex digits that
// stand for the layer, so no layer's export replaces another's.
QString exportLayerName(const WorkspaceRecord &workspace, const WorkspaceExportFileOption &option);
// The file name for `assets` in `format`, e.g. "Site_North_Ostrel.csv" or
// "Site_North_CAD_UTM34S.dxf". A name longer than `maxLength` (as the file
// system counts: bytes on Unix) loses the ends of its workspace and layer
// parts, each at a character boundary (the layer keeps at least a third of
// the room), and gains "_" and eight hex digits of a hash of the whole name,
// so names that differ stay different; the format and zone suffix stays.
QString workspaceExportFileName(const WorkspaceRecord &workspace, const WorkspaceExportFileOption &option,
                                WorkspaceExportFormat format, const QList<WorkspaceAsset> &assets,
                                int maxLength = 255 - kAtomicTemporaryExtraChars);
// The longest export file name `folder` takes, leaving room for the
// temporary file's longer name.
int exportFileNameLimit(const QString &folder);

} // namespace ostrel
