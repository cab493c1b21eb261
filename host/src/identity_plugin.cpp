#include "identity_plugin.h"

#include "ostrel/engine/engine.h"

namespace ostrel::host {

void registerIdentityPlugin(engine::PluginRegistrar *registrar)
{
    // Registered first so its channel exists before any other plug-in's;
    // its methods are installed by the identity service.
    Q_UNUSED(registrar);
}

} // namespace ostrel::host
