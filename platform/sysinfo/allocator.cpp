#include "platform/sysinfo/allocator.h"

#include <malloc.h>

namespace tolvane::sysinfo {

void TuneAllocatorForServing() {
  mallopt(M_ARENA_MAX, 2);
  mallopt(M_MMAP_THRESHOLD, static_cast<int>(kKeptBlockBytes));
  // Freed memory at the top of the heap stays for the next answer up to twice the largest kept
  // block; ReturnFreeMemory gives back the rest after large work.
  mallopt(M_TRIM_THRESHOLD, static_cast<int>(2 * kKeptBlockBytes));
  // A heap grows by at least 4 MiB at a time: a request that keeps megabytes (a thousand new
  // colours) grew it 128 KiB at a time, one mprotect or brk each, about 400 a request.
  mallopt(M_TOP_PAD, static_cast<int>(kHeapGrowthBytes));
}

void ReturnFreeMemory() { malloc_trim(0); }

}  // namespace tolvane::sysinfo
