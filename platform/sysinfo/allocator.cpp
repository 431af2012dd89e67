#include "platform/sysinfo/allocator.h"

#include <malloc.h>

#include <algorithm>
#include <thread>

namespace tolvane::sysinfo {

void TuneAllocatorForServing() {
  // One arena a core: get_color by 1,000 clients was 0.59 x nginx with eight, 0.52 with four,
  // 0.45 with two (bench/README.md). What each arena kept was the cost: a free top of up to the
  // trim threshold each, which malloc_trim leaves in every arena but the first.
  mallopt(M_ARENA_MAX, static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 2u, 8u)));
  // Summaries of 100,000 colours (23 MB, and their 15 MB copies) were taken from the heap below
  // 32 MiB and, freed, kept tens of MiB in each arena that had held one.
  mallopt(M_MMAP_THRESHOLD, static_cast<int>(kKeptBlockBytes));
  // An arena gives back its free top beyond 4 MiB as it frees: with 64 MiB, eight arenas kept
  // their tops after large summaries (resident growth after 30 filtered summaries of 100,000
  // colours 216 MiB; 188 with 4 MiB).
  mallopt(M_TRIM_THRESHOLD, static_cast<int>(kKeptTopBytes));
  // A heap grows by at least 4 MiB at a time: a request that keeps megabytes (a thousand new
  // colours) grew it 128 KiB at a time, one mprotect or brk each, about 400 a request.
  mallopt(M_TOP_PAD, static_cast<int>(kHeapGrowthBytes));
}

void ReturnFreeMemory() { malloc_trim(0); }

}  // namespace tolvane::sysinfo
