#pragma once
// The computer's position for the map's "Go to my location". The host's
// geolocation plug-in is reached through a GeolocationSource; this file has
// the interface, an implementation over Qt Positioning and a scripted one.
#include <QObject>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QGeoPositionInfoSource;

namespace ostrel {

enum class LocationPermission { denied, deniedForever, whileInUse, always, unableToDetermine };

struct MapPositionFix
{
    double lat = 0.0;
    double lng = 0.0;
    double accuracy = 0.0; // horizontal, metres; NaN when unknown
};

class GeolocationSource
{
public:
    virtual ~GeolocationSource() = default;
    virtual QCoro::Task<bool> isLocationServiceEnabled() = 0;
    virtual QCoro::Task<LocationPermission> checkPermission() = 0;
    virtual QCoro::Task<LocationPermission> requestPermission() = 0;
    // One fix at the best accuracy; raises ostrel::Error on failure or when
    // none arrives within `timeout`.
    virtual QCoro::Task<MapPositionFix> currentPosition(std::chrono::milliseconds timeout) = 0;
};

// Qt Positioning. Without a position source of the system the location
// service counts as off; permission is granted by the system itself here.
class QtGeolocationSource : public GeolocationSource
{
public:
    // `source` empty: the system's default source, made on first use.
    explicit QtGeolocationSource(QGeoPositionInfoSource *source = nullptr);
    ~QtGeolocationSource() override;

    QCoro::Task<bool> isLocationServiceEnabled() override;
    QCoro::Task<LocationPermission> checkPermission() override;
    QCoro::Task<LocationPermission> requestPermission() override;
    QCoro::Task<MapPositionFix> currentPosition(std::chrono::milliseconds timeout) override;

private:
    QGeoPositionInfoSource *source();
    QPointer<QGeoPositionInfoSource> m_source;
    bool m_owned = false;
    bool m_triedDefault = false;
};

// A source that answers from fields set by its owner (tests, machines
// without positioning).
class ScriptedGeolocationSource : public GeolocationSource
{
public:
    bool serviceEnabled = true;
    LocationPermission permission = LocationPermission::whileInUse;
    LocationPermission answerToRequest = LocationPermission::whileInUse;
    std::optional<MapPositionFix> fix;     // none: the position request fails
    int permissionRequests = 0;
    int positionRequests = 0;

    QCoro::Task<bool> isLocationServiceEnabled() override;
    QCoro::Task<LocationPermission> checkPermission() override;
    QCoro::Task<LocationPermission> requestPermission() override;
    QCoro::Task<MapPositionFix> currentPosition(std::chrono::milliseconds timeout) override;
};

struct GpsOutcome
{
    std::optional<MapPositionFix> fix;
    QString message;
};

namespace gps {
inline const QString kServiceOff = QStringLiteral("Location service is not enabled on this computer.");
inline const QString kPermissionRefused = QStringLiteral("Location permission was not granted.");
inline const QString kShown = QStringLiteral("Current location shown on map.");
inline const QString kUnavailable = QStringLiteral("GPS location unavailable on this device.");
inline constexpr double kFixZoom = 17.0;
// The position request gives up after this, so the button never waits
// without an answer.
inline constexpr std::chrono::milliseconds kFixTimeout{20000};
} // namespace gps

// Steps of "Go to my location" up to the fix: service check, permission
// (asked once when denied), one position. Never fails.
QCoro::Task<GpsOutcome> locateForMap(GeolocationSource &source,
                                     std::chrono::milliseconds timeout = gps::kFixTimeout);
// The same, keeping `source` alive until the steps end, for callers that may
// be gone by then.
QCoro::Task<GpsOutcome> locateForMap(std::shared_ptr<GeolocationSource> source,
                                     std::chrono::milliseconds timeout = gps::kFixTimeout);

} // namespace ostrel
