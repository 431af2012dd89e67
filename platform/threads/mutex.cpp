/*
 * Wraps std::mutex and std::condition_variable. Where lock checks are built in, it records which
 * thread holds each Mutex, so AssertHeld can end the process when the caller does not hold it. The
 * condition variable's waits borrow the Mutex's std::mutex and keep that owner record in step with
 * who may hold it.
 */
#include "platform/threads/mutex.h"

#include <cstdio>
#include <cstdlib>

namespace tolvane {

void Mutex::Lock() {
  mu_.lock();
#if TOLVANE_CHECK_LOCKS
  owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
#endif
}

void Mutex::Unlock() {
#if TOLVANE_CHECK_LOCKS
  // Cleared before unlocking, so this store cannot overwrite the record of the next thread to take
  // the mutex.
  owner_.store(std::thread::id(), std::memory_order_relaxed);
#endif
  mu_.unlock();
}

void Mutex::AssertHeld() const {
#if TOLVANE_CHECK_LOCKS
  if (owner_.load(std::memory_order_relaxed) != std::this_thread::get_id()) {
    std::fputs("Mutex::AssertHeld: the calling thread does not hold the mutex\n", stderr);
    std::abort();
  }
#endif
}

void CondVar::Wait() {
  mu_->AssertHeld();
  // The mutex stays locked as far as std::mutex knows; only its owner record is cleared while
  // another thread may take it.
  std::unique_lock<std::mutex> lock(mu_->mu_, std::adopt_lock);
#if TOLVANE_CHECK_LOCKS
  mu_->owner_.store(std::thread::id(), std::memory_order_relaxed);
#endif
  cv_.wait(lock);
#if TOLVANE_CHECK_LOCKS
  mu_->owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
#endif
  // release hands the std::mutex back without unlocking it, so the caller holds it again on return
  // and the unique_lock's destructor leaves it alone.
  lock.release();
}

bool CondVar::WaitUntil(std::chrono::steady_clock::time_point deadline) {
  mu_->AssertHeld();
  std::unique_lock<std::mutex> lock(mu_->mu_, std::adopt_lock);
#if TOLVANE_CHECK_LOCKS
  mu_->owner_.store(std::thread::id(), std::memory_order_relaxed);
#endif
  // A spurious wake before the deadline also returns true, so callers loop on their own condition.
  const bool woken = cv_.wait_until(lock, deadline) == std::cv_status::no_timeout;
#if TOLVANE_CHECK_LOCKS
  mu_->owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
#endif
  lock.release();
  return woken;
}

void CondVar::Signal() { cv_.notify_one(); }
void CondVar::SignalAll() { cv_.notify_all(); }

}  // namespace tolvane
