#pragma once
// The one owner of the program's worker threads.
//
// Every bulk job of ours runs on workerPool(): decoding the stored workspace
// list, building a large workspace's map pins, counting its photos, the
// import's readers and workspace build, report photographs, gallery
// thumbnails, exports. It has as many threads as this process may use
// processors (its CPU affinity), so bulk work never has more busy threads
// than processors.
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

// Keeps the calling thread, one of the pool's, on a processor of its own
// from then on, when the pool has at least two threads and no more than
// the processors this process may use; the loops and jobs of
// common/parallel.h call it as they start on the pool. A woken thread is
// otherwise placed by the kernel, and on virtual machines whose kernel
// keeps idle virtual processors halted it is put beside threads already
// running: the first loops after an idle spell then ran on half the
// processors, taking twice as long. The work stays shared item by item, so
// a thread whose processor is busy with another program just takes fewer
// items. The environment variable OSTREL_BIND_WORKERS=0 leaves the threads
// to the kernel. A thread that finds every processor taken is left free and
// tries again at its next task, free to run anywhere meanwhile; a processor
// is given back when its thread ends. Returns the processor the thread is
// kept on, or -1.
int bindWorkerThread();

// A thread inherits the processors of the thread that starts it: a thread
// started from a pool thread that is kept on one processor calls this
// first, to run on any of the process's processors. Nothing happens when no
// thread was ever bound.
void letThreadRunAnywhere();

} // namespace ostrel
