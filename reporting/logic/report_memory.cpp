#include "reporting/logic/report_memory.h"

#include <mutex>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace ostrel {

namespace {

// The PDF writer compresses every finished page through two buffers of ten
// megabytes. With glibc's default, sliding thresholds these come from the
// top of the heap and are handed back to the system on every page, so each
// page pays for growing, faulting in and trimming them again: more than
// half of a long text report's time. Fixed thresholds keep them for reuse:
// blocks under 32 MB (glibc's own sliding maximum) come from the heap, and
// up to 64 MB of free heap top is kept.
constexpr int kKeptBlockBytes = 32 * 1024 * 1024;
constexpr int kKeptFreeBytes = 64 * 1024 * 1024;
// Inside a window: a decode's coefficient arrays, rows and images.
constexpr int kWindowBlockBytes = 1024 * 1024;

struct AllocatorState
{
    std::mutex mutex;
    bool keeping = false;
    int windows = 0;
};

AllocatorState &state()
{
    static AllocatorState s;
    return s;
}

void setLargeBlockThreshold(int bytes)
{
#if defined(__GLIBC__)
    mallopt(M_MMAP_THRESHOLD, bytes);
#else
    (void)bytes;
#endif
}

// Called with the mutex held.
void startKeeping(AllocatorState &s)
{
    if (s.keeping)
        return;
    s.keeping = true;
#if defined(__GLIBC__)
    mallopt(M_TRIM_THRESHOLD, kKeptFreeBytes);
#endif
    if (s.windows == 0)
        setLargeBlockThreshold(kKeptBlockBytes);
}

} // namespace

void keepLargeReportBuffers()
{
    AllocatorState &s = state();
    const std::lock_guard lock(s.mutex);
    startKeeping(s);
}

LargeBlocksFromSystem::LargeBlocksFromSystem()
{
    AllocatorState &s = state();
    const std::lock_guard lock(s.mutex);
    // The window ends in the documents' setting, so it is theirs from here.
    startKeeping(s);
    if (s.windows++ == 0)
        setLargeBlockThreshold(kWindowBlockBytes);
}

LargeBlocksFromSystem::~LargeBlocksFromSystem()
{
    AllocatorState &s = state();
    const std::lock_guard lock(s.mutex);
    if (--s.windows == 0)
        setLargeBlockThreshold(kKeptBlockBytes);
}

} // namespace ostrel
