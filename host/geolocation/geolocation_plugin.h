#pragma once
#include "engine/codec.h"

#include <QtCore/qglobal.h>

#if defined(OSTREL_GEOLOCATION_BUILD)
#define OSTREL_GEOLOCATION_EXPORT Q_DECL_EXPORT
#else
#define OSTREL_GEOLOCATION_EXPORT Q_DECL_IMPORT
#endif

class QGeoPositionInfo;

namespace ostrel::engine {
class PluginRegistrar;
}

namespace ostrel::host {

// The geolocation plug-in (its own library): location-service check,
// permission check and request, and one current position.
OSTREL_GEOLOCATION_EXPORT void registerGeolocationPlugin(engine::PluginRegistrar *registrar);

// The answer to getCurrentPosition: latitude, longitude, accuracy (metres;
// not a finite number when the source does not know it) and timestamp.
OSTREL_GEOLOCATION_EXPORT engine::EncodableMap positionMessage(const QGeoPositionInfo &info);

} // namespace ostrel::host
