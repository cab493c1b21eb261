// The keyboard of every dialog: its buttons sit in a QDialogButtonBox, one
// of them is the default, Enter does what a click on that button does
// (wherever the focus starts), and Escape dismisses the dialog.
#include "shell_fixture.h"
#include "page_dialog_openers.h"

#include "exporting/views/export_wizard_steps.h"
#include "live/sync/views/live_sync_dialogs.h"
#include "pins/views/pin_command_dialogs.h"
#include "pins/views/pin_creation.h"
#include "pins/views/pin_edit_dialog.h"
#include "pins/views/pin_panel_services.h"
#include "send/views/send_dialogs.h"
#include "send/views/single_file_add_dialogs.h"
#include "shell/views/checklist_dialog.h"
#include "shell/views/modal_dialog.h"
#include "shell/views/shell_feedback.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QTest>

#include <functional>

#include <gtest/gtest.h>

using namespace ostrel;
using namespace ostrel::test;

namespace {

using Opener = std::function<QCoro::Task<>(QWidget *)>;

// Describes one dialog under test: a name for SCOPED_TRACE, a coroutine that opens it under a
// parent, and two flags that choose which expectations the loop applies.
struct DialogCase {
    const char *name;
    // Opens the dialog under the given parent. The returned task completes once the dialog has
    // given its answer.
    Opener open;
    // Enter must not destroy anything: such a dialog's default is Cancel.
    bool destructive = false;
    // A list to pick from, without a confirming button: Enter takes the
    // focused entry.
    bool picksFocusedEntry = false;
};

// Opens a dialog object of the program's own and waits for its answer.
template<typename Make>
Opener modal(Make make)
{
    // `make` is captured by value, so the opener stays usable after `modal` returns. Each call
    // builds a new dialog, so each outcome run acts on a fresh one.
    return [make](QWidget *parent) -> QCoro::Task<> {
        QDialog *dialog = make(parent);
        auto run = runModal(dialog);
        co_await std::move(run);
    };
}

// Polls the parent's descendants for a visible QDialog; if more than one is visible, the last one
// found wins. It returns nullptr when none appears before waitUntil gives up.
QDialog *shownDialog(QWidget *parent)
{
    QDialog *found = nullptr;
    waitUntil([&] {
        for (QDialog *d : parent->findChildren<QDialog *>())
            if (d->isVisible())
                found = d;
        return found != nullptr;
    });
    return found;
}

// Returns the visible default QPushButton, or nullptr when there is none, which is what the
// list-picking case expects. A second default button is recorded as a failure, but the scan goes
// on.
QPushButton *defaultButton(QDialog *dialog)
{
    QPushButton *found = nullptr;
    for (QPushButton *b : dialog->findChildren<QPushButton *>())
        if (b->isVisibleTo(dialog) && b->isDefault()) {
            // EXPECT is used rather than ASSERT because gtest's ASSERT macros compile only in
            // functions returning void, and this one returns a pointer.
            EXPECT_EQ(found, nullptr) << "a second default: " << b->text().toStdString();
            found = b;
        }
    return found;
}

// A sentinel distinct from QDialog::Rejected (0) and QDialog::Accepted (1). It is returned when
// the dialog never appeared or never emitted finished.
constexpr int kStillOpen = -100;

// Opens the dialog, does `act` to it and tells how it ended (kStillOpen when
// it did not), then closes what is left.
int outcome(const DialogCase &c, QWidget *parent, const std::function<void(QDialog *)> &act)
{
    // The opener starts and stays suspended inside its dialog call while the dialog is open. The
    // task is awaited only after the dialog has been acted on and closed.
    QCoro::Task<> shown = c.open(parent);
    QDialog *dialog = shownDialog(parent);
    EXPECT_TRUE(dialog);
    if (!dialog)
        return kStillOpen;
    // `act` may close the dialog and delete it. The QPointer then reads null, so the cleanup below
    // never touches a freed object.
    QPointer<QDialog> guard(dialog);
    int code = kStillOpen;
    int ends = 0;
    // Counts every finished emission. A dialog that ended twice, for example accepted and then
    // rejected, would answer its caller twice, and the check below catches that.
    const auto finished = QObject::connect(dialog, &QDialog::finished, [&](int result) {
        code = result;
        ++ends;
    });
    // `act` runs synchronously. A click or key press that ends the dialog emits finished before
    // `act` returns, so `code` is already set here.
    act(dialog);
    EXPECT_LE(ends, 1) << "the dialog ended more than once";
    // Disconnecting first keeps the cleanup reject below from being recorded as the dialog's
    // outcome when `act` left it open.
    if (guard) {
        QObject::disconnect(finished);
        if (guard->isVisible())
            guard->reject();
    }
    // Waits for the opener's coroutine to see the dialog's end. The next run then starts with no
    // dialog left under the parent.
    await(std::move(shown));
    return code;
}

// Sends the key to the focused child, where a real key press would arrive. It falls back to the
// dialog itself when nothing inside has focus.
void pressKey(QDialog *dialog, Qt::Key key)
{
    QWidget *target = dialog->focusWidget() ? dialog->focusWidget() : dialog;
    QTest::keyClick(target, key);
}

} // namespace

TEST(DialogKeys, EnterPressesTheDefaultButtonAndEscapeDismisses)
{
    const QString name = QStringLiteral("Substation 4");
    QList<WorkspaceRecord> workspaces{makeWorkspace(QStringLiteral("w1"), name),
                                      makeWorkspace(QStringLiteral("w2"), QStringLiteral("Depot"))};
    const WorkspaceAsset asset = makeAsset(QStringLiteral("p1"), {QStringLiteral("Layer 1")});
    SendConfirmation confirmation{name, name, QStringLiteral("AB12CD"), 10, 2, 8, 4, 1, 3, 1, 0, {}, {}};
    SendPreview preview{name, name, QStringLiteral("AB12CD"), 10, 4, 1, 2, 0,
                        QStringLiteral("Target workspace found."), true, {}};
    SendTargetQuestion target;
    target.sourceName = name;
    target.knownWorkspaces = {{name, QStringLiteral("AB12CD")}};
    const QList<SingleFileDestination> destinations{{name, QStringLiteral("AB12CD")}};
    WorkspaceUser::Fields userFields;
    userFields.id = QStringLiteral("user_2");
    userFields.displayName = QStringLiteral("Thandi Mokoena");
    const WorkspaceUser user(userFields);
    // An in-memory Preferences for the import-name opener. It lives for the whole test, and the
    // case holds a pointer to it.
    Preferences store;

    // Each names its task before awaiting it (temporaries inside a
    // co_await expression are miscompiled by GCC 12).
    const QList<DialogCase> cases{
        {"rename", [](QWidget *p) -> QCoro::Task<> {
             // The dialog helper is a local of the coroutine, so it lives in the coroutine frame
             // across the co_await. Each run of the case builds a new one.
             WidgetShellDialogs dialogs(p);
             auto t = dialogs.textDialog(QStringLiteral("Rename workspace"), QStringLiteral("Workspace name"),
                                         QStringLiteral("Depot"));
             co_await std::move(t);
         }},
        {"delete confirmation", [](QWidget *p) -> QCoro::Task<> {
             WidgetShellDialogs dialogs(p);
             auto t = dialogs.confirm(QStringLiteral("Delete workspace?"), QStringLiteral("It goes."),
                                      QStringLiteral("Delete"));
             co_await std::move(t);
         },
         true},
        {"export workspace step", [&](QWidget *p) -> QCoro::Task<> {
             // `workspaces` is captured by reference. This is sound because the case list and the
             // loop that runs it both end inside this test body.
             auto t = chooseExportWorkspace(p, workspaces, QStringLiteral("w1"));
             co_await std::move(t);
         }},
        {"export format step", [](QWidget *p) -> QCoro::Task<> {
             // The format step is a list picked with Enter, so its case sets picksFocusedEntry and
             // skips the default-button checks.
             auto t = chooseExportFormat(p);
             co_await std::move(t);
         },
         false, true},
        {"file checklist", [](QWidget *p) -> QCoro::Task<> {
             auto t = runFileChecklistDialog(p, "checklist", {QStringLiteral("a.kml"), QStringLiteral("b.kml")},
                                             {QStringLiteral("a.kml")});
             co_await std::move(t);
         }},
        {"locked target", [&](QWidget *p) -> QCoro::Task<> {
             WidgetSendDialogs dialogs(p);
             auto t = dialogs.confirmLockedTarget(confirmation);
             co_await std::move(t);
         }},
        {"send preview", [&](QWidget *p) -> QCoro::Task<> {
             WidgetSendDialogs dialogs(p);
             auto t = dialogs.showSendPreview(preview);
             co_await std::move(t);
         }},
        {"send target", [&](QWidget *p) -> QCoro::Task<> {
             WidgetSendDialogs dialogs(p);
             auto t = dialogs.askSendTarget(target);
             co_await std::move(t);
         }},
        {"add destination", [&](QWidget *p) -> QCoro::Task<> {
             WidgetSingleFileAddDialogs dialogs(p);
             auto t = dialogs.askDestination(destinations);
             co_await std::move(t);
         }},
        {"add confirmation", [](QWidget *p) -> QCoro::Task<> {
             WidgetSingleFileAddDialogs dialogs(p);
             auto t = dialogs.confirm(QStringLiteral("Add pins?"), QStringLiteral("Adds 3 pins."),
                                      QStringLiteral("Add 3 pins"));
             co_await std::move(t);
         }},
        {"connect live workspace", [](QWidget *p) -> QCoro::Task<> {
             WidgetLiveSyncDialogs dialogs(p);
             auto t = dialogs.askLiveWorkspaceCode();
             co_await std::move(t);
         }},
        {"create live workspace", [](QWidget *p) -> QCoro::Task<> {
             WidgetLiveSyncDialogs dialogs(p);
             auto t = dialogs.askNewLiveWorkspaceName(QStringLiteral("Depot"), 3);
             co_await std::move(t);
         }},
        {"create live pin", [](QWidget *p) -> QCoro::Task<> {
             WidgetPinCommandDialogs dialogs(p);
             auto t = dialogs.confirmCreateLivePin({QStringLiteral("Creates it."), QStringLiteral("Valve"), {},
                                                    QStringLiteral("A local copy is kept.")});
             co_await std::move(t);
         }},
        {"push live edit", [](QWidget *p) -> QCoro::Task<> {
             WidgetPinCommandDialogs dialogs(p);
             auto t = dialogs.confirmLivePinEdit({QStringLiteral("Updates it."), QStringLiteral("Valve"),
                                                  {QStringLiteral("| Title")}, QStringLiteral("Kept locally.")});
             co_await std::move(t);
         }},
        {"delete pin", [](QWidget *p) -> QCoro::Task<> {
             WidgetPinCommandDialogs dialogs(p);
             auto t = dialogs.confirmDeletePin({QStringLiteral("Valve"), QStringLiteral("Deletes it."),
                                                QStringLiteral("Cannot be undone.")});
             co_await std::move(t);
         },
         true},
        {"remove attachment", [](QWidget *p) -> QCoro::Task<> {
             WidgetPinPanelDialogs dialogs;
             auto t = dialogs.confirmRemoveAttachment(p, QStringLiteral("invoice.pdf"));
             co_await std::move(t);
         },
         true},
        {"manager edit", [asset](QWidget *p) -> QCoro::Task<> {
             // `asset` is captured by value, so the lambda holds its own copy for every run.
             auto t = showPinEditDialog(p, asset, nullptr, PinPanelColors{});
             co_await std::move(t);
         }},
        {"add pin", modal([](QWidget *p) { return new AddPinChoiceDialog(p); })},
        {"edit preview", editPreviewOpener(asset, QStringLiteral("Checked"))},
        {"push local edit to live", [](QWidget *p) -> QCoro::Task<> {
             WidgetLiveSyncDialogs dialogs(p);
             auto t = dialogs.askLiveTargetForLocalEdit({QStringLiteral("Valve"), QStringLiteral("p1"),
                                                         {QStringLiteral("Depot: AB12CD34")},
                                                         {QStringLiteral("| Title: Valve")}});
             co_await std::move(t);
         }},
        {"workspace user", workspaceUserOpener(user)},
        {"remove workspace user", workspaceUserRemovalOpener(user), true},
        {"import name", importNameOpener(name, &store)},
        {"report period", reportPeriodOpener(workspaces.first())},
        {"delete report", deleteReportOpener(workspaces.first(), QStringLiteral("Ostrel_Asset_Assessment_A.pdf")),
         true},
        {"pin coordinates", modal([](QWidget *p) { return new PinCoordinatesDialog(MapLatLng{-33.9, 18.4}, p); })},
        {"create pin", modal([&](QWidget *p) {
             return new CreatePinDialog(workspaces.first(), MapLatLng{-33.9, 18.4}, p);
         })},
    };

    // The parent is shown and sized because every dialog is opened under it, and shownDialog finds
    // them through findChildren on it.
    QWidget parent;
    parent.resize(1280, 800);
    parent.show();
    // Each case opens its dialog once per check: three times, or two for list-picking dialogs.
    // Every outcome closes the dialog it opened before returning.
    for (const DialogCase &c : cases) {
        SCOPED_TRACE(c.name);
        // A list without a confirming button has no default button. Enter must accept with the
        // focused entry, and Escape must reject.
        if (c.picksFocusedEntry) {
            const int entered = outcome(c, &parent, [](QDialog *dialog) {
                EXPECT_EQ(defaultButton(dialog), nullptr);
                pressKey(dialog, Qt::Key_Return);
            });
            EXPECT_EQ(entered, int(QDialog::Accepted));
            EXPECT_EQ(outcome(c, &parent, [](QDialog *dialog) { pressKey(dialog, Qt::Key_Escape); }),
                      int(QDialog::Rejected));
            continue;
        }
        // The default button, in a button box, with the role Enter may take.
        int clicked = outcome(c, &parent, [&](QDialog *dialog) {
            QPushButton *byDefault = defaultButton(dialog);
            // A failed ASSERT inside the lambda returns only from the lambda. `outcome` still
            // closes the dialog and awaits the task.
            ASSERT_TRUE(byDefault);
            // Only the button's direct parent counts, so a default button placed anywhere but a
            // QDialogButtonBox fails here.
            auto *box = qobject_cast<QDialogButtonBox *>(byDefault->parentWidget());
            ASSERT_TRUE(box) << byDefault->text().toStdString() << " is not in a button box";
            // Any other autoDefault push button becomes the default while it has focus. Enter
            // would then press it instead of the dialog's default, depending on where the focus
            // is.
            for (QAbstractButton *b : box->buttons())
                if (auto *push = qobject_cast<QPushButton *>(b); push && push != byDefault) {
                    EXPECT_FALSE(push->autoDefault()) << b->text().toStdString() << " would take Enter when focused";
                }
            // A destructive dialog must default to a reject-role button such as Cancel. Every
            // other dialog must default to an accept-role or yes-role button.
            const QDialogButtonBox::ButtonRole role = box->buttonRole(byDefault);
            if (c.destructive)
                EXPECT_EQ(role, QDialogButtonBox::RejectRole) << byDefault->text().toStdString();
            else
                EXPECT_TRUE(role == QDialogButtonBox::AcceptRole || role == QDialogButtonBox::YesRole)
                    << byDefault->text().toStdString();
            byDefault->click();
        });
        // The second run presses Enter from wherever the dialog placed its focus. It must end the
        // dialog with the same code the click gave.
        const int entered = outcome(c, &parent, [](QDialog *dialog) { pressKey(dialog, Qt::Key_Return); });
        EXPECT_EQ(entered, clicked) << "Enter and a click on the default button end the dialog alike";
        // Matching the click is not enough for a destructive dialog: Enter must also never end it
        // Accepted.
        if (c.destructive) {
            EXPECT_NE(entered, int(QDialog::Accepted));
        }
        // The third run presses Escape, which must reject the dialog whatever the focused widget
        // is.
        const int escaped = outcome(c, &parent, [](QDialog *dialog) { pressKey(dialog, Qt::Key_Escape); });
        EXPECT_EQ(escaped, int(QDialog::Rejected));
    }
}
