#pragma once
// How the reports use the allocator: the documents keep large buffers for
// reuse, and a large photograph's decode hands its large blocks back.
namespace ostrel {

// The PDF writer's buffers (about ten megabytes each, one pair a page) are
// kept for reuse: blocks under 32 MB come from the heap and up to 64 MB of
// free heap is kept. Set once, for the whole process, by the first document.
void keepLargeReportBuffers();

// While one lives on any thread, blocks of a megabyte and more come from the
// system and go back to it when freed, so a large decode leaves nothing
// behind in the heap of the worker that ran it (with the documents'
// setting each worker's heap would keep tens of megabytes after it). The
// windows are counted: the documents' setting is back once the last ends.
// Only decodes estimated at 32 MB or more open one, so a report of common
// photographs, or of none, keeps its buffers all along.
class LargeBlocksFromSystem
{
public:
    LargeBlocksFromSystem();
    ~LargeBlocksFromSystem();
    LargeBlocksFromSystem(const LargeBlocksFromSystem &) = delete;
    LargeBlocksFromSystem &operator=(const LargeBlocksFromSystem &) = delete;
};

} // namespace ostrel
