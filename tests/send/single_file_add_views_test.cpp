// The add-to-existing dialogs on the shell: the destination dialog's field
// and list, and the review dialog's lines, rows, include-all confirmation,
// import count, copied report and closing without writing.
#include "tests/shell/shell_fixture.h"
#include "send_fakes.h"
#include "../live/live_sync_fakes.h"

#include "send/views/install_send_to_live.h"
#include "send/views/install_single_file_add.h"
#include "send/views/single_file_add_dialogs.h"

#include "import/workspace_from_import/workspace_from_import.h"
#include "live/sync/views/install_live_sync.h"
#include "shell/views/ostrel_manager_shell.h"

#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

using namespace ostrel;
using namespace ostrel::test;

namespace {

// Polls the visible top-level widgets until a QDialog with this object name shows up. If several
// match, the last one listed wins. The result stays null unless a match is seen, so every caller
// asserts it before use.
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

// Gathers the text of every QLabel under the widget, nested ones included. The review test checks
// its lines by membership, so their order and layout don't matter.
QStringList labelTexts(QWidget *w)
{
    QStringList out;
    for (QLabel *l : w->findChildren<QLabel *>())
        out << l->text();
    return out;
}

// Longitude is always 18.4, so pins differ only by index, name, latitude and source id. A nullopt
// latitude builds a pin without coordinates, as with "Lost" below. The source id is empty unless
// given.
ImportPinPreview pin(int index, const QString &name, std::optional<double> lat, const QString &sourceId = QString())
{
    ImportPinPreview::Data d;
    d.index = index;
    d.name = name;
    d.latitude = lat;
    d.longitude = 18.4;
    d.sourcePinId = sourceId;
    return ImportPinPreview(d);
}

// Offers exactly one destination, "Harbour live" with id "AB12CD34". The outer optional is set
// only when the coroutine finishes; the inner one holds whatever the dialog returned.
QCoro::Task<> askDestination(WidgetSingleFileAddDialogs *dialogs, std::optional<std::optional<QString>> *answer)
{
    auto ask = dialogs->askDestination({{QStringLiteral("Harbour live"), QStringLiteral("AB12CD34")}});
    *answer = co_await std::move(ask);
}

// The add object and the result are taken by value, so they live in the coroutine frame for as
// long as the flow runs. The test waits on done to know the whole flow has returned after its
// dialogs close.
QCoro::Task<> flow(QPointer<SingleFileAdd> add, ImportResult result, bool *done)
{
    auto task = previewImportToExistingWorkspace(std::move(add), std::move(result));
    co_await std::move(task);
    *done = true;
}

class SingleFileAddViewsTest : public ::testing::Test
{
protected:
    // The fake HTTP client answers every request from the fake Firestore, and the project id is
    // stored before the client is made from those preferences. Sync, send and add are installed in
    // this order because each install takes the object made by the one before it.
    void SetUp() override
    {
        http.setHandler([this](const HttpRequest &r) { return db.handle(r); });
        auth.user = AuthUser{QStringLiteral("u"), true};
        await(clientPrefs.setString(QStringLiteral("ostrel_manager_firestore_project_id"), QStringLiteral("demo")));
        client = std::make_shared<FirestoreClient>(http, &auth, &clientPrefs);
        prefs = storeWith({workspace("live", "Harbour live", {}, QStringLiteral("ab12cd34")),
                           workspace("local", "Local", {}, std::nullopt, QStringLiteral("local_import"))},
                          "live");
        shell = loadedShell(prefs.get());
        LiveWorkspaceSync *sync = installLiveSync(*shell, {client, nullptr, clock});
        SendToLive *send = installSendToLive(*shell, {client, nullptr, clock, sync});
        importService = std::make_shared<WorkspaceFromImportService>(shell->state());
        add = installSingleFileAdd(*shell, {client, nullptr, importService, clock, sync, send});
    }

    FakeFirestore db;
    FakeHttpClient http;
    FakeAuthClient auth;
    Preferences clientPrefs;
    std::shared_ptr<FirestoreClient> client;
    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
    std::unique_ptr<Preferences> prefs;
    // A QPointer, so it reads as null if the shell destroys the add object.
    QPointer<SingleFileAdd> add;
    // Declared after prefs, so it is destroyed first; it was loaded with a raw pointer to those
    // preferences.
    std::unique_ptr<OstrelManagerShell> shell;
    std::shared_ptr<WorkspaceFromImportService> importService;
};

TEST_F(SingleFileAddViewsTest, DestinationDialog)
{
    WidgetSingleFileAddDialogs dialogs(shell.get());
    std::optional<std::optional<QString>> answer;
    // A coroutine of its own rather than a lambda called in place: that
    // lambda would be gone while the coroutine still reads its captures.
    auto task = askDestination(&dialogs, &answer);
    QDialog *d = openDialog(WidgetSingleFileAddDialogs::kDestinationDialog);
    ASSERT_TRUE(d);
    auto *field = d->findChild<QLineEdit *>(QStringLiteral("liveWorkspaceIdField"));
    auto *compare = d->findChild<QPushButton *>(QStringLiteral("compareFileButton"));
    auto *list = d->findChild<QListWidget *>(QStringLiteral("destinationList"));
    // An empty field can't compare, and neither can one holding only spaces.
    EXPECT_FALSE(compare->isEnabled());
    QTest::keyClicks(field, QStringLiteral("   "));
    EXPECT_FALSE(compare->isEnabled());
    field->clear();
    QTest::keyClicks(field, QStringLiteral("ab12cd3"));
    // The field upper-cases what is typed, and a partial id of seven characters is enough to
    // enable Compare.
    EXPECT_EQ(field->text(), "AB12CD3");
    EXPECT_TRUE(compare->isEnabled());
    ASSERT_EQ(list->count(), 1);
    // Clicking an offered destination fills the field with that destination's full id.
    Q_EMIT list->itemClicked(list->item(0));
    EXPECT_EQ(field->text(), "AB12CD34");
    compare->click();
    waitUntil([&] { return answer.has_value(); });
    // Both levels must hold a value: the coroutine has finished and the dialog returned an id.
    ASSERT_TRUE(answer && *answer);
    EXPECT_EQ(**answer, "AB12CD34");
}

TEST_F(SingleFileAddViewsTest, ReviewDialogIncludeAllCopyAndClose)
{
    // The live workspace holds one pin, "Valve" at -33.9, 18.4, which matches incoming pin 0 by
    // name and position.
    db.put(QStringLiteral("workspaces/AB12CD34"), Json{{"name", "Harbour"}});
    db.put(QStringLiteral("workspaces/AB12CD34/pins/L1"), Json{{"title", "Valve"}, {"lat", -33.9}, {"lng", 18.4}});
    ImportResult::Data data;
    data.fileName = QStringLiteral("survey.kmz");
    data.sourcePath = QStringLiteral("/nowhere/survey.kmz");
    data.parsed = true;
    // The review counts from the pin list rather than these totals: 5 incoming pins, split into 1
    // present (Valve), 1 new (New) and 3 for review (the two Twins sharing source id "T", and Lost
    // with no coordinates).
    data.pinCount = 4;
    data.pinsWithCoordinates = 3;
    data.pins = {pin(0, "Valve", -33.9), pin(1, "New", -33.8), pin(2, "Twin", -33.7, "T"), pin(3, "Twin 2", -33.6, "T"),
                 pin(4, "Lost", std::nullopt)};
    bool done = false;
    auto task = flow(add, ImportResult(data), &done);

    QDialog *destination = openDialog(WidgetSingleFileAddDialogs::kDestinationDialog);
    ASSERT_TRUE(destination);
    QTest::keyClicks(destination->findChild<QLineEdit *>(QStringLiteral("liveWorkspaceIdField")), "ab12cd34");
    // Compare makes the flow read the workspace and its pins from the fake Firestore before it
    // opens the review.
    destination->findChild<QPushButton *>(QStringLiteral("compareFileButton"))->click();

    QDialog *review = openDialog(WidgetSingleFileAddDialogs::kReviewDialog);
    ASSERT_TRUE(review);
    EXPECT_EQ(review->windowTitle(), "Review Single-File Additions");
    const QStringList lines = labelTexts(review);
    for (const char *expected : {"Harbour live (AB12CD34)", "Existing Firestore pins read: 1", "Incoming pins: 5",
                                 "New pins: 1", "Already present: 1", "Require review: 3"})
        EXPECT_TRUE(lines.contains(expected)) << expected;
    const QAbstractItemModel *uncertain = review->findChild<QListView *>(QStringLiteral("uncertainPins"))->model();
    ASSERT_EQ(uncertain->rowCount(), 3);
    EXPECT_TRUE(uncertain->index(0, 0).data().toString().startsWith("Twin  [REVIEW]\n"));
    const QString lost = uncertain->index(2, 0).data().toString();
    EXPECT_EQ(lost, "Lost  [REVIEW]\nNo coordinates\nCoordinates unavailable; cannot safely import this pin.\n"
                    "Source photographs: NONE");
    // The tooltip carries the same full text, so a row too tall for the list can still be read.
    EXPECT_EQ(uncertain->index(2, 0).data(Qt::ToolTipRole).toString(), lost);
    auto *includeAll = review->findChild<QPushButton *>(QStringLiteral("includeAllButton"));
    auto *import = review->findChild<QPushButton *>(QStringLiteral("importApprovedButton"));
    EXPECT_EQ(includeAll->text(), "Include all 3 uncertain pins");
    // Only "New" is approved at first, so the count is 1.
    EXPECT_EQ(import->text(), "Import 1 Approved Pins");
    EXPECT_TRUE(import->isEnabled());

    // Cancel changes nothing; Include All approves the two with coordinates.
    includeAll->click();
    QDialog *confirm = openDialog(WidgetSingleFileAddDialogs::kConfirmDialog);
    ASSERT_TRUE(confirm);
    EXPECT_EQ(confirm->windowTitle(), "Include all 3 uncertain pins?");
    confirm->findChild<QPushButton *>(QStringLiteral("cancelButton"))->click();
    // Waiting until the cancelled dialog hides makes sure the next search can only find a freshly
    // shown confirmation.
    waitUntil([&] { return !confirm->isVisible(); });
    EXPECT_EQ(import->text(), "Import 1 Approved Pins");
    includeAll->click();
    confirm = nullptr;
    waitUntil([&] {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *d = qobject_cast<QDialog *>(w);
                d && d->objectName() == QLatin1String(WidgetSingleFileAddDialogs::kConfirmDialog) && d->isVisible())
                confirm = d;
        return confirm != nullptr;
    });
    ASSERT_TRUE(confirm);
    confirm->findChild<QPushButton *>(QStringLiteral("confirmButton"))->click();
    // 1 approved before, plus the two Twins that have coordinates, gives 3; Lost stays out.
    waitUntil([&] { return import->text() == QLatin1String("Import 3 Approved Pins"); });
    EXPECT_EQ(import->text(), "Import 3 Approved Pins");

    review->findChild<QPushButton *>(QStringLiteral("copyReportButton"))->click();
    // The report goes to the system clipboard, and its first line marks it as read only.
    EXPECT_TRUE(QGuiApplication::clipboard()->text().startsWith("OSTREL SINGLE-FILE DUPLICATE COMPARISON - READ ONLY\n"));

    review->findChild<QPushButton *>(QStringLiteral("closePreviewButton"))->click();
    waitUntil([&] { return done; });
    EXPECT_TRUE(done);
    // Closing the preview ends the flow with no write ever sent to Firestore.
    EXPECT_EQ(db.writes, 0);
}

} // namespace
