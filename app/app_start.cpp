#include "app/app_start.h"
#include "shell/views/modal_dialog.h"

#include "app/app_context.h"

#include "app/channel_auth_client.h"
#include "app/firebase_core_client.h"
#include "app/shell_extensions.h"

#include "shell/views/ostrel_manager_app.h"
#include "shell/views/ostrel_manager_shell.h"
#include "settings/views/update_check_ui.h"

#ifdef Q_OS_WIN
#include "app/windows_installer.h"
#endif

#include "app/system_desktop_opener.h"
#include "common/error.h"
#include "live/client/firestore_client.h"
#include "live/sync/live_sync_interfaces.h"
#include "shell/views/shell_page.h"
#include "workspace/logic/map_display_preferences.h"
#include "common/local_database.h"
#include "common/preferences.h"
#include "workspace/logic/workspace_table.h"
#include "net/http_client.h"

namespace ostrel {

namespace {

void showStartupFailure(engine::Engine *engine, const QString &reason)
{
    if (engine)
        engine->setRootWidget(makeStartupErrorScreen(reason));
}

// Opens the program's store and starts reading its workspace list as soon
// as it is open, on worker threads while the start goes on: a large list is
// then read while the engine and the window are still being set up.
QCoro::Task<> openStoreAndStartReading()
{
    QCoro::Task<> opening = Preferences::openInstance([](const Preferences &store) {
        if (const std::shared_ptr<LocalDatabase> db = store.database())
            WorkspaceTable::startReading(db);
    });
    co_await std::move(opening);
}

} // namespace

QCoro::Task<> startApplication(QPointer<engine::Engine> engine)
{
    // Left to end by itself when the start ends early.
    QCoro::Task<> opening = openStoreAndStartReading();
    try {
        FirebaseCoreClient core(engine->appMessenger());
        const config::FirebaseOptions options = config::firebaseOptions();
        QCoro::Task<> initialising = core.initializeDefaultApp(options);
        co_await std::move(initialising);
    } catch (const TaskCancelled &) {
        co_return; // the program quit first
    } catch (const std::exception &e) {
        showStartupFailure(engine, errorText(e));
        co_return;
    }
    if (!engine)
        co_return;
    // The local store opens (and converts or rebuilds itself) on worker
    // threads: the window shows its loading indicator meanwhile.
    engine->setRootWidget(makeLoadingIndicator());
    // Shown before the shell is built, even when the store is open already.
    co_await yieldToEventLoop();
    co_await std::move(opening);
    if (!engine)
        co_return;
    // The live link reaches the identity service through the host.
    static ChannelAuthClient auth(engine->appMessenger());
    // The program's context lives as long as the program; this is the one
    // place that reaches the process-wide instances.
    static AppContext context;
    static AdditionalAssetsRefreshEpoch refreshEpoch;
    static SystemDesktopOpener opener;
    static ManagerMapDisplayPreferences mapDisplay(Preferences::instance());
    static UpdateEnvironment updates;
    context.auth = &auth;
    context.http = &defaultHttpClient();
    context.preferences = &Preferences::instance();
    useDialogFolderStore(context.preferences);
    updates.http = context.http;
    updates.preferences = context.preferences;
    updates.opener = &opener;
#ifdef Q_OS_WIN
    updates.startInstaller = startVerifiedWindowsInstaller;
#endif
    context.firestore = std::make_shared<FirestoreClient>(*context.http, context.auth, context.preferences);
    context.opener = &opener;
    context.clock = systemLiveSyncClock();
    context.mapDisplay = &mapDisplay;
    context.additionalAssetsRefresh = &refreshEpoch;
    context.updates = &updates;
    auto services = std::make_shared<AppServices>();
    auto *root = new OstrelManagerApp(*context.preferences, *context.mapDisplay, *context.tasks, [services](OstrelManagerApp *app) {
        ShellExtensions extensions = makeShellExtensions(context, services);
        auto *shell = new OstrelManagerShell(*context.preferences, *context.tasks, app->darkMode(), std::move(extensions), app);
        QObject::connect(app, &OstrelManagerApp::darkModeChanged, shell, &OstrelManagerShell::setDarkMode);
        shell->commands().setDarkMode = [guarded = QPointer<OstrelManagerApp>(app)](bool dark) -> QCoro::Task<> {
            if (!guarded)
                co_return;
            const TaskHandle storing = guarded->setDarkMode(dark);
            QCoro::Task<std::pair<TaskOutcome, QString>> ending = storing.finished();
            const std::pair<TaskOutcome, QString> ended = co_await std::move(ending);
            if (ended.first == TaskOutcome::failed)
                throw Error(QStringLiteral("The theme choice could not be saved: ") + ended.second);
        };
        wireShell(*shell, context, *services);
        // The services hold references into the shell: they go with it.
        QObject::connect(shell, &QObject::destroyed, [services]() { services->release(); });
        return static_cast<QWidget *>(shell);
    }, [](OstrelManagerApp *app) { scheduleAutomaticUpdateCheck(*context.updates, app); });
    engine->setRootWidget(root);
    QPointer<OstrelManagerApp> guarded(root);
    engine->addNextFrameCallback([guarded]() {
        if (guarded)
            guarded->firstFrameDrawn();
    });
}

QCoro::Task<> runStartShowingFailures(QPointer<engine::Engine> engine, std::function<QCoro::Task<>()> start)
{
    try {
        QCoro::Task<> starting = start();
        co_await std::move(starting);
    } catch (const TaskCancelled &) {
        // The program quit before its start ended: nothing to show.
    } catch (const std::exception &e) {
        showStartupFailure(engine, errorText(e));
    } catch (...) {
        showStartupFailure(engine, QStringLiteral("An unknown error stopped the start."));
    }
}

} // namespace ostrel
