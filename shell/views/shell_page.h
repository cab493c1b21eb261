#pragma once
// What the page host hands each page: the current workspace and list, the
// colours, the map settings and the shell's commands. Pages of later
// subsystems register a factory for their ManagerPage value.
#include "shell/views/shell_colors.h"

#include "workspace/logic/manager_page.h"
#include "workspace/logic/workspace_model.h"

#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <map>
#include <memory>

namespace ostrel {

class AdditionalAssetsRefreshEpoch;
struct PinMarks;
class OstrelManagerShellState;
class ImportResult;
class TaskRunner;

// The shell's commands that pages call. Commands of later subsystems are
// empty until those subsystems fill them in.
struct ShellCommands {
    std::function<QCoro::Task<>()> connectWorkspace;
    std::function<QCoro::Task<>()> renameWorkspace;
    std::function<QCoro::Task<>(QString workspaceId)> deleteWorkspace;
    std::function<QCoro::Task<>()> importLogo;
    // The branding kind: "sidebar", "report" or "splash".
    std::function<QCoro::Task<>(QString kind)> importBrandingLogo;
    std::function<QCoro::Task<>(QString kind)> removeBrandingLogo;
    std::function<QCoro::Task<>(QString workspaceId)> selectWorkspace;
    std::function<QCoro::Task<>(QString workspaceId)> goToWorkspace;
    std::function<QCoro::Task<>()> refresh;
    std::function<QCoro::Task<>()> livePullDiagnostic;
    std::function<QCoro::Task<>()> pinPhotoDiagnostic;
    std::function<QCoro::Task<>()> workspaceReconciliation;
    std::function<QCoro::Task<>(QString workspaceId)> previewSendToLive;
    std::function<QCoro::Task<>(WorkspaceAsset)> saveAsset;
    std::function<QCoro::Task<>(WorkspaceAsset)> deleteAsset;
    std::function<QCoro::Task<>(WorkspaceAsset)> createAsset;
    std::function<QCoro::Task<>(QList<WorkspaceUser>)> saveUsers;
    std::function<QCoro::Task<>(bool)> setDarkMode;
    std::function<QCoro::Task<>(double)> setPinSize;
};

struct PageContext {
    ManagerPage page = ManagerPage::workspace;
    WorkspaceRecord workspace;
    QList<WorkspaceRecord> workspaces;
    ShellColors colors;
    bool isDark = true;
    double pinSize = 18;
    int mapFocusRequest = 0;
    OstrelManagerShellState *shell = nullptr;
    const ShellCommands *commands = nullptr;
    // Runs the page's long flows; never null inside the shell.
    TaskRunner *tasks = nullptr;
    // Raised after a Dashboard refresh; never null inside the shell.
    AdditionalAssetsRefreshEpoch *additionalAssetsRefresh = nullptr;
    // While the list is still being read: the stored marks of `workspace`'s
    // pins (its record then holds none). Only the Dashboard is shown then,
    // and nothing on it can be used until the pins are there.
    std::shared_ptr<const PinMarks> pinPreview;
};

// A page (or an embedded part such as the map) that is rebuilt from the
// shell's state: `update` is called on every shell change while it shows.
// What the window hands the page that shows: the action of a keyboard
// shortcut, or a file or folder dropped on the window.
enum class PageAction { newPin, refresh };

class ShellPage : public QWidget
{
    Q_OBJECT
public:
    using QWidget::QWidget;
    virtual void update(const PageContext &context) = 0;
    // False: the page has no such action.
    virtual bool runAction(PageAction) { return false; }
    // False: the page does not open dropped files.
    virtual bool openPath(const QString &) { return false; }
};

using PageFactory = std::function<ShellPage *(const PageContext &context, QWidget *parent)>;

// Factories for pages and parts that later subsystems provide.
struct ShellExtensions {
    std::map<ManagerPage, PageFactory> pages;
    // The workspace map the Dashboard embeds.
    PageFactory workspaceMap;
    // The program's refresh counter; when null the shell keeps one of its own.
    AdditionalAssetsRefreshEpoch *additionalAssetsRefresh = nullptr;
};

// The additional-assets refresh counter: one number for the program, 0 at
// start, raised by 1 after a refresh from the Dashboard finished without an
// error. Every open additional-assets panel lists again when it changes.
class AdditionalAssetsRefreshEpoch : public QObject
{
    Q_OBJECT
public:
    AdditionalAssetsRefreshEpoch() = default;
    int value() const { return m_value; }
    void raise()
    {
        ++m_value;
        Q_EMIT changed(m_value);
    }

Q_SIGNALS:
    void changed(int value);

private:
    int m_value = 0;
};

} // namespace ostrel
