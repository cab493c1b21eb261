#pragma once
// How the reports use the allocator while one is being built.
namespace ostrel {

// Held while a report document is built, on any thread. The PDF writer's
// buffers (sixteen megabytes each, one pair a page) are kept for reuse:
// blocks under 20 MB come from the heap and up to 64 MB of free heap is
// kept. This is the one setting a report makes; it is counted across
// reports built at once, and when the last ends the allocator's ordinary
// setting is back and the freed memory is handed back to the system once.
class ReportAllocatorScope
{
public:
    ReportAllocatorScope();
    ~ReportAllocatorScope();
    ReportAllocatorScope(const ReportAllocatorScope &) = delete;
    ReportAllocatorScope &operator=(const ReportAllocatorScope &) = delete;
};

} // namespace ostrel
