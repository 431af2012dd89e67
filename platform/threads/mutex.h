// A mutex, its scoped lock and a condition variable, annotated so that clang's thread-safety
// analysis checks every GUARDED_BY(mu_) member and REQUIRES(mu_) function (LevelDB's port::Mutex).
// Never hold one across a yield of the baton.
//
// Safe from any thread: own lock.
#ifndef TOLVANE_PLATFORM_THREADS_MUTEX_H_
#define TOLVANE_PLATFORM_THREADS_MUTEX_H_

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/threads/thread_annotations.h"

namespace tolvane {

class CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void Lock() ACQUIRE();
  void Unlock() RELEASE();
  // Ends the process when the calling thread does not hold the mutex (debug and sanitizer
  // builds); does nothing in Release builds.
  void AssertHeld() const ASSERT_CAPABILITY(this);

 private:
  friend class CondVar;

  std::mutex mu_;
#if TOLVANE_CHECK_LOCKS
  std::atomic<std::thread::id> owner_{};
#endif
};

// Holds a mutex for a scope.
class SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex* mu) ACQUIRE(mu) : mu_(mu) { mu_->Lock(); }
  ~MutexLock() RELEASE() { mu_->Unlock(); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

 private:
  Mutex* const mu_;
};

// Waits on a condition under a Mutex. `mu` must outlive the condition variable. The waits need
// `mu` held; the analysis cannot name it through the condition variable, so they check it at
// run time (Mutex::AssertHeld).
class CondVar {
 public:
  explicit CondVar(Mutex* mu) : mu_(mu) {}
  CondVar(const CondVar&) = delete;
  CondVar& operator=(const CondVar&) = delete;

  // Releases the mutex while waiting and holds it again on return; wakes spuriously, so callers
  // loop on their condition.
  void Wait();
  // As Wait, until `deadline` at the latest; false when it has passed.
  bool WaitUntil(std::chrono::steady_clock::time_point deadline);
  void Signal();
  void SignalAll();

 private:
  Mutex* const mu_;
  std::condition_variable cv_;
};

}  // namespace tolvane

#endif  // TOLVANE_PLATFORM_THREADS_MUTEX_H_
