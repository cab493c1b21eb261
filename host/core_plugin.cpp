/*
 * Registers a method channel whose handler keeps a list of initialised apps in a CoreState shared
 * by its captured pointer. One method returns every stored app as a name and options map, in the
 * order the names were first seen. The other validates the options, then replaces the entry with
 * the same name or appends a new one, and answers with that app. Any other method gets
 * notImplemented.
 */
#include "host/core_plugin.h"

#include "engine/channels.h"
#include "engine/engine.h"
#include "engine/plugin_channels.h"

#include <memory>

namespace ostrel::host {

using namespace ostrel::engine;

namespace {

// Held through a shared_ptr captured by the handler, so the list lives as long as the handler
// does, not just this call.
struct CoreState {
    // App name -> its options, in initialisation order.
    EncodableMap apps;
};

EncodableValue appValue(const EncodableValue &name, const EncodableValue &options)
{
    return EncodableValue(makeMap({{"name", name}, {"options", options}}));
}

bool optionsValid(const EncodableValue &options)
{
    // Options must be a map whose keys are text and whose values are text or null; anything else
    // is refused.
    if (!options.is<EncodableMap>())
        return false;
    // Every option that is present must be text.
    for (const auto &[k, v] : options.as<EncodableMap>()) {
        if (!k.is<QString>() || !(v.is<QString>() || v.isNull()))
            return false;
    }
    return true;
}

} // namespace

void registerCorePlugin(PluginRegistrar *registrar)
{
    auto state = std::make_shared<CoreState>();
    MethodChannel channel(registrar->messenger(), QString::fromUtf8(channels::kFirebaseCore));
    channel.setMethodCallHandler([state](const MethodCall &call, std::unique_ptr<MethodResult> result) {
        if (call.method == QLatin1String(channels::kInitializeCore)) {
            EncodableList apps;
            // Iterated in stored order, so the answer lists apps as they were first initialised.
            for (const auto &[name, options] : state->apps)
                apps.push_back(appValue(name, options));
            result->success(EncodableValue(std::move(apps)));
            return;
        }
        if (call.method == QLatin1String(channels::kInitializeApp)) {
            QString name = call.arguments.value(QStringLiteral("appName")).toString();
            // A missing or empty app name falls back to the default app name, so both land on one
            // entry.
            if (name.isEmpty())
                name = QString::fromUtf8(channels::kDefaultAppName);
            const EncodableValue options = call.arguments.value(QStringLiteral("options"));
            if (!optionsValid(options)) {
                result->error(QStringLiteral("invalid-options"), QStringLiteral("The Firebase options are not valid."));
                return;
            }
            bool replaced = false;
            // The loop does not stop at the first match, so every entry with this name receives
            // the new options; the position in the list is kept.
            for (auto &[existing, stored] : state->apps) {
                if (existing.toString() == name) {
                    stored = options;
                    replaced = true;
                }
            }
            if (!replaced)
                state->apps.emplace_back(EncodableValue(name), options);
            result->success(appValue(EncodableValue(name), options));
            return;
        }
        result->notImplemented();
    });
}

} // namespace ostrel::host
