#pragma once
// The one owner of the program's worker threads.
//
// Every bulk job of ours runs on workerPool(): decoding the stored workspace
// list, building a large workspace's map pins, counting its photos, the
// import's readers and workspace build, report photographs, gallery
// thumbnails, exports. It has as many threads as this process may use
// processors (its CPU affinity), so bulk work never has more busy threads
// than processors. No thread's processors are ever set here: a thread
// inherits those of the thread that starts it (Qt's global pool starts its
// threads from whichever thread uses it), so placement stays the system's.
//
// Threads that are not this pool's, and why:
// - Qt's global pool is left to Qt: its raster paint engine (6.4) splits a
//   large paint over it and waits, so a long job of ours there would stall
//   every paint of the program.
// - The store's own thread (LocalDatabase): one connection, used in order,
//   mostly waiting on the disk.
// - The KML reader's read-ahead thread: it waits on inflating the archive
//   while the pool decodes.
//
// A job on this pool never blocks on work queued behind it: sliced loops
// go through parallelFor() and awaited sub-jobs through startJob()
// (common/parallel.h), whose waiting thread does the work itself when no
// thread has begun it. So everything ends on a pool of one thread, and
// more threads only help.
class QThreadPool;

namespace ostrel {

// Made on first use, from any thread (two threads asking at once get the
// same pool). It lives for the whole process; its jobs end, and its threads
// are joined, before the application object is gone.
QThreadPool *workerPool();

// How many threads the pool has: the environment variable
// OSTREL_WORKER_THREADS when set to a positive number (tests of small
// machines, benchmarks), else the processors this process may run on.
int workerThreadCount();

// Sets the thread count of every pool the program uses (ours and Qt's
// global one), for tests and benchmarks; at least one.
void setWorkerThreadCount(int threads);

} // namespace ostrel
