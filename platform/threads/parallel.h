// Work split over a few threads for a moment: each index of a range handed to exactly one of
// them, the calling thread included, and all done when the call returns.
//
// Safe from any thread; `fn` runs on several threads at once and must not throw.
#ifndef TOLVANE_PLATFORM_THREADS_PARALLEL_H_
#define TOLVANE_PLATFORM_THREADS_PARALLEL_H_

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <thread>
#include <vector>

namespace tolvane {

// Calls fn(i) for every i in [0, count), on at most `threads` threads (at least the caller's).
template <typename Fn>
void ForEachIndexInParallel(size_t count, size_t threads, Fn&& fn) {
  std::atomic<size_t> next{0};
  auto work = [&] {
    for (size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < count;) fn(i);
  };
  std::vector<std::thread> helpers;
  const size_t used = std::clamp<size_t>(threads, 1, std::max<size_t>(count, 1));
  for (size_t t = 1; t < used; ++t) helpers.emplace_back(work);
  work();
  for (std::thread& helper : helpers) helper.join();
}

}  // namespace tolvane

#endif  // TOLVANE_PLATFORM_THREADS_PARALLEL_H_
