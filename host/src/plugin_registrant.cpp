/*
 * Registers the host's plug-ins with the engine, each through the registrar the engine gives for
 * that plug-in's name.
 */
#include "plugin_registrant.h"

#include "core_plugin.h"
#include "geolocation_plugin.h"
#include "identity_plugin.h"

#include "ostrel/engine/engine.h"

namespace ostrel::host {

void registerHostPlugins(engine::Engine *engine)
{
    // Identity goes first so its channel exists before any other plug-in's; core and geolocation
    // follow.
    registerIdentityPlugin(engine->registrarForPlugin(QString::fromUtf8(kIdentityPluginName)));
    registerCorePlugin(engine->registrarForPlugin(QString::fromUtf8(kCorePluginName)));
    registerGeolocationPlugin(engine->registrarForPlugin(QString::fromUtf8(kGeolocationPluginName)));
}

} // namespace ostrel::host
