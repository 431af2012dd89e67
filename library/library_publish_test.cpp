// The publish queue: every step runs under the whole baton, steps of writers that wait at the
// same moment run in one hold of it, and a step's failure reaches its own writer alone.
#include "library/library_publish.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/threads/baton.h"

namespace tolvane {
namespace {

TEST(PublishQueueTest, WritersWaitingTogetherShareOneHoldAndKeepTheirOwnFailures) {
  constexpr int kWriters = 4;
  PublishQueue queue;
  std::atomic<int> ran_whole{0};
  std::vector<std::thread::id> ran_on(kWriters);
  std::vector<int> failed(kWriters, 0);
  std::vector<std::thread> writers;
  {
    // Held while the writers line up, so that all of them wait at once.
    BatonHolder hold;
    for (int i = 0; i < kWriters; ++i) {
      writers.emplace_back([&, i] {
        try {
          queue.Run([&, i] {
            if (Baton::Global().HeldByCurrentThread()) ++ran_whole;
            ran_on[i] = std::this_thread::get_id();
            if (i == 1) throw std::runtime_error("refused");
          });
        } catch (const std::runtime_error&) {
          failed[i] = 1;
        }
      });
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (queue.WaitingForTesting() < kWriters && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(queue.WaitingForTesting(), size_t{kWriters});
  }
  for (std::thread& writer : writers) writer.join();
  EXPECT_EQ(ran_whole, kWriters);
  EXPECT_EQ(std::set<std::thread::id>(ran_on.begin(), ran_on.end()).size(), 1u)
      << "the first in line runs every step of the group";
  EXPECT_EQ(failed, (std::vector<int>{0, 1, 0, 0}));
  EXPECT_EQ(queue.WaitingForTesting(), 0u);
}

}  // namespace
}  // namespace tolvane
