#include "reporting/logic/report_memory.h"

#include <mutex>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace ostrel {

namespace {

// The PDF writer compresses every finished page through two buffers of
// sixteen megabytes (and a few bytes). With glibc's default, sliding
// thresholds these come from the top of the heap and are handed back to the
// system on every page, so each page pays for growing, faulting in and
// trimming them again: more than half of a long text report's time. Fixed
// thresholds keep them for reuse: blocks under 20 MB come from the heap (a
// bound under the writer's buffers mapped and unmapped both for every page),
// and up to 64 MB of free heap top is kept. Larger blocks (a large photograph's coefficients and rows) come
// from the system and go back to it when freed, so no worker's heap keeps
// them after the decode.
constexpr int kKeptBlockBytes = 20 * 1024 * 1024;
constexpr int kKeptFreeBytes = 64 * 1024 * 1024;
// glibc's own starting values, set back when no report is being built.
constexpr int kDefaultBlockBytes = 128 * 1024;
constexpr int kDefaultFreeBytes = 128 * 1024;

struct AllocatorState
{
    std::mutex mutex;
    int reports = 0;
};

AllocatorState &state()
{
    static AllocatorState s;
    return s;
}

void setThresholds([[maybe_unused]] int blockBytes, [[maybe_unused]] int freeBytes)
{
#if defined(__GLIBC__)
    mallopt(M_MMAP_THRESHOLD, blockBytes);
    mallopt(M_TRIM_THRESHOLD, freeBytes);
#endif
}

} // namespace

ReportAllocatorScope::ReportAllocatorScope()
{
    AllocatorState &s = state();
    const std::lock_guard lock(s.mutex);
    if (s.reports++ == 0)
        setThresholds(kKeptBlockBytes, kKeptFreeBytes);
}

ReportAllocatorScope::~ReportAllocatorScope()
{
    AllocatorState &s = state();
    const std::lock_guard lock(s.mutex);
    if (--s.reports > 0)
        return;
    setThresholds(kDefaultBlockBytes, kDefaultFreeBytes);
#if defined(__GLIBC__)
    // What the report's pages and photographs left free in every thread's
    // heap goes back to the system, once.
    malloc_trim(0);
#endif
}

} // namespace ostrel
