#pragma once
// Gives the freed pages of the process back to the system.
#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace ostrel::importing {

// A large analysis frees what it read on one thread while it keeps what it
// made on others; the allocator holds the freed pages for the thread that
// freed them, where the others never reuse them. Without this a large
// document would hold both at once.
inline void returnFreedMemory()
{
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

} // namespace ostrel::importing
