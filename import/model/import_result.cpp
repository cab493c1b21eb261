/*
 * Derives summary figures and labels from what an ImportResult holds, without changing it. Each
 * count over pins, photo links or media walks its list again on every call, while hasWarnings and
 * readyForWorkspace read the counters stored in Data as they were set. statusLabel builds on both,
 * and the photo figures build on one another: missing links come from total minus matched.
 */
#include "import/model/import_result.h"

#include <algorithm>

namespace ostrel {

bool ImportResult::hasWarnings() const
{
    // Any warning text, or any nonzero count of missing references, orphan images or duplicate
    // name groups, is enough. The counters are read as stored, not recounted from the lists.
    return !d.warnings.isEmpty() || d.missingReferenceCount > 0 || d.orphanImageCount > 0
        || d.duplicatePinNameGroups > 0 || d.duplicatePhotoNameGroups > 0;
}

bool ImportResult::readyForWorkspace() const
{
    return d.parsed && d.errors.isEmpty() && d.pinCount > 0 && d.pinsWithCoordinates > 0;
}

QString ImportResult::statusLabel() const
{
    if (hasErrors())
        return QStringLiteral("Not ready");
    // Only reached without errors. A parsed result with 10 pins but none with coordinates is not
    // ready, so it falls through to "Needs review".
    if (readyForWorkspace())
        return hasWarnings() ? QStringLiteral("Ready with warnings") : QStringLiteral("Ready");
    return QStringLiteral("Needs review");
}

int ImportResult::importablePins() const
{
    return int(std::count_if(d.pins.cbegin(), d.pins.cend(),
                             [](const ImportPinPreview &p) { return p.hasCoordinates(); }));
}

int ImportResult::pinsNeedingReview() const
{
    return int(std::count_if(d.pins.cbegin(), d.pins.cend(),
                             [](const ImportPinPreview &p) { return p.needsReview(); }));
}

int ImportResult::matchedPhotoReferences() const
{
    return int(std::count_if(d.photoLinks.cbegin(), d.photoLinks.cend(),
                             [](const ImportPhotoLink &l) { return l.matched(); }));
}

int ImportResult::missingPhotoLinkCount() const
{
    // Counts references, not pins: 12 links with 9 matched gives 3.
    return totalPhotoReferences() - matchedPhotoReferences();
}

int ImportResult::previewPhotosReady() const
{
    return int(std::count_if(d.media.cbegin(), d.media.cend(),
                             [](const ImportMediaPreview &m) { return m.isImage() && m.linked(); }));
}

int ImportResult::previewPhotosNeedingReview() const
{
    const int unlinked = int(std::count_if(d.media.cbegin(), d.media.cend(), [](const ImportMediaPreview &m) {
        return m.isImage() && !m.linked();
    }));
    // Adds two different things: images no pin links to and references no image matched. For
    // example, 2 unlinked images and 3 unmatched references give 5.
    return unlinked + missingPhotoLinkCount();
}

QString ImportResult::fileSizeLabel() const
{
    return importSizeLabel(d.fileSizeBytes, QStringLiteral("Unknown"));
}

} // namespace ostrel
