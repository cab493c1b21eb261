#pragma once
// The update check as the user meets it: the automatic check a few seconds
// after the first frame, the manual check from Settings, their dialogs, the
// download with its progress dialog and the installer step.
#include "settings/logic/update_check.h"

#include "common/task_runner.h"

#include <QPointer>
#include <QWidget>

#include <chrono>
#include <functional>

namespace ostrel {

class DesktopOpener;
class OstrelManagerApp;

// What the update check works with; the program keeps one in its context.
struct UpdateEnvironment {
    HttpClient *http = nullptr;         // required; outlives the check
    Preferences *preferences = nullptr; // required; outlives the check
    DesktopOpener *opener = nullptr;    // opens the download page and folder
    QString downloadFolder;             // empty: the system's temporary folder
    // Starts the downloaded installer after checking its signature; false
    // with a reason when it cannot. The app sets it where the system can
    // (app/windows_installer.h); null: nothing starts, and the user is told
    // where the installer was saved.
    std::function<bool(const QString &installerPath, QString *error)> startInstaller;
    std::function<void()> quit; // null: the application exits with code 0
    std::chrono::milliseconds quitDelay{1200};
};

// Never fails: errors end inside (shown only on manual runs).
QCoro::Task<> checkOstrelManagerForUpdates(UpdateEnvironment environment, QPointer<QWidget> context, bool automatic);
// False after a failure (reported while `context` exists); after a started
// installer the program ends.
QCoro::Task<bool> downloadAndLaunchOstrelManagerUpdate(UpdateEnvironment environment, QPointer<QWidget> context,
                                                       update::ReleaseInfo release);
// Starts the check on `tasks` as a task of the program (nobody waits on it;
// the check says how it went itself).
TaskHandle startUpdateCheck(TaskRunner &tasks, UpdateEnvironment environment, QPointer<QWidget> context,
                            bool automatic);
// Opens the download page; says so over `context` when it cannot.
void openOstrelManagerDownload(DesktopOpener *opener, QWidget *context);
// Whether a check (automatic or manual) is under way: a second one started
// meanwhile returns at once.
bool updateCheckRunning();

// The automatic check: 3 s after the first frame, then up to four more tries
// 2 s apart while the root is not on screen. It runs on the root's task
// runner.
void scheduleAutomaticUpdateCheck(UpdateEnvironment environment, OstrelManagerApp *app, int attempt = 0);

// Object names of the dialogs, for finding them on screen.
inline constexpr const char *kUpdateAvailableDialog = "updateAvailableDialog";
inline constexpr const char *kUpToDateDialog = "upToDateDialog";
inline constexpr const char *kCheckFailedDialog = "updateCheckFailedDialog";
inline constexpr const char *kUpdateProgressDialog = "updateProgressDialog";
inline constexpr const char *kInstallFailedDialog = "updateInstallFailedDialog";
inline constexpr const char *kInstallerSavedDialog = "updateInstallerSavedDialog";
inline constexpr const char *kUpdateCheckingDialog = "updateCheckingDialog";

} // namespace ostrel
