/*
 * Builds the counted texts of the selected-pin panel and its Audit Photos dialog from photo counts
 * and from a pin's stored audit photo references.
 */
#include "pins/logic/pin_panel_texts.h"

#include "pins/logic/pin_details.h"

namespace ostrel::pin_panel_texts {

namespace {
// Every count but 1 takes the plural. mainAssetSubtitle has no empty state, so a count of 0 reads
// "0 audit photos" there.
QString plural(qsizetype n) { return n == 1 ? QString() : QStringLiteral("s"); }
} // namespace

QString operationalPhotosSubtitle(qsizetype count)
{
    if (count <= 0)
        return QStringLiteral("No operational photos captured yet");
    return QString::number(count) + QStringLiteral(" operational photo") + plural(count);
}

QString mainAssetSubtitle(qsizetype count)
{
    return QStringLiteral("Read-only details with ") + QString::number(count) + QStringLiteral(" audit photo")
        + plural(count);
}

// There are three outcomes. It is empty when references are stored. It is the no-photos text when
// photoCount is zero or below. Otherwise it names photoCount, e.g. "This pin has 3 audit photo(s),
// ...".
QString auditPhotosDialogText(const OstrelPinDetails &details, int photoCount)
{
    if (!details.auditPhotoRefs.isEmpty())
        return QString();
    if (photoCount <= 0)
        return QStringLiteral("No audit photos are available for this pin. Operational Photos and Audit Photos are "
                              "separate buckets.");
    return QStringLiteral("This pin has ") + QString::number(photoCount)
        + QStringLiteral(" audit photo(s), but the photo file references were not stored in this workspace yet. "
                         "Re-open the original import from Recent Imports and create/replace the workspace so the "
                         "audit photo names are saved.");
}

} // namespace ostrel::pin_panel_texts
