#include "platform/threads/shared_mutex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>

namespace tolvane {
namespace {

// A writer that waits goes before the readers that come after it: the later reader gets in only
// once the writer has been and gone, however long the first reader stays.
TEST(SharedMutex, AWaitingWriterGoesBeforeLaterReaders) {
  SharedMutex mu;
  std::mutex order_mu;
  std::string order;
  auto record = [&](char c) {
    std::lock_guard<std::mutex> lock(order_mu);
    order += c;
  };
  mu.LockShared();
  std::atomic<bool> writer_asked{false}, reader_asked{false};
  std::thread writer([&] {
    writer_asked = true;
    WriterLock lock(&mu);
    record('w');
  });
  while (!writer_asked.load()) std::this_thread::yield();
  // The writer is in the lock's queue by then (it cannot get in: the first reader holds it).
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::thread reader([&] {
    reader_asked = true;
    ReaderLock lock(&mu);
    record('r');
  });
  while (!reader_asked.load()) std::this_thread::yield();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  {
    std::lock_guard<std::mutex> lock(order_mu);
    EXPECT_EQ(order, "") << "the later reader came in beside the first while the writer waited";
  }
  mu.UnlockShared();
  writer.join();
  reader.join();
  EXPECT_EQ(order, "wr");
}

#if TOLVANE_CHECK_LOCKS
// A reader that takes the lock again would wait for good beside a waiting writer: debug builds
// end the process at once, writer waiting or not.
TEST(SharedMutexDeathTest, AReaderNeverTakesTheLockAgain) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  SharedMutex mu;
  EXPECT_DEATH(
      {
        ReaderLock outer(&mu);
        ReaderLock inner(&mu);
      },
      "takes the lock again");
  EXPECT_DEATH(
      {
        ReaderLock outer(&mu);
        WriterLock inner(&mu);
      },
      "as its writer");
  // Two different locks, and one lock taken in turn, are fine.
  SharedMutex other;
  {
    ReaderLock a(&mu);
    ReaderLock b(&other);
  }
  ReaderLock again(&mu);
}
#endif

}  // namespace
}  // namespace tolvane
