#pragma once
// The read-only analyser of field data: one KMZ, KML, ZIP or GeoJSON file, or
// a folder of them, becomes an ImportResult. It keeps no state between calls
// apart from its limits, and never writes anything.
#include "common/task_runner.h"
#include "import/analysis/analysis_watch.h"
#include "import/analysis/import_limits.h"
#include "import/model/import_result.h"

#include <qcoro/qcorotask.h>

#include <QByteArray>
#include <QString>

#include <atomic>
#include <memory>

class QIODevice;

namespace ostrel {

namespace importing {

struct KmlAnalysisInput;

// How a map data file's KML document is read.
struct KmlDeviceRead
{
    QString name;           // the file's name in errors
    qint64 limit = 0;       // more bytes than this end the analysis with an error
    bool strict = true;     // bytes that are not text fail (a plain file) or are replaced (an archive's)
    qint64 pieceBytes = 256 * 1024;
    bool asText = false;    // decoded whatever the encoding, as documents not in UTF-8 are
    qint64 sizeHint = 0;    // the document's size as its file or archive entry gives it, if known
};

// Analyses the KML document `device` holds as ImportService does: a UTF-8
// document goes to the reader as the bytes it is, any other decoded. For
// tests and benchmarks, with the size of the pieces read and the decoded
// reading of UTF-8 to compare.
ImportResult analyseKmlDevice(const KmlAnalysisInput &input, QIODevice &device, const KmlDeviceRead &read,
                              const AnalysisWatch &watch = {});
// The same for a document whose bytes were read already, all of them as
// the device would give them: a UTF-8 document of up to kWholeKmlBytes that
// is whole, valid UTF-8 goes to the reader in one piece, checked on the
// pool's threads; any other is read from memory as from the device.
ImportResult analyseKmlBytes(const KmlAnalysisInput &input, QByteArray bytes, const KmlDeviceRead &read,
                             const AnalysisWatch &watch = {});
// normalizePath of an archive entry's name; a name of printable ASCII
// without escapes, backslashes, colons or a leading "./" (nearly every
// name) in one pass, and itself when it has no capitals.
QString normalizedEntryName(const QString &name);

// Documents up to this size are read whole before their analysis: the KML
// reader gathers as much in one buffer anyway.
inline constexpr qint64 kWholeKmlBytes = qint64(16) << 20;

} // namespace importing

class ImportService
{
public:
    explicit ImportService(ImportLimits limits = {});

    const ImportLimits &limits() const { return m_limits; }
    void setLimits(const ImportLimits &limits) { m_limits = limits; }
    // Once the flag is set the synchronous analyses stop at their next file,
    // archive entry or batch of placemarks or features with TaskCancelled.
    void setCancelFlag(std::shared_ptr<const std::atomic_bool> cancelled);
    // Hears, on the analysing thread, which file of a folder is read and how
    // many placemarks or features were read.
    void setProgress(importing::AnalysisProgress progress);

    // Analyses one file on a worker thread; `control` cancels it (then this
    // throws TaskCancelled) and hears its progress on this thread. Else
    // never throws: a missing, unsupported, damaged or oversized file gives
    // a result with the error.
    QCoro::Task<ImportResult> analyseFile(QString path, TaskControl control = TaskControl()) const;
    // Analyses every importable file under the folder, at any depth, and
    // merges the results. A folder that cannot be listed throws ostrel::Error.
    QCoro::Task<ImportResult> analyseFolder(QString folderPath, TaskControl control = TaskControl()) const;

    // The same work done on the calling thread, for use from a worker
    // (QtConcurrent::run) or a benchmark.
    ImportResult analyseFileSync(const QString &path) const;
    ImportResult analyseFolderSync(const QString &folderPath) const;

    // The result that carries only `message` as its error.
    static ImportResult errorResult(const QString &path, const QString &message);

private:
    ImportResult analyseFileOrThrow(const QString &path) const;
    ImportResult analyseArchive(const QString &path, const QString &sourceType, const QString &fileName,
                                const QString &suggestedName, qint64 fileSize) const;
    ImportResult analyseKmlFile(const QString &path, const QString &fileName, const QString &suggestedName,
                                qint64 fileSize) const;
    ImportResult analyseGeoJsonFile(const QString &path, const QString &fileName, const QString &suggestedName,
                                    qint64 fileSize) const;

    void stopIfCancelled() const { m_watch.check(); }

    ImportLimits m_limits;
    std::shared_ptr<const std::atomic_bool> m_cancelled;
    importing::AnalysisProgress m_progress;
    importing::AnalysisWatch m_watch;
};

} // namespace ostrel
