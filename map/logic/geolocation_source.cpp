/*
 * Gets one position for the map in stages. locateForMap checks the service, then permission
 * (asking again once if it was denied), then requests a single fix, and maps each failure to a
 * fixed message. QtGeolocationSource does this over Qt Positioning: it creates the system default
 * source lazily and owns only that one, while FixWaiter joins the position and error signals into
 * one awaitable done signal. ScriptedGeolocationSource answers from its public fields and counts
 * the requests it gets.
 */
#include "map/logic/geolocation_source.h"

#include "common/error.h"

#include <QGeoPositionInfoSource>
#include <QTimer>

#include <qcoro/qcorosignal.h>

#include <cmath>
#include <limits>

namespace ostrel {

QtGeolocationSource::QtGeolocationSource(QGeoPositionInfoSource *source)
    : m_source(source)
{
}

QtGeolocationSource::~QtGeolocationSource()
{
    if (m_owned && m_source)
        delete m_source.data();
}

QGeoPositionInfoSource *QtGeolocationSource::source()
{
    // The default source is tried only once, and a failed creation is not retried. Only a created
    // source is owned, so a source passed in is never deleted here; if such a source is destroyed
    // first, the QPointer empties and a default source is tried.
    if (!m_source && !m_triedDefault) {
        m_triedDefault = true;
        m_source = QGeoPositionInfoSource::createDefaultSource(nullptr);
        m_owned = m_source != nullptr;
    }
    return m_source;
}

QCoro::Task<bool> QtGeolocationSource::isLocationServiceEnabled()
{
    QGeoPositionInfoSource *s = source();
    co_return s && s->supportedPositioningMethods() != QGeoPositionInfoSource::NoPositioningMethods;
}

QCoro::Task<LocationPermission> QtGeolocationSource::checkPermission()
{
    // The system is not queried: any existing source counts as whileInUse.
    co_return source() ? LocationPermission::whileInUse : LocationPermission::unableToDetermine;
}

QCoro::Task<LocationPermission> QtGeolocationSource::requestPermission()
{
    return checkPermission();
}

namespace {
// Turns the source's two outcomes into one signal that can be awaited.
class FixWaiter : public QObject
{
    Q_OBJECT
public:
    explicit FixWaiter(QGeoPositionInfoSource *source)
    {
        connect(source, &QGeoPositionInfoSource::positionUpdated, this, [this](const QGeoPositionInfo &info) {
            // An invalid update is ignored, and the wait goes on until a valid one arrives, an
            // error occurs or the time-out passes.
            if (!info.isValid())
                return;
            MapPositionFix fix{info.coordinate().latitude(), info.coordinate().longitude(),
                               std::numeric_limits<double>::quiet_NaN()};
            if (info.hasAttribute(QGeoPositionInfo::HorizontalAccuracy))
                fix.accuracy = info.attribute(QGeoPositionInfo::HorizontalAccuracy);
            result = fix;
            finished = true;
            Q_EMIT done();
        });
        // An error ends the wait without a result, which currentPosition turns into "No position
        // fix."
        connect(source, &QGeoPositionInfoSource::errorOccurred, this, [this] {
            finished = true;
            Q_EMIT done();
        });
    }
    std::optional<MapPositionFix> result;
    bool finished = false;
Q_SIGNALS:
    void done();
};
} // namespace

QCoro::Task<MapPositionFix> QtGeolocationSource::currentPosition(std::chrono::milliseconds timeout)
{
    QGeoPositionInfoSource *s = source();
    if (!s)
        throw Error(QStringLiteral("No position source."));
    s->setPreferredPositioningMethods(QGeoPositionInfoSource::AllPositioningMethods);
    // The waiter lives in this coroutine frame, and Qt drops its connections when it is destroyed
    // at return, so later updates reach nothing.
    FixWaiter waiter(s);
    s->requestUpdate(int(timeout.count()));
    // The source reports its own time-out; ours is a guard for sources that
    // never answer.
    // Some sources answer inside requestUpdate already.
    if (!waiter.finished) {
        // Waits up to the requested timeout plus 500 ms; an expired wait leaves result empty and
        // falls through to the throw below.
        auto doneSignal = qCoro(&waiter, &FixWaiter::done, timeout + std::chrono::milliseconds(500));
        co_await doneSignal;
    }
    if (!waiter.result)
        throw Error(QStringLiteral("No position fix."));
    co_return *waiter.result;
}

QCoro::Task<bool> ScriptedGeolocationSource::isLocationServiceEnabled() { co_return serviceEnabled; }

QCoro::Task<LocationPermission> ScriptedGeolocationSource::checkPermission() { co_return permission; }

QCoro::Task<LocationPermission> ScriptedGeolocationSource::requestPermission()
{
    ++permissionRequests;
    // Overwrites permission, so a later checkPermission returns the scripted answer.
    permission = answerToRequest;
    co_return permission;
}

QCoro::Task<MapPositionFix> ScriptedGeolocationSource::currentPosition(std::chrono::milliseconds)
{
    ++positionRequests;
    if (!fix)
        throw Error(QStringLiteral("No position fix."));
    co_return *fix;
}

QCoro::Task<GpsOutcome> locateForMap(GeolocationSource &source, std::chrono::milliseconds timeout)
{
    try {
        if (!co_await source.isLocationServiceEnabled())
            co_return GpsOutcome{std::nullopt, gps::kServiceOff};
        LocationPermission permission = co_await source.checkPermission();
        // Only a plain denial is asked again. deniedForever is not asked again, and
        // unableToDetermine goes on to the fix.
        if (permission == LocationPermission::denied)
            permission = co_await source.requestPermission();
        if (permission == LocationPermission::denied || permission == LocationPermission::deniedForever)
            co_return GpsOutcome{std::nullopt, gps::kPermissionRefused};
        const MapPositionFix fix = co_await source.currentPosition(timeout);
        // A fix with NaN or infinite coordinates counts as unavailable; a NaN accuracy is still
        // accepted.
        if (!std::isfinite(fix.lat) || !std::isfinite(fix.lng))
            co_return GpsOutcome{std::nullopt, gps::kUnavailable};
        co_return GpsOutcome{fix, gps::kShown};
    } catch (...) {
        co_return GpsOutcome{std::nullopt, gps::kUnavailable};
    }
}

QCoro::Task<GpsOutcome> locateForMap(std::shared_ptr<GeolocationSource> source, std::chrono::milliseconds timeout)
{
    // The shared_ptr parameter stays in this coroutine's frame until the inner steps end.
    QCoro::Task<GpsOutcome> steps = locateForMap(*source, timeout);
    co_return co_await std::move(steps);
}

} // namespace ostrel

#include "geolocation_source.moc"
