/*
 * Tests the workspace Dashboard page: the pure helpers behind the sync label and the per-name file
 * counts, the header and metric cards as the shown workspace changes, the refresh command's run
 * from click to outcome, the files dialog's task, and the counting of large pin lists on worker
 * threads. Each page test builds a PageContext through contextFor, calls update(), and reads the
 * page's widgets back. Refresh and dialog work runs as tasks whose handles outlive the page. Tests
 * hold that work open with a WatchedFlag and wait with waitUntil and drainEvents, so they assert
 * only after queued events have settled.
 */
#include "shell_fixture.h"

#include "shell/views/page_host.h"
#include "shell/pages/dashboard/workspace_page.h"
#include "common/task_runner.h"
#include "common/worker_pool.h"
#include "workspace/logic/pin_marks.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <new>

#include <qcoro/qcorotimer.h>

using namespace ostrel;
using namespace ostrel::test;

namespace {

// The refresh counter the pages of these tests raise.
AdditionalAssetsRefreshEpoch &testEpoch()
{
    // A function-local static, created on first use and shared by every test in the process; each
    // test counts raises through its own listener, so only raises made while that listener is
    // connected are seen.
    static AdditionalAssetsRefreshEpoch epoch;
    return epoch;
}

// Shows w as both the current and the only workspace, with dark-theme colors; commands defaults to
// null, so a page updated without it gets no refresh command.
PageContext contextFor(const WorkspaceRecord &w, const ShellCommands *commands = nullptr)
{
    PageContext c;
    c.additionalAssetsRefresh = &testEpoch();
    c.workspace = w;
    c.workspaces = {w};
    c.colors = ShellColors::forTheme(true);
    c.commands = commands;
    c.tasks = &ostrel::test::testTaskRunner();
    return c;
}

// Waits for a visible dialog and returns it; if the wait runs out this returns null, which every
// caller checks with ASSERT_TRUE.
QDialog *openDialog()
{
    waitUntil([] { return visibleDialog() != nullptr; });
    return visibleDialog();
}

} // namespace

TEST(Dashboard, SyncLabelIsLocalTimeOrNotSynced)
{
    // In a POSIX TZ string, a negative offset puts local time ahead of UTC, so 07:04:09Z reads as
    // 09:04:09; tzset makes the C library reread TZ.
    qputenv("TZ", "XYZ-2"); // two hours ahead of UTC
    tzset();
    EXPECT_EQ(lastSyncLabel(QStringLiteral("2026-03-01T07:04:09Z")), QStringLiteral("Last sync: 09:04:09"));
    // Fractional seconds are dropped: 13:05:00.123456Z gives 15:05:00.
    EXPECT_EQ(lastSyncLabel(QStringLiteral("2026-03-01T13:05:00.123456Z")), QStringLiteral("Last sync: 15:05:00"));
    EXPECT_EQ(lastSyncLabel(QString()), QStringLiteral("Not synced yet"));
    // A string that does not parse as a time gets the same text as an empty one.
    EXPECT_EQ(lastSyncLabel(QStringLiteral("yesterday")), QStringLiteral("Not synced yet"));
    // TZ is cleared and reread so that later tests run in the usual zone.
    qunsetenv("TZ");
    tzset();
}

TEST(Dashboard, FilesMapCountsNamesExactlyInFirstSeenOrder)
{
    // Traced: "Layer A" and " Layer A " count together once trimmed, giving 2; "layer a" differs
    // only by case yet is its own entry; the all-space name is dropped; "Dup" twice on one asset
    // counts 2. Four entries remain, in first-seen order.
    const WorkspaceRecord w = makeWorkspace(
        QStringLiteral("w"), QStringLiteral("W"),
        {makeAsset(QStringLiteral("1"), {QStringLiteral("Layer A")}),
         makeAsset(QStringLiteral("2"), {QStringLiteral("layer a")}),
         makeAsset(QStringLiteral("3"), {QStringLiteral(" Layer A ")}),
         makeAsset(QStringLiteral("4"), {}, {QStringLiteral("F1"), QStringLiteral("  ")}),
         makeAsset(QStringLiteral("5"), {QStringLiteral("Dup"), QStringLiteral("Dup")})});
    const auto files = workspaceFiles(w);
    ASSERT_EQ(files.size(), 4);
    EXPECT_EQ(files[0], qMakePair(QStringLiteral("Layer A"), 2));
    EXPECT_EQ(files[1], qMakePair(QStringLiteral("layer a"), 1));
    EXPECT_EQ(files[2], qMakePair(QStringLiteral("F1"), 1));
    EXPECT_EQ(files[3], qMakePair(QStringLiteral("Dup"), 2));
}

TEST(Dashboard, HeaderAndMetricsFollowTheWorkspace)
{
    ShellExtensions ext;
    WorkspacePage page(ext);
    // The fourth argument is only spaces, so the workspace is taken as unlinked: the sync chip and
    // Refresh Now stay hidden, and every card reads 0.
    page.update(contextFor(makeWorkspace(QStringLiteral("w"), QStringLiteral("W"), {}, QStringLiteral("   "))));
    page.show();
    EXPECT_FALSE(page.syncChip()->isVisible());
    EXPECT_FALSE(page.refreshButton()->isVisible());
    for (const char *label : {"Assets", "Open Issues", "Photos", "Files"})
        EXPECT_EQ(page.metricValue(QString::fromUtf8(label)), QStringLiteral("0")) << label;

    // Two assets: the first carries the true flag and is the one open issue, and the names A and B
    // make two files.
    const WorkspaceRecord linked = makeWorkspace(
        QStringLiteral("w"), QStringLiteral("W"),
        {makeAsset(QStringLiteral("1"), {QStringLiteral("A")}, {}, true), makeAsset(QStringLiteral("2"), {QStringLiteral("B")})},
        QStringLiteral("LIVE1"));
    page.update(contextFor(linked));
    EXPECT_TRUE(page.syncChip()->isVisible());
    EXPECT_EQ(page.syncChip()->text(), QStringLiteral("Not synced yet"));
    EXPECT_TRUE(page.refreshButton()->isVisible());
    EXPECT_EQ(page.refreshButton()->text(), QStringLiteral("Refresh Now"));
    EXPECT_EQ(page.metricValue(QStringLiteral("Assets")), QStringLiteral("2"));
    EXPECT_EQ(page.metricValue(QStringLiteral("Open Issues")), QStringLiteral("1"));
    EXPECT_EQ(page.metricValue(QStringLiteral("Files")), QStringLiteral("2"));

    // Stats start shown; one click flips both the button text and showStats().
    EXPECT_EQ(page.statsToggle()->text(), QStringLiteral("Hide stats"));
    page.statsToggle()->click();
    EXPECT_EQ(page.statsToggle()->text(), QStringLiteral("Show stats"));
    EXPECT_FALSE(page.showStats());
}

// The warning toast of a refresh says "Check workspace status": the
// Dashboard shows that status for a linked workspace.
TEST(Dashboard, ShowsTheLinkedWorkspacesSyncStatus)
{
    ShellExtensions ext;
    WorkspacePage page(ext);
    const QString status = QStringLiteral("Read-only Firestore pull could not complete: permission blocked the read.");
    const WorkspaceRecord linked =
        makeWorkspace(QStringLiteral("w"), QStringLiteral("W"), {}, QStringLiteral("LIVE1")).copyWith({.syncStatus = status});
    page.update(contextFor(linked));
    page.show();
    EXPECT_TRUE(page.syncStatusLabel()->isVisible());
    EXPECT_EQ(page.syncStatusLabel()->text(), QStringLiteral("Sync status: ") + status);

    // A local workspace has no live status to show.
    page.update(contextFor(makeWorkspace(QStringLiteral("l"), QStringLiteral("L"), {}, QString())
                               .copyWith({.syncStatus = QStringLiteral("Local workspace")})));
    // With an empty fourth argument the label stays hidden, even though a status text is set.
    EXPECT_FALSE(page.syncStatusLabel()->isVisible());
}

TEST(Dashboard, RefreshPressedTwiceRunsOnceAndRaisesTheCounterOnSuccess)
{
    int refreshes = 0;
    int raised = 0;
    test::WatchedFlag release;
    bool fail = false;
    ShellCommands commands;
    // Counts each run, then waits until release turns true, so the test can look at the page while
    // a refresh is still going.
    commands.refresh = [&]() -> QCoro::Task<> {
        ++refreshes;
        co_await release.until(true);
        if (fail)
            throw std::runtime_error("boom");
    };
    ShellExtensions ext;
    QObject listener;
    QObject::connect(&testEpoch(), &AdditionalAssetsRefreshEpoch::changed, &listener,
                     [&](int) { ++raised; });
    WorkspacePage page(ext);
    page.update(contextFor(makeWorkspace(QStringLiteral("w"), QStringLiteral("W"), {}, QStringLiteral("L")), &commands));
    page.show();
    page.refreshButton()->click();
    // The second click lands while the first run is waiting, and it must not start another.
    page.refreshButton()->click();
    // Lets the queued work of the clicks start the coroutine before the counts are read.
    QCoreApplication::processEvents();
    EXPECT_EQ(refreshes, 1);
    EXPECT_TRUE(page.refreshing());
    EXPECT_FALSE(page.refreshButton()->isEnabled());
    EXPECT_EQ(page.refreshButton()->text(), QStringLiteral("Refreshing..."));
    release = true;
    ASSERT_TRUE(waitUntil([&] { return !page.refreshing(); }));
    // A successful run raises the shared counter exactly once.
    EXPECT_EQ(raised, 1);
    EXPECT_TRUE(page.refreshButton()->isEnabled());

    fail = true;
    // Made just before the failing round, so its messages hold only that round's report.
    ReportedFailures reported;
    page.refreshButton()->click();
    ASSERT_TRUE(waitUntil([&] { return !page.refreshing(); }));
    EXPECT_EQ(refreshes, 2);
    EXPECT_EQ(raised, 1) << "a failed refresh leaves the counter";
    EXPECT_TRUE(page.refreshButton()->isEnabled());
    EXPECT_EQ(reported.messages, QStringList{QStringLiteral("boom")}) << "the failure is said, not only logged";
}

// The refresh is the program's: it goes on when the Dashboard is left, and
// how it ended still reaches the user. A cancelled refresh was said by the
// banner that cancelled it and is no failure.
TEST(Dashboard, ARefreshThatFailsAfterThePageIsGoneIsStillSaid)
{
    test::WatchedFlag release;
    QString failWith;
    ShellCommands commands;
    // Finishes normally, throws TaskCancelled, or throws Error carrying failWith, depending on the
    // round.
    commands.refresh = [&]() -> QCoro::Task<> {
        co_await release.until(true);
        if (failWith == QLatin1String("cancel"))
            throw TaskCancelled();
        if (!failWith.isEmpty())
            throw Error(failWith);
    };
    ShellExtensions ext;
    // Two rounds: one with a failure text that must reach the user, and one cancelled run that
    // must report nothing.
    for (const QString outcome : {QStringLiteral("The live workspace could not be read."), QStringLiteral("cancel")}) {
        SCOPED_TRACE(outcome.toStdString());
        ReportedFailures reported;
        release = false;
        failWith = outcome;
        auto page = std::make_unique<WorkspacePage>(ext);
        page->update(contextFor(makeWorkspace(QStringLiteral("w"), QStringLiteral("W"), {}, QStringLiteral("L")), &commands));
        // The handle belongs to the test, not to the page, so the run can be followed after the
        // page is gone.
        const TaskHandle refresh = page->refreshCurrentWorkspace();
        ASSERT_TRUE(refresh.isRunning());
        // Destroys the page while the coroutine is still waiting on release.
        page.reset();
        EXPECT_TRUE(refresh.isRunning()) << "leaving the page does not stop the refresh";
        release = true;
        // Waits for the run to end and yields its outcome and its text.
        const auto [how, text] = await(refresh.finished());
        if (outcome == QLatin1String("cancel")) {
            EXPECT_EQ(how, TaskOutcome::cancelled);
            EXPECT_TRUE(reported.messages.isEmpty());
        } else {
            EXPECT_EQ(how, TaskOutcome::failed);
            EXPECT_EQ(reported.messages, QStringList{outcome});
        }
    }
}

TEST(Dashboard, LeavingThePageDuringARefreshTouchesNothingOfIt)
{
    test::WatchedFlag release;
    int raised = 0;
    ShellCommands commands;
    commands.refresh = [&]() -> QCoro::Task<> { co_await release.until(true); };
    ShellExtensions ext;
    QObject listener;
    QObject::connect(&testEpoch(), &AdditionalAssetsRefreshEpoch::changed, &listener,
                     [&](int) { ++raised; });
    // The page lives in memory of the test's own, so that what is left of it
    // after the page host deleted it can be spoilt on purpose: a read of the
    // old page after the await then fails loudly instead of by chance.
    alignas(WorkspacePage) unsigned char storage[sizeof(WorkspacePage)];
    // Placement new into the local buffer; the buffer is stack memory, so the page is ended by an
    // explicit destructor call, never by delete.
    auto *page = new (storage) WorkspacePage(ext);
    page->update(contextFor(makeWorkspace(QStringLiteral("w"), QStringLiteral("W"), {}, QStringLiteral("L")), &commands));
    page->show();
    page->refreshButton()->click();
    QCoreApplication::processEvents();
    ASSERT_TRUE(page->refreshing());

    // The page's widgets and connections go here, while the refresh coroutine is still suspended.
    page->~WorkspacePage();
    // Overwrites the dead page's bytes with a fill pattern, so any later read through it finds
    // garbage rather than old values.
    std::memset(storage, 0xA5, sizeof storage);
    release = true;
    // The counter is still raised even though the page that started the refresh no longer exists.
    EXPECT_TRUE(waitUntil([&] { return raised == 1; }))
        << "the panels elsewhere still reload after a successful refresh";
    // Runs any events still queued from the finished refresh while the buffer is in scope.
    QCoreApplication::processEvents();
}

TEST(Dashboard, TheMapIsMadeForTheWorkspaceShown)
{
    QStringList madeFor;
    ShellExtensions ext;
    // Records the id of the workspace each map is built for, and returns a stub page whose update
    // does nothing.
    ext.workspaceMap = [&](const PageContext &context, QWidget *parent) -> ShellPage * {
        madeFor << context.workspace.id();
        struct Stub : ShellPage {
            using ShellPage::ShellPage;
            void update(const PageContext &) override {}
        };
        return new Stub(parent);
    };
    auto prefs = storeWith({makeWorkspace(QStringLiteral("w1"), QStringLiteral("One"))}, QStringLiteral("w1"));
    auto shell = loadedShell(prefs.get(), QSize(1400, 800), ext);
    ASSERT_TRUE(qobject_cast<WorkspacePage *>(shell->pageHost()->currentPage()));
    // Loading the shell with w1 current builds exactly one map, and builds it for w1.
    EXPECT_EQ(madeFor, QStringList({QStringLiteral("w1")}));
}

TEST(Dashboard, FilesDialogListsSortedEntriesOrSaysThereAreNone)
{
    ShellExtensions ext;
    WorkspacePage page(ext);
    // "beta" is on two assets and "Alpha" on one, giving two list entries.
    page.update(contextFor(makeWorkspace(
        QStringLiteral("w"), QStringLiteral("W"),
        {makeAsset(QStringLiteral("1"), {QStringLiteral("beta")}), makeAsset(QStringLiteral("2"), {QStringLiteral("Alpha")}),
         makeAsset(QStringLiteral("3"), {QStringLiteral("beta")})})));
    page.show();
    const TaskHandle task = page.showWorkspaceFiles();
    QDialog *dialog = openDialog();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Workspace Files"));
    auto *list = dialog->findChild<QListWidget *>(QStringLiteral("filesList"));
    ASSERT_TRUE(list);
    ASSERT_EQ(list->count(), 2);
    // The count line is singular for one pin and plural for more.
    EXPECT_EQ(list->item(0)->text(), QStringLiteral("Alpha\n1 pin"));
    EXPECT_EQ(list->item(1)->text(), QStringLiteral("beta\n2 pins"));
    // Clicks the dialog's Close button; the dialog's other buttons are left alone.
    for (auto *b : dialog->findChildren<QPushButton *>())
        if (b->text() == QStringLiteral("Close"))
            b->click();
    // Closing the dialog ends the task as done, not cancelled.
    EXPECT_EQ(await(task.finished()).first, TaskOutcome::done);
    drainEvents();
    EXPECT_FALSE(visibleDialog()) << "the closed dialog is gone";

    // A workspace with no assets has no names, so the dialog shows the empty note in place of the
    // list.
    page.update(contextFor(makeWorkspace(QStringLiteral("w"), QStringLiteral("W"))));
    const TaskHandle empty = page.showWorkspaceFiles();
    dialog = openDialog();
    ASSERT_TRUE(dialog);
    auto *note = dialog->findChild<QLabel *>(QStringLiteral("filesEmpty"));
    ASSERT_TRUE(note);
    EXPECT_EQ(note->text(), QStringLiteral("No file/layer references are available."));
    // Rejecting the dialog also ends the task as done.
    dialog->reject();
    EXPECT_EQ(await(empty.finished()).first, TaskOutcome::done);
}

TEST(Dashboard, LeavingThePageWithTheFilesDialogOpenCancelsItsTask)
{
    ShellExtensions ext;
    auto page = std::make_unique<WorkspacePage>(ext);
    page->update(contextFor(makeWorkspace(QStringLiteral("w"), QStringLiteral("W"),
                                          {makeAsset(QStringLiteral("1"), {QStringLiteral("Layer")})})));
    page->show();
    const TaskHandle files = page->showWorkspaceFiles();
    QPointer<QDialog> dialog = openDialog();
    ASSERT_TRUE(dialog);
    ASSERT_TRUE(files.isRunning());
    // Destroying the page deletes its dialog, which nulls the QPointer, and ends the files task as
    // cancelled.
    page.reset();
    EXPECT_FALSE(dialog) << "the dialog went with the page";
    EXPECT_EQ(await(files.finished()).first, TaskOutcome::cancelled);
}

TEST(Dashboard, StatsShowAgainAfterLeavingThePage)
{
    auto prefs = storeWith({makeWorkspace(QStringLiteral("w1"), QStringLiteral("One"))}, QStringLiteral("w1"));
    auto shell = loadedShell(prefs.get());
    auto *dashboard = qobject_cast<WorkspacePage *>(shell->pageHost()->currentPage());
    ASSERT_TRUE(dashboard);
    dashboard->statsToggle()->click();
    EXPECT_FALSE(dashboard->showStats());
    // Moving to another page and back builds a new Dashboard, so the hidden-stats choice is not
    // kept.
    shell->state().setPage(ManagerPage::settings);
    shell->state().setPage(ManagerPage::workspace);
    dashboard = qobject_cast<WorkspacePage *>(shell->pageHost()->currentPage());
    ASSERT_TRUE(dashboard);
    EXPECT_TRUE(dashboard->showStats());
}

// Photos and files read every pin: a list longer than the page's limit is
// counted on a worker, and only the newest list's counts are ever shown.
TEST(Dashboard, ALargeWorkspaceIsCountedOffTheUiThreadNewestListFirst)
{
    // Each pin carries the one layer "Layer i % distinctFiles", so the Files card should equal
    // distinctFiles.
    const auto pins = [](int count, int distinctFiles) {
        QList<WorkspaceAsset> list;
        for (int i = 0; i < count; ++i)
            list << makeAsset(QString::number(i), {QStringLiteral("Layer %1").arg(i % distinctFiles)});
        return list;
    };
    ShellExtensions ext;
    WorkspacePage page(ext);
    // Lists longer than two pins are counted on a worker; shorter ones are counted during update.
    page.setPinsCountedInPlace(2);
    page.show();

    page.update(contextFor(makeWorkspace(QStringLiteral("w"), QStringLiteral("W"), pins(3, 3))));
    EXPECT_EQ(page.metricValue(QStringLiteral("Assets")), QStringLiteral("3")); // known at once
    // The worker may finish before this check, so "..." is expected only while counting is still
    // under way.
    if (page.countingPins()) {
        EXPECT_EQ(page.metricValue(QStringLiteral("Files")), QStringLiteral("..."));
    }
    const WorkspaceRecord newer = makeWorkspace(QStringLiteral("w"), QStringLiteral("W"), pins(5, 2));
    // Replaces the list while the first count may still be running; the newer list has 5 pins over
    // 2 names.
    page.update(contextFor(newer));
    ASSERT_TRUE(waitUntil([&] { return !page.countingPins(); }));
    // Whatever of the first count was still running has ended by now.
    workerPool()->waitForDone();
    drainEvents();
    EXPECT_EQ(page.metricValue(QStringLiteral("Files")), QStringLiteral("2"));
    EXPECT_EQ(page.metricValue(QStringLiteral("Photos")), QString::number(newer.photoCount()));

    // The same list under a new name is not counted again.
    page.update(contextFor(makeWorkspace(QStringLiteral("w"), QStringLiteral("Renamed"), newer.assets().toList())));
    EXPECT_FALSE(page.countingPins());
    EXPECT_EQ(page.metricValue(QStringLiteral("Files")), QStringLiteral("2"));
    // A list within the limit is counted at once.
    page.update(contextFor(makeWorkspace(QStringLiteral("w"), QStringLiteral("W"), pins(1, 1))));
    EXPECT_FALSE(page.countingPins());
    EXPECT_EQ(page.metricValue(QStringLiteral("Files")), QStringLiteral("1"));
}

// While the list is read, the cards show the counts of the pins' stored
// marks; when the pins come, those stay on the cards until the pins are
// counted (never "..." in between), and the counts are the same.
TEST(Dashboard, TheCardsShowTheStoredMarksUntilThePinsAreCounted)
{
    QList<WorkspaceAsset> list;
    // 50 pins over 3 layer names, with every fourth pin (13 of them) flagged.
    for (int i = 0; i < 50; ++i)
        list << makeAsset(QString::number(i), {QStringLiteral("Layer %1").arg(i % 3)}, {}, i % 4 == 0);
    const WorkspaceRecord full = makeWorkspace(QStringLiteral("w"), QStringLiteral("W"), list);
    PinMarkReader reader;
    // Encodes each pin as a stored mark and feeds it to the reader; finish() yields the shared
    // marks a page can preview.
    for (const WorkspaceAsset &a : list) {
        const QByteArray mark = encodePinMark(a);
        ASSERT_TRUE(reader.add(mark.constData(), mark.size()));
    }
    const std::shared_ptr<const PinMarks> marks = reader.finish();
    const struct {
        const char *card;
        QString value;
    } cards[] = {
        {"Assets", QStringLiteral("50")},
        {"Open Issues", QString::number(full.issueCount())},
        {"Photos", QString::number(full.photoCount())},
        {"Files", QStringLiteral("3")},
    };
    ShellExtensions ext;
    WorkspacePage page(ext);
    page.setPinsCountedInPlace(2);
    page.show();
    // A context with no assets but with the preview marks; the cards must take their counts from
    // the marks.
    PageContext marked = contextFor(makeWorkspace(QStringLiteral("w"), QStringLiteral("W")));
    marked.pinPreview = marks;
    page.update(marked);
    EXPECT_FALSE(page.countingPins());
    for (const auto &c : cards)
        EXPECT_EQ(page.metricValue(QString::fromUtf8(c.card)), c.value) << c.card;
    // 50 pins is over the limit, so counting goes to a worker, yet the cards keep the preview
    // values instead of showing "...".
    page.update(contextFor(full));
    for (const auto &c : cards)
        EXPECT_EQ(page.metricValue(QString::fromUtf8(c.card)), c.value) << c.card;
    // Waits for the worker pool to go idle, so the counted values have arrived before the last
    // check.
    ASSERT_TRUE(waitUntil([&] { return workerPool()->activeThreadCount() == 0; }));
    drainEvents();
    EXPECT_FALSE(page.countingPins());
    for (const auto &c : cards)
        EXPECT_EQ(page.metricValue(QString::fromUtf8(c.card)), c.value) << c.card;
}

// Every change of the shell's state updates the page: the same look is not
// set again (that would restyle the whole page, map included), a new theme
// is.
TEST(Dashboard, TheLookIsSetAgainOnlyWhenTheThemeChanges)
{
    ShellExtensions ext;
    WorkspacePage page(ext);
    const WorkspaceRecord w = makeWorkspace(QStringLiteral("w"), QStringLiteral("W"),
                                            {makeAsset(QStringLiteral("1"), {QStringLiteral("A")})});
    page.update(contextFor(w));
    page.show();
    drainEvents();
    QLabel *value = nullptr;
    // Keeps the first metric value label found.
    for (QLabel *label : page.findChildren<QLabel *>(QStringLiteral("metricValue")))
        value = value ? value : label;
    ASSERT_TRUE(value);
    const QColor darkText = ShellColors::forTheme(true).text;
    EXPECT_EQ(value->palette().color(QPalette::WindowText), darkText);

    // Counts the style changes the label receives through the installed event filter.
    StyleChanges changes;
    value->installEventFilter(&changes);
    // Only the name changes; the colors are equal, so the label must receive no style change.
    page.update(contextFor(makeWorkspace(QStringLiteral("w"), QStringLiteral("Renamed"), w.assets().toList())));
    drainEvents();
    EXPECT_EQ(changes.count, 0);

    PageContext light = contextFor(w);
    light.colors = ShellColors::forTheme(false);
    light.isDark = false;
    // A light theme must restyle the page and change the label's text color.
    page.update(light);
    drainEvents();
    EXPECT_GT(changes.count, 0);
    EXPECT_EQ(value->palette().color(QPalette::WindowText), ShellColors::forTheme(false).text);
}

// A large workspace's photos are read in slices on several threads: the
// counts are those of reading every pin in order, slice edges included.
TEST(Dashboard, CountsReadInSlicesAreThoseReadInOrder)
{
    // Pin i has i % 4 photo names, a description naming a photo unless i is a multiple of 3, and
    // the layer "Layer i % 7".
    const auto pins = [](int count) {
        QList<WorkspaceAsset> list;
        for (int i = 0; i < count; ++i) {
            WorkspaceAsset::Fields f;
            f.id = QString::number(i);
            f.name = QStringLiteral("Pin %1").arg(i);
            for (int k = 0; k < i % 4; ++k)
                f.photoNames << QStringLiteral("IMG_%1_%2.jpg").arg(i).arg(k);
            f.description = i % 3 ? QStringLiteral("Photos: IMG_%1_x.jpg").arg(i) : QString();
            f.fileNames = {QStringLiteral("Layer %1").arg(i % 7)};
            list << WorkspaceAsset(std::move(f));
        }
        return list;
    };
    // Empty and single-pin lists, sizes just below, at and just above 2048, and one large list.
    for (const int count : {0, 1, 2047, 2048, 2049, 6001}) {
        SCOPED_TRACE(count);
        // Two records of equal pins made apart: nothing counted is shared.
        const WorkspaceRecord inOrder = makeWorkspace(QStringLiteral("w"), QStringLiteral("W"), pins(count));
        const WorkspaceRecord inSlices = makeWorkspace(QStringLiteral("w"), QStringLiteral("W"), pins(count));
        const DashboardPinCounts expected = dashboardPinCounts(inOrder);
        const DashboardPinCounts counted = dashboardPinCountsInSlices(inSlices, workerPool());
        EXPECT_EQ(counted.photos, expected.photos);
        EXPECT_EQ(counted.files, expected.files);
        // From two pins up, pin 1 has one photo name, so a nonzero total shows that photos were
        // actually counted and that the two results are not both zero.
        if (count > 2) {
            EXPECT_GT(expected.photos, 0);
        }
    }
}
