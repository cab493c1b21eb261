#pragma once
// Named message channels between the app library and the native plug-ins.
// Messages are byte arrays; each side owns its own copy of a message, and
// delivery is always asynchronous on the UI thread's event loop.
#include "engine/engine_export.h"

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>

namespace ostrel::engine {

// The reply to a message: nothing when no handler answered the channel.
using BinaryReply = std::function<void(std::optional<QByteArray> reply)>;
using BinaryMessageHandler = std::function<void(const QByteArray &message, BinaryReply reply)>;

// One side of the engine's messaging: the app library holds one end, the
// plug-ins the other. A message sent on one end reaches the handler that the
// other end installed for that channel.
class OSTREL_ENGINE_EXPORT BinaryMessenger : public QObject
{
    Q_OBJECT
public:
    explicit BinaryMessenger(QObject *parent = nullptr);

    // Links two ends to each other.
    static void connectPair(BinaryMessenger *a, BinaryMessenger *b);

    // Sends a copy of `message` on `channel`; `reply` (optional) is called
    // once, later, with the answer or with nothing when no handler exists.
    void send(const QString &channel, const QByteArray &message, BinaryReply reply = {});

    // Installs the handler of `channel`, replacing any earlier one; an empty
    // handler removes it.
    void setMessageHandler(const QString &channel, BinaryMessageHandler handler);
    bool hasHandler(const QString &channel) const;

private:
    QHash<QString, BinaryMessageHandler> m_handlers;
    QPointer<BinaryMessenger> m_peer;
};

} // namespace ostrel::engine
