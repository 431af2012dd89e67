#include "platform/threads/parallel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace tolvane {
namespace {

// Every index exactly once, whatever the number of threads asked for; several threads take
// part when asked (each call of the slow work below waits for a second thread to arrive).
TEST(ForEachIndexInParallel, EachIndexOnceOnTheThreadsAskedFor) {
  for (size_t count : {0u, 1u, 7u, 1000u}) {
    for (size_t threads : {0u, 1u, 4u, 64u}) {
      std::vector<std::atomic<int>> calls(count);
      ForEachIndexInParallel(count, threads, [&](size_t i) { calls[i]++; });
      for (size_t i = 0; i < count; ++i) EXPECT_EQ(calls[i], 1) << count << " " << threads;
    }
  }
  std::mutex mu;
  std::set<std::thread::id> seen;
  std::atomic<int> arrived{0};
  ForEachIndexInParallel(2, 2, [&](size_t) {
    {
      std::lock_guard<std::mutex> lock(mu);
      seen.insert(std::this_thread::get_id());
    }
    arrived++;
    while (arrived < 2) std::this_thread::yield();
  });
  EXPECT_EQ(seen.size(), 2u);
}

}  // namespace
}  // namespace tolvane
