#pragma once
// Opening a pin's photos: the "Audit Photos" dialog with the wrapped gallery
// of the pin's audit photos, for the selected-pin panel's "Photos" action
// and any other place that shows a pin.
#include "photos/views/photo_gallery_parts.h"
#include "workspace/logic/workspace_model.h"

#include <QDialog>
#include <QStringList>

#include <qcoro/qcorotask.h>

namespace ostrel {

// The dialog for a pin with these audit photo references; `photoCount` is
// the pin's stored photo count (it chooses the text shown without photos).
QDialog *makePinAuditPhotosDialog(const QStringList &auditPhotoRefs, int photoCount, const PhotoGalleryColors &colors,
                                  QWidget *parent, PhotoGalleryServices services = PhotoGalleryServices());

// Opens the dialog for `asset` (its de-duplicated audit photo references)
// and completes when it is closed.
QCoro::Task<> showPinAuditPhotos(QWidget *parent, WorkspaceAsset asset, PhotoGalleryColors colors,
                                 PhotoGalleryServices services = PhotoGalleryServices());

} // namespace ostrel
