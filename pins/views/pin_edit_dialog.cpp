/*
 * Builds the Manager Edit dialog and the task that runs it. The constructor fills one editor per
 * label from initialPinEditValues and records each in m_fields under that label. values() reads
 * them back by the same labels, and editedAsset() passes the result to pinEditUpdatedAsset.
 * Preview opens a summary over the dialog without waiting for it. showPinEditDialog runs the
 * dialog modally and awaits the save callback only after Save. pinEditDialogHook starts that flow
 * on the program's TaskRunner and drops it when the runner or the parent widget is gone.
 */
#include "pins/views/pin_edit_dialog.h"

#include "common/task_runner.h"

#include "shell/views/dialog_parts.h"
#include "shell/views/flow_layout.h"
#include "shell/views/icon_font.h"
#include "shell/views/modal_dialog.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace ostrel {

namespace {

// The label doubles as the m_fields key and as the editor's object and accessible name, so
// construction and values() must use the same string.
const QString kTitle = QStringLiteral("Pin title");

// Used for the heading and the note, so their text can be selected and copied with the mouse.
QLabel *wrapped(const QString &text, QWidget *parent, bool bold = false)
{
    auto *label = new QLabel(text, parent);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    if (bold) {
        QFont f = label->font();
        f.setBold(true);
        label->setFont(f);
    }
    return label;
}

// A labelled field: the label above a one-line or a three-line editor.
QWidget *editField(const QString &label, const QString &initial, const QString &hint, int maxLines, QWidget *parent,
                   QWidget **editor)
{
    // Returns the labelled box for layout and hands the bare editor back through `editor`, which
    // the caller keeps for reading values; the editor's object and accessible names are set to the
    // label.
    auto *box = new QWidget(parent);
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    column->addWidget(new QLabel(label, box));
    if (maxLines > 1) {
        auto *edit = new QPlainTextEdit(initial, box);
        edit->setPlaceholderText(hint);
        // Lets Tab move to the next field instead of typing a tab into a multi-line note.
        edit->setTabChangesFocus(true);
        // The height fits maxLines lines plus 16 pixels for margins; a line spacing of 17 with 3
        // lines gives 67 pixels.
        edit->setFixedHeight(edit->fontMetrics().lineSpacing() * maxLines + 16);
        *editor = edit;
    } else {
        auto *edit = new QLineEdit(initial, box);
        edit->setPlaceholderText(hint);
        *editor = edit;
    }
    (*editor)->setObjectName(label);
    (*editor)->setAccessibleName(label);
    column->addWidget(*editor);
    return box;
}

} // namespace

// A copy of the asset is kept, because both the preview and editedAsset() compare the typed values
// against it.
PinEditDialog::PinEditDialog(const WorkspaceAsset &asset, const PinPanelColors &colors, QWidget *parent)
    : QDialog(parent), m_asset(asset), m_colors(colors)
{
    setObjectName(QStringLiteral("managerEditDialog"));
    setWindowTitle(QStringLiteral("Manager Edit"));
    const PinEditValues v = initialPinEditValues(asset);

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(24, 20, 24, 20);
    outer->addWidget(wrapped(QStringLiteral("Manager Edit"), this, true));
    auto *scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *body = new QWidget(scroll);
    // The content width is fixed at 760, and the dialog is at most 820 wide, so the field grid
    // keeps one layout.
    body->setFixedWidth(760);
    auto *column = new QVBoxLayout(body);
    column->setSpacing(12);

    auto *note = wrapped(QStringLiteral("Save updates the desktop pin first. If this is a live pin, or if you choose a "
                                        "live target, Manager will ask before pushing the edit to work devices."),
                         body);
    note->setObjectName(QStringLiteral("editNote"));
    note->setStyleSheet(QStringLiteral("QLabel { background: rgba(77, 163, 255, 40); border-radius: 8px; padding: 10px; }"));
    column->addWidget(note);

    // A width of 0 leaves the box at its natural size. Labels must be unique, because QMap::insert
    // replaces an earlier editor with the same label and that field could then no longer be read.
    auto add = [this](QLayout *layout, QWidget *parent, const QString &label, const QString &initial,
                      const QString &hint = QString(), int lines = 1, int width = 0) {
        QWidget *editor = nullptr;
        QWidget *box = editField(label, initial, hint, lines, parent, &editor);
        if (width > 0)
            box->setFixedWidth(width);
        m_fields.insert(label, editor);
        layout->addWidget(box);
    };
    add(column, body, kTitle, v.title);

    auto *group = new QWidget(body);
    auto *flow = new FlowLayout(group, 10);
    flow->setContentsMargins(0, 0, 0, 0);
    // The seven fields and the colour picker are each 240 pixels wide inside the FlowLayout group.
    add(flow, group, QStringLiteral("Asset type"), v.assetType, QString(), 1, 240);
    add(flow, group, QStringLiteral("Surface"), v.surface, QString(), 1, 240);
    add(flow, group, QStringLiteral("Model / Type"), v.modelType, QString(), 1, 240);
    add(flow, group, QStringLiteral("Specification"), v.specification, QStringLiteral("Generic component/detail/spec"),
        1, 240);
    add(flow, group, QStringLiteral("Automation response"), v.automationResponse, QStringLiteral("Yes / No / Unsure"), 1,
        240);
    add(flow, group, QStringLiteral("Functionality"), v.functionality, QStringLiteral("Working / Not working / Review"),
        1, 240);
    add(flow, group, QStringLiteral("Work status"), v.workStatus, QStringLiteral("Open / In Progress / Done"), 1, 240);
    // The colour picker is a combo box and is not in m_fields; values() reads m_colour directly,
    // and text("Pin colour") returns an empty string.
    auto *colourBox = new QWidget(group);
    colourBox->setFixedWidth(240);
    auto *colourColumn = new QVBoxLayout(colourBox);
    colourColumn->setContentsMargins(0, 0, 0, 0);
    colourColumn->setSpacing(4);
    colourColumn->addWidget(new QLabel(QStringLiteral("Pin colour"), colourBox));
    m_colour = new QComboBox(colourBox);
    m_colour->setObjectName(QStringLiteral("Pin colour"));
    m_colour->addItems(pinEditColourNames());
    if (!pinEditColourNames().contains(v.colourName))
        m_colour->insertItem(0, v.colourName); // a colour without a name stays choosable as it is
    // This selects either the matching named entry or the unnamed colour inserted at index 0 just
    // above.
    m_colour->setCurrentText(v.colourName);
    colourColumn->addWidget(m_colour);
    flow->addWidget(colourBox);
    column->addWidget(group);

    add(column, body, QStringLiteral("Work note"), v.workNote, QString(), 3);
    add(column, body, QStringLiteral("Audit note"), v.auditNote, QString(), 3);
    // The manager note always starts empty; only its hint is prefilled.
    add(column, body, QStringLiteral("Manager note for future history"), QString(),
        QStringLiteral("Example: cleaned up after desktop import"), 3);
    column->addStretch(1);
    scroll->setWidget(body);
    outer->addWidget(scroll, 1);

    m_discard = new QPushButton(QStringLiteral("Discard"), this);
    m_discard->setObjectName(QStringLiteral("discardEdit"));
    m_preview = new QPushButton(icons::icon(u"visibility", colors.text), QStringLiteral("Preview"), this);
    m_preview->setObjectName(QStringLiteral("previewEdit"));
    m_save = new QPushButton(icons::icon(u"save", Qt::white), QStringLiteral("Save"), this);
    m_save->setObjectName(QStringLiteral("saveEdit"));
    // As the default button, Save is pressed by Enter in a one-line field.
    m_save->setDefault(true);
    m_save->setStyleSheet(QStringLiteral("QPushButton { background: #4DA3FF; color: white; border-radius: 8px; "
                                         "padding: 8px 16px; font-weight: bold; }"));
    outer->addWidget(dialogs::buttonBox(
        this, {{m_discard, dialogs::kRejectRole}, {m_preview, dialogs::kActionRole}, {m_save, dialogs::kAcceptRole}}));
    // Discard and Save only end the dialog with reject or accept; showPinEditDialog decides what
    // an accepted dialog saves.
    connect(m_discard, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_preview, &QPushButton::clicked, this, &PinEditDialog::showPreview);
    connect(m_save, &QPushButton::clicked, this, &QDialog::accept);
    // The starting size is the space available to the parent, but never more than 820 by 720.
    resize(dialogs::roomForDialog(parent).boundedTo(QSize(820, 720)));
}

// Returns an empty string for a label with no editor, for example an unknown or misspelled label.
QString PinEditDialog::text(const QString &label) const
{
    QWidget *w = m_fields.value(label);
    if (auto *line = qobject_cast<QLineEdit *>(w))
        return line->text();
    if (auto *area = qobject_cast<QPlainTextEdit *>(w))
        return area->toPlainText();
    return QString();
}

// Reads the editors as they are now, so the values can differ between a Preview and a later Save.
PinEditValues PinEditDialog::values() const
{
    PinEditValues v;
    v.title = text(kTitle);
    v.assetType = text(QStringLiteral("Asset type"));
    v.surface = text(QStringLiteral("Surface"));
    v.modelType = text(QStringLiteral("Model / Type"));
    v.specification = text(QStringLiteral("Specification"));
    v.automationResponse = text(QStringLiteral("Automation response"));
    v.functionality = text(QStringLiteral("Functionality"));
    v.workStatus = text(QStringLiteral("Work status"));
    v.workNote = text(QStringLiteral("Work note"));
    v.auditNote = text(QStringLiteral("Audit note"));
    v.managerNote = text(QStringLiteral("Manager note for future history"));
    v.colourName = m_colour->currentText();
    return v;
}

void PinEditDialog::showPreview()
{
    // Lines are built from the original asset and the current values; an empty list means no
    // change was entered.
    const QStringList lines = pinEditPreviewLines(m_asset, values());
    auto *dialog = dialogs::newDialog(this, "editPreviewDialog", QStringLiteral("Edit Preview Summary"));
    // The preview deletes itself on close, and m_previewDialog, a QPointer, then reads null.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // The width is 700 or the space available, whichever is smaller.
    dialog->setFixedWidth(std::min(700, dialogs::roomForDialog(this).width()));
    auto *outer = new QVBoxLayout(dialog);
    outer->setContentsMargins(24, 20, 24, 20);
    outer->addWidget(dialogs::titleLabel(QStringLiteral("Edit Preview Summary"), dialog));
    // Typed values may be long, unbroken or many: they wrap and scroll,
    // and the Close button stays in view.
    QVBoxLayout *column = dialogs::scrollingColumn(dialog, outer);
    QWidget *body = column->parentWidget();
    if (lines.isEmpty()) {
        column->addWidget(dialogs::textLabel(QStringLiteral("No changes were entered. Nothing would be saved."), body));
    } else {
        column->addWidget(dialogs::textLabel(QStringLiteral("These changes can be saved on this desktop. For live "
                                                            "workspaces, you will be asked before the change is "
                                                            "pushed to Firestore."),
                                             body));
        for (const QString &line : lines)
            column->addWidget(dialogs::textLabel(QStringLiteral("| ") + line, body));
    }
    column->addStretch(1);
    auto *close = new QPushButton(QStringLiteral("Close"), dialog);
    close->setObjectName(QStringLiteral("closePreview"));
    outer->addWidget(dialogs::buttonBox(dialog, {{close, dialogs::kAcceptRole}}));
    connect(close, &QPushButton::clicked, dialog, &QDialog::accept);
    // Each Preview click replaces this pointer, so it refers only to the latest summary.
    m_previewDialog = dialog;
    openModal(dialog); // the edit dialog stays open underneath
}

QCoro::Task<> showPinEditDialog(QWidget *parent, WorkspaceAsset asset, PinSaveCallback onSave, PinPanelColors colors)
{
    // A QPointer is used because the dialog can be destroyed while the coroutine waits, for
    // example together with its parent.
    QPointer<PinEditDialog> dialog = new PinEditDialog(asset, colors, parent);
    auto run = runModal(dialog);
    const int code = co_await std::move(run);
    // When the dialog is already gone there is nothing to read back, so nothing is saved.
    if (!dialog)
        co_return;
    // The edited asset is copied before deleteLater, so it does not depend on when the dialog is
    // actually deleted.
    const WorkspaceAsset edited = dialog->editedAsset();
    dialog->deleteLater();
    // Only an accepted dialog with a save callback leads to a save; Discard or closing the dialog
    // ends the task here.
    if (code != QDialog::Accepted || !onSave)
        co_return;
    auto save = onSave(edited);
    co_await std::move(save);
}

PinEditDialogHook pinEditDialogHook(TaskRunner &tasks)
{
    // The runner is held weakly, so a hook called after the runner is destroyed does nothing.
    QPointer<TaskRunner> runner(&tasks);
    return [runner](QWidget *parent, const WorkspaceAsset &asset, PinSaveCallback onSave) {
        if (!runner)
            return;
        runner->start(nullptr, QStringLiteral("Edit pin"),
                      [parent = QPointer<QWidget>(parent), asset, onSave](TaskControl) -> QCoro::Task<> {
                          if (!parent)
                              co_return;
                          // Default PinPanelColors are passed here, not the panel's own colours.
                          auto shown = showPinEditDialog(parent, asset, onSave, PinPanelColors{});
                          co_await std::move(shown);
                      });
    };
}

} // namespace ostrel
