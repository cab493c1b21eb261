#pragma once
// The app library's Firebase core client: initialises the default app with
// the built-in options through the host's core plug-in.
#include "common/config.h"

#include <qcoro/qcorotask.h>

namespace ostrel::engine {
class BinaryMessenger;
}

namespace ostrel {

class FirebaseCoreClient
{
public:
    explicit FirebaseCoreClient(engine::BinaryMessenger *messenger);
    // Completes when the host has initialised the default app; raises
    // ostrel::Error with a readable reason otherwise.
    QCoro::Task<> initializeDefaultApp(const config::FirebaseOptions &options);

private:
    engine::BinaryMessenger *m_messenger;
};

} // namespace ostrel
