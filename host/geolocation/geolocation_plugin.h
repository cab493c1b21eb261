#pragma once
#include <QtCore/qglobal.h>

#if defined(OSTREL_GEOLOCATION_BUILD)
#define OSTREL_GEOLOCATION_EXPORT Q_DECL_EXPORT
#else
#define OSTREL_GEOLOCATION_EXPORT Q_DECL_IMPORT
#endif

namespace ostrel::engine {
class PluginRegistrar;
}

namespace ostrel::host {

// The geolocation plug-in (its own library): location-service check,
// permission check and request, and one current position.
OSTREL_GEOLOCATION_EXPORT void registerGeolocationPlugin(engine::PluginRegistrar *registrar);

} // namespace ostrel::host
