#pragma once

namespace ostrel::engine {
class PluginRegistrar;
}

namespace ostrel::host {

// The identity plug-in: current user, anonymous sign-in and ID tokens for
// the app library's authentication client.
void registerIdentityPlugin(engine::PluginRegistrar *registrar);

} // namespace ostrel::host
