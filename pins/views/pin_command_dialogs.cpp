/*
 * Shows the pin commands' three yes-or-no questions as modal dialogs without blocking the UI
 * thread. build lays out the title, a scrollable body, and a no and a yes button. Each confirm
 * method fills the body with its question's lines and hands the dialog to ask. ask awaits runModal
 * and maps the close code to yes, no or dismissed. Each method answers false at once when the
 * parent widget is gone.
 */
#include "pins/views/pin_command_dialogs.h"

#include "shell/views/dialog_parts.h"
#include "shell/views/icon_font.h"
#include "shell/views/modal_dialog.h"

#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace ostrel {

namespace {

const QString kPrimary = QStringLiteral("QPushButton { background: #4DA3FF; color: white; border-radius: 8px; "
                                        "padding: 8px 16px; font-weight: bold; }");
const QString kDanger = QStringLiteral("QPushButton { background: #D32F2F; color: white; border-radius: 8px; "
                                       "padding: 8px 16px; font-weight: bold; }");

// Labels are selectable by mouse so the question's text can be copied. Bold is used for the pin
// name and the section headings.
QLabel *label(const QString &text, QWidget *parent, bool bold = false)
{
    // A title of any length wraps inside the dialog's width.
    auto *l = new QLabel(dialogs::breakableText(text), parent);
    l->setWordWrap(true);
    l->setTextInteractionFlags(Qt::TextSelectableByMouse);
    if (bold) {
        QFont f = l->font();
        f.setBold(true);
        l->setFont(f);
    }
    return l;
}

// Chosen apart from QDialog::Rejected (0) and Accepted (1), so that the no button can be told
// apart from Escape or a click outside.
constexpr int kAnsweredNo = 2; // Escape and a click beside the dialog give Rejected

struct Built {
    QDialog *dialog;
    QVBoxLayout *body;
    QPushButton *no;
    QPushButton *yes;
};

// A dialog with a title, a scrollable body and two actions.
Built build(QWidget *parent, const char *name, const QString &title, int width, const QString &noText,
            const QString &yesText, const QIcon &yesIcon, const QString &yesStyle)
{
    auto *dialog = new QDialog(parent);
    dialog->setObjectName(QString::fromLatin1(name));
    dialog->setWindowTitle(title);
    // The width is fixed, so body labels wrap to it and any extra height goes to the scroll area.
    dialog->setFixedWidth(width);
    auto *outer = new QVBoxLayout(dialog);
    outer->setContentsMargins(24, 20, 24, 20);
    outer->addWidget(dialogs::titleLabel(title, dialog));
    auto *scroll = new QScrollArea(dialog);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *content = new QWidget(scroll);
    auto *body = new QVBoxLayout(content);
    body->setSpacing(8);
    scroll->setWidget(content);
    outer->addWidget(scroll, 1);
    auto *no = new QPushButton(noText, dialog);
    no->setObjectName(QStringLiteral("noButton"));
    auto *yes = new QPushButton(yesIcon, yesText, dialog);
    yes->setObjectName(QStringLiteral("yesButton"));
    yes->setStyleSheet(yesStyle);
    // The danger style is recognised by comparing the style string itself.
    if (yesStyle == kDanger) {
        // Deleting is not undone: Enter means Cancel, only a click deletes.
        no->setDefault(true);
        outer->addWidget(dialogs::buttonBox(dialog, {{no, dialogs::kRejectRole}, {yes, dialogs::kDestructiveRole}}));
    } else {
        // The other questions use the plain No and Yes roles, with no default forced here.
        outer->addWidget(
            dialogs::buttonBox(dialog, {{no, QDialogButtonBox::NoRole}, {yes, QDialogButtonBox::YesRole}}));
    }
    // The no button closes with kAnsweredNo rather than reject; ask turns that into 0.
    QObject::connect(no, &QPushButton::clicked, dialog, [dialog] { dialog->done(kAnsweredNo); });
    QObject::connect(yes, &QPushButton::clicked, dialog, &QDialog::accept);
    return {dialog, body, no, yes};
}

// 1 for yes, 0 for no, -1 when dismissed or gone.
QCoro::Task<int> ask(Built built)
{
    // The dialog can be destroyed with its parent while runModal is awaited. The QPointer then
    // turns null, and ask answers -1 without touching the dialog.
    QPointer<QDialog> dialog = built.dialog;
    // The stretch goes last so the lines sit at the top of the body whatever their height.
    built.body->addStretch(1);
    auto run = runModal(dialog);
    const int code = co_await std::move(run);
    if (!dialog)
        co_return -1;
    // Each question builds a new dialog, so this one is freed once its close code is known.
    dialog->deleteLater();
    if (code == QDialog::Accepted)
        co_return 1;
    // Any other code, such as Rejected from Escape, counts as dismissed.
    co_return code == kAnsweredNo ? 0 : -1;
}

} // namespace

WidgetPinCommandDialogs::WidgetPinCommandDialogs(QWidget *parent) : m_parent(parent) {}

QCoro::Task<bool> WidgetPinCommandDialogs::confirmCreateLivePin(CreateLivePinQuestion q)
{
    if (!m_parent)
        co_return false;
    Built b = build(m_parent, kCreateDialog, QStringLiteral("Create pin in live workspace?"), 620,
                    QStringLiteral("Keep local only"), QStringLiteral("Create live pin"),
                    icons::icon(u"cloud_upload", Qt::white), kPrimary);
    b.body->addWidget(label(q.intro, b.dialog));
    b.body->addWidget(label(q.assetName, b.dialog, true));
    for (const QString &line : q.details)
        b.body->addWidget(label(line, b.dialog));
    b.body->addWidget(label(q.note, b.dialog));
    auto answer = ask(b);
    const int result = co_await std::move(answer);
    // Dismissing counts the same as Keep local only: no live pin is created.
    co_return result == 1;
}

QCoro::Task<std::optional<bool>> WidgetPinCommandDialogs::confirmLivePinEdit(LiveEditQuestion q)
{
    // With no parent this answers false, the same as Keep local only, not nullopt.
    if (!m_parent)
        co_return false;
    Built b = build(m_parent, kPushDialog, QStringLiteral("Push edit to live workspace?"), 680,
                    QStringLiteral("Keep local only"), QStringLiteral("Push live edit"),
                    icons::icon(u"cloud_upload", Qt::white), kPrimary);
    b.body->addWidget(label(q.intro, b.dialog));
    b.body->addWidget(label(q.assetName, b.dialog, true));
    b.body->addWidget(label(QStringLiteral("Changes to push:"), b.dialog, true));
    for (const QString &line : q.changeLines)
        b.body->addWidget(label(line, b.dialog));
    b.body->addWidget(label(q.note, b.dialog));
    auto answer = ask(b);
    const int result = co_await std::move(answer);
    // Here a dismissed dialog is kept apart from Keep local only by returning nullopt.
    if (result < 0)
        co_return std::nullopt;
    co_return result == 1;
}

QCoro::Task<bool> WidgetPinCommandDialogs::confirmDeletePin(DeletePinQuestion q)
{
    if (!m_parent)
        co_return false;
    Built b = build(m_parent, kDeleteDialog, QStringLiteral("Delete pin?"), 620, QStringLiteral("Cancel"),
                    QStringLiteral("Delete pin"), icons::icon(u"delete", Qt::white), kDanger);
    b.body->addWidget(label(q.assetName, b.dialog, true));
    b.body->addWidget(label(q.text, b.dialog));
    b.body->addWidget(label(q.note, b.dialog));
    auto answer = ask(b);
    const int result = co_await std::move(answer);
    // Only a click on Delete pin returns true, since Enter presses Cancel.
    co_return result == 1;
}

} // namespace ostrel
