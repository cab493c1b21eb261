#pragma once
// The counted texts of the selected-pin panel and its Audit Photos dialog.
#include <QString>

namespace ostrel {

class OstrelPinDetails;

namespace pin_panel_texts {

// "1 operational photo", "3 operational photos", or the empty state.
QString operationalPhotosSubtitle(qsizetype count);
// "Read-only details with 2 audit photos".
QString mainAssetSubtitle(qsizetype count);
// The text of the Audit Photos dialog when no audit reference is known:
// empty when there are references to show.
QString auditPhotosDialogText(const OstrelPinDetails &details, int photoCount);

} // namespace pin_panel_texts
} // namespace ostrel
