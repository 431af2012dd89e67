#include "platform/http/internal/worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/post.hpp>
#include <chrono>
#include <functional>
#include <thread>

#include "platform/threads/blocking_wait.h"

namespace tolvane::http::internal {
namespace {

// Every wait is bounded: a pool that does not grow fails the test instead of hanging it.
bool WaitFor(const std::function<bool()>& condition, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Work queued behind workers that wait runs meanwhile: each of two workers waits for work
// posted after it, which only a worker started for the wait can run. Once the waits are over,
// the workers started for them leave again.
TEST(WorkerPool, RunsQueuedWorkWhileItsWorkersWait) {
  WorkerPool pool(2, 4);
  EXPECT_EQ(pool.ThreadsForTesting(), 2);
  std::atomic<int> released{0}, waited{0};
  std::atomic<bool> may_wait{false};
  for (int i = 0; i < 2; ++i) {
    boost::asio::post(pool.context(), [&] {
      may_wait = CurrentThreadMayWait();
      ScopedBlockingWait told;
      const int mine = waited.fetch_add(1);
      // Waits for the work posted for it (bounded, so that a failure ends).
      WaitFor([&] { return released.load() > mine; }, std::chrono::seconds(20));
    });
  }
  ASSERT_TRUE(WaitFor([&] { return waited.load() == 2; }, std::chrono::seconds(20)));
  for (int i = 0; i < 2; ++i) boost::asio::post(pool.context(), [&] { ++released; });
  EXPECT_TRUE(WaitFor([&] { return released.load() == 2; }, std::chrono::seconds(20)))
      << "the queued work did not run while the workers waited";
  EXPECT_TRUE(may_wait.load());
  EXPECT_FALSE(CurrentThreadMayWait()) << "a thread outside the pool";
  EXPECT_GT(pool.ThreadsForTesting(), 2);
  EXPECT_LE(pool.ThreadsForTesting(), 6);
  EXPECT_TRUE(WaitFor([&] { return pool.ThreadsForTesting() == 2; }, std::chrono::seconds(20)))
      << "the workers started for the waits stayed";
}

// Never more than the extra workers, however many wait; the rest of the work then queues.
TEST(WorkerPool, GrowsNoFurtherThanItsExtraWorkers) {
  WorkerPool pool(1, 2);
  std::atomic<bool> open{false};
  std::atomic<int> waiting{0};
  for (int i = 0; i < 5; ++i) {
    boost::asio::post(pool.context(), [&] {
      ScopedBlockingWait told;
      ++waiting;
      WaitFor([&] { return open.load(); }, std::chrono::seconds(20));
    });
  }
  ASSERT_TRUE(WaitFor([&] { return waiting.load() == 3; }, std::chrono::seconds(20)));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(waiting.load(), 3);
  EXPECT_EQ(pool.ThreadsForTesting(), 3);
  open = true;
  EXPECT_TRUE(WaitFor([&] { return waiting.load() == 5; }, std::chrono::seconds(20)));
  pool.Stop();
  pool.Join();
}

}  // namespace
}  // namespace tolvane::http::internal
