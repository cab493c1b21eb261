#pragma once

namespace ostrel::engine {
class PluginRegistrar;
}

namespace ostrel {
class IdentityService;
}

namespace ostrel::host {

// The identity plug-in: current user, anonymous sign-in and ID tokens for
// the app library's authentication client. With no service given, the
// plug-in makes its own over the network and the OS credential store.
void registerIdentityPlugin(engine::PluginRegistrar *registrar, IdentityService *service = nullptr);

} // namespace ostrel::host
