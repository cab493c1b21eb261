/*
 * Adapts the host's geolocation plug-in to the map's position source. Each method opens the
 * geolocation channel, awaits one named call with its own time limit and translates the answer.
 * The service and permission checks never throw: they fall back to false or unableToDetermine. The
 * position read throws an Error when the call fails or when the coordinates are missing or not
 * finite.
 */
#include "app/channel_geolocation_source.h"

#include "engine/awaitable_channel.h"
#include "engine/plugin_channels.h"
#include "common/error.h"

#include <cmath>

namespace ostrel {

using namespace ostrel::engine;

// Names are compared exactly, so any other spelling or an unknown name gives unableToDetermine.
LocationPermission locationPermissionFromName(const QString &name)
{
    if (name == QLatin1String("whileInUse"))
        return LocationPermission::whileInUse;
    if (name == QLatin1String("always"))
        return LocationPermission::always;
    if (name == QLatin1String("deniedForever"))
        return LocationPermission::deniedForever;
    if (name == QLatin1String("denied"))
        return LocationPermission::denied;
    return LocationPermission::unableToDetermine;
}

ChannelGeolocationSource::ChannelGeolocationSource(BinaryMessenger *messenger) : m_messenger(messenger) {}

QCoro::Task<bool> ChannelGeolocationSource::isLocationServiceEnabled()
{
    const MethodChannel channel(m_messenger, QString::fromUtf8(channels::kGeolocation));
    QCoro::Task<MethodOutcome> call =
        invokeAwaitable(channel, QStringLiteral("isLocationServiceEnabled"), EncodableValue(), std::chrono::seconds(10));
    MethodOutcome outcome = co_await std::move(call);
    const bool *enabled = outcome.value.tryAs<bool>();
    // A failed call, a non-boolean answer and an explicit false all read as disabled.
    co_return outcome.kind == MethodOutcome::Success && enabled && *enabled;
}

// Shared by checkPermission and requestPermission, which differ only in the method name. A failed
// or timed-out call gives unableToDetermine instead of an error.
QCoro::Task<LocationPermission> ChannelGeolocationSource::permission(const QString &method)
{
    const MethodChannel channel(m_messenger, QString::fromUtf8(channels::kGeolocation));
    QCoro::Task<MethodOutcome> call = invokeAwaitable(channel, method, EncodableValue(), std::chrono::seconds(30));
    MethodOutcome outcome = co_await std::move(call);
    if (outcome.kind != MethodOutcome::Success)
        co_return LocationPermission::unableToDetermine;
    co_return locationPermissionFromName(outcome.value.toString());
}

QCoro::Task<LocationPermission> ChannelGeolocationSource::checkPermission()
{
    return permission(QStringLiteral("checkPermission"));
}

QCoro::Task<LocationPermission> ChannelGeolocationSource::requestPermission()
{
    return permission(QStringLiteral("requestPermission"));
}

QCoro::Task<MapPositionFix> ChannelGeolocationSource::currentPosition(std::chrono::milliseconds timeout)
{
    const MethodChannel channel(m_messenger, QString::fromUtf8(channels::kGeolocation));
    // The limit goes to the plug-in as whole milliseconds in a 64-bit integer. For example, a 5000
    // ms timeout sends timeLimitMs 5000, and the channel itself waits 7000 ms.
    const EncodableValue args(makeMap({{"timeLimitMs", EncodableValue(std::int64_t(timeout.count()))}}));
    // The plug-in has its own limit; the channel waits a little longer.
    QCoro::Task<MethodOutcome> call =
        invokeAwaitable(channel, QStringLiteral("getCurrentPosition"), args, timeout + std::chrono::seconds(2));
    MethodOutcome outcome = co_await std::move(call);
    if (outcome.kind != MethodOutcome::Success)
        throw Error(outcome.errorMessage.isEmpty() ? QStringLiteral("The position could not be read.")
                                                   : outcome.errorMessage);
    const EncodableValue latValue = outcome.value.value(QStringLiteral("latitude"));
    const EncodableValue lngValue = outcome.value.value(QStringLiteral("longitude"));
    const EncodableValue accuracyValue = outcome.value.value(QStringLiteral("accuracy"));
    const double *lat = latValue.tryAs<double>();
    const double *lng = lngValue.tryAs<double>();
    // NaN or infinite coordinates are rejected like missing ones, so every returned fix holds
    // finite latitude and longitude.
    if (!lat || !lng || !std::isfinite(*lat) || !std::isfinite(*lng))
        throw Error(QStringLiteral("The position could not be read."));
    MapPositionFix fix;
    fix.lat = *lat;
    fix.lng = *lng;
    const double *accuracy = accuracyValue.tryAs<double>();
    // Accuracy is optional: a missing or non-double value becomes NaN, which callers must test
    // with isnan because comparisons with NaN are always false.
    fix.accuracy = accuracy ? *accuracy : std::nan("");
    co_return fix;
}

} // namespace ostrel
