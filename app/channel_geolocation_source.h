#pragma once
// The map's position source over the host's geolocation plug-in.
#include "map/logic/geolocation_source.h"

namespace ostrel::engine {
class BinaryMessenger;
}

namespace ostrel {

class ChannelGeolocationSource : public GeolocationSource
{
public:
    explicit ChannelGeolocationSource(engine::BinaryMessenger *messenger);
    QCoro::Task<bool> isLocationServiceEnabled() override;
    QCoro::Task<LocationPermission> checkPermission() override;
    QCoro::Task<LocationPermission> requestPermission() override;
    QCoro::Task<MapPositionFix> currentPosition(std::chrono::milliseconds timeout) override;

private:
    QCoro::Task<LocationPermission> permission(const QString &method);
    engine::BinaryMessenger *m_messenger;
};

// The permission named by the plug-in's answer.
LocationPermission locationPermissionFromName(const QString &name);

} // namespace ostrel
