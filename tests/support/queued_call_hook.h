#pragma once
// Holds the calls Qt queues for one object from a thread other than the
// application's, until the test lets them go: the UI thread may delete that
// object meanwhile, as it may whenever such a call is under way. Qt's queued
// calls on a functor (QMetaObject::invokeMethod, the continuations of
// QFuture::then with a context) all come through the function defined here,
// which then goes on to Qt's own.
//
// Include it in one file of a test program of its own: it replaces that
// function for the whole program.
#include <QCoreApplication>
#include <QObject>
#include <QThread>

#include <condition_variable>
#include <mutex>

#include <dlfcn.h>

namespace ostrel::test {

class QueuedCallHook
{
public:
    static QueuedCallHook &instance()
    {
        static QueuedCallHook hook;
        return hook;
    }

    // Holds the calls queued for `object` from now on.
    void watch(const QObject *object)
    {
        const std::lock_guard guard(m_lock);
        m_watched = object;
        m_reached = false;
        m_released = false;
    }
    // True once another thread has queued a call for the watched object.
    bool reached()
    {
        const std::lock_guard guard(m_lock);
        return m_reached;
    }
    // Lets the held calls go on and watches nothing.
    void release()
    {
        {
            const std::lock_guard guard(m_lock);
            m_watched = nullptr;
            m_released = true;
        }
        m_changed.notify_all();
    }

    // On the calling thread, before the call is queued.
    void pass(const QObject *object)
    {
        const QCoreApplication *app = QCoreApplication::instance();
        if (!object || !app || QThread::currentThread() == app->thread())
            return;
        std::unique_lock guard(m_lock);
        if (object != m_watched)
            return;
        m_reached = true;
        m_changed.wait(guard, [&] { return m_released; });
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    const QObject *m_watched = nullptr;
    bool m_reached = false;
    bool m_released = false;
};

} // namespace ostrel::test

bool QMetaObject::invokeMethodImpl(QObject *object, QtPrivate::QSlotObjectBase *slot, Qt::ConnectionType type,
                                   void *ret)
{
    using Impl = bool (*)(QObject *, QtPrivate::QSlotObjectBase *, Qt::ConnectionType, void *);
    static const auto qtImpl = reinterpret_cast<Impl>(dlsym(
        RTLD_NEXT, "_ZN11QMetaObject16invokeMethodImplEP7QObjectPN9QtPrivate15QSlotObjectBaseEN2Qt14ConnectionTypeEPv"));
    ostrel::test::QueuedCallHook::instance().pass(object);
    return qtImpl(object, slot, type, ret);
}
