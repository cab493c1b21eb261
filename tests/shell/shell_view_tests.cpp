/*
 * Widget tests of the manager shell. Most tests build a shell over a prepared preferences store,
 * drive it through its state, navigation, top bar or dialogs, and check what is shown. HeldWorkers
 * occupies every worker-pool thread, so a test can see the shell while its stored list is still
 * unread. storeWorkspaceOfPins writes large stores through a throwaway shell for the loading
 * tests. Order matters throughout: workers are held before the shell is made, and events are
 * pumped after a resize or state change before results are read.
 */
#include "shell_fixture.h"

#include "shell/views/app_theme.h"
#include "shell/views/data_safety_banner.h"
#include "shell/views/elided_label.h"
#include "shell/views/dialog_parts.h"
#include "shell/views/live_task_banner.h"
#include "shell/views/page_host.h"
#include "shell/views/shell_feedback.h"
#include "shell/views/side_navigation.h"
#include "shell/views/top_bar.h"
#include "shell/pages/dashboard/workspace_page.h"
#include "common/worker_pool.h"
#include "workspace/logic/pin_marks.h"
#include "marks_shown_wait.h"

#include <QFile>
#include <QLabel>
#include <QTemporaryDir>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSemaphore>
#include <QThreadPool>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWindow>

#include <gtest/gtest.h>

using namespace ostrel;
using namespace ostrel::test;

namespace {
const QString kSelectedKey = QString::fromUtf8(OstrelManagerShellState::kSelectedWorkspaceKey);

// Keeps every thread of the worker pool busy while it lives: nothing queued
// there meanwhile can end, however fast the machine.
class HeldWorkers
{
public:
    // The thread count is read from the pool's maximum once, at construction. The same number of
    // jobs is started, and the same number is released later.
    HeldWorkers() : m_state(std::make_shared<State>()), m_threads(workerPool()->maxThreadCount())
    {
        for (int i = 0; i < m_threads; ++i) {
            // Each job holds the State by shared_ptr, so the semaphores outlive this object even
            // if a job returns only after the destructor has run.
            workerPool()->start([state = m_state] {
                state->started.release();
                // The job blocks here until the destructor releases the gate, keeping its thread
                // busy.
                state->gate.acquire();
            });
        }
        // The constructor returns only once all m_threads jobs have signalled that they are
        // running, i.e. every thread is taken. It waits for as long as other work keeps threads
        // busy.
        m_state->started.acquire(m_threads);
    }
    // One release per job lets each blocked job finish and frees the pool.
    ~HeldWorkers() { m_state->gate.release(m_threads); }
    // A copy would share the State and release the gate a second time in its own destructor.
    HeldWorkers(const HeldWorkers &) = delete;
    HeldWorkers &operator=(const HeldWorkers &) = delete;

private:
    struct State {
        QSemaphore started;
        QSemaphore gate;
    };
    std::shared_ptr<State> m_state;
    int m_threads;
};
} // namespace

TEST(ShellView, ShowsTheLoadingIndicatorUntilTheStoreIsRead)
{
    {
        // The first block checks the loading phase with one stored workspace; the second, after
        // the block, checks a first start with an empty store.
        auto stored = storeWith({makeWorkspace(QStringLiteral("w1"), QStringLiteral("One"))}, QStringLiteral("w1"));
        // Held, a worker cannot have read the list before the shell is made.
        auto held = std::make_unique<HeldWorkers>();
        OstrelManagerShell shell(*stored, ostrel::test::testTaskRunner(), true);
        EXPECT_TRUE(shell.state().loading()) << "the stored list is read off the UI thread";
        EXPECT_TRUE(shell.showsLoadingIndicator());
        // Freeing the workers lets the stored list be read, after which loading must end and the
        // indicator go.
        held.reset();
        ASSERT_TRUE(waitUntil([&] { return !shell.state().loading(); }));
        EXPECT_FALSE(shell.showsLoadingIndicator());
    }
    Preferences prefs;
    OstrelManagerShell shell(prefs, ostrel::test::testTaskRunner(), true);
    ASSERT_TRUE(waitUntil([&] { return !shell.state().loading(); }));
    // A first start shows the placeholder workspace.
    EXPECT_EQ(shell.topBar()->selector()->text(), QStringLiteral("No workspace"));
    // With nothing stored, the selector menu offers no workspace at all.
    EXPECT_TRUE(shell.topBar()->selectorMenu()->actions().isEmpty());
}

TEST(ShellView, NavigationIsCompactBelow1180)
{
    auto prefs = storeWith({makeWorkspace(QStringLiteral("w1"), QStringLiteral("One"))}, QStringLiteral("w1"));
    // 1179 is one pixel below the breakpoint, so the navigation must be the compact 82-pixel
    // column.
    auto shell = loadedShell(prefs.get(), QSize(1179, 800));
    SideNavigation *nav = shell->navigation();
    EXPECT_TRUE(nav->isCompact());
    EXPECT_EQ(nav->width(), 82);
    // In the compact column an entry shows no text, and its label moves into the tooltip.
    EXPECT_TRUE(nav->entryFor(ManagerPage::reports)->text().isEmpty());
    EXPECT_EQ(nav->entryFor(ManagerPage::reports)->toolTip(), QStringLiteral("Reports"));
    // Icon-only buttons still have names for screen readers.
    for (const ManagerPage page : {ManagerPage::workspace, ManagerPage::workspaces, ManagerPage::reports,
                                   ManagerPage::team, ManagerPage::help, ManagerPage::settings})
        EXPECT_FALSE(nav->entryFor(page)->accessibleName().isEmpty()) << int(page);
    EXPECT_EQ(nav->entryFor(ManagerPage::help)->accessibleName(), QStringLiteral("Help Centre"));
    EXPECT_FALSE(nav->brandingCard()->isVisible());

    // At exactly 1180 the navigation is wide, so the breakpoint itself counts as wide.
    shell->resize(1180, 800);
    QCoreApplication::processEvents();
    EXPECT_FALSE(nav->isCompact());
    EXPECT_EQ(nav->width(), 244);
    EXPECT_EQ(nav->entryFor(ManagerPage::reports)->text(), QStringLiteral("Reports"));
    // In the wide column the label is shown, so the tooltip is left empty.
    EXPECT_TRUE(nav->entryFor(ManagerPage::reports)->toolTip().isEmpty());
    EXPECT_TRUE(nav->brandingCard()->isVisible());
    // The version is shown whole in the wide column.
    auto *version = nav->findChild<ElidedLabel *>(QStringLiteral("navVersion"));
    ASSERT_TRUE(version);
    EXPECT_TRUE(version->isVisible());
    EXPECT_FALSE(version->isElided()) << version->fullText().toStdString();
}

// The keyboard's focus is visible whatever the widget's style sheet: a ring
// follows Tab and Backtab, and a click takes it away.
TEST(ShellView, KeyboardFocusIsAlwaysVisible)
{
    // The ring is installed before any widget is made, so it covers the widgets built afterwards.
    installKeyboardFocusRing();
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    auto *first = new QPushButton(QStringLiteral("First"), &window);
    auto *second = new QPushButton(QStringLiteral("Second"), &window);
    // Style sheets like these took away every focus mark.
    second->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; }"));
    auto *field = new QLineEdit(&window);
    layout->addWidget(first);
    layout->addWidget(second);
    layout->addWidget(field);
    window.show();
    // Activation is needed because key clicks only move focus inside the active window.
    window.activateWindow();
    // Qt's own wait gives up after 5 s, which a loaded machine can take.
    ASSERT_TRUE(waitUntil([&] { return window.windowHandle() && window.windowHandle()->isActive(); }));
    first->setFocus(Qt::OtherFocusReason);
    // Returns the first visible child named "keyboardFocusRing", or null when no ring is shown.
    auto ring = [&]() -> QWidget * {
        for (QWidget *w : window.findChildren<QWidget *>(QStringLiteral("keyboardFocusRing")))
            if (w->isVisible())
                return w;
        return nullptr;
    };
    // Tab from first reaches second (whose style sheet drops every border) and then the field.
    // Each time the ring must be shown around the new focus widget.
    for (QWidget *target : {static_cast<QWidget *>(second), static_cast<QWidget *>(field)}) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        ASSERT_EQ(QApplication::focusWidget(), target);
        QWidget *shown = ring();
        ASSERT_TRUE(shown);
        // The ring's rectangle, in window coordinates, must contain the whole focused widget's
        // rectangle.
        const QRect around(shown->mapTo(&window, QPoint(0, 0)), shown->size());
        EXPECT_TRUE(around.contains(QRect(target->mapTo(&window, QPoint(0, 0)), target->size())));
    }
    // Backtab moves focus back and keeps the ring.
    QTest::keyClick(field, Qt::Key_Tab, Qt::ShiftModifier);
    EXPECT_EQ(QApplication::focusWidget(), second);
    EXPECT_TRUE(ring());
    // Focus taken by the mouse hides the ring.
    QTest::mouseClick(first, Qt::LeftButton);
    EXPECT_FALSE(ring());
}

TEST(ShellView, TopBarFollowsItsWidthBreakpoints)
{
    TopBar bar;
    bar.update(WorkspaceRecord::defaultWorkspace(), {}, ShellColors::forTheme(true));
    bar.show();
    // inner is the bar's width without its insets. The title and the wider 280–380 selector appear
    // from 1000. The search box is hidden below 820.
    const struct {
        int inner;
        bool title;
        int selectorMin, selectorMax;
        bool search;
    } cases[] = {{999, false, 240, 330, true}, {1000, true, 280, 380, true}, {819, false, 240, 330, false},
                 {820, false, 240, 330, true}};
    for (const auto &c : cases) {
        // The bar is made exactly kInset wider on each side than the inner width under test, e.g.
        // 999 + 2·kInset.
        bar.resize(c.inner + 2 * TopBar::kInset, TopBar::kHeight);
        QCoreApplication::processEvents();
        EXPECT_EQ(bar.title()->isVisible(), c.title) << c.inner;
        EXPECT_EQ(bar.selector()->minimumWidth(), c.selectorMin) << c.inner;
        EXPECT_EQ(bar.selector()->maximumWidth(), c.selectorMax) << c.inner;
        EXPECT_EQ(bar.searchBox()->isVisible(), c.search) << c.inner;
    }
}

TEST(ShellView, BannerShowsOnlyForNonAutomaticLiveTasks)
{
    auto prefs = storeWith({}, QString());
    auto shell = loadedShell(prefs.get());
    LiveTaskBanner *banner = shell->banner();
    EXPECT_FALSE(banner->isVisible());
    // An active task with no text shows the default message.
    shell->state().setLiveTask(true, false, QString());
    QCoreApplication::processEvents();
    EXPECT_TRUE(banner->isVisible());
    EXPECT_EQ(banner->text(), QStringLiteral("Downloading live workspace..."));
    shell->state().setLiveTask(true, false, QStringLiteral("Pins 40/100"));
    EXPECT_EQ(banner->text(), QStringLiteral("Pins 40/100"));
    // The same active task with its second flag set hides the banner, even with text.
    shell->state().setLiveTask(true, true, QStringLiteral("Pins 40/100"));
    EXPECT_FALSE(banner->isVisible());
    // An inactive task hides the banner.
    shell->state().setLiveTask(false, false, QString());
    EXPECT_FALSE(banner->isVisible());
}

TEST(ShellView, SelectorKeepsThePageAndIgnoresTheCurrentWorkspace)
{
    auto prefs = storeWith({makeWorkspace(QStringLiteral("w1"), QStringLiteral("One")),
                            makeWorkspace(QStringLiteral("w2"), QStringLiteral("Depot & <b>Yard</b>"))},
                           QStringLiteral("w1"));
    auto shell = loadedShell(prefs.get());
    // Flushing first means no write from loading can be counted as one made by the selector.
    await(prefs->flush());
    shell->state().setPage(ManagerPage::settings);
    QMenu *menu = shell->topBar()->selectorMenu();
    ASSERT_EQ(menu->actions().size(), 2);
    // The current workspace, w1, is the first entry and is checked.
    EXPECT_TRUE(menu->actions()[0]->isChecked());
    // Names are plain text; "&" is not a mnemonic.
    EXPECT_EQ(menu->actions()[1]->text(), QStringLiteral("Depot && <b>Yard</b>"));

    // probe is the connection's context, so the lambda is disconnected before writes and probe go
    // out of scope.
    QObject probe;
    int writes = 0;
    QObject::connect(prefs.get(), &Preferences::writeFinished, &probe, [&] { ++writes; });
    // Choosing the workspace already selected must write nothing and leave the page as it is.
    menu->actions()[0]->trigger();
    QCoreApplication::processEvents();
    EXPECT_EQ(writes, 0);
    EXPECT_EQ(shell->state().page(), ManagerPage::settings);

    shell->topBar()->selectorMenu()->actions()[1]->trigger();
    // Choosing w2 is written asynchronously, so the test waits until the store holds the new
    // selection.
    waitUntil([&] { return prefs->getString(kSelectedKey) == QStringLiteral("w2"); });
    EXPECT_EQ(shell->state().selectedWorkspaceId(), QStringLiteral("w2"));
    EXPECT_EQ(shell->state().page(), ManagerPage::settings);
    EXPECT_EQ(prefs->getString(kSelectedKey), QStringLiteral("w2"));
}

TEST(ShellView, NavigationMarksExactlyTheCurrentPage)
{
    auto prefs = storeWith({}, QString());
    auto shell = loadedShell(prefs.get());
    const ManagerPage offered[] = {ManagerPage::workspace, ManagerPage::workspaces, ManagerPage::reports,
                                   ManagerPage::team, ManagerPage::help, ManagerPage::settings};
    // Counts how many of the offered entries are checked; exactly one is expected after each
    // click.
    auto checkedCount = [&] {
        int n = 0;
        for (ManagerPage p : offered)
            n += shell->navigation()->entryFor(p)->isChecked() ? 1 : 0;
        return n;
    };
    for (ManagerPage p : offered) {
        shell->navigation()->entryFor(p)->click();
        QCoreApplication::processEvents();
        EXPECT_EQ(shell->state().page(), p);
        EXPECT_TRUE(shell->navigation()->entryFor(p)->isChecked());
        EXPECT_EQ(checkedCount(), 1);
        EXPECT_EQ(shell->pageHost()->currentPageValue(), p);
    }
    // These pages have no navigation entry, so while one is current no entry is checked.
    for (ManagerPage p : {ManagerPage::importWizard, ManagerPage::assetList, ManagerPage::photos}) {
        shell->state().setPage(p);
        EXPECT_EQ(checkedCount(), 0);
    }
    // entryFor returns null for a page that has no entry.
    EXPECT_FALSE(shell->navigation()->entryFor(ManagerPage::importWizard));
}

TEST(ShellView, SearchKeepsTheTypedTextAndReportsThroughTheToast)
{
    auto prefs = storeWith({makeWorkspace(QStringLiteral("w1"), QStringLiteral("North Depot")),
                            makeWorkspace(QStringLiteral("w2"), QStringLiteral("South Yard"))},
                           QStringLiteral("w1"));
    auto shell = loadedShell(prefs.get());
    shell->state().setPage(ManagerPage::settings);
    QLineEdit *field = shell->topBar()->searchField();
    field->setText(QStringLiteral("yard"));
    // Return runs the search. "yard" matches "South Yard" regardless of case, so w2 is selected
    // and the Dashboard page opened.
    QTest::keyClick(field, Qt::Key_Return);
    waitUntil([&] { return shell->state().selectedWorkspaceId() == QStringLiteral("w2"); });
    // The query stays in the field after the search.
    EXPECT_EQ(field->text(), QStringLiteral("yard"));
    EXPECT_EQ(shell->state().page(), ManagerPage::workspace);
    EXPECT_EQ(shell->toaster()->currentMessage(), QStringLiteral("Opened South Yard."));
}

TEST(ShellView, PagesNotYetBuiltShowTheirTitleAndExtensionsReplaceThem)
{
    auto prefs = storeWith({}, QString());
    ShellExtensions ext;
    int built = 0;
    // The extension builds the help page and counts each build, so a rebuild would show up in
    // built.
    ext.pages[ManagerPage::help] = [&built](const PageContext &, QWidget *parent) -> ShellPage * {
        ++built;
        return new SimplePage(QStringLiteral("Custom help"), QString(), parent);
    };
    auto shell = loadedShell(prefs.get(), QSize(1400, 800), ext);
    // Reports has no page of its own here, so the host shows a SimplePage titled "Reports".
    shell->state().setPage(ManagerPage::reports);
    ASSERT_TRUE(shell->pageHost()->currentPage());
    EXPECT_TRUE(shell->pageHost()->currentPage()->findChild<QLabel *>(QStringLiteral("simpleTitle")));
    EXPECT_EQ(shell->pageHost()->currentPage()->findChild<QLabel *>(QStringLiteral("simpleTitle"))->text(),
              QStringLiteral("Reports"));
    shell->state().setPage(ManagerPage::help);
    // Selecting help again while it is current keeps the page, so the builder has run once.
    shell->state().setPage(ManagerPage::help);
    EXPECT_EQ(built, 1) << "the same page is kept while it stays selected";
    // Photos has no builder either; its SimplePage text is checked.
    shell->state().setPage(ManagerPage::photos);
    auto *text = shell->pageHost()->currentPage()->findChild<QLabel *>(QStringLiteral("simpleText"));
    ASSERT_TRUE(text);
    EXPECT_EQ(text->text(), QStringLiteral("A library of the photographs from your imports and field audits will come in a later version."));
}

TEST(ShellView, ADataSafetyMessageStaysUntilDismissed)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("preferences.json"));
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // The file holds invalid JSON, so reading the store raises a data-safety notice.
        f.write("{not json");
    }
    Preferences prefs(path);
    auto shell = loadedShell(&prefs);
    DataSafetyBanner *banner = shell->noticeBanner();
    ASSERT_TRUE(banner->isVisible());
    // The banner text must name the path ending in "preferences.json.unreadable-".
    EXPECT_TRUE(banner->text().contains(QStringLiteral("preferences.json.unreadable-"))) << banner->text().toStdString();
    // A later toast ("Workspace created and opened...") does not take it away.
    shell->state().toast(QStringLiteral("Workspace created and opened."));
    shell->state().setPage(ManagerPage::settings);
    QCoreApplication::processEvents();
    EXPECT_TRUE(banner->isVisible());
    // Only the dismiss button hides the banner; it also removes the notice from the shell's state.
    QTest::mouseClick(banner->dismissButton(), Qt::LeftButton);
    QCoreApplication::processEvents();
    EXPECT_FALSE(banner->isVisible());
    EXPECT_TRUE(shell->state().state().notices.isEmpty());
}

namespace {

// Saves, through a shell of its own, one workspace of `pins` pins at `path`;
// every `issueEvery`-th pin has an open issue (none for 0).
void storeWorkspaceOfPins(const QString &path, int pins, int issueEvery = 0)
{
    // The workspace is saved through a shell of its own, so the file is written the way the shell
    // itself writes it.
    Preferences prefs(path);
    OstrelManagerShell shell(prefs, ostrel::test::testTaskRunner(), true);
    ASSERT_TRUE(waitUntil([&] { return !shell.state().loading(); }));
    QList<WorkspaceAsset> assets;
    for (int i = 0; i < pins; ++i)
        assets.append(makeAsset(QString::number(i), {}, {}, issueEvery > 0 && i % issueEvery == 0));
    shell.state().putWorkspaceAndShow(makeWorkspace("w1", "One", assets), [](const WorkspaceRecord &) { return false; },
                                      ManagerPage::workspace);
    // Awaiting the save means the file is complete before a second shell reads it.
    ASSERT_TRUE(await(shell.state().saveWorkspaces()));
}

} // namespace

TEST(ShellView, ALargeDatabaseStoreIsReadOffTheUiThread)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("preferences.json"));
    ASSERT_NO_FATAL_FAILURE(storeWorkspaceOfPins(path, 20000));
    Preferences prefs(path);
    OstrelManagerShell shell(prefs, ostrel::test::testTaskRunner(), true);
    // Right after construction the 20000 pins are still being read, so loading and its indicator
    // are both on.
    EXPECT_TRUE(shell.state().loading());
    EXPECT_TRUE(shell.showsLoadingIndicator());
    ASSERT_TRUE(waitUntil([&] { return !shell.state().loading(); }));
    EXPECT_FALSE(shell.showsLoadingIndicator());
    ASSERT_EQ(shell.state().workspaces().size(), 1);
    EXPECT_EQ(shell.state().workspaces()[0].assets().size(), 20000);
    // The last pin's id, "19999", shows that all pins arrived and in order.
    EXPECT_EQ(shell.state().workspaces()[0].assets()[19999].id(), QStringLiteral("19999"));
}

namespace {

// A Dashboard map that draws nothing: the pins are decoded only when the
// test lets them.
class SilentMap : public ShellPage
{
public:
    using ShellPage::ShellPage;
    // Ignoring every context means the map never draws any pin.
    void update(const PageContext &) override {}
};

} // namespace

// While a large stored list is read, the Dashboard shows the marks of its
// pins in a frame that cannot be used, and any other page waits behind the
// loading indicator; the pins then make the frame usable.
TEST(ShellView, TheDashboardShowsStoredMarksUntilThePinsAreRead)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("preferences.json"));
    ASSERT_NO_FATAL_FAILURE(storeWorkspaceOfPins(path, 12000, 3));
    test::LongMarksWait wait;
    ShellExtensions ext;
    // The Dashboard map is replaced by SilentMap.
    ext.workspaceMap = [](const PageContext &, QWidget *parent) -> ShellPage * { return new SilentMap(parent); };
    Preferences prefs(path);
    OstrelManagerShell shell(prefs, ostrel::test::testTaskRunner(), true, ext);
    shell.resize(1400, 800);
    shell.show();
    // The indicator goes away while the state is still loading, because the Dashboard can show the
    // stored marks first.
    ASSERT_TRUE(waitUntil([&] { return !shell.showsLoadingIndicator(); }));
    EXPECT_TRUE(shell.state().loading());
    // Navigation stays disabled until the pins are read.
    EXPECT_FALSE(shell.navigation()->isEnabled());
    auto *dashboard = qobject_cast<WorkspacePage *>(shell.pageHost()->currentPage());
    ASSERT_TRUE(dashboard);
    // The metrics come from the stored marks: 12000 pins, of which every third one from 0 has an
    // open issue, i.e. 4000.
    EXPECT_EQ(dashboard->metricValue(QStringLiteral("Assets")), QStringLiteral("12000"));
    EXPECT_EQ(dashboard->metricValue(QStringLiteral("Open Issues")), QStringLiteral("4000"));
    // Any page other than the Dashboard brings the indicator back until loading ends.
    shell.state().setPage(ManagerPage::settings);
    EXPECT_TRUE(shell.showsLoadingIndicator());
    shell.state().setPage(ManagerPage::workspace);
    EXPECT_FALSE(shell.showsLoadingIndicator());

    const std::shared_ptr<const StoredListPreview> preview = shell.state().state().preview;
    ASSERT_TRUE(preview);
    // Opening shown lets the pins be read, after which loading ends and navigation is enabled.
    preview->shown->open();
    ASSERT_TRUE(waitUntil([&] { return !shell.state().loading(); }));
    EXPECT_TRUE(shell.navigation()->isEnabled());
    EXPECT_FALSE(shell.showsLoadingIndicator());
    ASSERT_EQ(shell.state().workspaces().size(), 1);
    EXPECT_EQ(shell.state().workspaces()[0].assets().size(), 12000);
}

// The one dialog for work the user must wait for: Escape, reject() and a
// close request leave it open; only finish() (or its own buttons) end it.
TEST(UndismissableDialog, OnlyTheCodeClosesIt)
{
    QWidget host;
    host.show();
    auto *dialog = new dialogs::UndismissableDialog(&host, "waitDialog", QStringLiteral("Working"));
    // -2 is no dialog result, so it shows whether finished was ever emitted.
    int finished = -2;
    QObject::connect(dialog, &QDialog::finished, [&](int code) { finished = code; });
    dialog->open();
    ASSERT_TRUE(dialog->isVisible());
    EXPECT_TRUE(dialog->isModal());
    EXPECT_FALSE(dialog->windowFlags().testFlag(Qt::WindowCloseButtonHint));
    // Escape, reject() and close() are each tried in turn, and none of them closes the dialog or
    // emits finished.
    QTest::keyClick(dialog, Qt::Key_Escape);
    dialog->reject();
    dialog->close();
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(finished, -2);
    // finish() closes the dialog with Accepted.
    dialog->finish();
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(finished, int(QDialog::Accepted));
}

// Every change of the shell's state rebuilds the frame: an unchanged look is
// not set again (that restyles every child), another theme is.
TEST(ShellView, TheFrameIsRestyledOnlyWhenItsLookChanges)
{
    auto prefs = storeWith({makeWorkspace(QStringLiteral("w1"), QStringLiteral("One"))}, QStringLiteral("w1"));
    auto shell = loadedShell(prefs.get());
    // Draining first means the style changes made while the shell starts up are not counted.
    drainEvents();
    QPushButton *help = shell->navigation()->entryFor(ManagerPage::help);
    ASSERT_TRUE(help);
    const auto search = shell->findChildren<QLineEdit *>(QStringLiteral("searchField"));
    ASSERT_EQ(search.size(), 1);
    StyleChanges onButton, onSearch;
    help->installEventFilter(&onButton);
    search.first()->installEventFilter(&onSearch);

    // Counts stay 0 only if neither the button nor the search field was restyled.
    shell->state().setPage(ManagerPage::workspace); // the same page: a rebuild with the same look
    drainEvents();
    EXPECT_EQ(onButton.count, 0);
    EXPECT_EQ(onSearch.count, 0);

    // A switch to the light theme must restyle both and give them the light colours.
    shell->setDarkMode(false);
    drainEvents();
    EXPECT_GT(onButton.count, 0);
    EXPECT_GT(onSearch.count, 0);
    EXPECT_EQ(help->palette().color(QPalette::ButtonText), ShellColors::forTheme(false).muted);
    EXPECT_EQ(search.first()->palette().color(QPalette::Text), ShellColors::forTheme(false).text);
}
