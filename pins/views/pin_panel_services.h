#pragma once
// What the selected-pin panel needs from outside: the file-open dialog, the
// desktop's open action, its confirmation dialog and messages, and the
// parts other subsystems build (the photo gallery, the additional-assets
// panel, the pin edit dialog), each behind a small interface or hook so
// tests and the app can supply them.
#include "pins/views/pin_panel_parts.h"

#include "workspace/logic/workspace_model.h"

#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class QWidget;

namespace ostrel {

class DesktopOpener;
class TaskRunner;

class AttachmentFileDialog
{
public:
    virtual ~AttachmentFileDialog() = default;
    // Several files, limited to images when `imagesOnly`: nothing when
    // cancelled. May throw when the dialog cannot open.
    virtual QCoro::Task<std::optional<QStringList>> pickFiles(QWidget *parent, bool imagesOnly) = 0;
};

class PinPanelDialogs
{
public:
    virtual ~PinPanelDialogs() = default;
    // "Remove attachment?": true only for "Remove".
    virtual QCoro::Task<bool> confirmRemoveAttachment(QWidget *parent, const QString &displayName) = 0;
};

// QFileDialog and a widget dialog.
class SystemAttachmentFileDialog : public AttachmentFileDialog
{
public:
    QCoro::Task<std::optional<QStringList>> pickFiles(QWidget *parent, bool imagesOnly) override;
};
class WidgetPinPanelDialogs : public PinPanelDialogs
{
public:
    QCoro::Task<bool> confirmRemoveAttachment(QWidget *parent, const QString &displayName) override;
};

// A photo gallery of references (the resolved photo gallery).
struct PinPhotoGalleryRequest
{
    QStringList refs;
    int tileWidth = 118;
    int tileHeight = 104;
    bool wrap = false;
    PinPanelColors colors;
};
using PinPhotoGalleryFactory = std::function<QWidget *(const PinPhotoGalleryRequest &request, QWidget *parent)>;
// The additional audit assets panel of one pin.
using AdditionalAssetsPanelFactory = std::function<QWidget *(const QString &workspaceId, const QString &pinId,
                                                             const PinPanelColors &colors, QWidget *parent)>;
using PinSaveCallback = std::function<QCoro::Task<>(WorkspaceAsset)>;
// Opens the pin edit dialog; `onSave` saves the edited pin.
using PinEditDialogHook = std::function<void(QWidget *parent, const WorkspaceAsset &asset, PinSaveCallback onSave)>;

struct PinPanelServices
{
    AttachmentFileDialog *files = nullptr; // null: the system's (not owned)
    // Opens attachments: the program's one desktop opener (not owned); a
    // failure, or no opener, is said in a dialog that offers the path.
    DesktopOpener *opener = nullptr;
    PinPanelDialogs *dialogs = nullptr;    // null: widget dialogs
    // Short messages; empty: none are shown.
    std::function<void(const QString &message)> showMessage;
    // Empty: a plain list of the photo names stands in.
    PinPhotoGalleryFactory gallery;
    // Empty: the section holds the Main Asset only.
    AdditionalAssetsPanelFactory additionalAssets;
    // Empty: "Edit" does nothing.
    PinEditDialogHook editPin;
    // Runs the panel's actions: the program's runner, which the panel
    // requires.
    TaskRunner *tasks = nullptr;
};

// The services with every null interface replaced by the system's.
PinPanelServices withSystemDefaults(PinPanelServices services);

// The stand-in gallery: one framed tile per reference with its file name.
QWidget *makeNamesGallery(const PinPhotoGalleryRequest &request, QWidget *parent);

} // namespace ostrel
