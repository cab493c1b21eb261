#pragma once
// The threads for long work started from the UI (indexing a large
// workspace's pins, counting its photos).
//
// Not QThreadPool::globalInstance(): Qt's raster paint engine (6.4) splits a
// large paint over the global pool and waits for it, so a long job there
// stalls every paint of the program until it ends.
class QThreadPool;

namespace ostrel {

// Made on first use, owned by the application object (deleted with it, after
// its jobs end).
QThreadPool *workerPool();

} // namespace ostrel
