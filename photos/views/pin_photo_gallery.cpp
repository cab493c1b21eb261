/*
 * Builds the pin's "Audit Photos" dialog and shows it modally. makePinAuditPhotosDialog stacks a
 * title, then either a wrapped ResolvedAuditPhotoGallery over the references or an explanatory
 * text, then a Close button. showPinAuditPhotos takes the references from the asset's
 * AuditPhotoIntegrity, builds the dialog with the asset's stored photo count and waits on runModal
 * until the dialog closes.
 */
#include "photos/views/pin_photo_gallery.h"

#include "photos/views/resolved_photo_gallery.h"
#include "shell/views/modal_dialog.h"
#include "shell/views/shell_colors.h"
#include "workspace/logic/photo_identity.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace ostrel {

QDialog *makePinAuditPhotosDialog(const QStringList &auditPhotoRefs, int photoCount, const PhotoGalleryColors &colors,
                                  QWidget *parent, PhotoGalleryServices services)
{
    auto *dialog = new QDialog(parent);
    dialog->setObjectName(QStringLiteral("auditPhotosDialog"));
    dialog->setWindowTitle(QStringLiteral("Audit Photos"));
    dialog->setStyleSheet(QStringLiteral("QDialog#auditPhotosDialog{background:%1;}").arg(cssColor(colors.panel)));
    dialog->setFixedWidth(700);
    auto *layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(22, 18, 22, 14);
    layout->setSpacing(14);
    auto *title = new QLabel(QStringLiteral("Audit Photos"), dialog);
    title->setStyleSheet(QStringLiteral("color:%1;font-size:18px;font-weight:700;").arg(cssColor(colors.text)));
    layout->addWidget(title);

    // The gallery appears only when references exist. Without references, the stored count picks
    // the text: 0 or less gives the "no audit photos" text, while 3 gives "This pin has 3 audit
    // photo(s), but..." with the re-import advice.
    if (!auditPhotoRefs.isEmpty()) {
        // Tiles of 190 by 150 in wrapped rows; above 520 pixels of height the gallery's own
        // vertical scroll bar takes over, and stretch 1 gives it the dialog's spare height.
        auto *gallery = new ResolvedAuditPhotoGallery(auditPhotoRefs, 190, 150, true, colors, std::move(services), dialog);
        gallery->setMaximumHeight(520);
        gallery->setMinimumHeight(150);
        layout->addWidget(gallery, 1);
    } else {
        const QString text = photoCount <= 0
            ? QStringLiteral("No audit photos are available for this pin. Operational Photos and Audit Photos are "
                             "separate buckets.")
            : QStringLiteral("This pin has ") + QString::number(photoCount)
                  + QStringLiteral(" audit photo(s), but the photo file references were not stored in this workspace "
                                   "yet. Re-open the original import from Recent Imports and create/replace the "
                                   "workspace so the audit photo names are saved.");
        auto *label = new QLabel(text, dialog);
        label->setObjectName(QStringLiteral("auditPhotosText"));
        label->setWordWrap(true);
        label->setStyleSheet(QStringLiteral("color:%1;").arg(cssColor(colors.text)));
        layout->addWidget(label);
    }
    auto *buttons = new QDialogButtonBox(dialog);
    // The single button carries the reject role, so Close ends the dialog through reject like any
    // other dismissal.
    buttons->addButton(QStringLiteral("Close"), QDialogButtonBox::RejectRole);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    layout->addWidget(buttons);
    return dialog;
}

QCoro::Task<> showPinAuditPhotos(QWidget *parent, WorkspaceAsset asset, PhotoGalleryColors colors,
                                 PhotoGalleryServices services)
{
    const QStringList refs = AuditPhotoIntegrity::fromAsset(asset).auditRefs();
    // WA_DeleteOnClose makes the dialog delete itself once closed, and the QPointer clears itself
    // at that deletion rather than dangling.
    QPointer<QDialog> dialog =
        makePinAuditPhotosDialog(refs, asset.photoCount(), colors, parent, std::move(services));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    auto shown = runModal(dialog.data());
    // The coroutine resumes only when runModal's task completes, which is what lets callers await
    // the closing of the dialog.
    co_await shown;
}

} // namespace ostrel
