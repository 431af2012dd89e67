/*
 * Checks that a condition variable's wait returns holding its mutex again and that a deadline
 * already passed reports a time-out. Where lock checks are built in, it also checks that asserting
 * an unheld mutex or baton ends the process.
 */
#include "platform/threads/mutex.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/threads/baton.h"

namespace tolvane {
namespace {

TEST(CondVar, WaitEndsWhenSignalledAndHoldsTheMutexAgain) {
  Mutex mu;
  CondVar cv(&mu);
  bool ready = false;
  std::thread other([&] {
    MutexLock lock(&mu);
    ready = true;
    cv.SignalAll();
  });
  {
    MutexLock lock(&mu);
    // Generous: the signal normally comes within microseconds.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // The loop ends once ready is seen or the deadline passes; EXPECT_TRUE then tells the two
    // apart.
    while (!ready && cv.WaitUntil(deadline)) {
    }
    EXPECT_TRUE(ready);
    mu.AssertHeld();
  }
  other.join();
}

TEST(CondVar, WaitUntilAPassedDeadlineReportsTheTimeOut) {
  Mutex mu;
  CondVar cv(&mu);
  MutexLock lock(&mu);
  EXPECT_FALSE(cv.WaitUntil(std::chrono::steady_clock::now() - std::chrono::seconds(1)));
  mu.AssertHeld();
}

#if TOLVANE_CHECK_LOCKS
TEST(LockAssertionsDeathTest, EndTheProcessWhenTheLockIsNotHeld) {
  Mutex mu;
  EXPECT_DEATH(mu.AssertHeld(), "does not hold the mutex");
  EXPECT_DEATH(AssertBatonHeld(), "does not hold the baton");
  std::thread other([&] {
    MutexLock lock(&mu);  // held by another thread is not held by this one
  });
  other.join();
  {
    // Inside a BatonHolder's scope the baton assertion passes.
    BatonHolder hold;
    AssertBatonHeld();
  }
}
#endif

}  // namespace
}  // namespace tolvane
