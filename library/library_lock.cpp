// The library lock. Lock rules: library/library_lock.h (before the baton; the baton is given up
// while waiting; the mutex is never held while waiting for the baton).
#include "library/library_lock.h"

#include "platform/threads/baton.h"
#include "platform/threads/blocking_wait.h"

namespace tolvane {

void LibraryLock::Lock() {
  const std::thread::id me = std::this_thread::get_id();
  {
    MutexLock lock(&mu_);
    if (depth_ > 0 && owner_ == me) {
      ++depth_;
      return;
    }
    if (depth_ == 0) {
      owner_ = me;
      depth_ = 1;
      return;
    }
  }
  // Held by another thread, which may be waiting for the baton: wait without it, and let the
  // pool run the work queued behind this one meanwhile.
  BatonReleaserIfHeld release;
  ScopedBlockingWait told;
  MutexLock lock(&mu_);
  ++waiting_;
  while (depth_ != 0) cv_.Wait();
  --waiting_;
  owner_ = me;
  depth_ = 1;
}

bool LibraryLock::TryLock() {
  MutexLock lock(&mu_);
  if (depth_ > 0) return false;
  owner_ = std::this_thread::get_id();
  depth_ = 1;
  return true;
}

void LibraryLock::Unlock() {
  {
    MutexLock lock(&mu_);
    if (--depth_ > 0) return;
    owner_ = std::thread::id();
  }
  cv_.SignalAll();
}

int LibraryLock::WaitingForTesting() const {
  MutexLock lock(&mu_);
  return waiting_;
}

bool LibraryLock::HeldByCurrentThread() const {
  MutexLock lock(&mu_);
  return depth_ > 0 && owner_ == std::this_thread::get_id();
}

}  // namespace tolvane
