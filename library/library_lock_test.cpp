#include "library/library_lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/post.hpp>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "library/library_publish.h"
#include "library/name_reservations.h"
#include "platform/http/internal/worker_pool.h"
#include "platform/threads/baton.h"
#include "platform/threads/poll_until.h"

namespace tolvane {
namespace {

// A wait for another request, held open by the test thread: `hold` makes the workers wait in
// `wait` until `release`.
struct WaitCase {
  std::string name;
  std::function<void()> hold, wait, release;
};

// Every worker of the pool waits for one library (more of them than the pool's base, so that a
// wait told otherwise, the baton's, cannot stand in for one not told); work queued for another
// library still runs meanwhile, on workers the pool starts because the waits told it.
TEST(BlockingWaits, WorkForAnotherLibraryRunsWhileEveryWorkerWaitsForOne) {
  LibraryLock library_a, library_b;
  NameReservations openings;
  const std::vector<std::string> name_a{"a"};
  std::optional<BatonHolder> whole;
  const std::vector<WaitCase> cases = {
      {"library lock", [&] { library_a.Lock(); }, [&] { LibraryLock::Hold hold(library_a); },
       [&] { library_a.Unlock(); }},
      {"name reservation", [&] { NameReservations::Get().Hold(name_a); },
       [&] {
         NameReservations::Get().Hold(name_a);
         NameReservations::Get().Release(name_a);
       },
       [&] { NameReservations::Get().Release(name_a); }},
      {"opening of a file", [&] { openings.Hold(name_a); },
       [&] {
         openings.Hold(name_a);
         openings.Release(name_a);
       },
       [&] { openings.Release(name_a); }},
      // The first in line waits for the baton, the others for its publish.
      {"publish queue", [&] { whole.emplace(); }, [&] { PublishQueue::Global().Run([] {}); },
       [&] { whole.reset(); }},
  };
  constexpr int kBase = 2;
  for (const WaitCase& c : cases) {
    SCOPED_TRACE(c.name);
    http::internal::WorkerPool pool(kBase, 8);
    c.hold();
    std::atomic<int> started{0}, done{0};
    for (int i = 0; i < kBase + 1; ++i) {
      boost::asio::post(pool.context(), [&] {
        ++started;
        c.wait();
        ++done;
      });
    }
    // Every failure below is an EXPECT: the waits must end before the pool is stopped.
    EXPECT_TRUE(PollUntil([&] { return started.load() == kBase + 1; }, std::chrono::seconds(5)))
        << "a worker waited behind the others' waits";
    std::atomic<bool> other{false};
    boost::asio::post(pool.context(), [&] {
      LibraryLock::Hold hold(library_b);
      other = true;
    });
    EXPECT_TRUE(PollUntil([&] { return other.load(); }, std::chrono::seconds(5)))
        << "the work for another library waited behind the workers waiting for one";
    EXPECT_EQ(done.load(), 0);
    c.release();
    EXPECT_TRUE(PollUntil([&] { return done.load() == kBase + 1; }, std::chrono::seconds(10)));
    EXPECT_TRUE(PollUntil([&] { return other.load(); }, std::chrono::seconds(10)));
    pool.Stop();
    pool.Join();
  }
}

}  // namespace
}  // namespace tolvane
