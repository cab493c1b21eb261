/*
 * Initialises the host's default Firebase app by sending the built-in options as one call on the
 * core channel, with a twenty-second limit. The options are nested beside the default app name.
 * Success simply returns. A missing plug-in or any other error becomes an Error with a readable
 * reason. The program-closing code instead becomes TaskCancelled, so the start treats it as a quit
 * rather than a failure.
 */
#include "app/firebase_core_client.h"

#include "engine/awaitable_channel.h"
#include "engine/plugin_channels.h"
#include "common/error.h"
#include "common/task_runner.h"

namespace ostrel {

using namespace ostrel::engine;

FirebaseCoreClient::FirebaseCoreClient(BinaryMessenger *messenger) : m_messenger(messenger) {}

QCoro::Task<> FirebaseCoreClient::initializeDefaultApp(const config::FirebaseOptions &options)
{
    const MethodChannel channel(m_messenger, QString::fromUtf8(channels::kFirebaseCore));
    // Fields in the order of the platform's options type.
    const EncodableMap fields = makeMap({
        {"apiKey", EncodableValue(options.apiKey)},
        {"appId", EncodableValue(options.appId)},
        {"messagingSenderId", EncodableValue(options.messagingSenderId)},
        {"projectId", EncodableValue(options.projectId)},
        {"authDomain", EncodableValue(options.authDomain)},
        {"storageBucket", EncodableValue(options.storageBucket)},
    });
    // The options map is nested under its own key, not flattened beside appName.
    const EncodableMap args = makeMap({
        {"appName", EncodableValue(channels::kDefaultAppName)},
        {"options", EncodableValue(fields)},
    });
    QCoro::Task<MethodOutcome> pending = invokeAwaitable(channel, QString::fromUtf8(channels::kInitializeApp),
                                                         EncodableValue(args), std::chrono::seconds(20));
    MethodOutcome outcome = co_await std::move(pending);
    switch (outcome.kind) {
    case MethodOutcome::Success:
        co_return;
    case MethodOutcome::NotImplemented:
        throw Error(QStringLiteral("The Firebase core plug-in is not available."));
    case MethodOutcome::Error:
        // Quitting before the answer came is not a failed start.
        if (outcome.errorCode == QLatin1String(kProgramClosingCode))
            throw TaskCancelled();
        throw Error(QStringLiteral("Firebase could not be initialised: %1").arg(outcome.errorMessage));
    }
}

} // namespace ostrel
