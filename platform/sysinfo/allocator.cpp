#include "platform/sysinfo/allocator.h"

#include <malloc.h>

namespace tolvane::sysinfo {

void TuneAllocatorForServing() {
  // Two arenas, measured on 8 cores (bench/README.md): get_color by 100 clients as fast as with
  // eight, by 1,000 a quarter slower (0.45 x nginx against 0.59, within its 0.3), and resident
  // growth after 30 filtered summaries of 100,000 colours 180 MiB against 216 with eight, 197
  // with four (what an arena's threads freed stays in that arena).
  mallopt(M_ARENA_MAX, static_cast<int>(kArenas));
  // Summaries of 100,000 colours (23 MB, and their 15 MB copies) were taken from the heap below
  // 32 MiB and, freed, kept tens of MiB in each arena that had held one (+64 MiB of growth).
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
