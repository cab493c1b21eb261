// My Workspaces: row texts and menus, row actions and the shell commands
// they reach, the import card and the page with commands still missing.
#include "workspaces_fakes.h"

#include "test_support.h"
#include "common/error.h"
#include "common/preferences.h"
#include "workspace/logic/shell_interfaces.h"
#include "workspace/logic/shell_state.h"
#include "shell/pages/dashboard/workspace_page.h"
#include "shell/pages/workspaces/workspace_list_thumbnail.h"
#include "shell/pages/workspaces/workspace_row.h"
#include "shell/pages/workspaces/workspace_row_rules.h"
#include "shell/pages/workspaces/workspaces_page.h"
#include "common/task_runner.h"

#include <QAction>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <qcoro/qcorotimer.h>

#include <memory>

using namespace ostrel;
using namespace ostrel::test;

namespace {

// The two assets carry 2 and 1 photos, so a record built from them summarises as "2 assets | 3
// photos".
QList<WorkspaceAsset> twoPins()
{
    return {assetAt(QStringLiteral("a1"), QStringLiteral("Valve 1"), -33.9, 18.4, {}, {}, 2),
            assetAt(QStringLiteral("a2"), QStringLiteral("Valve 2"), -33.8, 18.5, {}, {}, 1)};
}

// Maps the text of each non-separator action to its enabled flag. An entry missing from the menu
// reads back as whatever default the caller passes to value().
QMap<QString, bool> menuState(const WorkspaceRow *row)
{
    QMap<QString, bool> state;
    for (QAction *action : row->actionMenu()->actions()) {
        if (!action->isSeparator())
            state.insert(action->text(), action->isEnabled());
    }
    return state;
}

// Returns the first action whose text matches exactly, or null; callers assert on the result
// before triggering it.
QAction *menuAction(const WorkspaceRow *row, const QString &text)
{
    for (QAction *action : row->actionMenu()->actions()) {
        if (action->text() == text)
            return action;
    }
    return nullptr;
}

} // namespace

// Null, blank and whitespace-only remote ids add nothing, while a padded id is shown trimmed after
// "Firestore:". The last check shows that missingPhotos set to 1 turns Healthy into Warnings, even
// on an empty workspace.
TEST(WorkspaceRowRules, SummaryShowsCountsStatusAndLiveLinkOnlyWhenSet)
{
    struct Case {
        std::optional<QString> remoteId;
        QString expected;
    };
    const QList<Case> cases = {
        {std::nullopt, QStringLiteral("2 assets | 3 photos | Healthy")},
        {QStringLiteral("   "), QStringLiteral("2 assets | 3 photos | Healthy")},
        {QStringLiteral(""), QStringLiteral("2 assets | 3 photos | Healthy")},
        {QStringLiteral(" AB12CD34 "), QStringLiteral("2 assets | 3 photos | Healthy | Firestore: AB12CD34")},
    };
    for (const Case &c : cases) {
        const WorkspaceRecord w = workspaceRecord(QStringLiteral("w"), QStringLiteral("W"), twoPins(),
                                                  QStringLiteral("firestore"), c.remoteId);
        EXPECT_EQ(workspaceRowSummary(w), c.expected) << c.remoteId.value_or(QStringLiteral("<none>")).toStdString();
    }

    // To set a field the builders do not take, the test edits a Fields copy of a record and builds
    // a new record from it.
    WorkspaceRecord::Fields warned = workspaceRecord(QStringLiteral("w"), QStringLiteral("W")).fields();
    warned.missingPhotos = 1;
    EXPECT_EQ(workspaceRowSummary(WorkspaceRecord(warned)), QStringLiteral("0 assets | 0 photos | Warnings"));
}

// The Dashboard's "Sync status" line, on the card of a linked workspace
// only, in the same words.
TEST(WorkspaceRowRules, SyncStatusShowsOnTheCardOfALinkedWorkspaceOnly)
{
    const QString failure = QStringLiteral("Read-only Firestore pull could not complete: permission blocked the read.");
    struct Case {
        std::optional<QString> remoteId;
        QString status;
        QString expected; // empty: no line
    };
    // A line appears only when both the remote id and the status are non-blank. The status is
    // trimmed, so the padded failure becomes "Sync status: " followed by the bare text.
    const QList<Case> cases = {
        {std::nullopt, QStringLiteral("Local workspace"), QString()},
        {QStringLiteral("   "), failure, QString()},
        {QStringLiteral("AB12CD34"), QStringLiteral("  "), QString()},
        {QStringLiteral(" AB12CD34 "), QLatin1Char(' ') + failure + QLatin1Char(' '), QStringLiteral("Sync status: ") + failure},
        {QStringLiteral("AB12CD34"), QStringLiteral("Synced 4 pins"), QStringLiteral("Sync status: Synced 4 pins")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.status.toStdString());
        const WorkspaceRecord w = workspaceRecord(QStringLiteral("w"), QStringLiteral("W"), twoPins(),
                                                  QStringLiteral("firestore"), c.remoteId)
                                      .copyWith({.syncStatus = c.status});
        EXPECT_EQ(syncStatusLine(w), c.expected);
        // The last argument is a callback that returns true for any string. isVisibleTo(&row)
        // checks visibility relative to the row, so the row never has to be shown in a window.
        const WorkspaceRow row(w, false, ShellColors::forTheme(false), [](const QString &) { return true; });
        EXPECT_EQ(row.syncStatusLabel()->isVisibleTo(&row), !c.expected.isEmpty());
        if (!c.expected.isEmpty()) {
            EXPECT_EQ(row.syncStatusLabel()->text(), c.expected);
            // The label uses plain text, so any markup in a sync failure message is shown
            // literally.
            EXPECT_EQ(row.syncStatusLabel()->textFormat(), Qt::PlainText);
        }
    }
}

TEST(WorkspaceRowRules, MenuOffersRefreshForLiveCopiesAndPreviewOtherwise)
{
    struct Case {
        QString sourceType;
        bool withAssets;
        QStringList labels;
        QList<bool> enabled;
    };
    const QStringList live = {QStringLiteral("Go to map"), QStringLiteral("Refresh from live"), QStringLiteral("Rename"),
                              QStringLiteral("Workspace logo"), QStringLiteral("Delete workspace")};
    const QStringList local = {QStringLiteral("Go to map"), QStringLiteral("Preview send to live"),
                               QStringLiteral("Rename"), QStringLiteral("Workspace logo"),
                               QStringLiteral("Delete workspace")};
    // Go to map needs assets on both kinds of workspace. On a local import, Preview send to live
    // also needs assets, while Refresh from live stays enabled on an empty live copy.
    const QList<Case> cases = {
        {QStringLiteral("firestore"), true, live, {true, true, true, true, true}},
        {QStringLiteral("firestore"), false, live, {false, true, true, true, true}},
        {QStringLiteral("local_import"), true, local, {true, true, true, true, true}},
        {QStringLiteral("local_import"), false, local, {false, false, true, true, true}},
    };
    for (const Case &c : cases) {
        const WorkspaceRecord w = workspaceRecord(QStringLiteral("w"), QStringLiteral("W"),
                                                  c.withAssets ? twoPins() : QList<WorkspaceAsset>{}, c.sourceType);
        QStringList labels;
        QList<bool> enabled;
        for (const WorkspaceMenuEntry &e : workspaceMenuEntries(w)) {
            labels.append(e.label);
            enabled.append(e.enabled);
        }
        EXPECT_EQ(labels, c.labels) << c.sourceType.toStdString();
        EXPECT_EQ(enabled, c.enabled) << c.sourceType.toStdString() << " assets " << c.withAssets;
    }
}

// A set sidebar logo wins over the logo. A blank sidebar path gives an empty result rather than
// falling back to "/logo.png".
TEST(WorkspaceRowRules, ThumbnailPrefersSidebarLogoAndIgnoresBlankPaths)
{
    WorkspaceRecord::Fields f = workspaceRecord(QStringLiteral("w"), QStringLiteral("W")).fields();
    EXPECT_EQ(workspaceThumbnailPath(WorkspaceRecord(f)), QString());
    f.logoPath = QStringLiteral("/logo.png");
    EXPECT_EQ(workspaceThumbnailPath(WorkspaceRecord(f)), QStringLiteral("/logo.png"));
    f.sidebarLogoPath = QStringLiteral("/side.png");
    EXPECT_EQ(workspaceThumbnailPath(WorkspaceRecord(f)), QStringLiteral("/side.png"));
    f.sidebarLogoPath = QStringLiteral("  ");
    EXPECT_EQ(workspaceThumbnailPath(WorkspaceRecord(f)), QString());
}

TEST(WorkspaceListThumbnail, UnreadableLogoFallsBackToTheIcon)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString good = dir.filePath(QStringLiteral("logo.png"));
    QImage image(200, 100, QImage::Format_ARGB32);
    image.fill(Qt::red);
    ASSERT_TRUE(image.save(good));
    // The file has an image name but text contents, so it exists and still cannot be decoded.
    const QString broken = dir.filePath(QStringLiteral("broken.png"));
    QFile f(broken);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("not an image");
    f.close();

    // Only a file that decodes shows the logo; a broken, missing or empty path falls back to the
    // icon.
    EXPECT_TRUE(WorkspaceListThumbnail(good, Qt::blue, Qt::gray).showsLogo());
    EXPECT_FALSE(WorkspaceListThumbnail(broken, Qt::blue, Qt::gray).showsLogo());
    EXPECT_FALSE(WorkspaceListThumbnail(dir.filePath(QStringLiteral("missing.png")), Qt::blue, Qt::gray).showsLogo());
    EXPECT_FALSE(WorkspaceListThumbnail(QString(), Qt::blue, Qt::gray).showsLogo());
}

class WorkspacesPageTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The name contains markup and an ampersand, so a later test can show that rows render it
        // as plain text.
        local = workspaceRecord(QStringLiteral("w1"), QStringLiteral("<b>North</b> & Co"), twoPins());
        live = workspaceRecord(QStringLiteral("w2"), QStringLiteral("Live copy"), twoPins(), QStringLiteral("firestore"),
                               QStringLiteral("AB12CD34"));
        empty = workspaceRecord(QStringLiteral("w3"), QStringLiteral("Empty"));
    }

    // Every page gets the fixture's snack bar and folder picker, replacing any that ext carried.
    // The factory's result is cast to WorkspacesPage and owned by the returned pointer.
    std::unique_ptr<WorkspacesPage> makePage(const QList<WorkspaceRecord> &list, const WorkspaceRecord &current,
                                             const ShellCommands *commands, WorkspacesPageExtensions ext = {})
    {
        ext.snackBar = &snack;
        ext.folderPicker = &picker;
        auto *page = static_cast<WorkspacesPage *>(makeWorkspacesPage(contextWith(list, current, commands), nullptr, ext));
        return std::unique_ptr<WorkspacesPage>(page);
    }

    WorkspaceRecord local, live, empty;
    RecordingCommands recorder;
    FakeSnackBar snack;
    FakeFolderPicker picker;
};

TEST_F(WorkspacesPageTest, RowsShowNamesAsPlainTextSummariesAndOpenOrSelect)
{
    // live is the current workspace, so its row reads Open while the other two rows read Select.
    auto page = makePage({local, live, empty}, live, &recorder.commands);
    const QList<WorkspaceRow *> rows = page->rows();
    ASSERT_EQ(rows.size(), 3);
    EXPECT_EQ(rows[0]->nameText(), QStringLiteral("<b>North</b> & Co"));
    EXPECT_EQ(rows[0]->findChild<QLabel *>(QStringLiteral("workspaceName"))->textFormat(), Qt::PlainText);
    EXPECT_EQ(rows[0]->summaryText(), QStringLiteral("2 assets | 3 photos | Healthy"));
    EXPECT_EQ(rows[1]->summaryText(), QStringLiteral("2 assets | 3 photos | Healthy | Firestore: AB12CD34"));
    EXPECT_EQ(rows[2]->summaryText(), QStringLiteral("0 assets | 0 photos | Healthy"));
    EXPECT_EQ(rows[0]->openButton()->text(), QStringLiteral("Select"));
    EXPECT_EQ(rows[1]->openButton()->text(), QStringLiteral("Open"));
    EXPECT_EQ(rows[2]->openButton()->text(), QStringLiteral("Select"));
    EXPECT_EQ(rows[0]->menuButton()->toolTip(), QStringLiteral("Workspace actions"));

    // The default of true makes an absent entry fail, so these checks prove that each entry exists
    // and is disabled.
    EXPECT_EQ(menuState(rows[2]).value(QStringLiteral("Go to map"), true), false);
    EXPECT_EQ(menuState(rows[2]).value(QStringLiteral("Preview send to live"), true), false);
    EXPECT_TRUE(menuState(rows[1]).contains(QStringLiteral("Refresh from live")));
    EXPECT_FALSE(menuState(rows[1]).contains(QStringLiteral("Preview send to live")));

    // The Import card names only what the import takes (no CSV).
    bool named = false;
    for (QLabel *label : page->findChildren<QLabel *>()) {
        EXPECT_FALSE(label->text().contains(QStringLiteral("CSV"))) << label->text().toStdString();
        // named turns true once any label starts with the import text; the CSV check runs on every
        // label.
        named = named || label->text().startsWith(QStringLiteral("Import KML, KMZ, GeoJSON or ZIP"));
    }
    EXPECT_TRUE(named);

    // The header and both cards are there, the connect button works.
    EXPECT_TRUE(page->connectButton()->isEnabled());
    page->connectButton()->click();
    // The click starts an asynchronous command, so the test waits for the recorded call instead of
    // checking at once.
    EXPECT_TRUE(waitUntil([&] { return recorder.calls == QStringList{QStringLiteral("connect")}; }));
}

TEST_F(WorkspacesPageTest, UpdateRebuildsRowsOnlyWhenTheListOrSelectionChanges)
{
    auto page = makePage({local, live}, local, &recorder.commands);
    // A QPointer goes null if its widget is deleted, so comparing it with the new first row shows
    // whether the row widget was kept.
    QPointer<WorkspaceRow> first = page->rows().value(0);
    page->update(contextWith({local, live}, local, &recorder.commands));
    EXPECT_EQ(page->rows().value(0), first.data());

    // Changing only the current workspace rebuilds the rows, which swaps Select and Open between
    // them.
    page->update(contextWith({local, live}, live, &recorder.commands));
    ASSERT_EQ(page->rows().size(), 2);
    EXPECT_EQ(page->rows()[0]->openButton()->text(), QStringLiteral("Select"));
    EXPECT_EQ(page->rows()[1]->openButton()->text(), QStringLiteral("Open"));

    const WorkspaceRecord renamed = local.copyWith({.name = QStringLiteral("Renamed")});
    page->update(contextWith({renamed, live}, live, &recorder.commands));
    EXPECT_EQ(page->rows()[0]->nameText(), QStringLiteral("Renamed"));

    // An empty list with the default workspace leaves no rows at all.
    page->update(contextWith({}, WorkspaceRecord::defaultWorkspace(), &recorder.commands));
    EXPECT_TRUE(page->rows().isEmpty());
}

TEST_F(WorkspacesPageTest, RowActionsReachTheShellCommands)
{
    // local (w1) is current; live (w2) is another workspace.
    struct Case {
        int row;
        QString entry; // a menu entry, or "button" for Open/Select
        QStringList calls;
    };
    // The button and Go to map reach their command directly with the row's id, as does any action
    // on the current row. Rename, logo, refresh and delete on another workspace first select it,
    // then run their command.
    const QList<Case> cases = {
        {0, QStringLiteral("button"), {QStringLiteral("select:w1")}},
        {1, QStringLiteral("button"), {QStringLiteral("select:w2")}},
        {1, QStringLiteral("Go to map"), {QStringLiteral("goto:w2")}},
        {0, QStringLiteral("Preview send to live"), {QStringLiteral("preview:w1")}},
        {1, QStringLiteral("Refresh from live"), {QStringLiteral("select:w2"), QStringLiteral("refresh")}},
        {0, QStringLiteral("Rename"), {QStringLiteral("rename")}},
        {1, QStringLiteral("Rename"), {QStringLiteral("select:w2"), QStringLiteral("rename")}},
        {1, QStringLiteral("Workspace logo"), {QStringLiteral("select:w2"), QStringLiteral("logo")}},
        {0, QStringLiteral("Delete workspace"), {QStringLiteral("delete:w1")}},
        {1, QStringLiteral("Delete workspace"), {QStringLiteral("select:w2"), QStringLiteral("delete:w2")}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.entry.toStdString() + " on row " + std::to_string(c.row));
        recorder.calls.clear();
        // Each case gets a fresh page and cleared calls, so nothing left over from one case
        // reaches the next.
        auto page = makePage({local, live}, local, &recorder.commands);
        WorkspaceRow *row = page->rows().value(c.row);
        ASSERT_TRUE(row);
        if (c.entry == QLatin1String("button")) {
            QTest::mouseClick(row->openButton(), Qt::LeftButton);
        } else {
            QAction *action = menuAction(row, c.entry);
            ASSERT_TRUE(action);
            ASSERT_TRUE(action->isEnabled());
            action->trigger();
        }
        // The test first waits for at least the expected number of calls, then drains events so
        // that an extra call would show in the comparison.
        EXPECT_TRUE(waitUntil([&] { return recorder.calls.size() >= c.calls.size(); }));
        drainEvents(); // a call too many would have been made by now
        EXPECT_EQ(recorder.calls, c.calls);
    }
}

TEST_F(WorkspacesPageTest, ActionOnAnotherWorkspaceContinuesWhenSelectingRemovesThePage)
{
    // Selecting shows the Dashboard, which deletes My Workspaces before the
    // action goes on.
    WorkspacesPage *raw = nullptr;
    // A copy of the recorder's commands whose select deletes the page and then records
    // "dashboard", in the way switching to the Dashboard does.
    ShellCommands commands = recorder.commands;
    commands.selectWorkspace = [&](QString id) -> QCoro::Task<> {
        recorder.calls.append(QStringLiteral("select:") + id);
        delete raw;
        raw = nullptr;
        return recorder.record(QStringLiteral("dashboard"));
    };
    raw = makePage({local, live}, local, &commands).release();
    QPointer<WorkspacesPage> guard(raw);
    // The delete must still reach its command after the page running it is gone; guard becoming
    // null proves the page was deleted during the action.
    await(raw->runWorkspaceAction(QStringLiteral("delete"), live));
    EXPECT_TRUE(guard.isNull());
    EXPECT_EQ(recorder.calls,
              (QStringList{QStringLiteral("select:w2"), QStringLiteral("dashboard"), QStringLiteral("delete:w2")}));
}

TEST_F(WorkspacesPageTest, FailuresOfDetachedActionsAreShownToTheUser)
{
    // Commands that fail without reporting it themselves, after an await.
    auto failing = [](const char *what) {
        return [what]() -> QCoro::Task<> {
            co_await nextTurn();
            throw Error(QString::fromUtf8(what));
        };
    };
    ShellCommands commands = recorder.commands;
    commands.refresh = failing("The store could not be written.");
    commands.renameWorkspace = failing("Rename went wrong.");
    commands.connectWorkspace = failing("No connection.");

    struct Case {
        QString entry; // a menu entry of the live row, or "connect"
        QString shown;
    };
    const QList<Case> cases = {
        {QStringLiteral("Refresh from live"), QStringLiteral("Workspace action failed: The store could not be written.")},
        {QStringLiteral("Rename"), QStringLiteral("Workspace action failed: Rename went wrong.")},
        {QStringLiteral("connect"), QStringLiteral("Workspace action failed: No connection.")},
    };
    // For each case the page catches the error and shows "Workspace action failed: " followed by
    // its text, once, in the snack bar.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.entry.toStdString());
        snack.messages.clear();
        auto page = makePage({local, live}, live, &commands);
        if (c.entry == QLatin1String("connect")) {
            page->connectButton()->click();
        } else {
            QAction *action = menuAction(page->rows().value(1), c.entry);
            ASSERT_TRUE(action);
            action->trigger();
        }
        EXPECT_TRUE(waitUntil([&] { return !snack.messages.isEmpty(); }));
        EXPECT_EQ(snack.messages, QStringList{c.shown});
    }

    // Selecting the other workspace removes the page before the refresh
    // fails: the shell's toast says it.
    struct Toasts : Toaster {
        QStringList messages;
        void toast(const QString &message) override { messages << message; }
    } toasts;
    // These dialogs decline every request, so the shell state never waits on a user.
    struct NoDialogs : ShellDialogs {
        QCoro::Task<std::optional<QString>> textDialog(const QString &, const QString &, const QString &) override
        {
            co_return std::nullopt;
        }
        QCoro::Task<bool> confirm(const QString &, const QString &, const QString &) override { co_return false; }
        void closeTopDialogIfPossible() override {}
    } dialogs;
    Preferences prefs;
    OstrelManagerShellState shell(prefs, toasts, dialogs);
    WorkspacesPage *raw = nullptr;
    // Selecting the live row's workspace deletes the page before the refresh command runs and
    // fails.
    commands.selectWorkspace = [&](QString) -> QCoro::Task<> {
        delete raw;
        raw = nullptr;
        co_return;
    };
    // A real runner is used instead of the test runner, and the test waits for runningCount to
    // reach zero so no task outlives the locals it captured.
    TaskRunner runner; // the program's, as the shell hands it to its pages
    PageContext context = contextWith({local, live}, local, &commands);
    context.shell = &shell;
    context.tasks = &runner;
    WorkspacesPageExtensions ext;
    ext.snackBar = &snack;
    ext.folderPicker = &picker;
    raw = static_cast<WorkspacesPage *>(makeWorkspacesPage(context, nullptr, ext));
    snack.messages.clear();
    QAction *refresh = menuAction(raw->rows().value(1), QStringLiteral("Refresh from live"));
    ASSERT_TRUE(refresh);
    refresh->trigger();
    EXPECT_TRUE(waitUntil([&] { return !toasts.messages.isEmpty(); }));
    EXPECT_EQ(toasts.messages, QStringList{QStringLiteral("Workspace action failed: The store could not be written.")});
    // The deleted page's snack bar must stay empty; the message goes to the toaster alone.
    EXPECT_TRUE(snack.messages.isEmpty());
    EXPECT_TRUE(waitUntil([&] { return runner.runningCount() == 0; }));
    // raw is already null after the select, so this delete does nothing.
    delete raw;
}

TEST_F(WorkspacesPageTest, MissingCommandsDisableTheirControlsWithoutCrashing)
{
    // Only select is set; every other command is absent.
    ShellCommands partial;
    partial.selectWorkspace = recorder.commands.selectWorkspace;
    auto page = makePage({local, live}, local, &partial);
    EXPECT_FALSE(page->connectButton()->isEnabled());
    const auto localMenu = menuState(page->rows()[0]);
    EXPECT_FALSE(localMenu.value(QStringLiteral("Preview send to live")));
    EXPECT_FALSE(localMenu.value(QStringLiteral("Rename")));
    EXPECT_FALSE(localMenu.value(QStringLiteral("Delete workspace")));
    EXPECT_FALSE(menuState(page->rows()[1]).value(QStringLiteral("Refresh from live")));
    // The Open/Select button stays enabled because select is present.
    EXPECT_TRUE(page->rows()[0]->openButton()->isEnabled());
    // Running an action whose command is absent does nothing.
    await(page->runWorkspaceAction(QStringLiteral("refresh"), live));
    EXPECT_EQ(recorder.calls, QStringList{QStringLiteral("select:w2")});

    // With no command table at all, the button is disabled and running an action returns without
    // any command to reach.
    auto bare = makePage({local}, local, nullptr);
    EXPECT_FALSE(bare->rows()[0]->openButton()->isEnabled());
    await(bare->runWorkspaceAction(QStringLiteral("open"), local));
}

TEST_F(WorkspacesPageTest, ImportCardFoldsWithoutDiscardingTheImportPage)
{
    int made = 0;
    WorkspacesPageExtensions ext;
    // The factory counts how often it is called and checks that it received the fixture's snack
    // bar.
    ext.importPage = [&](const PageContext &, const WorkspacesCardServices &services, QWidget *parent) -> QWidget * {
        ++made;
        EXPECT_EQ(services.snackBar, &snack);
        auto *w = new QLabel(QStringLiteral("import page"), parent);
        w->setObjectName(QStringLiteral("fakeImportPage"));
        return w;
    };
    auto page = makePage({local}, local, &recorder.commands, ext);
    // The page is shown so that isVisible reflects the real fold state.
    page->resize(900, 700);
    page->show();
    // The import page is made once, when the page is built, even though the card starts folded.
    EXPECT_EQ(made, 1);
    QPointer<QWidget> importPage = page->importContent();
    ASSERT_TRUE(importPage);
    EXPECT_EQ(importPage->objectName(), QStringLiteral("fakeImportPage"));
    EXPECT_FALSE(page->importOpen());
    EXPECT_FALSE(importPage->isVisible());
    EXPECT_EQ(page->importToggleButton()->text(), QStringLiteral("Open Import Wizard"));

    page->importToggleButton()->click();
    EXPECT_TRUE(page->importOpen());
    EXPECT_EQ(page->importToggleButton()->text(), QStringLiteral("Close Import Wizard"));
    EXPECT_TRUE(waitUntil([&] { return importPage->isVisible(); }));

    // A click anywhere on the tile folds it again.
    auto *tile = page->findChild<QWidget *>(QStringLiteral("importTile"));
    ASSERT_TRUE(tile);
    // The click lands at (5, 5) inside the tile, not on the toggle button, and still folds the
    // card.
    QTest::mouseClick(tile, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_FALSE(page->importOpen());
    EXPECT_EQ(page->importToggleButton()->text(), QStringLiteral("Open Import Wizard"));
    EXPECT_TRUE(waitUntil([&] { return !importPage->isVisible(); }));
    EXPECT_TRUE(importPage); // kept alive while folded

    // An update with a new list keeps the same import page, and the factory is not called again.
    page->update(contextWith({local, live}, local, &recorder.commands));
    EXPECT_EQ(made, 1);
    EXPECT_EQ(page->importContent(), importPage.data());
}

TEST_F(WorkspacesPageTest, WithoutFactoriesTheCardsShowANote)
{
    // No import factory is given, so importContent is a QLabel holding a note; the export card
    // still exists and the toggle still opens.
    auto page = makePage({}, WorkspaceRecord::defaultWorkspace(), &recorder.commands);
    EXPECT_TRUE(page->rows().isEmpty());
    auto *note = qobject_cast<QLabel *>(page->importContent());
    ASSERT_TRUE(note);
    EXPECT_FALSE(note->text().isEmpty());
    ASSERT_TRUE(page->exportCard());
    page->importToggleButton()->click();
    EXPECT_TRUE(page->importOpen());
}

TEST(SnackBarOverlay, ShowsTheMessageForItsDuration)
{
    QWidget host;
    host.resize(800, 600);
    SnackBarOverlay snack(&host);
    host.show();
    // The 50 ms duration is short, so waitUntil sees the message clear well within its wait.
    snack.showSnackBar(QStringLiteral("Hello\nthere"), std::chrono::milliseconds(50));
    EXPECT_EQ(snack.currentMessage(), QStringLiteral("Hello\nthere"));
    EXPECT_TRUE(waitUntil([&] { return snack.currentMessage().isEmpty(); }));
}
