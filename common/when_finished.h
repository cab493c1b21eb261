#pragma once
// Hands the result of a job running on another thread to an object of the
// UI thread, for as long as that object lives.
//
// QFuture::then(context, ...) of Qt 6.4 is not safe for this: when the job
// ends, its thread checks the context's guarded pointer and then posts a
// call to the context. The UI thread may delete the context between the two
// steps, and the job's thread then reads the freed object (a crash, or a call
// left queued for it). Here the job's thread only signals a watcher owned by
// the context; a watcher is detached from the job under the job's own lock
// before it goes, so the job never reaches for an object that is gone.
#include <QFuture>
#include <QFutureWatcher>
#include <QObject>

#include <type_traits>
#include <utility>

namespace ostrel {

// Calls `handle(result)` (`handle()` for QFuture<void>) on `context`'s
// thread once `future` has finished, unless `context` is destroyed first.
// A job that was cancelled or ended with an exception calls nothing.
// Always from the event loop, also when the job has already finished.
template<typename T, typename Handler>
void whenFinished(const QFuture<T> &future, QObject *context, Handler handle)
{
    auto *watcher = new QFutureWatcher<T>(context);
    QObject::connect(watcher, &QFutureWatcherBase::finished, context,
                     [watcher, handle = std::move(handle)]() mutable {
                         watcher->deleteLater();
                         const QFuture<T> done = watcher->future();
                         if (done.isCanceled())
                             return; // cancelled, or the job threw
                         if constexpr (std::is_void_v<T>)
                             handle();
                         else if (done.resultCount() > 0)
                             handle(done.result());
                     });
    watcher->setFuture(future);
}

} // namespace ostrel
