/*
 * Shows one pin's details, photos, audit fields and attachments, and starts the pin's actions. The
 * constructor calls build() once to create the fixed widget tree, then apply() fills it. Later
 * setAsset() calls apply() again for the same pin, and apply() compares the new details with
 * m_shown so that only the galleries and rows whose inputs changed are rebuilt. Actions run as
 * coroutines on the TaskRunner. Attachment adds and removes end in saveAttachments(), which calls
 * onSave, and every path emits attachmentActionFinished. The factory at the end wires each panel
 * to a WorkspaceMap through QPointer guards, so callbacks do nothing once the map is gone.
 */
#include "pins/views/selected_asset_panel.h"

#include "common/task_runner.h"

#include "pins/logic/pin_attachments.h"
#include "pins/logic/pin_panel_texts.h"
#include "pins/views/attachment_row.h"
#include "shell/views/desktop_open.h"
#include "shell/views/flow_layout.h"
#include "pins/views/pin_dialogs.h"
#include "pins/views/pin_glyphs.h"
#include "pins/views/pin_panel_parts.h"

#include "shell/views/modal_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPaintEvent>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace ostrel {

namespace {

// Used for both the icon and the text of the Delete Pin button.
const QColor kRed(0xE5, 0x39, 0x35);
// Tile size sent in every gallery request; gallery() then fixes the whole widget's height at 122
// on its own.
constexpr int kTileWidth = 118;
constexpr int kTileHeight = 104;

} // namespace

// The header declares m_fields, m_services and m_tasks in that order, so m_services already holds
// the defaulted services when m_tasks is read from it.
SelectedAssetPanel::SelectedAssetPanel(SelectedAssetPanelFields fields, PinPanelServices services, QWidget *parent)
    : SelectedPinPanel(parent), m_fields(std::move(fields)), m_services(withSystemDefaults(std::move(services))),
      m_tasks(m_services.tasks)
{
    // A null runner is fatal here because the actions, showModal calls and the delete button use
    // m_tasks without checking it.
    if (!m_tasks)
        qFatal("The pin panel was built without the program's task runner");
    setObjectName(QStringLiteral("selectedAssetPanel"));
    QPalette p = palette();
    const PinPanelColors &c = m_fields.colors;
    p.setColor(QPalette::Window, c.panel);
    p.setColor(QPalette::Base, c.panel);
    p.setColor(QPalette::WindowText, c.text);
    p.setColor(QPalette::Text, c.text);
    p.setColor(QPalette::ButtonText, c.text);
    // Button background is the panel colour at 115% brightness, so buttons stand apart from the
    // card.
    p.setColor(QPalette::Button, c.panel.lighter(115));
    setPalette(p);
    // build() must come first because apply() writes into the widgets it creates. first=true
    // forces every part to be filled. For example, a pin with no operational photos has the same
    // empty list as the default m_shown, so without first its empty-state box would never be
    // created.
    build();
    apply(details(), true);
}

SelectedAssetPanel::~SelectedAssetPanel() = default;

QSize SelectedAssetPanel::sizeHint() const
{
    // Only a hint: the width is kWidth (540) and the height is 720.
    return QSize(kWidth, 720);
}

void SelectedAssetPanel::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    // Radius 24 with the border and panel colours. The scroll viewport and body do not fill their
    // backgrounds, so this card shows behind them.
    paintRoundedBox(p, rect(), 24, m_fields.colors.border, m_fields.colors.panel);
}

// Creates every widget that exists for the panel's whole life. The data-dependent parts
// (operational body, audit gallery, additional assets, attachment rows) are left empty for apply()
// and the rebuild methods to fill.
void SelectedAssetPanel::build()
{
    const PinPanelColors &c = m_fields.colors;
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(18, 16, 18, 16);
    outer->setSpacing(12);

    // Header.
    auto *header = new QHBoxLayout;
    header->setSpacing(10);
    header->addWidget(makeGlyphLabel(PinGlyph::pushPin, c.accent, 24, this), 0, Qt::AlignTop);
    auto *titles = new QVBoxLayout;
    titles->setSpacing(2);
    m_title = new WrapLabel(QString(), c.text, this);
    QFont titleFont = m_title->font();
    titleFont.setBold(true);
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.35);
    m_title->setFont(titleFont);
    m_title->setObjectName(QStringLiteral("panelTitle"));
    m_title->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Titles longer than two lines are clipped. For example, a line spacing of 20 px caps the
    // label at 42 px.
    m_title->setMaximumHeight(2 * m_title->fontMetrics().lineSpacing() + 2); // at most two lines
    m_pinLabel = makeLabel(QString(), c.muted, this);
    m_pinLabel->setObjectName(QStringLiteral("panelPinLabel"));
    titles->addWidget(m_title);
    titles->addWidget(m_pinLabel);
    header->addLayout(titles, 1);
    m_close = new QToolButton(this);
    m_close->setObjectName(QStringLiteral("panelClose"));
    m_close->setIcon(pinIcon(PinGlyph::close, c.text, 20));
    m_close->setToolTip(QStringLiteral("Close"));
    m_close->setAutoRaise(true);
    // onClose is optional; with none set, the button does nothing.
    connect(m_close, &QToolButton::clicked, this, [this] {
        if (m_fields.onClose)
            m_fields.onClose();
    });
    header->addWidget(m_close, 0, Qt::AlignTop);
    outer->addLayout(header);

    // Body.
    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(QStringLiteral("panelScroll"));
    m_scroll->setFrameShape(QFrame::NoFrame);
    // The body follows the viewport width and there is no horizontal scroll bar, so wide content
    // must wrap instead of scrolling sideways.
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setVerticalScrollBar(new SlimScrollBar(Qt::Vertical, c.border, m_scroll));
    m_scroll->viewport()->setAutoFillBackground(false);
    auto *body = new QWidget(m_scroll);
    body->setObjectName(QStringLiteral("panelBody"));
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 4, 0);
    column->setSpacing(12);

    auto *chipRow = new QWidget(body);
    auto *chips = new FlowLayout(chipRow, 8);
    // The order is fixed: apply() writes folder to index 0, status to 1 and assigned to 2.
    m_chips = {new OstrelInfoChip(pinGlyph(PinGlyph::folder), QStringLiteral("File"), QString(), c, chipRow),
               new OstrelInfoChip(pinGlyph(PinGlyph::flag), QStringLiteral("Status"), QString(), c, chipRow),
               new OstrelInfoChip(pinGlyph(PinGlyph::person), QStringLiteral("Assigned"), QString(), c, chipRow)};
    for (OstrelInfoChip *chip : m_chips)
        chips->addWidget(chip);
    column->addWidget(chipRow);

    m_workNoteCard = new OstrelSectionCard(pinGlyph(PinGlyph::notes), QStringLiteral("Work Note"), c, body);
    m_workNote = new WrapLabel(QString(), c.text, m_workNoteCard);
    m_workNote->setObjectName(QStringLiteral("workNote"));
    m_workNoteCard->body()->addWidget(m_workNote);
    column->addWidget(m_workNoteCard);

    m_operationalCard =
        new OstrelSectionCard(pinGlyph(PinGlyph::photoLibrary), QStringLiteral("Operational Photos"), c, body);
    column->addWidget(m_operationalCard);

    m_auditSection = new ExpandableSection(QStringLiteral("Audit & Assets"),
                                           QStringLiteral("Main Asset first, followed by additional Assets"), true, c,
                                           body);
    // The object name carries the asset id, so each pin's section has a distinct name.
    m_auditSection->setObjectName(QStringLiteral("audit_assets_") + m_fields.asset.id());
    m_mainAssetCard = new OstrelSectionCard(pinGlyph(PinGlyph::factCheck), QStringLiteral("Main Asset"), c,
                                            m_auditSection);
    // The order must match the values array in apply(), which fills rows by index. Index 6 is the
    // audit note, the only row apply() can hide.
    const char *labels[] = {"Asset type", "Surface", "Model/Type", "Specification", "Control response",
                            "Functionality", "Audit note"};
    for (const char *label : labels) {
        auto *row = new AuditField(pinGlyph(PinGlyph::field), QString::fromLatin1(label), QString(), c,
                                   m_mainAssetCard);
        m_fieldsRows.append(row);
        m_mainAssetCard->body()->addWidget(row);
    }
    // The heading is added before any gallery; rebuildAuditGallery() appends the gallery to the
    // same card body, so the heading stays above it.
    m_auditPhotoHeading = makeLabel(QStringLiteral("Audit Photo"), c.text, m_mainAssetCard, true);
    m_auditPhotoHeading->setObjectName(QStringLiteral("auditPhotoHeading"));
    m_mainAssetCard->body()->addWidget(m_auditPhotoHeading);
    m_auditSection->body()->addWidget(m_mainAssetCard);
    // A dedicated layout placed after the Main Asset card gives rebuildAdditionalAssets() a fixed
    // position to add into, whatever else the section body holds.
    m_additionalSlot = new QVBoxLayout;
    m_additionalSlot->setContentsMargins(0, 0, 0, 0);
    m_auditSection->body()->addLayout(m_additionalSlot);
    column->addWidget(m_auditSection);

    m_attachmentsCard = new OstrelSectionCard(pinGlyph(PinGlyph::attachment), QStringLiteral("Attachments"), c, body);
    // Added before the empty box and the "more" label, so rows recreated later still appear above
    // both.
    m_rowsLayout = new QVBoxLayout;
    m_rowsLayout->setSpacing(6);
    m_attachmentsCard->body()->addLayout(m_rowsLayout);
    m_attachmentsEmpty = boxedText(QStringLiteral("No attachments yet. Add worksheets, invoices, PDFs, extra photos or "
                                                  "supporting documents for this pin."),
                                   m_attachmentsCard);
    m_attachmentsEmpty->setObjectName(QStringLiteral("attachmentsEmpty"));
    // The box goes in the card: adding the label would take it out of the
    // box, which then hides nothing.
    m_attachmentsCard->body()->addWidget(qobject_cast<QWidget *>(m_attachmentsEmpty->property("box").value<QObject *>()));
    // Its text comes from moreLine() in rebuildAttachments(), which hides it when that text is
    // empty.
    m_more = makeLabel(QString(), c.muted, m_attachmentsCard);
    m_more->setObjectName(QStringLiteral("moreAttachments"));
    m_attachmentsCard->body()->addWidget(m_more);
    auto *adds = new QHBoxLayout;
    m_addFile = new QPushButton(pinIcon(PinGlyph::upload, c.text), QStringLiteral("Add file"), m_attachmentsCard);
    m_addFile->setObjectName(QStringLiteral("addFile"));
    m_addPhoto = new QPushButton(pinIcon(PinGlyph::addPhoto, c.text), QStringLiteral("Add photo"), m_attachmentsCard);
    m_addPhoto->setObjectName(QStringLiteral("addPhoto"));
    adds->addWidget(m_addFile);
    adds->addWidget(m_addPhoto);
    adds->addStretch(1);
    m_attachmentsCard->body()->addLayout(adds);
    auto *note = new WrapLabel(QStringLiteral("Saved locally on this Manager and preserved across live workspace "
                                              "refreshes. Click an attachment to open it, or use the trash icon to "
                                              "remove it from this pin. Removing it does not delete the original file "
                                              "from your computer. Cloud attachment sync will come in a later build."),
                               c.muted, m_attachmentsCard);
    QFont small = note->font();
    small.setPointSizeF(small.pointSizeF() * 0.85);
    note->setFont(small);
    note->setObjectName(QStringLiteral("attachmentsNote"));
    m_attachmentsCard->body()->addWidget(note);
    column->addWidget(m_attachmentsCard);
    column->addStretch(1);
    m_scroll->setWidget(body);
    // The body is set to not fill its background after being placed in the scroll area.
    body->setAutoFillBackground(false); // the panel's own card shows through
    outer->addWidget(m_scroll, 1);

    // Footer.
    auto *actions = new QHBoxLayout;
    actions->setSpacing(8);
    m_edit = new QPushButton(pinIcon(PinGlyph::edit, c.text), QStringLiteral("Edit"), this);
    m_edit->setObjectName(QStringLiteral("editPin"));
    m_history = new QPushButton(pinIcon(PinGlyph::history, c.text), QStringLiteral("History"), this);
    m_history->setObjectName(QStringLiteral("pinHistory"));
    m_photos = new QPushButton(pinIcon(PinGlyph::photoLibrary, c.text), QStringLiteral("Photos"), this);
    m_photos->setObjectName(QStringLiteral("pinPhotos"));
    // Stretch 1 on each button, so the three share the row width equally.
    for (QPushButton *b : {m_edit, m_history, m_photos})
        actions->addWidget(b, 1);
    outer->addLayout(actions);
    // The delete button sits alone on the row below the three actions.
    m_delete = new QPushButton(pinIcon(PinGlyph::remove, kRed), QStringLiteral("Delete Pin"), this);
    m_delete->setObjectName(QStringLiteral("deletePin"));
    setTextColor(m_delete, kRed);
    outer->addWidget(m_delete);

    connect(m_addFile, &QPushButton::clicked, this, [this] { addPinAttachment(false); });
    connect(m_addPhoto, &QPushButton::clicked, this, [this] { addPinAttachment(true); });
    connect(m_edit, &QPushButton::clicked, this, &SelectedAssetPanel::showEditPreview);
    connect(m_history, &QPushButton::clicked, this, &SelectedAssetPanel::showDesktopHistoryNote);
    connect(m_photos, &QPushButton::clicked, this, &SelectedAssetPanel::showPhotos);
    connect(m_delete, &QPushButton::clicked, this, [this] {
        // The delete closes this panel; it belongs to the program, and a
        // failure the command did not report itself reaches the user.
        if (m_fields.onDelete)
            m_tasks->start(nullptr, QStringLiteral("Delete pin"),
                           [remove = m_fields.onDelete, asset = m_fields.asset](TaskControl) -> QCoro::Task<> {
                               auto removing = remove(asset);
                               co_await std::move(removing);
                           });
    });
}

// The label's parent is the rounded box (transparent fill, radius 12). The "box" property is how
// build(), rebuildOperationalBody() and rebuildAttachments() find the box again to place it or
// toggle it.
QLabel *SelectedAssetPanel::boxedText(const QString &text, QWidget *parent)
{
    auto *box = new RoundedBox(m_fields.colors.border, Qt::transparent, 12, parent);
    auto *l = new QVBoxLayout(box);
    l->setContentsMargins(12, 10, 12, 10);
    auto *label = new WrapLabel(text, m_fields.colors.muted, box);
    l->addWidget(label);
    // The caller places the box; the label is what it reads.
    label->setProperty("box", QVariant::fromValue<QObject *>(box));
    return label;
}

QWidget *SelectedAssetPanel::gallery(const QStringList &refs, QWidget *parent)
{
    PinPhotoGalleryRequest request{refs, kTileWidth, kTileHeight, false, m_fields.colors};
    // The gallery service is used when provided; otherwise the names gallery is built from the
    // same request.
    QWidget *g = m_services.gallery ? m_services.gallery(request, parent) : makeNamesGallery(request, parent);
    // The gallery scrolls its own strip sideways.
    g->setFixedHeight(122);
    return g;
}

// Updates the panel in place only for the same pin id; the workspace id and asset are replaced,
// and apply() runs with first=false so it can diff against m_shown.
void SelectedAssetPanel::setAsset(const QString &workspaceId, const WorkspaceAsset &asset)
{
    if (asset.id() != m_fields.asset.id())
        return; // another pin gets another panel
    m_fields.workspaceId = workspaceId;
    m_fields.asset = asset;
    apply(details(), false);
}

// Title and pin label change only when they differ. Chips, notes and field values are rewritten
// every time. Galleries are rebuilt only when their ref lists differ, and additional assets only
// when the workspace id changes. Attachments always go through rebuildAttachments(), which diffs
// on its own. m_shown is updated last, so every comparison here sees the previous details.
void SelectedAssetPanel::apply(const OstrelPinDetails &d, bool first)
{
    const PinPanelColors &c = m_fields.colors;
    if (first || d.title != m_shown.title)
        m_title->setText(d.title);
    if (first || d.pinLabel != m_shown.pinLabel)
        m_pinLabel->setText(d.pinLabel);
    m_chips[0]->setValue(d.folder);
    m_chips[1]->setValue(d.status);
    m_chips[2]->setValue(d.assigned);

    // Emptiness is judged on the trimmed note, but a non-empty note is shown untrimmed. A note of
    // "  \n" shows "(No work notes yet)" in the muted colour.
    const QString note = d.workNote.trimmed();
    m_workNoteCard->setSubtitle(note.isEmpty() ? QStringLiteral("No work notes yet")
                                               : QStringLiteral("Read-only imported note"));
    m_workNote->setText(note.isEmpty() ? QStringLiteral("(No work notes yet)") : d.workNote);
    setTextColor(m_workNote, note.isEmpty() ? c.muted : c.text);

    m_operationalCard->setSubtitle(pin_panel_texts::operationalPhotosSubtitle(d.operationalPhotoRefs.size()));
    if (first || d.operationalPhotoRefs != m_shown.operationalPhotoRefs)
        rebuildOperationalBody(d);

    m_mainAssetCard->setSubtitle(pin_panel_texts::mainAssetSubtitle(d.auditPhotoRefs.size()));
    const QString values[] = {d.assetType, d.surface, d.modelType, d.specification, d.automationResponse,
                              d.functionality, d.auditNote};
    // 7 matches the seven labels created in build(); m_fieldsRows must hold that many rows.
    for (int i = 0; i < 7; ++i)
        m_fieldsRows[i]->setValue(values[i]);
    // The audit note row is hidden when it is blank or whitespace, which is why auditFields() then
    // returns six rows.
    m_fieldsRows[6]->setVisible(!d.auditNote.trimmed().isEmpty());
    if (first || d.auditPhotoRefs != m_shown.auditPhotoRefs)
        rebuildAuditGallery(d);
    // Keyed on the workspace id only: a newer version of the same pin in the same workspace keeps
    // its existing additional-assets widget.
    if (first || m_additionalFor != m_fields.workspaceId)
        rebuildAdditionalAssets();

    m_attachmentsCard->setSubtitle(pin_attachments::sectionSubtitle(d.attachmentPaths.size()));
    rebuildAttachments(d);
    m_shown = d;
}

void SelectedAssetPanel::rebuildOperationalBody(const OstrelPinDetails &d)
{
    // The old body is either the gallery or the empty box. Deleting the box also deletes the label
    // inside it, so both pointers are cleared before one is set again.
    delete m_operationalBody;
    m_operationalGallery = nullptr;
    m_operationalEmpty = nullptr;
    if (d.operationalPhotoRefs.isEmpty()) {
        m_operationalEmpty = boxedText(QStringLiteral("No operational photos captured yet."), m_operationalCard);
        m_operationalEmpty->setObjectName(QStringLiteral("operationalEmpty"));
        // The widget placed in the card is the box that boxedText() put around the label, not the
        // label itself.
        m_operationalBody = qobject_cast<QWidget *>(m_operationalEmpty->property("box").value<QObject *>());
    } else {
        m_operationalGallery = gallery(d.operationalPhotoRefs, m_operationalCard);
        m_operationalGallery->setObjectName(QStringLiteral("operationalGallery"));
        m_operationalBody = m_operationalGallery;
    }
    m_operationalCard->body()->addWidget(m_operationalBody);
}

void SelectedAssetPanel::rebuildAuditGallery(const OstrelPinDetails &d)
{
    // Cleared first so the pointer is null when there are no audit photos; the heading is hidden
    // in that case too.
    delete m_auditGallery;
    m_auditGallery = nullptr;
    m_auditPhotoHeading->setVisible(!d.auditPhotoRefs.isEmpty());
    if (d.auditPhotoRefs.isEmpty())
        return;
    m_auditGallery = gallery(d.auditPhotoRefs, m_mainAssetCard);
    m_auditGallery->setObjectName(QStringLiteral("auditGallery"));
    m_mainAssetCard->body()->addWidget(m_auditGallery);
}

void SelectedAssetPanel::rebuildAdditionalAssets()
{
    delete m_additionalAssets;
    m_additionalAssets = nullptr;
    // Recorded even when no service is set, so apply() does not retry until the workspace id
    // changes.
    m_additionalFor = m_fields.workspaceId;
    if (!m_services.additionalAssets)
        return;
    m_additionalAssets =
        m_services.additionalAssets(m_fields.workspaceId, m_fields.asset.id(), m_fields.colors, m_auditSection);
    // The service may return null, and then nothing is added to the slot.
    if (m_additionalAssets)
        m_additionalSlot->addWidget(m_additionalAssets);
}

void SelectedAssetPanel::rebuildAttachments(const OstrelPinDetails &d)
{
    // Only the first kRowsShown paths get rows; paths beyond that affect only the "more" line.
    const QStringList shown = d.attachmentPaths.mid(0, pin_attachments::kRowsShown);
    // Reuse needs the same paths in the same order. For example, shown [a,b] with rows [a,b]
    // refreshes both rows, while removing a gives [b], whose size differs, so every row is
    // recreated.
    bool same = shown.size() == m_rows.size();
    for (int i = 0; same && i < shown.size(); ++i)
        same = m_rows[i]->path() == shown[i];
    if (same) {
        for (AttachmentRow *row : std::as_const(m_rows))
            row->refreshFile();
    } else {
        qDeleteAll(m_rows);
        m_rows.clear();
        for (const QString &path : shown) {
            auto *row = new AttachmentRow(path, m_fields.colors, m_attachmentsCard);
            connect(row, &AttachmentRow::openRequested, this, &SelectedAssetPanel::openDesktopAttachment);
            // The path is copied into removePinAttachment's by-value parameter.
            connect(row, &AttachmentRow::removeRequested, this, [this](const QString &p) { removePinAttachment(p); });
            m_rowsLayout->addWidget(row);
            m_rows.append(row);
        }
    }
    auto *emptyBox = qobject_cast<QWidget *>(m_attachmentsEmpty->property("box").value<QObject *>());
    // The empty box shows only when the pin has no attachment paths at all.
    emptyBox->setVisible(d.attachmentPaths.isEmpty());
    const QString more = pin_attachments::moreLine(d.attachmentPaths.size());
    m_more->setText(more);
    m_more->setVisible(!more.isEmpty());
}

// ---------------------------------------------------------------- actions

void SelectedAssetPanel::message(const QString &text)
{
    // Without a showMessage service, messages are dropped; the factory supplies one that uses the
    // map's snack.
    if (m_services.showMessage)
        m_services.showMessage(text);
}

void SelectedAssetPanel::addPinAttachment(bool imagesOnly)
{
    using Picked = std::optional<QStringList>;
    TaskCallbacks<Picked> callbacks;
    // An empty optional is treated like an empty list. Blank paths are dropped; if nothing
    // remains, the signal is emitted with no save and no message.
    callbacks.done = [this](Picked picked) {
        QStringList chosen;
        for (const QString &p : picked.value_or(QStringList())) {
            if (!p.trimmed().isEmpty())
                chosen.append(p);
        }
        if (chosen.isEmpty()) {
            Q_EMIT attachmentActionFinished();
            return;
        }
        // The pin as it is now: it may have changed while the dialog was open.
        WorkspaceAsset::Changes changes;
        // withAdded is applied to the asset the panel holds when the picker returns.
        changes.attachmentPaths = pin_attachments::withAdded(m_fields.asset.attachmentPaths(), chosen);
        saveAttachments(m_fields.asset.copyWith(changes), pin_attachments::addedMessage(chosen.size()),
                        &pin_attachments::addFailedMessage);
    };
    callbacks.failed = [this](const QString &error) {
        message(pin_attachments::addFailedMessage(error));
        Q_EMIT attachmentActionFinished();
    };
    m_tasks->start<Picked>(
        this, QStringLiteral("Add pin attachment"),
        [files = m_services.files, parent = QPointer<QWidget>(this), imagesOnly](TaskControl) -> QCoro::Task<Picked> {
            auto pick = files->pickFiles(parent, imagesOnly);
            co_return co_await pick;
        },
        std::move(callbacks));
}

void SelectedAssetPanel::saveAttachments(const WorkspaceAsset &edited, const QString &savedMessage,
                                         std::function<QString(const QString &error)> failedMessage)
{
    TaskCallbacks<void> callbacks;
    // Both the done and failed branches emit attachmentActionFinished, so every attachment action
    // that reaches a save ends with the signal.
    callbacks.done = [this, savedMessage] {
        message(savedMessage);
        Q_EMIT attachmentActionFinished();
    };
    callbacks.failed = [this, failedMessage = std::move(failedMessage)](const QString &error) {
        message(failedMessage(error));
        Q_EMIT attachmentActionFinished();
    };
    m_tasks->start(
        this, QStringLiteral("Save pin attachments"),
        [save = m_fields.onSave, edited](TaskControl) -> QCoro::Task<> {
            // With no onSave, the coroutine ends at once and the done callback still runs with
            // savedMessage.
            if (!save)
                co_return;
            auto saving = save(edited);
            co_await std::move(saving);
        },
        std::move(callbacks));
}

// Blank paths are ignored without a message or signal. A path that is not an openable local file
// gets the not-found message. Otherwise the opener service opens it through openOrSay.
void SelectedAssetPanel::openDesktopAttachment(const QString &path)
{
    const QString p = path.trimmed();
    if (p.isEmpty())
        return;
    if (!pin_attachments::isOpenableLocalFile(p)) {
        message(pin_attachments::notFoundMessage());
        return;
    }
    openOrSay(m_services.opener, this, QUrl::fromLocalFile(p));
}

void SelectedAssetPanel::removePinAttachment(QString path)
{
    const QString p = path.trimmed();
    // A blank path ends the action at once with the signal, and no dialog is shown.
    if (p.isEmpty()) {
        Q_EMIT attachmentActionFinished();
        return;
    }
    TaskCallbacks<bool> callbacks;
    // false from the confirmation ends the action with only the signal; true removes p from the
    // current list and saves it.
    callbacks.done = [this, p](bool yes) {
        if (!yes) {
            Q_EMIT attachmentActionFinished();
            return;
        }
        WorkspaceAsset::Changes changes;
        changes.attachmentPaths = pin_attachments::withRemoved(m_fields.asset.attachmentPaths(), p);
        saveAttachments(m_fields.asset.copyWith(changes), pin_attachments::removedMessage(p),
                        [](const QString &error) { return QStringLiteral("Could not remove attachment: ") + error; });
    };
    callbacks.failed = [this](const QString &error) {
        message(QStringLiteral("Could not remove attachment: ") + error);
        Q_EMIT attachmentActionFinished();
    };
    m_tasks->start<bool>(
        this, QStringLiteral("Remove pin attachment"),
        [dialogs = m_services.dialogs, parent = QPointer<QWidget>(this),
         name = pin_attachments::fileNameFromPath(p)](TaskControl) -> QCoro::Task<bool> {
            auto ask = dialogs->confirmRemoveAttachment(parent, name);
            co_return co_await ask;
        },
        std::move(callbacks));
}

void SelectedAssetPanel::showDesktopHistoryNote()
{
    auto *dialog = new PinHistoryDialog(m_fields.asset, m_fields.colors, this);
    // The dialog frees itself on close; showModal runs it through the panel's runner.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    showModal(*m_tasks, this, dialog, QStringLiteral("Pin history"));
}

void SelectedAssetPanel::showPhotos()
{
    // The gallery service is passed on, so the dialog can use the same gallery as the panel.
    auto *dialog = new AuditPhotosDialog(m_fields.asset, m_fields.colors, m_services.gallery, this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    showModal(*m_tasks, this, dialog, QStringLiteral("Audit photos"));
}

void SelectedAssetPanel::showEditPreview()
{
    // Editing goes entirely to the editPin service, which gets onSave so edits take the same save
    // path. With no service set, the button does nothing.
    if (m_services.editPin)
        m_services.editPin(this, m_fields.asset, m_fields.onSave);
}

// ------------------------------------------------------------ for tests

QString SelectedAssetPanel::titleText() const { return m_title->text(); }
QString SelectedAssetPanel::pinLabelText() const { return m_pinLabel->text(); }
QString SelectedAssetPanel::workNoteText() const { return m_workNote->text(); }
QString SelectedAssetPanel::operationalEmptyText() const
{
    // Empty while the operational gallery is shown, since m_operationalEmpty is null then.
    return m_operationalEmpty ? m_operationalEmpty->text() : QString();
}
QString SelectedAssetPanel::attachmentsEmptyText() const
{
    // What shows: the label within the panel, not a flag on its box.
    return m_attachmentsEmpty->isVisibleTo(this) ? m_attachmentsEmpty->text() : QString();
}
// Empty whenever the label is hidden, that is, when moreLine() returned nothing.
QString SelectedAssetPanel::moreAttachmentsText() const { return m_more->isHidden() ? QString() : m_more->text(); }

QList<AuditField *> SelectedAssetPanel::auditFields() const
{
    QList<AuditField *> out;
    // Hidden rows are skipped, so the audit note row is left out when it is blank.
    for (AuditField *f : m_fieldsRows) {
        if (!f->isHidden())
            out.append(f);
    }
    return out;
}

// ---------------------------------------------------------------- factory

namespace {
// Free coroutines: their frames own what they use, not the closure that
// started them.
QCoro::Task<> saveThroughMap(QPointer<WorkspaceMap> map, WorkspaceAsset edited)
{
    // The QPointer is null if the map was destroyed before the save ran, and then the save does
    // nothing.
    if (!map)
        co_return;
    auto save = map->handleSaveAssetDraft(std::move(edited));
    co_await std::move(save);
}

QCoro::Task<> deleteThroughMap(QPointer<WorkspaceMap> map, WorkspaceAsset target)
{
    // Also does nothing when the map has no onDeleteAsset callback.
    if (!map || !map->fields().onDeleteAsset)
        co_return;
    auto remove = map->fields().onDeleteAsset(std::move(target));
    co_await std::move(remove);
}
} // namespace

WorkspaceMap::PanelFactory selectedAssetPanelFactory(PinPanelServices services)
{
    // Copies services once. For each selection it builds the panel's fields from the map's colours
    // and wires close, save and delete to the map through a QPointer guard. The panel is parented
    // to the map.
    return [services](const QString &workspaceId, const WorkspaceAsset &asset, WorkspaceMap *map) -> QWidget * {
        SelectedAssetPanelFields fields;
        fields.workspaceId = workspaceId;
        fields.asset = asset;
        const WorkspaceMapColors &mc = map->fields().colors;
        // The first four colours come from the map; the fifth is a fixed value not taken from the
        // map.
        fields.colors = {mc.panel, mc.border, mc.text, mc.muted, QColor(0x4D, 0xA3, 0xFF)};
        QPointer<WorkspaceMap> guard(map);
        fields.onClose = [guard] {
            if (guard)
                guard->clearSelection();
        };
        fields.onSave = [guard](WorkspaceAsset edited) { return saveThroughMap(guard, std::move(edited)); };
        fields.onDelete = [guard](WorkspaceAsset target) { return deleteThroughMap(guard, std::move(target)); };
        // A copy is needed because the captured services cannot be changed inside this lambda, and
        // the default showMessage must not carry over to later panels.
        PinPanelServices forPanel = services;
        if (!forPanel.showMessage) {
            // Shown over the map that holds the panel, while it is there.
            forPanel.showMessage = [guard](const QString &message) {
                if (guard)
                    guard->snack(message);
            };
        }
        return new SelectedAssetPanel(std::move(fields), std::move(forPanel), map);
    };
}

} // namespace ostrel
