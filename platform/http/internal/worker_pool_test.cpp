#include "platform/http/internal/worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/post.hpp>
#include <chrono>
#include <functional>
#include <string>
#include <system_error>
#include <thread>

#include "platform/threads/blocking_wait.h"
#include "platform/threads/poll_until.h"

namespace tolvane::http::internal {
namespace {

// Every wait is bounded (PollUntil): a pool that does not grow fails the test instead of hanging
// it.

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
      PollUntil([&] { return released.load() > mine; }, std::chrono::seconds(20));
    });
  }
  ASSERT_TRUE(PollUntil([&] { return waited.load() == 2; }, std::chrono::seconds(20)));
  for (int i = 0; i < 2; ++i) boost::asio::post(pool.context(), [&] { ++released; });
  EXPECT_TRUE(PollUntil([&] { return released.load() == 2; }, std::chrono::seconds(20)))
      << "the queued work did not run while the workers waited";
  EXPECT_TRUE(may_wait.load());
  EXPECT_FALSE(CurrentThreadMayWait()) << "a thread outside the pool";
  EXPECT_GT(pool.ThreadsForTesting(), 2);
  EXPECT_LE(pool.ThreadsForTesting(), 6);
  EXPECT_TRUE(PollUntil([&] { return pool.ThreadsForTesting() == 2; }, std::chrono::seconds(20)))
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
      PollUntil([&] { return open.load(); }, std::chrono::seconds(20));
    });
  }
  ASSERT_TRUE(PollUntil([&] { return waiting.load() == 3; }, std::chrono::seconds(20)));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(waiting.load(), 3);
  EXPECT_EQ(pool.ThreadsForTesting(), 3);
  open = true;
  EXPECT_TRUE(PollUntil([&] { return waiting.load() == 5; }, std::chrono::seconds(20)));
  pool.Stop();
  pool.Join();
}

// A spare leaves only while enough others run: beside a worker that waits it stays, however long
// it finds no work, so that work posted then still runs at once; once the wait is over it leaves.
TEST(WorkerPool, ASpareStaysWhileAnotherWaitsAndLeavesAfter) {
  WorkerPool pool(1, 2, {}, std::chrono::milliseconds(5));
  std::atomic<bool> open{false}, waiting{false};
  boost::asio::post(pool.context(), [&] {
    ScopedBlockingWait told;
    waiting = true;
    PollUntil([&] { return open.load(); }, std::chrono::seconds(20));
  });
  ASSERT_TRUE(PollUntil([&] { return waiting.load(); }, std::chrono::seconds(20)));
  // Many times the spare's idle time.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(pool.ThreadsForTesting(), 2) << "the spare left while the only other worker waited";
  std::atomic<bool> ran{false};
  boost::asio::post(pool.context(), [&] { ran = true; });
  EXPECT_TRUE(PollUntil([&] { return ran.load(); }, std::chrono::seconds(5)));
  open = true;
  EXPECT_TRUE(PollUntil([&] { return pool.ThreadsForTesting() == 1; }, std::chrono::seconds(20)))
      << "the spare stayed after the wait";
}

// Spares start and leave all the time (a wait begun and ended over and over, an idle time of a
// millisecond) while the pool stops at a moment that differs from round to round: a spare that
// leaves as Join takes the workers must not look for itself in the list Join emptied.
TEST(WorkerPool, StopsWhileSparesLeave) {
  for (int round = 0; round < 200; ++round) {
    WorkerPool pool(1, 3, {}, std::chrono::milliseconds(1));
    const auto until =
        std::chrono::steady_clock::now() + std::chrono::microseconds(500 + 37 * round);
    while (std::chrono::steady_clock::now() < until) {
      pool.WaitBegins();
      pool.WaitEnds();
    }
    pool.Stop();
    pool.Join();
    EXPECT_LE(pool.ThreadsForTesting(), 4);
  }
}

// Starts threads while `allowed` is above 0 (counting down), then fails as std::thread does at
// the process's thread limit.
WorkerPool::ThreadStarter LimitedStarter(std::atomic<int>& allowed) {
  return [&allowed](std::function<void()> body) {
    if (allowed.fetch_sub(1) <= 0) {
      ++allowed;
      throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                              "thread limit");
    }
    return std::thread(std::move(body));
  };
}

// A pool that cannot start a thread serves on with those it has: the waiter's telling does not
// throw (the wait goes on, the work queued behind it runs once it ends), the failure is told once
// however often it recurs, and the pool grows again once threads can be started.
TEST(WorkerPool, ServesOnWithTheThreadsItHasAtTheThreadLimit) {
  std::atomic<int> allowed{1};
  testing::internal::CaptureStderr();
  {
    // Before the pool: its workers may still read them while it stops.
    std::atomic<bool> open{false}, waiting{false}, open_again{false}, ran{false};
    std::atomic<int> done{0};
    WorkerPool pool(2, 4, LimitedStarter(allowed));
    EXPECT_EQ(pool.ThreadsForTesting(), 1);
    for (int i = 0; i < 3; ++i) {
      boost::asio::post(pool.context(), [&] {
        ScopedBlockingWait told;
        waiting = true;
        PollUntil([&] { return open.load(); }, std::chrono::seconds(20));
        ++done;
      });
    }
    ASSERT_TRUE(PollUntil([&] { return waiting.load(); }, std::chrono::seconds(20)));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(pool.ThreadsForTesting(), 1);
    EXPECT_EQ(done.load(), 0);
    open = true;
    EXPECT_TRUE(PollUntil([&] { return done.load() == 3; }, std::chrono::seconds(20)));

    // Threads can be started again: the next wait grows the pool.
    allowed = 1;
    boost::asio::post(pool.context(), [&] {
      ScopedBlockingWait told;
      PollUntil([&] { return open_again.load(); }, std::chrono::seconds(20));
    });
    boost::asio::post(pool.context(), [&] { ran = true; });
    EXPECT_TRUE(PollUntil([&] { return ran.load(); }, std::chrono::seconds(20)));
    EXPECT_EQ(pool.ThreadsForTesting(), 2);
    open_again = true;
  }
  const std::string told = testing::internal::GetCapturedStderr();
  size_t lines = 0;
  for (size_t at = told.find("could not be started"); at != std::string::npos;
       at = told.find("could not be started", at + 1)) {
    ++lines;
  }
  EXPECT_EQ(lines, 1u) << told;
}

// Only a pool that can start no worker at all fails, and says why.
TEST(WorkerPool, FailsOnlyWhenNoWorkerStarts) {
  std::atomic<int> allowed{0};
  testing::internal::CaptureStderr();
  EXPECT_THROW(WorkerPool(2, 4, LimitedStarter(allowed)), std::system_error);
  testing::internal::GetCapturedStderr();
}

}  // namespace
}  // namespace tolvane::http::internal
