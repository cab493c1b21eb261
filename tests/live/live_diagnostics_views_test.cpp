// The live diagnostics on the shell: its diagnostic commands open the search,
// source and report dialogs; "Force rebuild from Firestore" runs the
// refresh; "Copy report" puts the report on the clipboard.
#include "tests/shell/shell_fixture.h"
#include "live_sync_fakes.h"

#include "live/diagnostics/views/diagnostic_dialogs.h"
#include "live/diagnostics/views/install_live_diagnostics.h"
#include "shell/views/ostrel_manager_shell.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

using namespace ostrel;
using namespace ostrel::test;

namespace {

// Polls the top-level widgets until a visible dialog with this object name appears. found stays
// nullptr if waitUntil gives up, and when several match, the last one listed is returned.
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

// The tests start this without awaiting it. The command runs until its dialog opens, the test then
// drives that dialog, and done turns true once the command has returned.
QCoro::Task<> run(std::function<QCoro::Task<>()> command, bool *done)
{
    auto task = command();
    co_await std::move(task);
    *done = true;
}

// Builds an asset named "Valve " followed by its id, with nothing but a position.
WorkspaceAsset located(const char *id, double lat, double lng)
{
    WorkspaceAsset::Fields f;
    f.id = QString::fromLatin1(id);
    f.name = QStringLiteral("Valve ") + f.id;
    f.lat = lat;
    f.lng = lng;
    return WorkspaceAsset(f);
}

class LiveDiagnosticsViewsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        http.setHandler([this](const HttpRequest &r) { return db.handle(r); });
        auth.user = AuthUser{QStringLiteral("u"), true};
        await(clientPrefs.setString(QStringLiteral("ostrel_manager_firestore_project_id"), QStringLiteral("demo")));
        // The backup's import_1 asset sits exactly on the live pin's position, so reconciliation
        // finds one strong match at 0 m.
        WorkspaceRecord live = workspace("w", "Harbour", {located("1", -33.9, 18.4)}, QStringLiteral("ABC"));
        WorkspaceRecord backup = workspace("b", "Harbour backup", {located("import_1", -33.9, 18.4)}, std::nullopt,
                                           QStringLiteral("local_import"));
        // Only the backup has assets besides the live workspace, so it is the one source offered.
        prefs = storeWith({live, backup}, "w");
        shell = loadedShell(prefs.get());
        // Counts the rebuild in place of the real refresh.
        shell->commands().refresh = [this]() -> QCoro::Task<> {
            ++refreshes;
            co_return;
        };
        installLiveDiagnostics(*shell, {std::make_shared<FirestoreClient>(http, &auth, &clientPrefs), nullptr, {}});
        db.put(QStringLiteral("workspaces/ABC"), Json{{"name", "Harbour"}});
        // The single remote pin that the "valve" search finds.
        db.put(QStringLiteral("workspaces/ABC/pins/1"),
               Json{{"title", "Valve 1"}, {"lat", -33.9}, {"lng", 18.4}, {"photoPaths", {"IMG_1.jpg"}}});
    }

    FakeFirestore db;
    FakeHttpClient http;
    FakeAuthClient auth;
    Preferences clientPrefs;
    std::unique_ptr<Preferences> prefs;
    std::unique_ptr<OstrelManagerShell> shell;
    int refreshes = 0;
};

TEST_F(LiveDiagnosticsViewsTest, LivePullReportAndForceRebuild)
{
    bool done = false;
    run(shell->commands().livePullDiagnostic, &done);
    QDialog *dialog = openDialog(WidgetLiveDiagnosticDialogs::kLivePullDialog);
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Live Pull Diagnostic"));
    auto *text = dialog->findChild<QPlainTextEdit *>(QStringLiteral("reportText"));
    ASSERT_TRUE(text);
    EXPECT_TRUE(text->isReadOnly());
    EXPECT_EQ(text->size(), QSize(900, 560));
    EXPECT_TRUE(text->toPlainText().startsWith(QStringLiteral("LIVE PULL DIAGNOSTIC\n")));
    auto *rebuild = dialog->findChild<QPushButton *>(QStringLiteral("rebuildButton"));
    ASSERT_TRUE(rebuild);
    EXPECT_EQ(rebuild->text(), QStringLiteral("Force rebuild from Firestore"));
    // Clicking the rebuild button answers the dialog with a rebuild, which runs the counted
    // refresh and lets the command finish.
    rebuild->click();
    ASSERT_TRUE(waitUntil([&] { return done; }));
    EXPECT_EQ(refreshes, 1);
}

TEST_F(LiveDiagnosticsViewsTest, PinSearchEnterRunsTheSearch)
{
    bool done = false;
    run(shell->commands().pinPhotoDiagnostic, &done);
    QDialog *search = openDialog(WidgetLiveDiagnosticDialogs::kPinSearchDialog);
    ASSERT_TRUE(search);
    auto *field = search->findChild<QLineEdit *>(QStringLiteral("searchField"));
    ASSERT_TRUE(field);
    EXPECT_EQ(field->width(), 560);
    // The spaces typed around the search are trimmed: the report shows "Search: valve". Return
    // runs the search without clicking a button.
    QTest::keyClicks(field, QStringLiteral("  valve  "));
    QTest::keyClick(field, Qt::Key_Return);
    QDialog *report = openDialog(WidgetLiveDiagnosticDialogs::kPinReportDialog);
    ASSERT_TRUE(report);
    const QString text = report->findChild<QPlainTextEdit *>(QStringLiteral("reportText"))->toPlainText();
    EXPECT_TRUE(text.contains(QStringLiteral("Search: valve\nRESULT: FOUND"))) << text.toStdString();
    report->findChild<QPushButton *>(QStringLiteral("closeButton"))->click();
    EXPECT_TRUE(waitUntil([&] { return done; }));
}

TEST_F(LiveDiagnosticsViewsTest, ReconciliationChoosesASourceAndCopiesTheReport)
{
    bool done = false;
    run(shell->commands().workspaceReconciliation, &done);
    QDialog *choose = openDialog(WidgetLiveDiagnosticDialogs::kSourceDialog);
    ASSERT_TRUE(choose);
    auto *sources = choose->findChild<QComboBox *>(QStringLiteral("sourceField"));
    ASSERT_TRUE(sources);
    // Each entry shows the workspace name and its asset count.
    EXPECT_EQ(sources->currentText(), QStringLiteral("Harbour backup \u2022 1 assets"));
    choose->findChild<QPushButton *>(QStringLiteral("runButton"))->click();
    QDialog *report = openDialog(WidgetLiveDiagnosticDialogs::kReconciliationDialog);
    ASSERT_TRUE(report);
    EXPECT_EQ(report->windowTitle(), QStringLiteral("Workspace Reconciliation V2 \u2014 Read only"));
    const QString text = report->findChild<QPlainTextEdit *>(QStringLiteral("reportText"))->toPlainText();
    EXPECT_TRUE(text.contains(QStringLiteral("Strong unique coordinate matches (\u22640.75 m): 1")));
    // The copy button puts exactly the report text on the clipboard and shows the "copied" label.
    report->findChild<QPushButton *>(QStringLiteral("copyButton"))->click();
    EXPECT_EQ(QApplication::clipboard()->text(), text);
    EXPECT_TRUE(report->findChild<QLabel *>(QStringLiteral("copiedSnackBar"))->isVisible());
    report->findChild<QPushButton *>(QStringLiteral("closeButton"))->click();
    EXPECT_TRUE(waitUntil([&] { return done; }));
    // Once the report is closed and the command has returned, no live task is left running.
    EXPECT_FALSE(shell->state().liveTaskRunning());
}

} // namespace
