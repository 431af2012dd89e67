#include "platform/threads/baton.h"

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <thread>

#include "platform/threads/blocking_wait.h"

namespace tolvane {
namespace {
// The baton the calling thread holds, whole or shared, if any (a thread holds at most one).
thread_local const Baton* held_baton = nullptr;
thread_local const Baton* shared_baton = nullptr;
// Whether the calling thread's shared hold came in through the fast way.
thread_local bool shared_fast = false;

}  // namespace

Baton& Baton::Global() {
  static Baton global;
  return global;
}

Baton& baton = Baton::Global();

void Baton::WaitTurnLocked(std::unique_lock<std::mutex>& lock, uint64_t ticket, bool shared) {
  Waiter me{ticket, shared};
  if (last_waiter_ != nullptr) {
    last_waiter_->next = &me;
  } else {
    first_waiter_ = &me;
  }
  last_waiter_ = &me;
  std::optional<ScopedBlockingWait> told;
  // The pool is told without mu_, which every hand-over needs; the ticket keeps the place, and
  // a turn granted meanwhile is seen below.
  lock.unlock();
  told.emplace();
  lock.lock();
  while (!me.granted) {
    me.cv.wait(lock);
    if (!me.granted) ++futile_wake_ups_;
  }
}

void Baton::GrantLocked() {
  // The waiters are in ticket order; the first is the one served next. A run of shared waiters
  // comes in together; a whole one comes in alone, once the readers have left.
  while (first_waiter_ != nullptr && first_waiter_->ticket == now_serving_ && !held_) {
    Waiter* first = first_waiter_;
    if (first->shared) {
      ++readers_;
      ++now_serving_;
    } else {
      if (readers_ != 0 || FastReaders() != 0) break;
      held_ = true;
    }
    first_waiter_ = first->next;
    if (first_waiter_ == nullptr) last_waiter_ = nullptr;
    first->granted = true;
    first->cv.notify_one();  // `first` may be gone once mu_ is released
    if (!first->shared) break;
  }
  PublishFree();
}

void Baton::AcquireLocked(std::unique_lock<std::mutex>& lock) {
  const uint64_t ticket = next_ticket_++;
  // Closes the fast way before its readers are counted: the last one out then sees it closed
  // and grants this turn.
  PublishFree();
  if (!held_ && readers_ == 0 && now_serving_ == ticket && FastReaders() == 0) {
    held_ = true;
    PublishFree();
  } else {
    WaitTurnLocked(lock, ticket, false);
  }
  held_baton = this;
}

void Baton::Acquire() {
  std::unique_lock<std::mutex> lock(mu_);
  AcquireLocked(lock);
}

void Baton::AcquireSharedLocked(std::unique_lock<std::mutex>& lock) {
  const uint64_t ticket = next_ticket_++;
  if (!held_ && now_serving_ == ticket) {
    ++readers_;
    ++now_serving_;
    PublishFree();
  } else {
    PublishFree();
    WaitTurnLocked(lock, ticket, true);
  }
  shared_baton = this;
  shared_fast = false;
}

void Baton::AcquireShared() {
  if (TryAcquireShared()) return;
  std::unique_lock<std::mutex> lock(mu_);
  AcquireSharedLocked(lock);
}

bool Baton::TryAcquireShared() {
  // Only while no one holds it whole and no one waits: a reader never jumps the queue.
  uint64_t state = fast_.load();
  while ((state & kClosed) == 0) {
    if (fast_.compare_exchange_weak(state, state + 1)) {
      shared_baton = this;
      shared_fast = true;
      return true;
    }
  }
  return false;
}

void Baton::ReleaseSharedLocked() {
  if (shared_fast) {
    fast_.fetch_sub(1);
  } else {
    --readers_;
    PublishFree();
  }
  shared_baton = nullptr;
}

void Baton::ReleaseShared() {
  shared_baton = nullptr;
  if (shared_fast) {
    const uint64_t before = fast_.fetch_sub(1);
    if ((before & kClosed) != 0 && (before & ~kClosed) == 1) {
      // The last fast reader out while a whole holder waits; under mu_, so that the waiter is
      // either still to look at the count or already asleep.
      std::lock_guard<std::mutex> lock(mu_);
      GrantLocked();
    }
    return;
  }
  std::lock_guard<std::mutex> lock(mu_);
  ReleaseSharedLocked();
  // Only a whole holder waits for the readers to leave.
  if (readers_ == 0) GrantLocked();
}

bool Baton::TakeIfFreeLocked() {
  if (held_ || readers_ != 0 || next_ticket_ != now_serving_) return false;
  // Closing the fast way succeeds only while no reader is in by it.
  uint64_t open_and_empty = 0;
  if (!fast_.compare_exchange_strong(open_and_empty, kClosed)) return false;
  ++next_ticket_;
  held_ = true;
  PublishFree();
  held_baton = this;
  return true;
}

bool Baton::TryAcquire() {
  // A baton seen taken is not worth the lock, which its holder needs to give it up.
  if (!free_.load(std::memory_order_relaxed)) return false;
  std::lock_guard<std::mutex> lock(mu_);
  return TakeIfFreeLocked();
}

void Baton::Release() {
  std::lock_guard<std::mutex> lock(mu_);
  held_ = false;
  ++now_serving_;
  PublishFree();
  held_baton = nullptr;
  GrantLocked();
}

bool Baton::HeldByCurrentThread() const { return held_baton == this; }

bool Baton::HeldSharedByCurrentThread() const { return shared_baton == this; }

void Baton::AssertHeld() const {
#if TOLVANE_CHECK_LOCKS
  if (!HeldByCurrentThread()) {
    std::fputs("Baton::AssertHeld: the calling thread does not hold the baton\n", stderr);
    std::abort();
  }
#endif
}

void Baton::Yield() {
  if (HeldSharedByCurrentThread()) {
    // Readers already beside this one need nothing handed on; a waiter is someone queued.
    if (!queued_.load(std::memory_order_relaxed)) return;
    std::unique_lock<std::mutex> lock(mu_);
    if (next_ticket_ == now_serving_) return;
    ReleaseSharedLocked();
    if (readers_ == 0) GrantLocked();
    AcquireSharedLocked(lock);
    return;
  }
  if (!HeldByCurrentThread()) return;
  // Nobody has asked since the holder's own ticket: nothing to hand on. A waiter seen a moment
  // late is seen at the next yield point.
  if (!queued_.load(std::memory_order_relaxed)) return;
  YieldNow();
}

void Baton::YieldNow() {
  if (!HeldByCurrentThread()) return;
  std::unique_lock<std::mutex> lock(mu_);
  // Nobody waits: keep the baton.
  if (next_ticket_ == now_serving_ + 1) return;
  held_ = false;
  ++now_serving_;
  PublishFree();
  GrantLocked();
  AcquireLocked(lock);
}

int Baton::WaitingForTesting() const {
  std::lock_guard<std::mutex> lock(mu_);
  return static_cast<int>(next_ticket_ - now_serving_) - (held_ ? 1 : 0);
}

uint64_t Baton::FutileWakeUpsForTesting() const {
  std::lock_guard<std::mutex> lock(mu_);
  return futile_wake_ups_;
}

void Yield() { Baton::Global().Yield(); }

void Sleep(std::chrono::milliseconds duration) {
  BatonReleaserIfHeld release;
  std::this_thread::sleep_for(duration);
}

BatonReleaserIfHeld::BatonReleaserIfHeld() : BatonReleaserIfHeld(Baton::Global()) {}

BatonReleaserIfHeld::BatonReleaserIfHeld(Baton& which)
    : baton_(which),
      released_(which.HeldByCurrentThread() || which.HeldSharedByCurrentThread()),
      shared_(which.HeldSharedByCurrentThread()) {
  if (!released_) return;
  if (shared_) {
    baton_.ReleaseShared();
  } else {
    baton_.Release();
  }
}

BatonReleaserIfHeld::~BatonReleaserIfHeld() {
  if (!released_) return;
  if (shared_) {
    baton_.AcquireShared();
  } else {
    baton_.Acquire();
  }
}

// The analysis cannot see through the member's conditions; the annotations on the declarations
// say what these do.
BatonReleaser::BatonReleaser() NO_THREAD_SAFETY_ANALYSIS : BatonReleaser(Baton::Global()) {}

BatonReleaser::BatonReleaser(Baton& which) NO_THREAD_SAFETY_ANALYSIS
    : release_((which.AssertHeld(), which)) {}

BatonReleaser::~BatonReleaser() NO_THREAD_SAFETY_ANALYSIS {}

}  // namespace tolvane
