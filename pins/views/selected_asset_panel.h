#pragma once
// The panel beside the map for the selected pin: its details, photos, the
// Main Asset and additional assets, its attachments, and the launch point
// of every pin action (edit, history, audit photos, delete). It holds no
// state of its own: a new version of the same pin updates it in place, and
// every change goes back through the callbacks it was given.
#include "pins/logic/pin_details.h"
#include "pins/views/pin_panel_services.h"

#include "map/views/workspace_map.h"

#include <QList>
#include <QPointer>

class QLabel;
class QPushButton;
class QScrollArea;
class QToolButton;
class QVBoxLayout;

namespace ostrel {

class AttachmentRow;
class AuditField;
class ExpandableSection;
class OstrelInfoChip;
class OstrelSectionCard;

struct SelectedAssetPanelFields
{
    // The linked live workspace id when there is one, else the local id.
    QString workspaceId;
    WorkspaceAsset asset;
    PinPanelColors colors;
    std::function<void()> onClose;
    PinSaveCallback onSave;
    // Started, not awaited: the delete command asks and reports itself.
    PinSaveCallback onDelete;
};

class SelectedAssetPanel : public SelectedPinPanel
{
    Q_OBJECT
public:
    static constexpr int kWidth = 540;

    SelectedAssetPanel(SelectedAssetPanelFields fields, PinPanelServices services = {}, QWidget *parent = nullptr);
    ~SelectedAssetPanel() override;

    QString pinId() const override { return m_fields.asset.id(); }
    void setAsset(const QString &workspaceId, const WorkspaceAsset &asset) override;
    const WorkspaceAsset &asset() const { return m_fields.asset; }
    const QString &workspaceId() const { return m_fields.workspaceId; }
    OstrelPinDetails details() const { return OstrelPinDetails::fromAsset(m_fields.asset); }

    // The actions. Adding and removing run on the panel's runner and end
    // with attachmentActionFinished (whatever the outcome) while it lives.
    void addPinAttachment(bool imagesOnly);
    void openDesktopAttachment(const QString &path);
    void removePinAttachment(QString path);
    void showDesktopHistoryNote();
    void showPhotos();
    void showEditPreview();

    // What it shows, for tests and the benchmark.
    QString titleText() const;
    QString pinLabelText() const;
    QList<OstrelInfoChip *> chips() const { return m_chips; }
    OstrelSectionCard *workNoteCard() const { return m_workNoteCard; }
    QString workNoteText() const;
    OstrelSectionCard *operationalCard() const { return m_operationalCard; }
    QWidget *operationalGallery() const { return m_operationalGallery; }
    QString operationalEmptyText() const;
    ExpandableSection *auditSection() const { return m_auditSection; }
    OstrelSectionCard *mainAssetCard() const { return m_mainAssetCard; }
    QList<AuditField *> auditFields() const; // the visible rows, in order
    QLabel *auditPhotoHeading() const { return m_auditPhotoHeading; }
    QWidget *auditGallery() const { return m_auditGallery; }
    QWidget *additionalAssetsPanel() const { return m_additionalAssets; }
    OstrelSectionCard *attachmentsCard() const { return m_attachmentsCard; }
    QList<AttachmentRow *> attachmentRows() const { return m_rows; }
    QString attachmentsEmptyText() const;
    QString moreAttachmentsText() const;
    QPushButton *addFileButton() const { return m_addFile; }
    QPushButton *addPhotoButton() const { return m_addPhoto; }
    QToolButton *closeButton() const { return m_close; }
    QPushButton *editButton() const { return m_edit; }
    QPushButton *historyButton() const { return m_history; }
    QPushButton *photosButton() const { return m_photos; }
    QPushButton *deleteButton() const { return m_delete; }
    QScrollArea *scrollArea() const { return m_scroll; }

    QSize sizeHint() const override;

Q_SIGNALS:
    void attachmentActionFinished();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void build();
    void apply(const OstrelPinDetails &d, bool first);
    void rebuildOperationalBody(const OstrelPinDetails &d);
    void rebuildAuditGallery(const OstrelPinDetails &d);
    void rebuildAttachments(const OstrelPinDetails &d);
    void rebuildAdditionalAssets();
    QWidget *gallery(const QStringList &refs, QWidget *parent);
    QLabel *boxedText(const QString &text, QWidget *parent);
    void message(const QString &text);
    // Saves the pin with its new attachment list, then says how it went.
    void saveAttachments(const WorkspaceAsset &edited, const QString &savedMessage,
                         std::function<QString(const QString &error)> failedMessage);

    SelectedAssetPanelFields m_fields;
    PinPanelServices m_services;
    TaskRunner *m_tasks;
    OstrelPinDetails m_shown;
    QString m_additionalFor;

    QLabel *m_title = nullptr;
    QLabel *m_pinLabel = nullptr;
    QToolButton *m_close = nullptr;
    QScrollArea *m_scroll = nullptr;
    QList<OstrelInfoChip *> m_chips;
    OstrelSectionCard *m_workNoteCard = nullptr;
    QLabel *m_workNote = nullptr;
    OstrelSectionCard *m_operationalCard = nullptr;
    QWidget *m_operationalBody = nullptr;
    QWidget *m_operationalGallery = nullptr;
    QLabel *m_operationalEmpty = nullptr;
    ExpandableSection *m_auditSection = nullptr;
    OstrelSectionCard *m_mainAssetCard = nullptr;
    QList<AuditField *> m_fieldsRows; // six rows and the audit note
    QLabel *m_auditPhotoHeading = nullptr;
    QWidget *m_auditGallery = nullptr;
    QVBoxLayout *m_additionalSlot = nullptr;
    QWidget *m_additionalAssets = nullptr;
    OstrelSectionCard *m_attachmentsCard = nullptr;
    QVBoxLayout *m_rowsLayout = nullptr;
    QList<AttachmentRow *> m_rows;
    QLabel *m_attachmentsEmpty = nullptr;
    QLabel *m_more = nullptr;
    QPushButton *m_addFile = nullptr;
    QPushButton *m_addPhoto = nullptr;
    QPushButton *m_edit = nullptr;
    QPushButton *m_history = nullptr;
    QPushButton *m_photos = nullptr;
    QPushButton *m_delete = nullptr;
};

// The factory the workspace map calls on each selection: the panel wired to
// the map's close, save and delete.
WorkspaceMap::PanelFactory selectedAssetPanelFactory(PinPanelServices services);

} // namespace ostrel
