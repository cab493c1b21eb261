// The app library's entry point: starts the application in the engine.
#include "app/app_start.h"

#include "common/preferences.h"

#include <QCoreApplication>

extern "C" Q_DECL_EXPORT int ostrel_app_main(ostrel::engine::Engine *engine)
{
    // Quitting waits (bounded) for the store's pending writes.
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, qApp, []() {
        // A store still opening when the program quits has written nothing.
        if (ostrel::Preferences *store = ostrel::Preferences::existingInstance())
            store->finishWritesAtQuit(ostrel::Preferences::kQuitBudgetMs);
    });
    QPointer<ostrel::engine::Engine> guarded(engine);
    ostrel::runStartShowingFailures(guarded, [guarded]() { return ostrel::startApplication(guarded); });
    return 0;
}
