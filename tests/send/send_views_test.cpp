// The send's dialogs on the shell: the target dialog's typed and chosen
// targets, the preview's lines and its refusal of a missing target, the
// progress dialog that cannot be dismissed, and the whole flow from the
// shell's "preview" command to the upload.
#include "tests/shell/shell_fixture.h"
#include "send_fakes.h"
#include "../live/live_sync_fakes.h"

#include "send/views/install_send_to_live.h"
#include "send/views/send_dialogs.h"

#include "live/sync/views/install_live_sync.h"
#include "shell/views/ostrel_manager_shell.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

using namespace ostrel;
using namespace ostrel::test;

namespace {

// Polls every top-level widget until a visible QDialog with the given object name appears, and
// returns the last match found in that pass. If the wait gives up first, `found` stays null, and
// each caller's ASSERT_TRUE reports it.
QDialog *openDialog(const char *name)
{
    QDialog *found = nullptr;
    waitUntil([&] {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *d = qobject_cast<QDialog *>(w); d && d->objectName() == QLatin1String(name) && d->isVisible())
                found = d;
        return found != nullptr;
    });
    return found;
}

// Awaits the task and stores its result in `*out`, so a test can drive a modal dialog and then
// poll `out->has_value()` to see that the dialog's task has finished. `out` must outlive the task.
template <typename T>
QCoro::Task<> into(QCoro::Task<T> task, std::optional<T> *out)
{
    T value = co_await std::move(task);
    *out = value;
}

// Runs the shell's preview command for the current workspace and sets `*done` only when the whole
// send has returned, so the test can click through every dialog and then wait on `done`.
QCoro::Task<> flow(OstrelManagerShell *shell, bool *done)
{
    auto task = shell->commands().previewSendToLive(shell->state().workspace().id());
    co_await std::move(task);
    *done = true;
}

TEST(SendDialogLines, PreviewAndConfirmation)
{
    SendPreview p;
    p.sourceName = QStringLiteral("Site");
    p.targetName = QStringLiteral("Live Workspace AB12");
    p.workspaceId = QStringLiteral("AB12");
    p.pins = 3;
    p.photoReferences = 1;
    p.openIssues = 2;
    p.matchingPinIds = 1;
    p.possibleDuplicates = 0;
    p.status = QStringLiteral("Target workspace check completed.");
    const QStringList lines = WidgetSendDialogs::previewLines(p);
    // Only the five count lines at indices 3 to 7 are checked; the lines around them are not
    // pinned by this test.
    EXPECT_EQ(lines.mid(3, 5),
              QStringList({"| 3 pins/assets would be prepared for upload",
                           "| 1 photo reference would need photo_vault upload handling",
                           "| 2 open issues in the source workspace",
                           "| 1 matching pin ID found in the connected target copy",
                           "| 0 possible duplicate title/location matches"}));
    // With two photo references the photo line at index 4 switches to the plural "references",
    // while one reference above uses the singular.
    p.photoReferences = 2;
    EXPECT_EQ(WidgetSendDialogs::previewLines(p).at(4), "| 2 photo references would need photo_vault upload handling");

    SendConfirmation c;
    c.sourceName = QStringLiteral("S");
    c.targetName = QStringLiteral("T");
    c.workspaceId = QStringLiteral("AB12");
    c.parts = 1;
    c.sameNamePhotos = {QStringLiteral("Pump 1: IMG 1.jpg")};
    const QStringList conf = WidgetSendDialogs::confirmationLines(c);
    // With `parts` set to 1 the split line reads "1 file/layer of up to 250 pins each".
    EXPECT_TRUE(conf.contains("Manager will split this upload into 1 file/layer of up to 250 pins each."));
    EXPECT_TRUE(conf.contains("| Pump 1: IMG 1.jpg"));
    // The typed target drops the dash and the space and is upper-cased, so "ab-12 cd" becomes
    // "AB12CD".
    EXPECT_EQ(WidgetSendDialogs::typedTarget(QStringLiteral("ab-12 cd")), "AB12CD");
}

class SendViewsTest : public ::testing::Test
{
protected:
    // Every request from the fake HTTP client is answered by the in-memory database. The project
    // id preference is written before the client is built from those preferences.
    void SetUp() override
    {
        http.setHandler([this](const HttpRequest &r) { return db.handle(r); });
        auth.user = AuthUser{QStringLiteral("u"), true};
        await(clientPrefs.setString(QStringLiteral("ostrel_manager_firestore_project_id"), QStringLiteral("demo")));
        client = std::make_shared<FirestoreClient>(http, &auth, &clientPrefs);
    }
    // Builds the shell from the stored workspaces, then installs live sync and then the send. The
    // send is handed the sync it needs, so the sync must exist first.
    void open(const QList<WorkspaceRecord> &list, const QString &selected)
    {
        prefs = storeWith(list, selected);
        shell = loadedShell(prefs.get());
        LiveWorkspaceSync *sync = installLiveSync(*shell, {client, nullptr, clock});
        send = installSendToLive(*shell, {client, nullptr, clock, sync});
    }

    FakeFirestore db;
    FakeHttpClient http;
    FakeAuthClient auth;
    Preferences clientPrefs;
    std::shared_ptr<FirestoreClient> client;
    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
    std::unique_ptr<Preferences> prefs;
    std::unique_ptr<OstrelManagerShell> shell;
    SendToLive *send = nullptr;
};

TEST_F(SendViewsTest, TargetDialogTypedAndChosenTargets)
{
    open({workspace("w", "Site")}, "w");
    WidgetSendDialogs dialogs(shell.get());
    SendTargetQuestion q;
    q.sourceName = QStringLiteral("Site");
    q.knownWorkspaces = {{QStringLiteral("Harbour (HB12)"), QStringLiteral("HB12")}};
    // The outer optional is set once the task has finished; the inner one holds the chosen id, or
    // nothing if the dialog was cancelled.
    std::optional<std::optional<QString>> answer;
    // `task` must stay alive for the whole test, because its coroutine keeps waiting on the dialog
    // while the test drives it.
    auto task = into(dialogs.askSendTarget(q), &answer);
    QDialog *d = openDialog(WidgetSendDialogs::kTargetDialog);
    ASSERT_TRUE(d);
    auto *field = d->findChild<QLineEdit *>(QStringLiteral("targetWorkspaceIdField"));
    auto *combo = d->findChild<QComboBox *>(QStringLiteral("targetWorkspaceCombo"));
    auto *preview = d->findChild<QPushButton *>(QStringLiteral("previewSelectedTargetButton"));
    // The preview button stays disabled while the id field is empty.
    EXPECT_FALSE(preview->isEnabled());
    combo->setCurrentIndex(0);
    // `setCurrentIndex` does not emit `activated`, which Qt emits only for a user's choice, so the
    // signal is emitted by hand. The choice copies the workspace id into the field and enables
    // preview.
    Q_EMIT combo->activated(0);
    EXPECT_EQ(field->text(), "HB12");
    EXPECT_TRUE(preview->isEnabled());
    field->clear();
    QTest::keyClicks(field, QStringLiteral("ab-12 cd"));
    // Typing by hand clears the combo's selection to -1, and the field keeps the raw text until
    // the answer is built.
    EXPECT_EQ(combo->currentIndex(), -1);
    EXPECT_EQ(field->text(), "ab-12 cd");
    field->selectAll();
    QTest::keyClick(field, Qt::Key_Backspace);
    // Deleting every character disables preview again.
    EXPECT_FALSE(preview->isEnabled());
    QTest::keyClicks(field, QStringLiteral("ab-12 cd"));
    preview->click();
    waitUntil([&] { return answer.has_value(); });
    ASSERT_TRUE(answer && *answer);
    // The answer is the normalised form of what was typed, not the raw text.
    EXPECT_EQ(**answer, "AB12CD");
}

TEST_F(SendViewsTest, PreviewRefusesAMissingTargetAndProgressStaysOpen)
{
    open({workspace("w", "Site")}, "w");
    WidgetSendDialogs dialogs(shell.get());
    SendPreview p;
    // A target that does not exist must leave the confirm button disabled.
    p.targetExists = false;
    std::optional<bool> answer;
    auto task = into(dialogs.showSendPreview(p), &answer);
    QDialog *d = openDialog(WidgetSendDialogs::kPreviewDialog);
    ASSERT_TRUE(d);
    EXPECT_FALSE(d->findChild<QPushButton *>(QStringLiteral("confirmPreviewUploadButton"))->isEnabled());
    // Rejecting the preview answers false rather than leaving the task unfinished.
    d->reject();
    waitUntil([&] { return answer.has_value(); });
    EXPECT_EQ(answer, false);

    auto progress = std::make_shared<SendProgress>();
    dialogs.openProgress(progress);
    QDialog *pd = openDialog(WidgetSendDialogs::kProgressDialog);
    ASSERT_TRUE(pd);
    // Neither Escape nor `reject()` may close the progress dialog. `processEvents` lets any queued
    // close run before visibility is checked.
    QTest::keyClick(pd, Qt::Key_Escape);
    pd->reject();
    QCoreApplication::processEvents();
    EXPECT_TRUE(pd->isVisible());
    progress->setText(QStringLiteral("Uploading"));
    EXPECT_EQ(pd->findChild<QLabel *>(QStringLiteral("sendProgressText"))->text(), "Uploading");
    // Its Cancel asks the send to stop; the send closes the dialog when it has.
    auto *cancel = pd->findChild<QPushButton *>(QString::fromLatin1(WidgetSendDialogs::kProgressCancelButton));
    ASSERT_TRUE(cancel);
    cancel->click();
    // Cancel only raises the request flag and disables itself, so it cannot be pressed twice,
    // while the dialog stays visible.
    EXPECT_TRUE(progress->cancelRequested());
    EXPECT_FALSE(cancel->isEnabled());
    EXPECT_TRUE(pd->isVisible());
    // `QPointer` becomes null if `closeProgress` deletes the dialog, so the wait accepts either a
    // deleted or a hidden dialog.
    QPointer<QDialog> guard(pd);
    dialogs.closeProgress();
    waitUntil([&] { return !guard || !guard->isVisible(); });
    EXPECT_TRUE(!guard || !guard->isVisible());
}

TEST_F(SendViewsTest, PreviewCommandRunsTheWholeSend)
{
    // The target document exists in the fake database, so the target check in the flow passes.
    db.put(QStringLiteral("workspaces/AB12"), Json{{"name", "Harbour"}});
    WorkspaceAsset::Fields f;
    f.id = QStringLiteral("a1");
    f.name = QStringLiteral("Valve");
    f.lat = -33.9;
    f.lng = 18.4;
    // The source workspace has one asset with coordinates and the origin "local_import".
    open({workspace("w", "Site", {WorkspaceAsset(f)}, std::nullopt, QStringLiteral("local_import"))}, "w");
    // The command is set only because the send was installed on the shell.
    ASSERT_TRUE(shell->commands().previewSendToLive);
    bool done = false;
    auto task = flow(shell.get(), &done);

    QDialog *target = openDialog(WidgetSendDialogs::kTargetDialog);
    ASSERT_TRUE(target);
    // Lower-case "ab12" is typed; the flow is expected to normalise it to AB12.
    QTest::keyClicks(target->findChild<QLineEdit *>(QStringLiteral("targetWorkspaceIdField")), QStringLiteral("ab12"));
    target->findChild<QPushButton *>(QStringLiteral("previewSelectedTargetButton"))->click();
    QDialog *preview = openDialog(WidgetSendDialogs::kPreviewDialog);
    ASSERT_TRUE(preview);
    preview->findChild<QPushButton *>(QStringLiteral("confirmPreviewUploadButton"))->click();
    QDialog *confirm = openDialog(WidgetSendDialogs::kConfirmDialog);
    ASSERT_TRUE(confirm);
    confirm->findChild<QPushButton *>(QStringLiteral("confirmUploadButton"))->click();
    ASSERT_TRUE(waitUntil([&] { return done; }));
    // The uploaded pin's document id is built from the target id, the workspace id and name, the
    // asset id and a numbered suffix.
    EXPECT_TRUE(db.documents.count(QStringLiteral("workspaces/AB12/pins/manager_import_AB12_w_Site_a1_0001")));
    // Once the send has finished, the shell no longer reports a live task and the source workspace
    // records AB12 as its remote id.
    EXPECT_FALSE(shell->state().liveTaskRunning());
    EXPECT_EQ(shell->state().workspace().remoteWorkspaceId(), "AB12");
}

} // namespace
