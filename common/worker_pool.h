#pragma once
// The threads for long work started from the UI or from the store's thread
// (decoding the stored workspace list, indexing a large workspace's pins,
// counting its photos).
//
// Not QThreadPool::globalInstance(): Qt's raster paint engine (6.4) splits a
// large paint over the global pool and waits for it, so a long job there
// stalls every paint of the program until it ends.
class QThreadPool;

namespace ostrel {

// Made on first use, from any thread (two threads asking at once get the
// same pool). It lives for the whole process; its jobs end, and its threads
// are joined, before the application object is gone.
QThreadPool *workerPool();

} // namespace ostrel
