/*
 * Answers the geolocation channel from the platform's default position source. The service and
 * permission queries each create a short-lived source just to inspect it. getCurrentPosition
 * creates a source that lives until it answers once, and a success is converted by positionMessage
 * into a map of latitude, longitude, accuracy and timestamp. Unknown methods get notImplemented.
 */
#include "host/geolocation/geolocation_plugin.h"

#include "engine/channels.h"
#include "engine/engine.h"
#include "engine/plugin_channels.h"

#include <QGeoPositionInfoSource>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <limits>
#include <memory>

namespace ostrel::host {

using namespace ostrel::engine;

namespace {

// Permission answers as the app's client expects them.
const char *kPermissionGranted = "whileInUse";
const char *kPermissionDenied = "denied";

std::unique_ptr<QGeoPositionInfoSource> makeSource()
{
    return std::unique_ptr<QGeoPositionInfoSource>(QGeoPositionInfoSource::createDefaultSource(nullptr));
}

void currentPosition(const EncodableValue &args, std::unique_ptr<MethodResult> result)
{
    // With no timeLimitMs the request waits up to 15000 ms.
    const qint64 timeLimit = args.value(QStringLiteral("timeLimitMs")).toInt().value_or(15000);
    QGeoPositionInfoSource *source = QGeoPositionInfoSource::createDefaultSource(nullptr);
    if (!source) {
        result->error(QStringLiteral("LOCATION_SERVICES_DISABLED"),
                      QStringLiteral("The location service on the device is disabled."));
        return;
    }
    // Both signal handlers need the one result, so ownership moves into a shared_ptr that both
    // capture.
    auto shared = std::shared_ptr<MethodResult>(result.release());
    // The source is the connection context, so the handlers go away with it once deleteLater runs.
    QObject::connect(source, &QGeoPositionInfoSource::positionUpdated, source,
                     [source, shared](const QGeoPositionInfo &info) {
                         shared->success(EncodableValue(positionMessage(info)));
                         source->deleteLater();
                     });
    QObject::connect(source, &QGeoPositionInfoSource::errorOccurred, source,
                     [source, shared](QGeoPositionInfoSource::Error error) {
                         // A timeout and a refused access get their own codes; every other error
                         // becomes POSITION_ERROR.
                         if (error == QGeoPositionInfoSource::UpdateTimeoutError)
                             shared->error(QStringLiteral("TIMEOUT"), QStringLiteral("The position request timed out."));
                         else if (error == QGeoPositionInfoSource::AccessError)
                             shared->error(QStringLiteral("PERMISSION_DENIED"), QStringLiteral("Location permission was denied."));
                         else
                             shared->error(QStringLiteral("POSITION_ERROR"), QStringLiteral("The position could not be read."));
                         source->deleteLater();
                     });
    // The limit is clamped to 1..120000 ms. For example, 0 becomes 1 and 200000 becomes 120000.
    source->requestUpdate(int(std::clamp<qint64>(timeLimit, 1, 120000)));
}

} // namespace

EncodableMap positionMessage(const QGeoPositionInfo &info)
{
    const auto c = info.coordinate();
    // An unknown accuracy is no accuracy at all: 0 would draw a tight circle
    // around a position nobody vouches for.
    const double accuracy = info.hasAttribute(QGeoPositionInfo::HorizontalAccuracy)
                                ? info.attribute(QGeoPositionInfo::HorizontalAccuracy)
                                : std::numeric_limits<double>::quiet_NaN();
    // The timestamp is sent as milliseconds since the Unix epoch.
    return makeMap({
        {"latitude", EncodableValue(c.latitude())},
        {"longitude", EncodableValue(c.longitude())},
        {"accuracy", EncodableValue(accuracy)},
        {"timestamp", EncodableValue(std::int64_t(info.timestamp().toMSecsSinceEpoch()))},
    });
}

void registerGeolocationPlugin(PluginRegistrar *registrar)
{
    MethodChannel channel(registrar->messenger(), QString::fromUtf8(channels::kGeolocation));
    channel.setMethodCallHandler([](const MethodCall &call, std::unique_ptr<MethodResult> result) {
        if (call.method == QLatin1String("isLocationServiceEnabled")) {
            // The source lives only for this check and is destroyed when the branch ends.
            const auto source = makeSource();
            // Enabled only when a source exists and supports at least one positioning method.
            result->success(EncodableValue(source != nullptr
                                           && source->supportedPositioningMethods() != QGeoPositionInfoSource::NoPositioningMethods));
        } else if (call.method == QLatin1String("checkPermission") || call.method == QLatin1String("requestPermission")) {
            // Desktop position sources need no run-time grant; a missing
            // source reads as a refusal.
            result->success(EncodableValue(makeSource() ? kPermissionGranted : kPermissionDenied));
        } else if (call.method == QLatin1String("getCurrentPosition")) {
            // The result is moved on and answered later, when a signal arrives.
            currentPosition(call.arguments, std::move(result));
        } else {
            result->notImplemented();
        }
    });
}

} // namespace ostrel::host
