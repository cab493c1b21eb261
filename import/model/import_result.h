/*
 * All state sits in one Data value that the getters hand out by reference or by value; the derived
 * figures are defined in import_result.cpp. A change is made through copyWith, which copies Data,
 * lets a callable edit the copy and builds a new result, so a result already handed out stays as
 * it was. The counters in Data are set by whoever builds it and are not checked against the lists
 * here: pinCount and pins.size() can differ, and importablePins counts the list while
 * readyForWorkspace reads pinsWithCoordinates.
 */
#pragma once
// The outcome of analysing one field-data file or folder: counters, steps,
// warnings and errors, pins, archive media and photo links. Immutable and
// never stored; made by ImportService only.
#include "import/model/import_media_preview.h"
#include "import/model/import_photo_link.h"
#include "import/model/import_pin_preview.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <utility>

namespace ostrel {

class ImportResult
{
public:
    struct Data
    {
        QString fileName;
        QString sourcePath;
        QString suggestedWorkspaceName;
        QString sourceType;
        // False by default, and readyForWorkspace needs it true, so a default-built result is
        // never ready.
        bool parsed = false;
        qint64 fileSizeBytes = 0;
        qint64 archiveEntryCount = 0;
        int kmlFileCount = 0;
        QString primaryKmlName;
        QStringList kmlFileNames;
        int folderCount = 0;
        QStringList folderNames;
        // readyForWorkspace needs this and pinsWithCoordinates both above zero.
        int pinCount = 0;
        int pinsWithCoordinates = 0;
        int pinsWithDescriptions = 0;
        int imageFileCount = 0;
        int matchedImageCount = 0;
        // This count, missingReferenceCount and the two duplicate group counts each raise
        // hasWarnings when above zero.
        int orphanImageCount = 0;
        int missingReferenceCount = 0;
        int duplicatePinNameGroups = 0;
        int confidenceScore = 0;
        QStringList steps;
        QStringList warnings;
        QStringList errors;
        // Read by importablePins and pinsNeedingReview, which count over this list rather than
        // using the counters above.
        QList<ImportPinPreview> pins;
        QStringList orphanImageNames;
        QStringList missingReferences;
        QList<ImportMediaPreview> media;
        // Its size is totalPhotoReferences, matched or not. matchedPhotoReferences counts the
        // entries whose matched() is true.
        QList<ImportPhotoLink> photoLinks;
        int documentCount = 0;
        int otherFileCount = 0;
        // This and the next three are the per-method match counts that the photo panel shows as
        // stats.
        int exactPathMatches = 0;
        int pathFallbackMatches = 0;
        int filenameMatches = 0;
        int fuzzyMatches = 0;
        int duplicatePhotoNameGroups = 0;
        QStringList sourceFiles;
        QStringList excludedFiles;
    };

    // Empty and unparsed: with no errors, statusLabel gives "Needs review".
    ImportResult() = default;
    explicit ImportResult(Data data) : d(std::move(data)) {}

    const QString &fileName() const { return d.fileName; }
    const QString &sourcePath() const { return d.sourcePath; }
    const QString &suggestedWorkspaceName() const { return d.suggestedWorkspaceName; }
    const QString &sourceType() const { return d.sourceType; }
    bool parsed() const { return d.parsed; }
    qint64 fileSizeBytes() const { return d.fileSizeBytes; }
    qint64 archiveEntryCount() const { return d.archiveEntryCount; }
    int kmlFileCount() const { return d.kmlFileCount; }
    const QString &primaryKmlName() const { return d.primaryKmlName; }
    const QStringList &kmlFileNames() const { return d.kmlFileNames; }
    int folderCount() const { return d.folderCount; }
    const QStringList &folderNames() const { return d.folderNames; }
    int pinCount() const { return d.pinCount; }
    int pinsWithCoordinates() const { return d.pinsWithCoordinates; }
    int pinsWithDescriptions() const { return d.pinsWithDescriptions; }
    int imageFileCount() const { return d.imageFileCount; }
    int matchedImageCount() const { return d.matchedImageCount; }
    int orphanImageCount() const { return d.orphanImageCount; }
    int missingReferenceCount() const { return d.missingReferenceCount; }
    int duplicatePinNameGroups() const { return d.duplicatePinNameGroups; }
    int confidenceScore() const { return d.confidenceScore; }
    const QStringList &steps() const { return d.steps; }
    const QStringList &warnings() const { return d.warnings; }
    const QStringList &errors() const { return d.errors; }
    // A reference into this result: it stays valid only while the result lives, and a model that
    // keeps a pointer to it must not outlive it.
    const QList<ImportPinPreview> &pins() const { return d.pins; }
    const QStringList &orphanImageNames() const { return d.orphanImageNames; }
    const QStringList &missingReferences() const { return d.missingReferences; }
    const QList<ImportMediaPreview> &media() const { return d.media; }
    const QList<ImportPhotoLink> &photoLinks() const { return d.photoLinks; }
    int documentCount() const { return d.documentCount; }
    int otherFileCount() const { return d.otherFileCount; }
    int exactPathMatches() const { return d.exactPathMatches; }
    int pathFallbackMatches() const { return d.pathFallbackMatches; }
    int filenameMatches() const { return d.filenameMatches; }
    int fuzzyMatches() const { return d.fuzzyMatches; }
    int duplicatePhotoNameGroups() const { return d.duplicatePhotoNameGroups; }
    const QStringList &sourceFiles() const { return d.sourceFiles; }
    const QStringList &excludedFiles() const { return d.excludedFiles; }

    bool hasErrors() const { return !d.errors.isEmpty(); }
    bool hasWarnings() const;
    // Parsed, no errors, and at least one pin with coordinates.
    bool readyForWorkspace() const;
    // "Not ready", "Ready with warnings", "Ready" or "Needs review".
    QString statusLabel() const;
    int importablePins() const;
    int pinsNeedingReview() const;
    // Every link counts, matched or not, so this is always at least matchedPhotoReferences.
    int totalPhotoReferences() const { return int(d.photoLinks.size()); }
    int matchedPhotoReferences() const;
    int missingPhotoLinkCount() const;
    int previewPhotosReady() const;
    int previewPhotosNeedingReview() const;
    // "Unknown", "0.5 KB" or "2.50 MB".
    QString fileSizeLabel() const;

    // The whole Data by reference, for a caller that needs more than one field or wants to start a
    // copy from it.
    const Data &data() const { return d; }
    // For example, copyWith([](ImportResult::Data &d) { d.warnings << text; }) gives a new result
    // with one more warning and leaves this one unchanged.
    template<typename F>
    ImportResult copyWith(F &&change) const
    {
        Data copy = d;
        change(copy);
        return ImportResult(std::move(copy));
    }

private:
    Data d;
};

} // namespace ostrel
