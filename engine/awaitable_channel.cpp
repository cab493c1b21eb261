/*
 * Turns a callback-based channel call into an awaitable result. A shared PendingCall accepts the
 * first of three endings (the reply, the timer or application quit) and emits finished once. Every
 * callback holds only a weak pointer, so an ending that comes after the coroutine has finished
 * does nothing.
 */
#include "engine/awaitable_channel.h"

#include <QCoreApplication>
#include <QObject>
#include <QTimer>

#include <qcoro/qcorosignal.h>

#include <memory>

namespace ostrel::engine {

namespace {

class PendingCall : public QObject
{
    Q_OBJECT
public:
    MethodOutcome outcome;
    bool done = false;
    // The first ending wins; any later reply, timeout or quit notice is ignored.
    void finish(const MethodOutcome &o)
    {
        if (done)
            return;
        done = true;
        outcome = o;
        Q_EMIT finished();
    }
Q_SIGNALS:
    void finished();
};

// Ends the call, if it still waits, as an error.
void endWithError(const std::weak_ptr<PendingCall> &weak, const QString &code, const QString &message)
{
    if (auto p = weak.lock()) {
        MethodOutcome o;
        o.kind = MethodOutcome::Error;
        o.errorCode = code;
        o.errorMessage = message;
        p->finish(o);
    }
}

} // namespace

QCoro::Task<MethodOutcome> invokeAwaitable(const MethodChannel &channel, const QString &method,
                                           const EncodableValue &arguments, std::chrono::milliseconds timeout)
{
    auto pending = std::make_shared<PendingCall>();
    std::weak_ptr<PendingCall> weak = pending;
    QTimer timer;
    timer.setSingleShot(true);
    // The PendingCall is the connection's context, so the connection goes away with it; the timer
    // lives in the coroutine frame until it returns.
    QObject::connect(&timer, &QTimer::timeout, pending.get(), [weak]() {
        endWithError(weak, QStringLiteral("timeout"), QStringLiteral("The plug-in did not answer in time."));
    });
    timer.start(timeout);
    if (QCoreApplication *app = QCoreApplication::instance()) {
        QObject::connect(app, &QCoreApplication::aboutToQuit, pending.get(), [weak]() {
            endWithError(weak, QString::fromLatin1(kProgramClosingCode), QStringLiteral("The program is closing."));
        });
    }
    channel.invokeMethod(method, arguments, [weak](const MethodOutcome &o) {
        if (auto p = weak.lock())
            p->finish(o);
    });
    // The reply can come synchronously inside invokeMethod, as when the channel has no messenger;
    // then finished has already been emitted, and awaiting it would never resume.
    if (!pending->done) {
        auto finished = qCoro(pending.get(), &PendingCall::finished);
        co_await finished;
    }
    // The outcome is copied out before the frame and the PendingCall go away.
    MethodOutcome outcome = pending->outcome;
    co_return outcome;
}

} // namespace ostrel::engine

#include "awaitable_channel.moc"
