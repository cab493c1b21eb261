/*
 * Implements method and event channels over a BinaryMessenger, encoding with StandardMethodCodec.
 * A MethodResult wraps a reply callback that can be used once. Any of success, error or
 * notImplemented uses it up, and a result destroyed unanswered sends the not-implemented reply.
 * MethodChannel encodes calls and turns replies into MethodOutcome. Event channels are built on
 * method channels: "listen" and "cancel" calls go one way, and events come back as success or
 * error messages on the same name, with an empty message ending the stream.
 */
#include "engine/channels.h"

namespace ostrel::engine {

MethodResult::MethodResult(BinaryReply reply) : m_reply(std::move(reply)) {}

// A result dropped without an answer still replies, so the caller is not left waiting.
MethodResult::~MethodResult()
{
    if (m_reply)
        notImplemented();
}

void MethodResult::success(const EncodableValue &value)
{
    // std::exchange clears m_reply before the call, so a second answer or the destructor finds
    // nothing to send.
    if (auto reply = std::exchange(m_reply, {}))
        reply(StandardMethodCodec::encodeSuccess(value));
}

void MethodResult::error(const QString &code, const QString &message, const EncodableValue &details)
{
    if (auto reply = std::exchange(m_reply, {}))
        reply(StandardMethodCodec::encodeError(code, message, details));
}

void MethodResult::notImplemented()
{
    if (auto reply = std::exchange(m_reply, {}))
        reply(QByteArray()); // an empty reply means "not implemented"
}

MethodChannel::MethodChannel(BinaryMessenger *messenger, QString name)
    : m_messenger(messenger), m_name(std::move(name))
{
}

// A null or empty reply means not implemented, and an undecodable one becomes the "bad-reply"
// error. A success sets only the value, leaving kind at its default.
static MethodOutcome outcomeOf(const std::optional<QByteArray> &reply)
{
    MethodOutcome outcome;
    if (!reply || reply->isEmpty()) {
        outcome.kind = MethodOutcome::NotImplemented;
        return outcome;
    }
    const auto decoded = StandardMethodCodec::decodeReply(*reply);
    if (!decoded) {
        outcome.kind = MethodOutcome::Error;
        outcome.errorCode = QStringLiteral("bad-reply");
        outcome.errorMessage = QStringLiteral("The reply could not be decoded.");
        return outcome;
    }
    if (decoded->success) {
        outcome.value = decoded->value;
        return outcome;
    }
    outcome.kind = MethodOutcome::Error;
    outcome.errorCode = decoded->errorCode;
    outcome.errorMessage = decoded->errorMessage;
    outcome.errorDetails = decoded->errorDetails;
    return outcome;
}

void MethodChannel::invokeMethod(const QString &method, const EncodableValue &arguments,
                                 std::function<void(const MethodOutcome &)> done) const
{
    // With no messenger, done gets the not-implemented outcome at once, before invokeMethod
    // returns.
    if (!m_messenger) {
        if (done)
            done(outcomeOf(std::nullopt));
        return;
    }
    m_messenger->send(m_name, StandardMethodCodec::encodeMethodCall({method, arguments}),
                      [done](std::optional<QByteArray> reply) {
                          if (done)
                              done(outcomeOf(reply));
                      });
}

void MethodChannel::setMethodCallHandler(Handler handler) const
{
    if (!m_messenger)
        return;
    // An empty handler removes the channel's message handler.
    if (!handler) {
        m_messenger->setMessageHandler(m_name, {});
        return;
    }
    m_messenger->setMessageHandler(m_name, [handler](const QByteArray &message, BinaryReply reply) {
        auto call = StandardMethodCodec::decodeMethodCall(message);
        // If the call cannot be decoded, the error reply uses the reply up and the result is
        // destroyed without sending again.
        auto result = std::make_unique<MethodResult>(std::move(reply));
        if (!call) {
            result->error(QStringLiteral("bad-call"), QStringLiteral("The method call could not be decoded."));
            return;
        }
        // The handler owns the result; if it drops it unanswered, the destructor replies as not
        // implemented.
        handler(*call, std::move(result));
    });
}

EventSink::EventSink(BinaryMessenger *messenger, QString channel)
    : m_messenger(messenger), m_channel(std::move(channel))
{
}

// Events are sent without a reply callback.
void EventSink::success(const EncodableValue &event)
{
    if (m_messenger)
        m_messenger->send(m_channel, StandardMethodCodec::encodeSuccess(event));
}

void EventSink::error(const QString &code, const QString &message, const EncodableValue &details)
{
    if (m_messenger)
        m_messenger->send(m_channel, StandardMethodCodec::encodeError(code, message, details));
}

// The empty message that listen's handler treats as the end of the stream.
void EventSink::endOfStream()
{
    if (m_messenger)
        m_messenger->send(m_channel, QByteArray());
}

EventChannel::EventChannel(BinaryMessenger *messenger, QString name)
    : m_messenger(messenger), m_name(std::move(name))
{
}

void EventChannel::setStreamHandler(StreamHandler handler) const
{
    // The temporary channel only registers the handler, which captures the handler, messenger and
    // name by value, so nothing refers to the temporary afterwards.
    MethodChannel(m_messenger, m_name)
        .setMethodCallHandler([handler, messenger = m_messenger, name = m_name](
                                  const MethodCall &call, std::unique_ptr<MethodResult> result) {
            if (call.method == QLatin1String("listen")) {
                // A new EventSink is made for each "listen". A returned message refuses the listen
                // as an "error" reply, and having no onListen accepts it.
                const auto refused = handler.onListen
                    ? handler.onListen(call.arguments, std::make_shared<EventSink>(messenger, name))
                    : std::nullopt;
                if (refused)
                    result->error(QStringLiteral("error"), *refused);
                else
                    result->success();
            } else if (call.method == QLatin1String("cancel")) {
                if (handler.onCancel)
                    handler.onCancel(call.arguments);
                result->success();
            } else {
                // Any other method is answered as not implemented.
                result->notImplemented();
            }
        });
}

// This replaces any message handler already set on the name, so on this side the name carries
// events to the listener.
void EventChannel::listen(const EncodableValue &arguments, Listener listener) const
{
    if (!m_messenger)
        return;
    // Events come back as messages on the same channel name, in this
    // direction handled by the listener.
    m_messenger->setMessageHandler(m_name, [listener](const QByteArray &message, BinaryReply reply) {
        if (message.isEmpty()) {
            if (listener.onDone)
                listener.onDone();
        } else if (const auto decoded = StandardMethodCodec::decodeReply(message)) {
            if (decoded->success) {
                if (listener.onEvent)
                    listener.onEvent(decoded->value);
            } else if (listener.onError) {
                listener.onError(decoded->errorCode, decoded->errorMessage);
            }
        }
        // Each message is answered with an empty reply.
        reply(QByteArray());
    });
    // The "listen" call is sent without a callback, so its outcome is not observed.
    MethodChannel(m_messenger, m_name).invokeMethod(QStringLiteral("listen"), arguments);
}

void EventChannel::cancel(const EncodableValue &arguments) const
{
    if (!m_messenger)
        return;
    MethodChannel(m_messenger, m_name).invokeMethod(QStringLiteral("cancel"), arguments);
}

} // namespace ostrel::engine
