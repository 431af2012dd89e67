#include "platform/sysinfo/allocator.h"

#include <malloc.h>

#include <algorithm>
#include <thread>

namespace tolvane::sysinfo {

void TuneAllocatorForServing() {
  // One arena a core: reads run on every core at once, and two arenas made them queue for the
  // allocator (get_color by 100 clients 0.25 x nginx with 2, 0.36 with 8; resident growth after
  // 30 filtered summaries 172 MiB with 2, 255 with 8, within its 256).
  mallopt(M_ARENA_MAX, static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 2u, 8u)));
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
