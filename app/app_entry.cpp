// The app library's entry point: initialises Firebase through the host and
// shows the application root.
#include "app/channel_auth_client.h"
#include "app/firebase_core_client.h"

#include "shell/views/ostrel_manager_app.h"
#include "shell/views/ostrel_manager_shell.h"
#include "app/shell_extensions.h"
#include "settings/views/update_check_ui.h"

#include "engine/engine.h"
#include "common/error.h"
#include "common/preferences.h"

#include <QCoreApplication>
#include <QPointer>

namespace {

QCoro::Task<> startApplication(QPointer<ostrel::engine::Engine> engine)
{
    try {
        ostrel::FirebaseCoreClient core(engine->appMessenger());
        const ostrel::config::FirebaseOptions options = ostrel::config::firebaseOptions();
        QCoro::Task<> initialising = core.initializeDefaultApp(options);
        co_await std::move(initialising);
    } catch (const std::exception &e) {
        if (engine)
            engine->setRootWidget(ostrel::makeStartupErrorScreen(ostrel::errorText(e)));
        co_return;
    }
    if (!engine)
        co_return;
    // The live link reaches the identity service through the host.
    static ostrel::ChannelAuthClient auth(engine->appMessenger());
    ostrel::setDefaultAuthClient(&auth);
    auto services = std::make_shared<ostrel::AppServices>();
    auto *root = new ostrel::OstrelManagerApp(ostrel::Preferences::instance(), [services](ostrel::OstrelManagerApp *app) {
        auto *shell = new ostrel::OstrelManagerShell(&ostrel::Preferences::instance(), app->darkMode(),
                                                     ostrel::makeShellExtensions(services), app);
        QObject::connect(app, &ostrel::OstrelManagerApp::darkModeChanged, shell, &ostrel::OstrelManagerShell::setDarkMode);
        shell->commands().setDarkMode = [guarded = QPointer<ostrel::OstrelManagerApp>(app)](bool dark) -> QCoro::Task<> {
            return guarded ? guarded->setDarkMode(dark) : QCoro::Task<>();
        };
        ostrel::wireShell(*shell, *services);
        // The services hold references into the shell: they go with it.
        QObject::connect(shell, &QObject::destroyed, [services]() { services->release(); });
        return static_cast<QWidget *>(shell);
    }, [](ostrel::OstrelManagerApp *app) { ostrel::scheduleAutomaticUpdateCheck(app); });
    engine->setRootWidget(root);
    QPointer<ostrel::OstrelManagerApp> guarded(root);
    engine->addNextFrameCallback([guarded]() {
        if (guarded)
            guarded->firstFrameDrawn();
    });
}

} // namespace

extern "C" Q_DECL_EXPORT int ostrel_app_main(ostrel::engine::Engine *engine)
{
    // Quitting waits (bounded) for the store's pending writes.
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, qApp, []() {
        ostrel::Preferences::instance().finishWritesAtQuit(ostrel::Preferences::kQuitBudgetMs);
    });
    startApplication(engine);
    return 0;
}
