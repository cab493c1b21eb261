// The app library's entry point: initialises Firebase through the host and
// shows the application root.
#include "firebase_core_client.h"

#include "ostrel_manager_app.h"

#include "ostrel/engine/engine.h"
#include "ostrel/error.h"
#include "ostrel/preferences.h"

#include <QPointer>

namespace {

QCoro::Task<> startApplication(QPointer<ostrel::engine::Engine> engine)
{
    try {
        ostrel::FirebaseCoreClient core(engine->appMessenger());
        co_await core.initializeDefaultApp(ostrel::config::firebaseOptions());
    } catch (const std::exception &e) {
        if (engine)
            engine->setRootWidget(ostrel::makeStartupErrorScreen(ostrel::errorText(e)));
        co_return;
    }
    if (!engine)
        co_return;
    auto *root = new ostrel::OstrelManagerApp(ostrel::Preferences::instance());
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
    startApplication(engine);
    return 0;
}
