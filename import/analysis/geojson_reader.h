#pragma once
// The GeoJSON reader of the import analysis: point features become pins.
#include "import/analysis/analysis_watch.h"
#include "import/model/import_result.h"

#include <QByteArrayView>

class QIODevice;
#include <QString>

namespace ostrel::importing {

struct GeoJsonFileFacts
{
    QString fileName;
    QString sourcePath;
    QString suggestedWorkspaceName;
    qint64 fileSizeBytes = 0;
};

// Reads `json` in one streamed pass (no tree of the document is built).
// Throws ostrel::Error with a plain reason, naming the file and the line,
// when `json` is not valid JSON; TaskCancelled once the watch is cancelled.
ImportResult analyseGeoJson(const GeoJsonFileFacts &facts, QByteArrayView json, const AnalysisWatch &watch = {});
// The same, read from the device's current position in pieces of
// `chunkBytes`, never more than `limit` bytes (else ostrel::Error).
ImportResult analyseGeoJson(const GeoJsonFileFacts &facts, QIODevice &device, qint64 limit,
                            const AnalysisWatch &watch = {}, qsizetype chunkBytes = qsizetype(1) << 20);

} // namespace ostrel::importing
