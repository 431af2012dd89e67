#include "platform/threads/baton.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tolvane {
namespace {

// Every wait of these tests ends by a deadline: a baton that never hands on fails the test
// instead of hanging the suite. The threads it strands cannot be joined, so the failure ends
// the test program.
constexpr auto kDeadline = std::chrono::seconds(30);

void WaitUntil(const std::function<bool()>& condition, const char* what) {
  const auto deadline = std::chrono::steady_clock::now() + kDeadline;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "waited in vain for " << what;
      std::fflush(nullptr);
      std::abort();
    }
    std::this_thread::yield();
  }
}

void WaitForWaiters(const Baton& baton, int n) {
  WaitUntil([&] { return baton.WaitingForTesting() >= n; }, "threads to wait for the baton");
}

// A thread whose end is awaited with the deadline.
class TestThread {
 public:
  template <typename F>
  explicit TestThread(F f)
      : done_(std::make_shared<std::atomic<bool>>(false)),
        thread_([f = std::move(f), done = done_]() mutable {
          f();
          *done = true;
        }) {}
  TestThread(TestThread&&) = default;
  ~TestThread() {
    if (thread_.joinable()) join();
  }

  void join() {
    WaitUntil([&] { return done_->load(); }, "a thread to end");
    thread_.join();
  }

 private:
  std::shared_ptr<std::atomic<bool>> done_;
  std::thread thread_;
};

TEST(Baton, WaitersAreServedInArrivalOrder) {
  Baton baton;
  baton.Acquire();
  std::vector<int> order;  // guarded by the baton
  std::vector<TestThread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      BatonHolder hold(baton);
      order.push_back(i);
    });
    WaitForWaiters(baton, i + 1);  // thread i asked before thread i + 1 starts
  }
  baton.Release();
  for (auto& t : threads) t.join();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
}

// TryAcquire takes only a baton that is free with nobody waiting: it never jumps the queue.
TEST(Baton, TryAcquireTakesOnlyAFreeBatonNobodyWaitsFor) {
  Baton baton;
  ASSERT_TRUE(baton.TryAcquire());
  EXPECT_TRUE(baton.HeldByCurrentThread());
  std::atomic<bool> other_tried{false}, other_got{true};
  TestThread other([&] {
    other_got = baton.TryAcquire();  // held by this thread
    other_tried = true;
    BatonHolder hold(baton);  // waits
  });
  WaitUntil([&] { return other_tried.load(); }, "the other thread's try");
  EXPECT_FALSE(other_got);
  WaitForWaiters(baton, 1);
  baton.Release();
  other.join();
  // Free again: the waiter has had its turn.
  EXPECT_TRUE(baton.TryAcquire());
  baton.Release();
}

TEST(Baton, OthersRunOnlyAtYieldPoints) {
  Baton baton;
  baton.Acquire();
  std::atomic<int> runs{0};
  TestThread other([&] {
    BatonHolder hold(baton);
    ++runs;
  });
  WaitForWaiters(baton, 1);
  // Holding the baton past its slice without a yield point lets nobody in.
  std::this_thread::sleep_for(Baton::kTimeSlice * 2);
  EXPECT_EQ(runs.load(), 0);
  baton.Yield();  // hands on, and returns holding the baton again
  EXPECT_EQ(runs.load(), 1);
  EXPECT_TRUE(baton.HeldByCurrentThread());
  baton.Release();
  other.join();
}

TEST(Baton, YieldHandsOnAsSoonAsAnotherWaits) {
  Baton baton;
  baton.Acquire();
  baton.Yield();  // nobody waits: keeps it
  EXPECT_TRUE(baton.HeldByCurrentThread());
  std::atomic<int> runs{0};
  TestThread other([&] {
    BatonHolder hold(baton);
    ++runs;
  });
  WaitForWaiters(baton, 1);
  baton.Yield();  // just taken back, yet the waiter goes first
  EXPECT_EQ(runs.load(), 1);
  EXPECT_TRUE(baton.HeldByCurrentThread());
  baton.YieldNow();  // nobody waits again
  EXPECT_TRUE(baton.HeldByCurrentThread());
  baton.Release();
  other.join();
}

TEST(Baton, SleepAndReleaserLetOthersIn) {
  Baton& baton = Baton::Global();
  BatonHolder hold(baton);
  std::atomic<bool> ran{false};
  TestThread other([&] {
    BatonHolder inner(baton);
    ran = true;
  });
  WaitForWaiters(baton, 1);
  Sleep(std::chrono::milliseconds(1));
  EXPECT_TRUE(ran.load());
  EXPECT_TRUE(baton.HeldByCurrentThread());
  other.join();
  {
    BatonReleaser release(baton);
    EXPECT_FALSE(baton.HeldByCurrentThread());
  }
  EXPECT_TRUE(baton.HeldByCurrentThread());
}

// Readers hold the baton side by side; a whole holder waits for them to leave, and readers that
// come after it wait behind it, so a stream of readers cannot starve it.
TEST(Baton, SharedHoldersRunTogetherAndKeepTheArrivalOrder) {
  Baton baton;
  constexpr int kReaders = 4;
  std::atomic<int> inside{0};
  std::atomic<bool> all_in{false};
  std::vector<TestThread> readers;
  for (int i = 0; i < kReaders; ++i) {
    readers.emplace_back([&] {
      SharedBatonHolder hold(baton);
      EXPECT_TRUE(baton.HeldSharedByCurrentThread());
      EXPECT_FALSE(baton.HeldByCurrentThread());
      if (++inside == kReaders) all_in = true;
      // Never ends if readers excluded each other.
      WaitUntil([&] { return all_in.load(); }, "every reader to be in");
    });
  }
  for (auto& t : readers) t.join();

  std::vector<char> order;  // guarded by the baton (whole), or by `order_mu` for readers
  std::mutex order_mu;
  baton.AcquireShared();
  TestThread writer([&] {
    BatonHolder hold(baton);
    order.push_back('W');
  });
  WaitForWaiters(baton, 1);
  EXPECT_FALSE(baton.TryAcquire());
  TestThread late_reader([&] {
    EXPECT_FALSE(baton.TryAcquireShared()) << "a reader jumped the waiting writer";
    SharedBatonHolder hold(baton);
    std::lock_guard<std::mutex> lock(order_mu);
    order.push_back('R');
  });
  WaitForWaiters(baton, 2);
  EXPECT_TRUE(order.empty()) << "the writer came in beside a reader";
  baton.ReleaseShared();
  writer.join();
  late_reader.join();
  EXPECT_EQ(order, (std::vector<char>{'W', 'R'}));
  EXPECT_TRUE(baton.TryAcquireShared());
  baton.ReleaseShared();
  EXPECT_TRUE(baton.TryAcquire()) << "free again once every reader left";
  baton.Release();
}

// A reader's yield lets a waiting writer in and comes back shared; Sleep and the releaser give
// a shared hold up and take it back as it was.
TEST(Baton, SharedYieldAndReleaseComeBackShared) {
  Baton& baton = Baton::Global();
  baton.AcquireShared();
  baton.Yield();  // nobody waits: keeps it
  EXPECT_TRUE(baton.HeldSharedByCurrentThread());
  std::atomic<bool> wrote{false};
  TestThread writer([&] {
    BatonHolder hold(baton);
    wrote = true;
  });
  WaitForWaiters(baton, 1);
  baton.Yield();
  EXPECT_TRUE(wrote.load());
  EXPECT_TRUE(baton.HeldSharedByCurrentThread());
  writer.join();
  {
    BatonReleaserIfHeld release(baton);
    EXPECT_FALSE(baton.HeldSharedByCurrentThread());
    EXPECT_TRUE(baton.TryAcquire()) << "released whole";
    baton.Release();
  }
  EXPECT_TRUE(baton.HeldSharedByCurrentThread());
  EXPECT_FALSE(baton.HeldByCurrentThread());
  baton.ReleaseShared();
}

// Readers (fast and queued alike) and whole holders never overlap, whatever the mix of tries,
// waits and yields.
TEST(Baton, ReadersAndWholeHoldersNeverOverlap) {
  Baton baton;
  std::atomic<int> readers_in{0}, writers_in{0}, overlaps{0};
  std::atomic<int64_t> reads{0}, writes{0};
  auto reader = [&](int seed) {
    for (int i = 0; i < 20000; ++i) {
      bool tried = (i + seed) % 3 == 0 && baton.TryAcquireShared();
      if (!tried) baton.AcquireShared();
      ++readers_in;
      if (writers_in.load() != 0) ++overlaps;
      if (i % 7 == 0) {
        --readers_in;  // others may run during a yield
        baton.Yield();
        ++readers_in;
      }
      if (writers_in.load() != 0) ++overlaps;
      --readers_in;
      baton.ReleaseShared();
      ++reads;
    }
  };
  auto writer = [&](int seed) {
    for (int i = 0; i < 3000; ++i) {
      bool tried = (i + seed) % 2 == 0 && baton.TryAcquire();
      if (!tried) baton.Acquire();
      if (++writers_in != 1 || readers_in.load() != 0) ++overlaps;
      if (i % 5 == 0) {
        --writers_in;
        baton.Yield();
        ++writers_in;
      }
      if (writers_in.load() != 1 || readers_in.load() != 0) ++overlaps;
      --writers_in;
      baton.Release();
      ++writes;
    }
  };
  std::vector<TestThread> threads;
  for (int i = 0; i < 4; ++i) threads.emplace_back([&, i] { reader(i); });
  for (int i = 0; i < 2; ++i) threads.emplace_back([&, i] { writer(i); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(overlaps.load(), 0);
  EXPECT_EQ(reads.load(), 4 * 20000);
  EXPECT_EQ(writes.load(), 2 * 3000);
  EXPECT_TRUE(baton.TryAcquire()) << "left free";
  baton.Release();
}

// A hand-over wakes the thread whose turn it is, not every waiter: a queue of whole and shared
// waiters behind a holder (and behind a reader that came in by the fast way) is served in order
// with no thread woken to find the baton still another's. (Waking every waiter at each hand-over
// gives dozens of such wake-ups here.)
TEST(Baton, AHandOverWakesOnlyTheThreadsThatCanRun) {
  struct Case {
    const char* queue;  // W: a whole waiter, S: a shared one, in arrival order
    // The baton is first held by a reader that came in without waiting (the queue then starts
    // with a whole waiter, which closes that way).
    bool fast_reader_first;
  };
  const Case cases[] = {{"WWWWWWWW", false}, {"SSWSSWWS", false}, {"SSSS", false},
                        {"WSSSWSS", true}, {"WSWWS", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.queue);
    Baton baton;
    if (c.fast_reader_first) {
      ASSERT_TRUE(baton.TryAcquireShared());
    } else {
      baton.Acquire();
    }
    std::vector<char> order;  // guarded by order_mu
    std::mutex order_mu;
    std::atomic<int> readers_in{0}, overlaps{0};
    std::vector<TestThread> threads;
    const std::string queue = c.queue;
    for (size_t i = 0; i < queue.size(); ++i) {
      const bool shared = queue[i] == 'S';
      threads.emplace_back([&, shared, i] {
        if (shared) {
          SharedBatonHolder hold(baton);
          ++readers_in;
          {
            std::lock_guard<std::mutex> lock(order_mu);
            order.push_back(static_cast<char>('0' + i));
          }
          --readers_in;
        } else {
          BatonHolder hold(baton);
          if (readers_in.load() != 0) ++overlaps;
          std::lock_guard<std::mutex> lock(order_mu);
          order.push_back(static_cast<char>('0' + i));
        }
      });
      WaitForWaiters(baton, static_cast<int>(i) + 1);
    }
    if (c.fast_reader_first) {
      baton.ReleaseShared();
    } else {
      baton.Release();
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(overlaps.load(), 0);
    EXPECT_EQ(order.size(), queue.size());
    // Whole waiters come in their turn: each after every waiter that arrived before it.
    for (size_t i = 0; i < queue.size(); ++i) {
      if (queue[i] != 'W') continue;
      const auto at = std::find(order.begin(), order.end(), static_cast<char>('0' + i));
      for (auto before = order.begin(); before != at; ++before)
        EXPECT_LT(*before, static_cast<char>('0' + i)) << "a later waiter came in before " << i;
    }
    EXPECT_EQ(baton.FutileWakeUpsForTesting(), 0u);
    EXPECT_TRUE(baton.TryAcquire());
    baton.Release();
  }
}

TEST(Baton, YieldWithoutTheBatonDoesNothing) {
  Baton baton;
  baton.Yield();
  baton.YieldNow();
  EXPECT_FALSE(baton.HeldByCurrentThread());
}

}  // namespace
}  // namespace tolvane
