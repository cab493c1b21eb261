#pragma once

namespace ostrel::engine {
class PluginRegistrar;
}

namespace ostrel::host {

// The Firebase core plug-in: initialises the app with the options the app
// library sends and answers the apps that are initialised.
void registerCorePlugin(engine::PluginRegistrar *registrar);

} // namespace ostrel::host
