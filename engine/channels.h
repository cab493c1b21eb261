#pragma once
// Method and event channels over the binary messenger, encoded with the
// standard method codec.
#include "engine/codec.h"
#include "engine/messenger.h"

#include <QPointer>

#include <functional>
#include <memory>

namespace ostrel::engine {

// The answer to one method call; exactly one of its operations is called.
class OSTREL_ENGINE_EXPORT MethodResult
{
public:
    explicit MethodResult(BinaryReply reply);
    ~MethodResult(); // an unanswered call is answered "not implemented"
    MethodResult(const MethodResult &) = delete;
    MethodResult &operator=(const MethodResult &) = delete;

    void success(const EncodableValue &value = EncodableValue());
    void error(const QString &code, const QString &message, const EncodableValue &details = EncodableValue());
    void notImplemented();

private:
    BinaryReply m_reply;
};

// What a method call came back with, as the caller sees it.
struct MethodOutcome {
    enum Kind { Success, Error, NotImplemented } kind = Success;
    EncodableValue value;
    QString errorCode;
    QString errorMessage;
    EncodableValue errorDetails;
};

class OSTREL_ENGINE_EXPORT MethodChannel
{
public:
    using Handler = std::function<void(const MethodCall &call, std::unique_ptr<MethodResult> result)>;

    MethodChannel(BinaryMessenger *messenger, QString name);

    const QString &name() const { return m_name; }
    void invokeMethod(const QString &method, const EncodableValue &arguments,
                      std::function<void(const MethodOutcome &)> done = {}) const;
    void setMethodCallHandler(Handler handler) const;

private:
    QPointer<BinaryMessenger> m_messenger;
    QString m_name;
};

// The plug-in's side of a stream: events go to the listener until it
// cancels or the stream ends.
class OSTREL_ENGINE_EXPORT EventSink
{
public:
    EventSink(BinaryMessenger *messenger, QString channel);
    void success(const EncodableValue &event);
    void error(const QString &code, const QString &message, const EncodableValue &details = EncodableValue());
    void endOfStream();

private:
    QPointer<BinaryMessenger> m_messenger;
    QString m_channel;
};

class OSTREL_ENGINE_EXPORT EventChannel
{
public:
    struct StreamHandler {
        // Returns an error message to refuse the listener, or nothing.
        std::function<std::optional<QString>(const EncodableValue &arguments, std::shared_ptr<EventSink> sink)> onListen;
        std::function<void(const EncodableValue &arguments)> onCancel;
    };
    struct Listener {
        std::function<void(const EncodableValue &event)> onEvent;
        std::function<void(const QString &code, const QString &message)> onError;
        std::function<void()> onDone;
    };

    EventChannel(BinaryMessenger *messenger, QString name);
    const QString &name() const { return m_name; }

    // Plug-in side.
    void setStreamHandler(StreamHandler handler) const;
    // App side: starts listening; events arrive through `listener`.
    void listen(const EncodableValue &arguments, Listener listener) const;
    void cancel(const EncodableValue &arguments = EncodableValue()) const;

private:
    QPointer<BinaryMessenger> m_messenger;
    QString m_name;
};

} // namespace ostrel::engine
