#pragma once
// The shell view: the loading indicator until the store is read, then the
// side navigation beside a column of the top bar, the live-task banner and
// the page host. It owns the shell state and rebuilds from it on every
// change.
#include "common/task_runner.h"
#include "shell/views/shell_page.h"

#include <QWidget>

#include <memory>

class QStackedLayout;

namespace ostrel {

class DataSafetyBanner;
class LiveTaskBanner;
class OstrelManagerShellState;
class PageHost;
class Preferences;
class SideNavigation;
class ToastOverlay;
class TopBar;
class WidgetShellDialogs;

class OstrelManagerShell : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kCompactBelow = 1180;

    // `extensions` supplies the pages and parts of later subsystems; the
    // shell fills in the commands it owns itself. `tasks` is the program's
    // task runner; it outlives the shell.
    OstrelManagerShell(Preferences &store, TaskRunner &tasks, bool isDark, ShellExtensions extensions = {},
                       QWidget *parent = nullptr);
    ~OstrelManagerShell() override;

    OstrelManagerShellState &state() const { return *m_state; }
    ShellCommands &commands() { return m_commands; }
    void setDarkMode(bool isDark);
    bool isDark() const { return m_isDark; }

    SideNavigation *navigation() const { return m_navigation; }
    TopBar *topBar() const { return m_topBar; }
    LiveTaskBanner *banner() const { return m_banner; }
    DataSafetyBanner *noticeBanner() const { return m_notice; }
    PageHost *pageHost() const { return m_pageHost; }
    ToastOverlay *toaster() const { return m_toast; }
    TaskRunner &tasks() const { return m_tasks; }
    bool showsLoadingIndicator() const;
    // The live task the banner's Cancel button cancels while it runs.
    void setCancellableLiveTask(TaskHandle handle);

Q_SIGNALS:
    void darkModeRequested(bool isDark);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void rebuild();
    PageContext context() const;

    ShellExtensions m_extensions;
    ShellCommands m_commands;
    bool m_isDark;
    ToastOverlay *m_toast;
    std::unique_ptr<WidgetShellDialogs> m_dialogs;
    std::unique_ptr<OstrelManagerShellState> m_state;
    TaskRunner &m_tasks;
    std::unique_ptr<AdditionalAssetsRefreshEpoch> m_ownRefreshEpoch;
    AdditionalAssetsRefreshEpoch *m_refreshEpoch = nullptr;
    TaskHandle m_liveTask;
    QStackedLayout *m_stack;
    QWidget *m_loading;
    QWidget *m_frame;
    SideNavigation *m_navigation;
    TopBar *m_topBar;
    LiveTaskBanner *m_banner;
    DataSafetyBanner *m_notice;
    PageHost *m_pageHost;
};

} // namespace ostrel
