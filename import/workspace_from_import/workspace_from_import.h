#pragma once
// A local workspace made from an analysed import: one asset per pin with
// coordinates, the images of the import's archives written into the new
// workspace's photo folder, loose images of a folder referenced where they
// lie, and every photo reference of a pin turned into a local path where
// one is found.
#include "import/analysis/import_limits.h"
#include "import/workspace_from_import/import_photo_rules.h"

#include "workspace/logic/workspace_model.h"

#include <QHash>
#include <QPointer>
#include <QSet>
#include <QString>

#include <qcoro/qcorotask.h>

#include <atomic>
#include <memory>
#include <optional>

namespace ostrel {

class ImportResult;
class ImportPinPreview;
class TaskControl;
class OstrelManagerShellState;
class ShellDialogs;

// --- Photo scan (runs on a worker thread) ---------------------------------------

struct PhotoScanResult
{
    // Every photo of the import, in the order found.
    fromimport::PhotoMap map;
    // The photos of each archive, by the archive's path relative to the
    // imported folder (its file name for a single file), and the loose
    // images of a source folder by their path relative to it: a pin of a
    // folder import looks in its own archive's photos and from its own
    // folder, never in a same-named photo of another archive or folder.
    QHash<QString, fromimport::PhotoMap> archiveMaps;
    fromimport::LoosePhotos loose;
    int photosWritten = 0;
    qint64 bytesWritten = 0;
    // Why photos were not copied (a size limit, the free disk space), each
    // naming the photo and its archive.
    QStringList messages;
    // Archive image entries that could not be read (not those refused for
    // their size, nor those that are no images by their content).
    int entriesSkipped = 0;
};

// <data folder>/workspaces/<safe source id>/photos
QString importPhotoFolder(const QString &dataDirectory, const QString &sourceId);

// Writes the images of the source's KMZ/ZIP archives into `photoFolder`
// (streamed, one entry at a time, never outside that folder) and indexes
// loose images of a source folder. What it writes stays within the photo
// limits of `limits`, counted over every archive of the import, and leaves
// the disk margin free. Never throws; what cannot be read is skipped. Once
// `cancelled` is set it writes no further photo. A photo folder that is
// missing or empty gets its photos all at once at the end (they are written
// into a staging folder beside it), and none when the scan is cancelled; in
// one that holds files each photo replaces a file of its name as it is
// written.
PhotoScanResult resolveImportPhotosToLocalPaths(const QString &sourcePath, const QString &photoFolder,
                                                const ImportLimits &limits = {},
                                                const std::shared_ptr<const std::atomic_bool> &cancelled = {});

// Removes a photo folder made by a build that came to nothing, and the
// workspace folder around it when that is left empty.
void removeImportPhotoFolder(const QString &photoFolder);

// --- Building ------------------------------------------------------------------------

struct WorkspaceBuildInput
{
    QString workspaceName;      // already trimmed, or the suggested name
    QString sourceId;           // the record id
    QString assetIdPrefix;      // "import_<micros>" or the fixed source id
    QString dataDirectory;
    ImportLimits limits;
    std::optional<QSet<int>> selectedPinIndexes;
    // Set: the build stops, removes the photo folder it made, and gives
    // nothing.
    std::shared_ptr<const std::atomic_bool> cancelled;
};

struct PreparedWorkspace
{
    WorkspaceRecord record;
    QString photoFolder;
    int photosWritten = 0;
    int entriesSkipped = 0;
    QStringList photoMessages;
    bool photoFolderIsNew = false; // the build made the folder
};

// The workspace name: `name` trimmed, else the analysis's suggestion.
QString importWorkspaceName(const ImportResult &result, const QString &name);
// The pins with both coordinates (and, when given, an index in the set).
QList<ImportPinPreview> importablePinsOf(const ImportResult &result, const std::optional<QSet<int>> &selected);
// 16 up to 250 assets, 14.5 beyond.
double importHomeZoom(qsizetype assetCount);
// The folder relative photo references of the import are taken from.
QString importReferenceFolder(const QString &sourcePath);
// The debug JSON text kept with an imported asset; references that named a
// local file which is not an image are kept there, under
// "rejectedPhotoReferences", when there are any.
QString importedPinDebugJson(const ImportPinPreview &pin, const QStringList &rejectedPhotoReferences = {});
// One asset for one pin with the given, already resolved, photo references.
// The import record of a pin with a long description is made from the pin's
// own texts when asked for, if `longTextsFillTheStore` says the long texts
// are much of what the pin's store holds (not given: the pin's own alone).
WorkspaceAsset assetFromImportedPin(const ImportPinPreview &pin, const QString &assetId,
                                    const QString &workspaceName, const QStringList &photoReferences,
                                    const QStringList &rejectedPhotoReferences = {},
                                    std::optional<bool> longTextsFillTheStore = std::nullopt);

// The whole build, on the calling thread (a worker): photo scan, assets and
// record. Nothing when no pin qualifies.
std::optional<PreparedWorkspace> buildWorkspaceFromImport(const ImportResult &result, const WorkspaceBuildInput &input);

// --- The shell's operations -------------------------------------------------------------

class WorkspaceFromImportService
{
public:
    // `dialogs` asks before a same-named workspace is replaced; without it
    // the replacement goes ahead unasked. Neither is owned.
    explicit WorkspaceFromImportService(OstrelManagerShellState &shell, ShellDialogs *dialogs = nullptr,
                                        ImportLimits limits = {});

    // Tests point the photo folders elsewhere; default: the program's data
    // folder.
    void setDataDirectory(QString folder) { m_dataDirectory = std::move(folder); }
    QString dataDirectory() const;

    // The record built (not in the list, not saved), or nothing after the
    // toast "No approved importable pins found.". Writes the photo folder.
    QCoro::Task<std::optional<WorkspaceRecord>> prepareWorkspaceFromImport(
        ImportResult result, QString name, std::optional<QString> fixedSourceId = std::nullopt,
        std::optional<QSet<int>> selectedPinIndexes = std::nullopt);

    // Builds, adds (replacing a same-named workspace after confirmation),
    // selects, shows on the Dashboard and saves. True when a workspace was
    // made; false when nothing was (no pin, or the replacement declined).
    // Errors of the build and of the save reach the caller. `control`
    // cancels it up to the moment the workspace is added (TaskCancelled,
    // and nothing stays written); from there on it runs to the end, so the
    // list in memory and the saved one never part.
    QCoro::Task<bool> createWorkspaceFromImport(ImportResult result, QString name, TaskControl control);
    QCoro::Task<bool> createWorkspaceFromImport(ImportResult result, QString name);

    // What the last prepare skipped among archive entries, and why photos
    // were not copied.
    int lastEntriesSkipped() const { return m_lastSkipped; }
    QStringList lastPhotoMessages() const { return m_lastPhotoMessages; }

private:
    QCoro::Task<std::optional<PreparedWorkspace>> prepare(ImportResult result, QString name,
                                                          std::optional<QString> fixedSourceId,
                                                          std::optional<QSet<int>> selectedPinIndexes,
                                                          TaskControl control);

    QPointer<OstrelManagerShellState> m_shell;
    ShellDialogs *m_dialogs;
    ImportLimits m_limits;
    QString m_dataDirectory;
    int m_lastSkipped = 0;
    QStringList m_lastPhotoMessages;
};

} // namespace ostrel
