// One summary build shared by the requests that want it: every participant gets the one text,
// a participant that leaves hands the work on where it stood, and the work stops when no one
// wants it. The work here is a fake whose steps wait at a gate the test opens, so every
// interleaving is the one the test sets up.
#include "server/summary_flight.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "library/spot_color_library.h"
#include "platform/threads/mutex.h"

namespace tolvane {
namespace {

constexpr auto kDeadline = std::chrono::seconds(30);

// What the fake work did: its steps in order and whether it was dropped, readable after the
// work is gone.
struct Record {
  Mutex mu;
  CondVar changed{&mu};
  int steps GUARDED_BY(mu) = 0;
  int texts GUARDED_BY(mu) = 0;
  int gate GUARDED_BY(mu) = 0;  // steps allowed to start
  bool destroyed GUARDED_BY(mu) = false;

  // Lets steps up to `step` (counted from 1) run.
  void Open(int step) {
    MutexLock lock(&mu);
    gate = step;
    changed.SignalAll();
  }
  // Waits until `step` steps have started; false at the deadline.
  bool AwaitSteps(int step) {
    const auto deadline = std::chrono::steady_clock::now() + kDeadline;
    MutexLock lock(&mu);
    while (steps < step) {
      if (!changed.WaitUntil(deadline) && steps < step) return false;
    }
    return true;
  }
};

class GatedWork : public SummaryFlight::Work {
 public:
  GatedWork(Record& record, int steps) : record_(record), total_(steps) {}
  ~GatedWork() override {
    MutexLock lock(&record_.mu);
    record_.destroyed = true;
    record_.changed.SignalAll();
  }
  bool Step() override {
    const auto deadline = std::chrono::steady_clock::now() + kDeadline;
    MutexLock lock(&record_.mu);
    const int step = ++record_.steps;
    record_.changed.SignalAll();
    while (record_.gate < step) {
      if (!record_.changed.WaitUntil(deadline) && record_.gate < step) {
        ADD_FAILURE() << "step " << step << " was never let go";
        break;
      }
    }
    return step >= total_;
  }
  std::shared_ptr<const std::string> Text() override {
    MutexLock lock(&record_.mu);
    ++record_.texts;
    return std::make_shared<const std::string>("text of " + std::to_string(record_.steps));
  }

 private:
  Record& record_;
  const int total_;
};

// A request's client, gone when the test says.
struct Client {
  std::atomic<bool> gone{false};
  std::function<bool()> Abandoned() {
    return [this] { return gone.load(); };
  }
};

// The outcome of one participant's Await on a thread of its own.
std::future<std::string> AwaitOn(SummaryFlight& flight, Client& client) {
  return std::async(std::launch::async, [&flight, &client]() -> std::string {
    try {
      return *flight.Await(client.Abandoned());
    } catch (const SummaryAbandoned&) {
      return "left";
    }
  });
}

std::string Outcome(std::future<std::string>& future) {
  if (future.wait_for(kDeadline) != std::future_status::ready) return "still waiting";
  return future.get();
}

TEST(SummaryFlightTest, EveryParticipantGetsTheOneText) {
  Record record;
  SummaryFlight flight;
  flight.Begin(std::make_unique<GatedWork>(record, 3));
  Client first, second, third;
  ASSERT_TRUE(flight.Join());
  ASSERT_TRUE(flight.Join());
  std::future<std::string> outcomes[] = {AwaitOn(flight, first), AwaitOn(flight, second),
                                         AwaitOn(flight, third)};
  ASSERT_TRUE(record.AwaitSteps(1));
  EXPECT_EQ(flight.WantedForTesting(), 3);
  record.Open(3);
  for (auto& outcome : outcomes) EXPECT_EQ(Outcome(outcome), "text of 3");
  MutexLock lock(&record.mu);
  EXPECT_EQ(record.steps, 3);
  EXPECT_EQ(record.texts, 1);
  EXPECT_TRUE(flight.Ended());
  // A request that comes after the text is ready joins and gets it at once.
  EXPECT_TRUE(flight.Join());
}

// The participant that runs the work leaves (its client has gone) while another waits: the
// other goes on from the step where it stood, unless its client has gone too; then the work
// stops and is dropped.
TEST(SummaryFlightTest, ALeavingRunnerHandsTheWorkOnOrStopsIt) {
  const struct {
    bool waiter_leaves;
    const char* waiter_gets;
    int steps;  // run in all
  } cases[] = {{false, "text of 4", 4}, {true, "left", 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.waiter_leaves);
    Record record;
    SummaryFlight flight;
    flight.Begin(std::make_unique<GatedWork>(record, 4));
    Client runner, waiter;
    std::future<std::string> ran = AwaitOn(flight, runner);
    ASSERT_TRUE(record.AwaitSteps(1));  // the first Await runs it
    ASSERT_TRUE(flight.Join());
    std::future<std::string> waited = AwaitOn(flight, waiter);
    runner.gone = true;
    waiter.gone = c.waiter_leaves;
    // A waiter whose client has gone leaves at its next check, before the runner is let go.
    std::string waiter_got = c.waiter_leaves ? Outcome(waited) : "";
    record.Open(4);
    EXPECT_EQ(Outcome(ran), "left");
    if (!c.waiter_leaves) waiter_got = Outcome(waited);
    EXPECT_EQ(waiter_got, c.waiter_gets);
    MutexLock lock(&record.mu);
    EXPECT_EQ(record.steps, c.steps);
    EXPECT_EQ(record.texts, c.waiter_leaves ? 0 : 1);
    EXPECT_TRUE(flight.Ended());
    EXPECT_TRUE(record.destroyed);
    // An ended flight without text takes no one in: the next request starts anew.
    EXPECT_EQ(flight.Join(), !c.waiter_leaves);
  }
}

TEST(SummaryFlightTest, AFailureReachesEveryParticipant) {
  SummaryFlight flight;
  ASSERT_TRUE(flight.Join());
  Client first, second;
  std::future<std::string> outcomes[] = {AwaitOn(flight, first), AwaitOn(flight, second)};
  flight.Fail(std::make_exception_ptr(std::runtime_error("no weighting table")));
  for (auto& outcome : outcomes) {
    ASSERT_EQ(outcome.wait_for(kDeadline), std::future_status::ready);
    EXPECT_THROW(outcome.get(), std::runtime_error);
  }
  EXPECT_FALSE(flight.Join());
}

TEST(SummaryFlightTest, TheStarterLeavesWhileMakingTheWorkOnlyWhenAlone) {
  SummaryFlight alone;
  EXPECT_TRUE(alone.LeaveIfAlone());
  EXPECT_TRUE(alone.Ended());
  EXPECT_FALSE(alone.Join());

  SummaryFlight shared;
  ASSERT_TRUE(shared.Join());
  EXPECT_FALSE(shared.LeaveIfAlone());
  EXPECT_FALSE(shared.Ended());
}

}  // namespace
}  // namespace tolvane
