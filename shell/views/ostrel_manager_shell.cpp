/*
 * Builds the shell's widgets once and then refreshes them from the shell state. A stacked layout
 * switches between the loading indicator and a frame holding the side navigation, the top bar,
 * both banners and the page host. The constructor wires widget signals to state calls and the
 * state's changed signal to rebuild. rebuild reads a PageContext from the state and pushes it into
 * every part. While the state loads, the Dashboard may show a disabled preview built from stored
 * pins.
 */
#include "shell/views/ostrel_manager_shell.h"
#include "workspace/logic/pin_marks.h"

#include "shell/views/data_safety_banner.h"
#include "shell/views/live_task_banner.h"
#include "shell/views/ostrel_manager_app.h"
#include "shell/views/page_host.h"
#include "shell/views/shell_desktop_actions.h"
#include "shell/views/shell_feedback.h"
#include "workspace/logic/shell_state.h"
#include "shell/views/side_navigation.h"
#include "shell/views/top_bar.h"

#include "common/task_runner.h"

#include <QHBoxLayout>
#include <QPointer>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace ostrel {

OstrelManagerShell::OstrelManagerShell(Preferences &store, TaskRunner &tasks, bool isDark, ShellExtensions extensions,
                                       QWidget *parent)
    : QWidget(parent), m_extensions(std::move(extensions)), m_isDark(isDark), m_tasks(tasks)
{
    setObjectName(QStringLiteral("shell"));
    setAutoFillBackground(true);
    m_stack = new QStackedLayout(this);
    m_stack->setContentsMargins(0, 0, 0, 0);
    m_loading = makeLoadingIndicator(this);
    m_stack->addWidget(m_loading);

    m_frame = new QWidget(this);
    auto *row = new QHBoxLayout(m_frame);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    m_navigation = new SideNavigation(m_frame);
    row->addWidget(m_navigation);
    auto *column = new QVBoxLayout;
    column->setSpacing(0);
    m_topBar = new TopBar(m_frame);
    m_banner = new LiveTaskBanner(m_frame);
    m_notice = new DataSafetyBanner(m_frame);
    m_pageHost = new PageHost(m_extensions, m_frame);
    column->addWidget(m_topBar);
    column->addWidget(m_notice);
    column->addWidget(m_banner);
    column->addWidget(m_pageHost, 1);
    row->addLayout(column, 1);
    m_stack->addWidget(m_frame);

    m_toast = new ToastOverlay(this);
    m_dialogs = std::make_unique<WidgetShellDialogs>(this);
    // The state is handed the toast overlay and the dialogs, so both must exist before it is made.
    m_state = std::make_unique<OstrelManagerShellState>(store, *m_toast, *m_dialogs);
    // An epoch supplied by the extensions is shared with its supplier; without one the shell makes
    // and owns its own, so every PageContext carries a non-null pointer.
    m_refreshEpoch = m_extensions.additionalAssetsRefresh;
    if (!m_refreshEpoch) {
        m_ownRefreshEpoch = std::make_unique<AdditionalAssetsRefreshEpoch>();
        m_refreshEpoch = m_ownRefreshEpoch.get();
    }
    // Failures nobody else took are said over the shell (and logged by the
    // runner).
    m_tasks.setFailureReporter([toast = QPointer<ToastOverlay>(m_toast)](const QString &, const QString &message) {
        // Held through QPointer, so a failure reported after the overlay is gone is dropped
        // instead of reaching a deleted widget.
        if (toast)
            toast->toast(message);
    });

    // Commands and handlers capture the raw state pointer; it stays valid because m_state is
    // released only when the shell is destroyed.
    OstrelManagerShellState *state = m_state.get();
    m_commands.renameWorkspace = [state]() { return state->renameWorkspace(); };
    m_commands.deleteWorkspace = [state](QString id) { return state->deleteWorkspaceById(id); };
    m_commands.selectWorkspace = [state](QString id) { return state->selectWorkspace(id); };
    m_commands.goToWorkspace = [state](QString id) { return state->goToWorkspace(id); };
    m_commands.saveUsers = [state](QList<WorkspaceUser> users) { return state->saveWorkspaceUsers(users); };
    m_commands.setPinSize = [state](double size) { return state->setManagerPinSize(size); };

    connect(m_navigation, &SideNavigation::pageSelected, this, [state](ManagerPage page) { state->setPage(page); });
    connect(m_topBar, &TopBar::workspaceChosen, this,
            [state](const QString &id) { state->selectWorkspacePreservePage(id); });
    connect(m_topBar, &TopBar::searchRequested, this, [state](const QString &text) { state->globalSearch(text); });
    connect(m_notice, &DataSafetyBanner::dismissed, this, [state]() { state->dismissNotice(); });
    // Cancels whatever handle setCancellableLiveTask stored last.
    connect(m_banner, &LiveTaskBanner::cancelRequested, this, [this]() { m_liveTask.cancel(); });
    // Every state change redraws the whole view, not just the part that changed.
    connect(m_state.get(), &OstrelManagerShellState::changed, this, &OstrelManagerShell::rebuild);

    // The first rebuild picks the loading indicator or the frame from the state as it stands
    // before initState runs; later updates arrive through changed.
    rebuild();
    m_state->setPreviewsDrawn(true);
    m_state->initState();
    new ShellDesktopActions(*this); // shortcuts and dropped files
}

OstrelManagerShell::~OstrelManagerShell()
{
    // Pages hold pointers into the state and the commands: remove them first.
    delete m_frame;
    m_frame = nullptr;
    // Flows still running must not report into the widgets going away.
    m_tasks.setFailureReporter({});
    m_tasks.cancelAll();
}

void OstrelManagerShell::setCancellableLiveTask(TaskHandle handle)
{
    // Rebuilt at once so the banner's Cancel button reflects whether this handle is running and
    // not yet cancelled.
    m_liveTask = std::move(handle);
    rebuild();
}

bool OstrelManagerShell::showsLoadingIndicator() const { return m_stack->currentWidget() == m_loading; }

void OstrelManagerShell::setDarkMode(bool isDark)
{
    // Setting the same theme again returns early and skips a full rebuild.
    if (m_isDark == isDark)
        return;
    m_isDark = isDark;
    rebuild();
}

PageContext OstrelManagerShell::context() const
{
    PageContext c;
    c.page = m_state->page();
    c.workspace = m_state->workspace();
    c.workspaces = m_state->workspaces();
    // While loading with a stored preview, the preview's records replace the workspace list, and
    // the record found for the selected id, if any, becomes the workspace with its stored pins.
    if (const auto &preview = m_state->state().preview; preview && m_state->loading()) {
        if (const WorkspaceRecord *shown = shownWorkspaceIn(preview->records, m_state->state().selectedWorkspaceId)) {
            c.workspace = *shown;
            c.pinPreview = preview->pinsOf(*shown);
        }
        c.workspaces = preview->records;
    }
    c.colors = ShellColors::forTheme(m_isDark);
    c.isDark = m_isDark;
    c.pinSize = m_state->managerPinSize();
    c.mapFocusRequest = m_state->mapFocusRequest();
    c.shell = m_state.get();
    // Pointers to the shell's own members: pages may use them only while the shell lives.
    c.commands = &m_commands;
    c.tasks = &m_tasks;
    c.additionalAssetsRefresh = m_refreshEpoch;
    return c;
}

void OstrelManagerShell::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // Rebuilds only when the width crosses kCompactBelow: going from 1100 to 1200 rebuilds once,
    // while 1200 to 1300 does not. While loading, the navigation is not on screen, so nothing is
    // done.
    if (m_state && !m_state->loading()) {
        const bool compact = width() < kCompactBelow;
        if (compact != m_navigation->isCompact())
            rebuild();
    }
}

void OstrelManagerShell::rebuild()
{
    const ShellColors colors = ShellColors::forTheme(m_isDark);
    QPalette p = palette();
    p.setColor(QPalette::Window, colors.bg);
    setPalette(p);
    // While the list loads, the Dashboard may show the stored marks of its
    // pins; it cannot be used until the list is there.
    const bool previewing = m_state && m_state->loading() && m_state->state().preview
        && m_state->page() == ManagerPage::workspace;
    // With no state, or while loading without a Dashboard preview, only the indicator is shown,
    // and the frame's parts keep their last content.
    if (!m_state || (m_state->loading() && !previewing)) {
        m_stack->setCurrentWidget(m_loading);
        return;
    }
    // A preview is shown but disabled, so no input reaches pages that rely on the unloaded list.
    m_frame->setEnabled(!previewing);
    m_stack->setCurrentWidget(m_frame);
    const PageContext c = context();
    // Compact uses the same threshold as resizeEvent, so the two stay in agreement.
    m_navigation->update(width() < kCompactBelow, c.page, c.workspace, colors);
    m_topBar->update(c.workspace, c.workspaces, colors);
    m_notice->update(m_state->state().notices, colors);
    m_banner->update(m_state->liveTaskRunning(), m_state->liveTaskAutomatic(), m_state->liveTaskProgress(), colors,
                     m_liveTask.isRunning() && !m_liveTask.isCancelled());
    m_pageHost->update(c);
}

} // namespace ostrel
