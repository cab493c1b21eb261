/*
 * Asks the engine for one registrar per plug-in name and hands each to its registration function:
 * identity, then core, then geolocation.
 */
#include "host/plugin_registrant.h"

#include "host/core_plugin.h"
#include "host/geolocation/geolocation_plugin.h"
#include "host/identity_plugin.h"

#include "engine/engine.h"

namespace ostrel::host {

void registerHostPlugins(engine::Engine *engine)
{
    // No service is passed, so the plug-in builds its own.
    registerIdentityPlugin(engine->registrarForPlugin(QString::fromUtf8(kIdentityPluginName)));
    registerCorePlugin(engine->registrarForPlugin(QString::fromUtf8(kCorePluginName)));
    registerGeolocationPlugin(engine->registrarForPlugin(QString::fromUtf8(kGeolocationPluginName)));
}

} // namespace ostrel::host
