/*
 * Delivers byte messages between two linked messenger ends through queued calls on the event loop.
 * send() schedules a lookup of the receiving end's handler for the channel, and the handler's
 * answer comes back through a one-shot reply that is queued again. Each end keeps its handlers in
 * a hash keyed by channel name.
 */
#include "engine/messenger.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>

#include <memory>

namespace ostrel::engine {

BinaryMessenger::BinaryMessenger(QObject *parent) : QObject(parent) {}

void BinaryMessenger::connectPair(BinaryMessenger *a, BinaryMessenger *b)
{
    a->m_peer = b;
    b->m_peer = a;
}

void BinaryMessenger::send(const QString &channel, const QByteArray &message, BinaryReply reply)
{
    // The receiver gets its own copy; the reply is delivered on a later turn
    // of the event loop, never re-entrantly inside send().
    QPointer<BinaryMessenger> self(this);
    QMetaObject::invokeMethod(
        this,
        [self, channel, copy = QByteArray(message.constData(), message.size()), reply]() {
            // If this end was destroyed before the event loop ran, the message is dropped and the
            // reply is never called.
            if (!self)
                return;
            // Shared flag so that only the first answer from a handler is forwarded; any later
            // call is ignored.
            auto once = std::make_shared<bool>(false);
            BinaryReply deliver = [self, reply, once](std::optional<QByteArray> answer) {
                if (*once)
                    return;
                *once = true;
                if (!reply)
                    return;
                std::optional<QByteArray> own;
                if (answer)
                    own = QByteArray(answer->constData(), answer->size());
                QMetaObject::invokeMethod(
                    self ? static_cast<QObject *>(self.data()) : qApp,
                    [reply, own]() { reply(own); }, Qt::QueuedConnection);
            };
            // An end with no peer delivers to its own handlers.
            BinaryMessenger *receiver = self->m_peer ? self->m_peer.data() : self.data();
            auto it = receiver->m_handlers.constFind(channel);
            if (it == receiver->m_handlers.cend() || !*it) {
                deliver(std::nullopt);
                return;
            }
            // Copied before the call, so a handler that replaces or removes itself does not
            // destroy the function while it is running.
            const BinaryMessageHandler handler = *it;
            handler(copy, deliver);
        },
        Qt::QueuedConnection);
}

void BinaryMessenger::setMessageHandler(const QString &channel, BinaryMessageHandler handler)
{
    if (handler)
        m_handlers.insert(channel, std::move(handler));
    else
        m_handlers.remove(channel);
}

bool BinaryMessenger::hasHandler(const QString &channel) const { return m_handlers.contains(channel); }

} // namespace ostrel::engine
