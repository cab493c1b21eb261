#pragma once

namespace ostrel::engine {
class Engine;
}

namespace ostrel::host {

// Plug-in registration names, in registration order.
inline constexpr const char *kIdentityPluginName = "FirebaseAuthPlugin";
inline constexpr const char *kCorePluginName = "FirebaseCorePlugin";
inline constexpr const char *kGeolocationPluginName = "GeolocationPlugin";

// Registers the identity, core and geolocation plug-ins, in this order.
void registerHostPlugins(engine::Engine *engine);

} // namespace ostrel::host
