#pragma once
// The GeoJSON reader of the import analysis: point features become pins.
#include "import/model/import_result.h"

#include <QByteArray>
#include <QString>

namespace ostrel::importing {

struct GeoJsonFileFacts
{
    QString fileName;
    QString sourcePath;
    QString suggestedWorkspaceName;
    qint64 fileSizeBytes = 0;
};

// Throws (ostrel::Error or a JSON parse error) when `json` is not valid JSON.
ImportResult analyseGeoJson(const GeoJsonFileFacts &facts, const QByteArray &json);

} // namespace ostrel::importing
