/*
 * Builds the live sync's four modal dialogs in code on the stored parent widget and runs each one
 * without blocking: a Workspace ID prompt, a name prompt for a new live workspace, a notice
 * showing a created ID, and a target prompt for pushing a local edit. Each method first answers
 * with nothing when the parent is gone, then lays out labels, a field and a button box whose
 * reject and accept roles carry the dismiss and confirm buttons. The two text prompts hand their
 * dialog and field to runTextFieldDialog. The others await runModal and touch the dialog
 * afterwards only while its QPointer is still set.
 */
#include "live/sync/views/live_sync_dialogs.h"

#include "shell/views/icon_font.h"

#include "shell/views/dialog_parts.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>
#include <QVBoxLayout>

#include "shell/views/modal_dialog.h"

namespace ostrel {

namespace {

using namespace ostrel::dialogs;

// Keeps every typed letter upper-case, as codes are.
void capitaliseAll(QLineEdit *field)
{
    // textEdited fires only for edits the user types, not for setText, so replacing the text here
    // does not call this handler again.
    QObject::connect(field, &QLineEdit::textEdited, field, [field](const QString &text) {
        const QString upper = text.toUpper();
        if (upper != text) {
            // setText moves the caret to the end, so it is saved and restored to stay where the
            // letter was typed; upper-casing ASCII letters keeps the length, so the old position
            // still fits.
            const int cursor = field->cursorPosition();
            field->setText(upper);
            field->setCursorPosition(cursor);
        }
    });
}

} // namespace

WidgetLiveSyncDialogs::WidgetLiveSyncDialogs(QWidget *parent) : m_parent(parent) {}

QCoro::Task<std::optional<QString>> WidgetLiveSyncDialogs::askLiveWorkspaceCode()
{
    // With the parent widget gone there is nothing to show the dialog on, so the question is
    // answered as if cancelled.
    if (!m_parent)
        co_return std::nullopt;
    // Held in a QPointer because the dialog is parented to m_parent and can be destroyed with it
    // while it runs.
    QPointer<QDialog> dialog = newDialog(m_parent, kConnectDialog, QStringLiteral("Connect Live Workspace"));
    dialog->setFixedWidth(500);
    auto *layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(24, 20, 24, 20);
    layout->setSpacing(14);
    layout->addWidget(titleLabel(QStringLiteral("Connect Live Workspace"), dialog));
    auto *field = new QLineEdit(dialog);
    field->setObjectName(QStringLiteral("liveWorkspaceIdField"));
    field->setPlaceholderText(QStringLiteral("Live Workspace ID"));
    field->setStyleSheet(fieldStyle());
    capitaliseAll(field);
    layout->addWidget(textLabel(QStringLiteral("Live Workspace ID"), dialog, false, 12));
    layout->addWidget(field);
    auto *cancel = new QPushButton(QStringLiteral("Cancel"), dialog);
    auto *connect = new QPushButton(icons::icon(u"cloud_sync", QColor(0x4D, 0xA3, 0xFF)),
                                    QStringLiteral("Connect Workspace"), dialog);
    connect->setObjectName(QStringLiteral("connectWorkspaceButton"));
    connect->setStyleSheet(primaryStyle());
    // As the default button, Enter in the field accepts the dialog.
    connect->setDefault(true);
    layout->addWidget(buttonBox(dialog, {{cancel, kRejectRole}, {connect, kAcceptRole}}));
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    QObject::connect(connect, &QPushButton::clicked, dialog, &QDialog::accept);
    field->setFocus();

    // runTextFieldDialog turns the dialog's outcome and the field's text into the optional answer,
    // which is returned here unchanged.
    auto ask = runTextFieldDialog(dialog, field);
    std::optional<QString> text = co_await std::move(ask);
    co_return text;
}

QCoro::Task<std::optional<QString>> WidgetLiveSyncDialogs::askNewLiveWorkspaceName(QString initialName, int pinCount)
{
    if (!m_parent)
        co_return std::nullopt;
    QPointer<QDialog> dialog = newDialog(m_parent, kCreateDialog, QStringLiteral("Create New Live Workspace"));
    dialog->setMinimumWidth(520);
    auto *layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(24, 20, 24, 20);
    layout->setSpacing(12);
    layout->addWidget(titleLabel(QStringLiteral("Create New Live Workspace"), dialog));
    // The local record keeps no note of the file type it was imported from
    // (KML, KMZ, ZIP, GeoJSON or a folder), so none is named.
    layout->addWidget(textLabel(QStringLiteral("Create a brand-new live Ostrel workspace for this imported data."), dialog));
    layout->addWidget(textLabel(QStringLiteral("Workspace / site name"), dialog, false, 12));
    // The field starts with initialName, and selectAll below selects it, so typing replaces the
    // suggestion while Enter keeps it.
    auto *field = new QLineEdit(initialName, dialog);
    field->setObjectName(QStringLiteral("siteNameField"));
    field->setStyleSheet(fieldStyle());
    layout->addWidget(field);
    layout->addWidget(textLabel(QString::number(pinCount) + QStringLiteral(" imported pins are ready."), dialog, true));
    layout->addWidget(textLabel(
        QStringLiteral("A unique Workspace ID will be generated. Existing live workspaces will not be changed."), dialog));
    auto *cancel = new QPushButton(QStringLiteral("Cancel"), dialog);
    auto *create = new QPushButton(icons::icon(u"add", QColor(0x4D, 0xA3, 0xFF)),
                                   QStringLiteral("Create Workspace"), dialog);
    create->setObjectName(QStringLiteral("createWorkspaceButton"));
    create->setStyleSheet(primaryStyle());
    create->setDefault(true);
    layout->addWidget(buttonBox(dialog, {{cancel, kRejectRole}, {create, kAcceptRole}}));
    // Create is enabled only while the trimmed name is non-empty; running the lambda once now
    // makes a blank initial name start disabled.
    auto updateEnabled = [field, create] { create->setEnabled(!field->text().trimmed().isEmpty()); };
    updateEnabled();
    QObject::connect(field, &QLineEdit::textChanged, create, updateEnabled);
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    // The click handler checks the name again instead of relying on the enabled state, so accept
    // is never reached with a blank name.
    QObject::connect(create, &QPushButton::clicked, dialog, [dialog, field] {
        if (!field->text().trimmed().isEmpty())
            dialog->accept();
    });
    field->setFocus();
    field->selectAll();

    auto run = runModal(dialog);
    const int code = co_await std::move(run);
    // The dialog may have been destroyed with its parent during the modal run, and its field with
    // it, so nothing may be read then.
    if (!dialog)
        co_return std::nullopt;
    // The text is read before deleteLater, which only schedules deletion. A rejected dialog or a
    // blank name gives nothing; otherwise the trimmed name, e.g. "  Ridge Site " becomes "Ridge
    // Site".
    const QString name = field->text().trimmed();
    dialog->deleteLater();
    if (code != QDialog::Accepted || name.isEmpty())
        co_return std::nullopt;
    co_return name;
}

QCoro::Task<> WidgetLiveSyncDialogs::showLiveWorkspaceCreated(QString siteName, QString code)
{
    if (!m_parent)
        co_return;
    QPointer<QDialog> dialog = newDialog(m_parent, kCreatedDialog, QStringLiteral("Live Workspace Created"));
    dialog->setMinimumWidth(480);
    auto *layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(24, 20, 24, 20);
    layout->setSpacing(10);
    layout->addWidget(titleLabel(QStringLiteral("Live Workspace Created"), dialog));
    layout->addWidget(textLabel(siteName, dialog, true, 16));
    layout->addWidget(textLabel(QStringLiteral("WORKSPACE ID"), dialog, true, 11));
    auto *codeLabel = new QLabel(code, dialog);
    codeLabel->setObjectName(QStringLiteral("workspaceCodeLabel"));
    // Plain text that can be selected by mouse and keyboard, so the ID is shown literally and can
    // be copied.
    codeLabel->setTextFormat(Qt::PlainText);
    codeLabel->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    codeLabel->setStyleSheet(QStringLiteral("QLabel { font-size: 34px; font-weight: 800; letter-spacing: 6px; }"));
    layout->addWidget(codeLabel);
    layout->addWidget(textLabel(
        QStringLiteral("Keep this ID. This is the Workspace ID that will later be entered in Ostrel Mobile."), dialog));
    // Only one button, pushed right by the stretch; the result code is ignored below, so closing
    // the notice any way has the same effect.
    auto *row = new QHBoxLayout;
    row->addStretch(1);
    auto *proceed = new QPushButton(QStringLiteral("Continue"), dialog);
    proceed->setObjectName(QStringLiteral("continueButton"));
    proceed->setStyleSheet(primaryStyle());
    proceed->setDefault(true);
    row->addWidget(proceed);
    layout->addLayout(row);
    QObject::connect(proceed, &QPushButton::clicked, dialog, &QDialog::accept);

    auto run = runModal(dialog);
    co_await std::move(run);
    // A dialog destroyed with its parent needs no cleanup, so only a live one is scheduled for
    // deletion.
    if (dialog)
        dialog->deleteLater();
}

QCoro::Task<std::optional<QString>> WidgetLiveSyncDialogs::askLiveTargetForLocalEdit(LocalEditTargetQuestion question)
{
    if (!m_parent)
        co_return std::nullopt;
    QPointer<QDialog> dialog =
        newDialog(m_parent, kLocalEditDialog, QStringLiteral("Push local edit to live workspace?"));
    // The width is fixed and the body sits in a scroll area, so a long change list scrolls instead
    // of stretching the dialog.
    dialog->setFixedWidth(720);
    auto *outer = new QVBoxLayout(dialog);
    outer->setContentsMargins(24, 20, 24, 20);
    outer->addWidget(titleLabel(QStringLiteral("Push local edit to live workspace?"), dialog));
    auto *scroll = new QScrollArea(dialog);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *body = new QWidget(scroll);
    auto *column = new QVBoxLayout(body);
    column->setSpacing(8);
    column->addWidget(textLabel(
        QStringLiteral("This pin was edited in a local/imported desktop workspace. The change is saved locally. To update "
                       "the work devices, choose the live workspace that already contains this uploaded pin ID."),
        body));
    column->addWidget(textLabel(question.assetName, body, true));
    column->addWidget(textLabel(QStringLiteral("Pin ID: ") + question.assetId, body));
    column->addWidget(textLabel(QStringLiteral("Target live Workspace ID"), body, false, 12));
    auto *field = new QLineEdit(body);
    field->setObjectName(QStringLiteral("targetWorkspaceIdField"));
    field->setStyleSheet(fieldStyle());
    column->addWidget(field);
    // The known-workspaces block appears only when there is at least one line; the "Changes to
    // push" heading is shown even when changeLines is empty.
    if (!question.knownWorkspaceLines.isEmpty()) {
        column->addWidget(textLabel(QStringLiteral("Known live workspaces on this desktop:"), body, true));
        for (const QString &line : question.knownWorkspaceLines)
            column->addWidget(textLabel(line, body));
    }
    column->addWidget(textLabel(QStringLiteral("Changes to push:"), body, true));
    for (const QString &line : question.changeLines)
        column->addWidget(textLabel(line, body));
    column->addWidget(textLabel(
        QStringLiteral("Safety: this updates the matching live pin by Pin ID only. If the pin is not found in the target "
                       "workspace, the push will fail and the local edit will remain saved."),
        body));
    column->addStretch(1);
    scroll->setWidget(body);
    outer->addWidget(scroll, 1);
    // "Keep local only" has the reject role, so choosing it answers with nothing, the same as
    // leaving the ID empty.
    auto *keep = new QPushButton(QStringLiteral("Keep local only"), dialog);
    auto *push = new QPushButton(icons::icon(u"cloud_upload", QColor(0x4D, 0xA3, 0xFF)), QStringLiteral("Push to live"), dialog);
    push->setObjectName(QStringLiteral("pushToLiveButton"));
    push->setStyleSheet(primaryStyle());
    outer->addWidget(buttonBox(dialog, {{keep, kRejectRole}, {push, kAcceptRole}}));
    QObject::connect(keep, &QPushButton::clicked, dialog, &QDialog::reject);
    QObject::connect(push, &QPushButton::clicked, dialog, &QDialog::accept);
    field->setFocus();

    auto ask = runTextFieldDialog(dialog, field);
    const std::optional<QString> text = co_await std::move(ask);
    // A rejected dialog and an empty ID both give nothing. Otherwise the ID is upper-cased, e.g.
    // "ab12" becomes "AB12"; this field has no capitaliseAll, so case is fixed only here.
    if (!text || text->isEmpty())
        co_return std::nullopt;
    co_return text->toUpper();
}

} // namespace ostrel

