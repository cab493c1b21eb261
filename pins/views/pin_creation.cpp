/*
 * Runs the add-pin flow on the workspace map. PinCreation registers as the map's Add Pin handler
 * and offers AddPinChoiceDialog. The map answer turns on add-pin mode so the next map click
 * reaches placeAt; the coordinates answer opens PinCoordinatesDialog. Both paths zoom to the
 * point, mark it as pending and open CreatePinDialog. An accepted pin is selected on the map and
 * handed to the workspace's onCreateAsset callback in a task. Every dialog goes through runDialog,
 * which awaits it as a task and deletes it afterwards, and each step returns early once the map is
 * gone.
 */
#include "pins/views/pin_creation.h"

#include "common/task_runner.h"

#include "map/views/workspace_map.h"
#include "shell/views/flow_layout.h"
#include "shell/views/icon_font.h"
#include "shell/views/modal_dialog.h"
#include "shell/views/shell_feedback.h"
#include "workspace/logic/iso_time.h"

#include "shell/views/dialog_parts.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace ostrel {

namespace {

const QString kPrimary = QStringLiteral("QPushButton { background: #4DA3FF; color: white; border-radius: 8px; "
                                        "padding: 8px 16px; font-weight: bold; }");
// The least zoom used when showing a point being placed; a deeper current zoom is kept.
constexpr double kPlacementZoom = 18.0;

QLabel *wrapped(const QString &text, QWidget *parent, bool bold = false)
{
    auto *l = new QLabel(text, parent);
    l->setWordWrap(true);
    if (bold) {
        QFont f = l->font();
        f.setBold(true);
        l->setFont(f);
    }
    return l;
}

QWidget *labelled(const QString &label, QWidget *editor, QWidget *parent)
{
    auto *box = new QWidget(parent);
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    column->addWidget(new QLabel(label, box));
    // The editor is reparented into the box. Its object name and accessible name are set to the
    // label text.
    editor->setParent(box);
    editor->setObjectName(label);
    editor->setAccessibleName(label);
    column->addWidget(editor);
    return box;
}

QLineEdit *lineEdit(const QString &text, const QString &hint = QString())
{
    auto *e = new QLineEdit(text);
    e->setPlaceholderText(hint);
    return e;
}

QPushButton *button(const QString &text, QWidget *parent, const char *icon = nullptr, bool primary = false)
{
    // With an icon, the glyph is white on the filled primary button and accent blue otherwise. The
    // primary button is also the default, so Enter presses it.
    auto *b = icon ? new QPushButton(icons::icon(QString::fromLatin1(icon), primary ? QColor(Qt::white) : QColor(0x4D, 0xA3, 0xFF)),
                                     text, parent)
                   : new QPushButton(text, parent);
    if (primary) {
        b->setStyleSheet(kPrimary);
        b->setDefault(true);
    }
    return b;
}

using dialogs::buttonBox;
using dialogs::kAcceptRole;
using dialogs::kActionRole;
using dialogs::kRejectRole;

} // namespace

// --------------------------------------------------------------- Add Pin

AddPinChoiceDialog::AddPinChoiceDialog(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("addPinDialog"));
    setWindowTitle(QStringLiteral("Add Pin"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(24, 20, 24, 20);
    column->addWidget(wrapped(QStringLiteral("Add Pin"), this, true));
    column->addWidget(wrapped(QStringLiteral("Create a Manager pin by clicking its position on the map, or enter exact "
                                             "latitude and longitude coordinates."),
                              this));
    m_cancel = button(QStringLiteral("Cancel"), this);
    m_drop = button(QStringLiteral("Drop on map"), this, "pin_drop");
    m_coordinates = button(QStringLiteral("Enter coordinates"), this, "my_location", true);
    column->addWidget(buttonBox(this, {{m_cancel, kRejectRole}, {m_drop, kActionRole}, {m_coordinates, kAcceptRole}}));
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_drop, &QPushButton::clicked, this, [this] {
        // m_answer stays empty when the dialog is cancelled or closed, and startAddPin treats that
        // as no choice.
        m_answer = QStringLiteral("map");
        accept();
    });
    connect(m_coordinates, &QPushButton::clicked, this, [this] {
        m_answer = QStringLiteral("coordinates");
        accept();
    });
}

// ---------------------------------------------------- Enter coordinates

PinCoordinatesDialog::PinCoordinatesDialog(MapLatLng centre, QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("pinCoordinatesDialog"));
    setWindowTitle(QStringLiteral("Enter Pin Coordinates"));
    setFixedWidth(560);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(24, 20, 24, 20);
    column->addWidget(wrapped(QStringLiteral("Enter Pin Coordinates"), this, true));
    // The hint shows the expected "lat, lng" form for a pasted pair.
    m_paste = lineEdit(QString(), QStringLiteral("-33.924868, 18.424055"));
    column->addWidget(labelled(QStringLiteral("Paste latitude, longitude"), m_paste, this));
    auto *pair = new QHBoxLayout;
    // Both fields start at the centre passed in.
    m_lat = lineEdit(pinCoordinateText(centre.lat));
    m_lng = lineEdit(pinCoordinateText(centre.lng));
    pair->addWidget(labelled(QStringLiteral("Latitude"), m_lat, this));
    pair->addWidget(labelled(QStringLiteral("Longitude"), m_lng, this));
    column->addLayout(pair);
    m_message = new ToastOverlay(this);
    auto *cancel = button(QStringLiteral("Cancel"), this);
    m_preview = button(QStringLiteral("Preview location"), this, "visibility", true);
    m_preview->setObjectName(QStringLiteral("previewLocation"));
    column->addWidget(buttonBox(this, {{cancel, kRejectRole}, {m_preview, kAcceptRole}}));
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_paste, &QLineEdit::textChanged, this, [this](const QString &text) {
        // Only text that splits into a pair overwrites the two fields; any other text leaves them
        // as they are.
        if (const auto pair = splitPastedCoordinates(text)) {
            m_lat->setText(pair->first);
            m_lng->setText(pair->second);
        }
    });
    connect(m_preview, &QPushButton::clicked, this, [this] {
        // m_position is set only once the pair parses, so a dialog closed any other way gives no
        // position. Invalid input keeps the dialog open and shows a toast.
        const auto position = parsePinCoordinates(m_lat->text(), m_lng->text());
        if (!position) {
            m_message->toast(QStringLiteral("Enter valid latitude and longitude coordinates."));
            return;
        }
        m_position = MapLatLng{position->first, position->second};
        accept();
    });
    m_paste->setFocus();
}

QString PinCoordinatesDialog::messageText() const { return m_message->currentMessage(); }

// ------------------------------------------------------------ Create Pin

CreatePinDialog::CreatePinDialog(const WorkspaceRecord &workspace, MapLatLng position, QWidget *parent)
    : QDialog(parent), m_choices(newPinFileChoices(workspace))
{
    setObjectName(QStringLiteral("createPinDialog"));
    setWindowTitle(QStringLiteral("Create Pin"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(24, 20, 24, 20);
    outer->addWidget(wrapped(QStringLiteral("Create Pin"), this, true));
    auto *scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *body = new QWidget(scroll);
    body->setFixedWidth(780);
    auto *column = new QVBoxLayout(body);
    column->setSpacing(12);
    column->addWidget(wrapped(
        QStringLiteral("Create a new pin on this Manager workspace. Coordinates remain editable before saving."), body));

    auto add = [this](QWidget *editor, const QString &label, QWidget *parent) {
        // m_fields is keyed by label text, and text(), field() and values() look fields up by the
        // same strings. A second field with the same label would replace the first in the map.
        m_fields.insert(label, editor);
        return labelled(label, editor, parent);
    };
    column->addWidget(add(lineEdit(QStringLiteral("New pin")), QStringLiteral("Pin title"), body));
    auto *pair = new QHBoxLayout;
    pair->addWidget(add(lineEdit(pinCoordinateText(position.lat)), QStringLiteral("Latitude"), body));
    pair->addWidget(add(lineEdit(pinCoordinateText(position.lng)), QStringLiteral("Longitude"), body));
    column->addLayout(pair);
    // The file selector exists only when the workspace offers file choices; values() checks m_file
    // before reading it.
    if (!m_choices.isEmpty()) {
        m_file = new QComboBox;
        // Index 0 is "No folder", so combo index i stands for m_choices[i - 1]; for example, index
        // 2 is the second choice.
        m_file->addItem(QStringLiteral("No folder"));
        for (const auto &[name, id] : m_choices)
            m_file->addItem(name);
        m_file->setCurrentIndex(1); // the first file in sorted order
        column->addWidget(labelled(QStringLiteral("File / layer"), m_file, body));
    }
    auto *group = new QWidget(body);
    auto *flow = new FlowLayout(group, 10);
    flow->setContentsMargins(0, 0, 0, 0);
    const QList<QPair<QString, QString>> small{{QStringLiteral("Asset type"), QString()},
                                               {QStringLiteral("Surface"), QString()},
                                               {QStringLiteral("Model / Type"), QString()},
                                               {QStringLiteral("Specification"), QString()},
                                               {QStringLiteral("Automation response"), QStringLiteral("Yes / No / Unsure")},
                                               {QStringLiteral("Functionality"), QStringLiteral("Working / Not working / Review")},
                                               {QStringLiteral("Work status"), QStringLiteral("Open / In Progress / Done")}};
    for (const auto &[label, hint] : small) {
        // Work status is prefilled with "Open"; the other small fields start empty and show their
        // hints.
        QWidget *box = add(lineEdit(label == QLatin1String("Work status") ? QStringLiteral("Open") : QString(), hint),
                           label, group);
        box->setFixedWidth(240);
        flow->addWidget(box);
    }
    // The colour box is not in m_fields, so values() reads it directly.
    m_colour = new QComboBox;
    m_colour->addItems(newPinColourNames());
    m_colour->setCurrentText(QStringLiteral("Blue"));
    QWidget *colourBox = labelled(QStringLiteral("Pin colour"), m_colour, group);
    colourBox->setFixedWidth(240);
    flow->addWidget(colourBox);
    column->addWidget(group);
    for (const QString &label : {QStringLiteral("Work note"), QStringLiteral("Asset / assessment note")}) {
        auto *edit = new QPlainTextEdit;
        edit->setTabChangesFocus(true);
        // Three text lines tall plus 16 pixels of padding.
        edit->setFixedHeight(edit->fontMetrics().lineSpacing() * 3 + 16);
        column->addWidget(add(edit, label, body));
    }
    column->addStretch(1);
    scroll->setWidget(body);
    outer->addWidget(scroll, 1);
    m_message = new ToastOverlay(this);

    auto *cancel = button(QStringLiteral("Cancel"), this);
    m_preview = button(QStringLiteral("Preview location"), this, "visibility");
    m_preview->setObjectName(QStringLiteral("previewLocation"));
    m_create = button(QStringLiteral("Create Pin"), this, "add_location", true);
    m_create->setObjectName(QStringLiteral("createPin"));
    outer->addWidget(buttonBox(this, {{cancel, kRejectRole}, {m_preview, kActionRole}, {m_create, kAcceptRole}}));
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_preview, &QPushButton::clicked, this, [this] {
        // A preview with invalid coordinates does nothing and shows no message.
        if (const auto at = parsePinCoordinates(text(QStringLiteral("Latitude")), text(QStringLiteral("Longitude"))))
            Q_EMIT previewRequested(at->first, at->second);
    });
    connect(m_create, &QPushButton::clicked, this, [this] {
        const auto at = parsePinCoordinates(text(QStringLiteral("Latitude")), text(QStringLiteral("Longitude")));
        if (!at) {
            m_message->toast(QStringLiteral("Enter valid coordinates."));
            return;
        }
        // The new asset is built from the field values, the parsed position and
        // uniqueMicrosecondText(). It is kept in m_created before accepting, so createdAsset has
        // it when the dialog closes.
        m_created = newPinAsset(values(), at->first, at->second, uniqueMicrosecondText());
        accept();
    });
    // Within the window it opens over (a 1280 x 720 one too) and its
    // screen; the fields scroll in what is left.
    int room = 800;
    // room is the height of the parent's window when known, else 800, and then at most the
    // screen's available height.
    if (const QWidget *over = parent ? parent->window() : nullptr; over && over->height() > 0)
        room = over->height();
    if (const QScreen *s = screen())
        room = std::min(room, s->availableGeometry().height());
    // For example, a 720-high window on a 1040-high screen gives room 720 and height 680. With no
    // window and a 1080-high screen, room 800 gives 760, the cap. The floor is 320.
    resize(840, std::clamp(room - 40, 320, 760));
}

QWidget *CreatePinDialog::field(const QString &label) const { return m_fields.value(label); }

QString CreatePinDialog::messageText() const { return m_message->currentMessage(); }

QString CreatePinDialog::text(const QString &label) const
{
    QWidget *w = m_fields.value(label);
    if (auto *line = qobject_cast<QLineEdit *>(w))
        return line->text();
    if (auto *area = qobject_cast<QPlainTextEdit *>(w))
        return area->toPlainText();
    // Any other editor kind, or an unknown label, reads as empty.
    return QString();
}

NewPinValues CreatePinDialog::values() const
{
    NewPinValues v;
    v.title = text(QStringLiteral("Pin title"));
    v.assetType = text(QStringLiteral("Asset type"));
    v.surface = text(QStringLiteral("Surface"));
    v.modelType = text(QStringLiteral("Model / Type"));
    v.specification = text(QStringLiteral("Specification"));
    v.automationResponse = text(QStringLiteral("Automation response"));
    v.functionality = text(QStringLiteral("Functionality"));
    v.workStatus = text(QStringLiteral("Work status"));
    v.workNote = text(QStringLiteral("Work note"));
    v.auditNote = text(QStringLiteral("Asset / assessment note"));
    v.colourName = m_colour->currentText();
    // Index 0, "No folder", leaves fileName and fileId unset.
    if (m_file && m_file->currentIndex() > 0) {
        const auto &choice = m_choices.at(m_file->currentIndex() - 1);
        v.fileName = choice.first;
        v.fileId = choice.second;
    }
    return v;
}

// ------------------------------------------------------------ the flow

PinCreation::PinCreation(WorkspaceMap *map, TaskRunner &tasks)
    : QObject(map), m_map(map), m_tasks(&tasks)
{
    // The map calls startAddPin when its Add Pin action is used. A map click reaches placeAt
    // through pinPlacementRequested. PinCreation is a child of the map and is destroyed with it.
    map->setAddPinHandler([this] { startAddPin(); });
    connect(map, &WorkspaceMap::pinPlacementRequested, this,
            [this](double lat, double lng) { placeAt(MapLatLng{lat, lng}); });
}

void PinCreation::runDialog(const QString &name, QDialog *dialog, std::function<void(int code)> closed)
{
    // The dialog can die with its parent while the task waits, so both the task and the done
    // callback check this pointer first.
    QPointer<QDialog> guarded(dialog);
    TaskCallbacks<int> callbacks;
    callbacks.done = [guarded, closed = std::move(closed)](int code) {
        // A dialog that went with its parent has nothing to say.
        if (!guarded)
            return;
        closed(code);
        // closed runs before the dialog is deleted, so it can still read the dialog's answer or
        // result.
        guarded->deleteLater();
    };
    m_tasks->start<int>(
        this, name,
        [guarded](TaskControl) -> QCoro::Task<int> {
            if (!guarded)
                co_return kDialogDestroyed;
            auto run = runModal(guarded.data());
            co_return co_await run;
        },
        std::move(callbacks));
}

void PinCreation::startAddPin()
{
    if (!m_map)
        return;
    QPointer<AddPinChoiceDialog> dialog = new AddPinChoiceDialog(m_map);
    runDialog(QStringLiteral("Add pin"), dialog, [this, dialog](int code) {
        // The answer is read only on Accepted. Cancel, Escape or a map that is gone end the flow
        // here.
        const QString answer = code == QDialog::Accepted ? dialog->answer() : QString();
        if (!m_map || answer.isEmpty())
            return;
        if (answer == QLatin1String("map")) {
            // Add-pin mode stays on until placeAt handles a click or a created pin clears it.
            m_map->setAddPinMode(true);
            m_map->snack(QStringLiteral(
                "Add Pin mode: click the exact position on the map. Press Esc/cancel by clicking Add Pin again."));
            m_map->setFocus();
            return;
        }
        askCoordinatesForNewPin();
    });
}

void PinCreation::askCoordinatesForNewPin()
{
    if (!m_map)
        return;
    // The dialog's fields start at the camera centre.
    QPointer<PinCoordinatesDialog> dialog = new PinCoordinatesDialog(m_map->camera().center(), m_map);
    runDialog(QStringLiteral("Pin coordinates"), dialog, [this, dialog](int code) {
        const std::optional<MapLatLng> position = code == QDialog::Accepted ? dialog->position() : std::nullopt;
        if (!m_map || !position)
            return;
        // The map moves before the dialog opens, zoomed to at least 18: zoom 12 goes to 18, while
        // zoom 19 stays 19.
        m_map->moveTo(*position, std::max(m_map->camera().zoom(), kPlacementZoom));
        m_map->setPendingPinPoint(*position);
        openCreatePinDialog(*position);
    });
}

void PinCreation::placeAt(MapLatLng position)
{
    // Map clicks outside add-pin mode are ignored. The mode is turned off first, so a further
    // click does not open a second dialog.
    if (!m_map || !m_map->addPinMode())
        return;
    m_map->setAddPinMode(false);
    m_map->setPendingPinPoint(position);
    m_map->moveTo(position, std::max(m_map->camera().zoom(), kPlacementZoom));
    openCreatePinDialog(position);
}

void PinCreation::openCreatePinDialog(MapLatLng position)
{
    if (!m_map)
        return;
    // The dialog takes the workspace from the map's current fields to build its file choices.
    QPointer<CreatePinDialog> dialog = new CreatePinDialog(m_map->fields().workspace, position, m_map);
    QPointer<WorkspaceMap> map = m_map;
    // Connected with the map as context and checked through a guarded pointer, so preview moves
    // stop once the map is gone.
    connect(dialog, &CreatePinDialog::previewRequested, m_map, [map](double lat, double lng) {
        if (map)
            map->moveTo(MapLatLng{lat, lng}, std::max(map->camera().zoom(), kPlacementZoom));
    });
    runDialog(QStringLiteral("Create pin"), dialog, [this, dialog](int code) {
        // A dialog closed without a created asset leaves add-pin mode and the pending point as
        // they were.
        const std::optional<WorkspaceAsset> created = code == QDialog::Accepted ? dialog->createdAsset() : std::nullopt;
        if (!m_map || !created)
            return;
        m_map->setAddPinMode(false);
        m_map->setPendingPinPoint(std::nullopt);
        m_map->selectAsset(*created);
        // The new pin is handed over for good: the store write belongs to
        // the program, and its failure reaches the user.
        if (WorkspaceAssetCallback create = m_map->fields().onCreateAsset) {
            // The task is started with no context object. It captures copies of the callback and
            // the asset, so it does not reach back to the dialog. With no onCreateAsset set,
            // nothing further happens.
            m_tasks->start(nullptr, QStringLiteral("Create pin"),
                           [create, asset = *created](TaskControl) -> QCoro::Task<> {
                               auto hand = create(asset);
                               co_await std::move(hand);
                           });
        }
    });
}

} // namespace ostrel
