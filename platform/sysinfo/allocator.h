// The memory allocator's policy for a server whose answers range from bytes to tens of megabytes.
//
// Safe from any thread.
#ifndef TOLVANE_PLATFORM_SYSINFO_ALLOCATOR_H_
#define TOLVANE_PLATFORM_SYSINFO_ALLOCATOR_H_

#include <cstddef>

namespace tolvane::sysinfo {

// One arena a core (at most 8), so that readers on every core do not queue for the allocator;
// blocks up to `kKeptBlockBytes` taken from and given back to the heap, not mapped and unmapped
// around every answer, and larger ones (a large library's summary, its copy) mapped, so that
// they go back to the system when freed; an arena's free top kept up to `kKeptTopBytes`; the
// heap grown `kHeapGrowthBytes` at a time. Call before any thread starts.
void TuneAllocatorForServing();
inline constexpr size_t kKeptBlockBytes = 8 * 1024 * 1024;
inline constexpr size_t kKeptTopBytes = 4 * 1024 * 1024;
inline constexpr size_t kHeapGrowthBytes = 4 * 1024 * 1024;

// Hands the memory that freed allocations left in the heap back to the system; for after the
// rare large pieces of work (a library summary of megabytes).
void ReturnFreeMemory();

}  // namespace tolvane::sysinfo

#endif  // TOLVANE_PLATFORM_SYSINFO_ALLOCATOR_H_
