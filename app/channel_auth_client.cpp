/*
 * Implements the authentication client by sending named method calls to the host's Firebase
 * authentication channel and turning the answers into users or ID tokens. Each public method goes
 * through one helper that waits up to sixty seconds and turns an unimplemented or failed call into
 * an Error. User answers then pass through a converter that gives no user unless the answer is a
 * map with a non-empty uid.
 */
#include "app/channel_auth_client.h"

#include "engine/awaitable_channel.h"
#include "engine/plugin_channels.h"
#include "common/error.h"

namespace ostrel {

using namespace ostrel::engine;

namespace {

// A missing or non-boolean isAnonymous counts as false. An answer that is not a map, or has an
// empty uid, gives nullopt, so callers never receive a user with a blank id.
std::optional<AuthUser> userFrom(const EncodableValue &value)
{
    if (!value.is<EncodableMap>())
        return std::nullopt;
    AuthUser user;
    user.uid = value.value(QStringLiteral("uid")).toString();
    const EncodableValue anonymous = value.value(QStringLiteral("isAnonymous"));
    user.isAnonymous = anonymous.is<bool>() && anonymous.as<bool>();
    if (user.uid.isEmpty())
        return std::nullopt;
    return user;
}

// Parameters are taken by value so they are still alive after the coroutine suspends. A new
// channel object is built for every call.
QCoro::Task<EncodableValue> call(BinaryMessenger *messenger, QString method, EncodableValue arguments)
{
    const MethodChannel channel(messenger, QString::fromUtf8(channels::kFirebaseAuth));
    QCoro::Task<MethodOutcome> pending = invokeAwaitable(channel, method, arguments, std::chrono::seconds(60));
    MethodOutcome outcome = co_await std::move(pending);
    switch (outcome.kind) {
    case MethodOutcome::Success:
        break;
    case MethodOutcome::NotImplemented:
        throw Error(QStringLiteral("Firebase authentication is not available in this build."));
    case MethodOutcome::Error:
        throw Error(outcome.errorMessage);
    }
    EncodableValue value = outcome.value;
    co_return value;
}

} // namespace

ChannelAuthClient::ChannelAuthClient(BinaryMessenger *messenger) : m_messenger(messenger) {}

QCoro::Task<std::optional<AuthUser>> ChannelAuthClient::currentUser()
{
    QCoro::Task<EncodableValue> pending = call(m_messenger, QString::fromUtf8(channels::kCurrentUser), EncodableValue());
    EncodableValue value = co_await std::move(pending);
    co_return userFrom(value);
}

QCoro::Task<std::optional<AuthUser>> ChannelAuthClient::signInAnonymously()
{
    QCoro::Task<EncodableValue> pending =
        call(m_messenger, QString::fromUtf8(channels::kSignInAnonymously), EncodableValue());
    EncodableValue value = co_await std::move(pending);
    co_return userFrom(value);
}

QCoro::Task<QString> ChannelAuthClient::idToken(bool forceRefresh)
{
    QCoro::Task<EncodableValue> pending =
        call(m_messenger, QString::fromUtf8(channels::kGetIdToken),
             EncodableValue(makeMap({{"forceRefresh", EncodableValue(forceRefresh)}})));
    EncodableValue value = co_await std::move(pending);
    co_return value.toString();
}

} // namespace ostrel
