#pragma once
// The KML reader of the import analysis: turns one KML document into pins
// with names, positions, descriptions, colours, extended data and photo
// references matched against the archive's images. The document is read as
// a stream of text pieces; nothing like a tree of the whole document is kept.
#include "import/analysis/analysis_watch.h"
#include "import/model/import_result.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

namespace ostrel::importing {

// File-level facts that the caller knows before the document is read.
struct KmlAnalysisInput
{
    QStringList steps;
    qint64 archiveEntryCount = 0;
    QStringList imageEntryNames;    // archive entry order; empty for a plain KML file
    QStringList normalizedImagePaths;
    QString sourceType;
    QString fileName;
    QString sourcePath;
    qint64 fileSizeBytes = 0;
    QStringList kmlFileNames;
    int kmlFileCount = 0;
    QString primaryKmlName;
    QString suggestedWorkspaceName;
    QList<ImportMediaPreview> archiveMedia;
};

// Hands out the document's text piece by piece; returns false at its end.
// May throw ostrel::Error (a limit, undecodable bytes), which ends the
// analysis of the file.
using KmlTextSource = std::function<bool(QString &piece)>;

// Hands out the document's text as UTF-8 bytes, piece by piece; returns
// false at its end. The bytes are valid UTF-8, without the byte-order mark
// that may begin a file: those a text source would give, converted. A
// source that reads UTF-8 so spares the reader decoding the text and
// converting it back. May throw as a KmlTextSource does.
using KmlUtf8Source = std::function<bool(QByteArray &piece)>;

// Folders nested deeper than this end the analysis of the file with an error.
inline constexpr int kMaxKmlFolderDepth = 1000;

// Throws ostrel::Error when the source does, or when folders nest deeper
// than kMaxKmlFolderDepth; TaskCancelled once the watch is cancelled.
ImportResult analyseKml(const KmlAnalysisInput &input, const KmlTextSource &source,
                        const AnalysisWatch &watch = {});
// analyseKml for a source of UTF-8 bytes: the same result as for the text
// they are.
ImportResult analyseKmlUtf8(const KmlAnalysisInput &input, const KmlUtf8Source &source,
                            const AnalysisWatch &watch = {});
ImportResult analyseKmlText(const KmlAnalysisInput &input, const QString &text, const AnalysisWatch &watch = {});

// A large document is cut before placemarks into parts read at the same
// time on the pool's threads, and what they read is joined in document
// order; where a cut cannot be shown to stand where a single read would
// agree with it, the document is read in one piece. Either way the result
// is the same.
struct KmlReadReport
{
    bool readInParts = false;
    int parts = 1;
};
// analyseKmlText with parts of about `partBytes` whatever the text's size
// (0: as analyseKmlText; SIZE_MAX: in one piece); `report` (may be null)
// tells how it was read. For tests and benchmarks.
ImportResult analyseKmlTextInParts(const KmlAnalysisInput &input, const QString &text, std::size_t partBytes,
                                   KmlReadReport *report, const AnalysisWatch &watch = {});

// Image base names (lower-case) that occur more than once.
int duplicateBaseNameGroups(const QStringList &imageEntryNames);

} // namespace ostrel::importing
