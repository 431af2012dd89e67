// The baton: one fair (FIFO) process-wide lock that keeps the system's cooperative-thread
// contract on real threads. Application code runs only while holding it, so the shared state it
// touches (token table, log stream, server database connection, library cache, browser sessions)
// needs no lock of its own; other holders run only at yield points.
//
// Actions that only read shared state may hold the baton shared instead: any number of threads
// hold it shared at once, and no one holds it whole meanwhile. Whatever a shared holder touches
// either changes only under the whole baton or has a lock of its own; such functions say
// REQUIRES_SHARED(baton). Shared and whole holders are served in one arrival order, so a steady
// stream of readers never starves a writer.
//
// Readers otherwise answer from the library view (library/library_view.h). The shared mode stays
// for the one reader that needs more than a lookup: a summary cache miss, which copies a library's
// colours (server/library_actions.cpp); the log's flush holds it too. With that copy under the
// whole baton instead (yielding as before), 100 get_color clients beside 8 clients of misses kept
// 0.92 of their throughput (0.75 with the shared copy), but the misses fell from 425 to 82 a
// second (bench/compare colors_beside, 18 Dec 2026, load 23).
//
// Yield() hands the baton on as soon as another thread waits for it; Sleep() and waits release
// it. Never hold any other lock across a yield, except a library's own lock (see
// library/library_lock.h), which is always taken before the baton and never waited for
// while holding it.
//
// Functions that need the process-wide baton say REQUIRES(baton) and call AssertBatonHeld() on
// entry; clang's analysis build checks every caller (platform/threads/thread_annotations.h).
//
// Safe from any thread: own lock.
#ifndef TOLVANE_PLATFORM_THREADS_BATON_H_
#define TOLVANE_PLATFORM_THREADS_BATON_H_

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "platform/threads/thread_annotations.h"

namespace tolvane {

class CAPABILITY("baton") Baton {
 public:
  // The longest a holder should keep the baton between yield points.
  static constexpr std::chrono::nanoseconds kTimeSlice{1'000'000'000 / 60};

  Baton() = default;
  Baton(const Baton&) = delete;
  Baton& operator=(const Baton&) = delete;

  // The process-wide baton used by application code.
  static Baton& Global();

  // Waits until every thread that asked earlier has had its turn, then holds the baton.
  // Must not be called by the thread that holds it.
  void Acquire() ACQUIRE();
  // Holds the baton when nobody holds it or waits for it, without waiting; false otherwise.
  // Must not be called by the thread that holds it.
  bool TryAcquire() TRY_ACQUIRE(true);
  void Release() RELEASE();

  // The shared forms: as Acquire and TryAcquire, but other shared holders may hold it too.
  void AcquireShared() ACQUIRE_SHARED();
  bool TryAcquireShared() TRY_ACQUIRE_SHARED(true);
  void ReleaseShared() RELEASE_SHARED();

  // True when the calling thread holds this baton whole.
  bool HeldByCurrentThread() const;
  // True when the calling thread holds this baton shared.
  bool HeldSharedByCurrentThread() const;
  // Ends the process when the calling thread does not hold this baton (debug and sanitizer
  // builds); does nothing in Release builds.
  void AssertHeld() const ASSERT_CAPABILITY(this);

  // When the calling thread holds the baton (whole or shared) and another thread waits for it,
  // hands it to the threads waiting and takes it back after them. Otherwise does nothing.
  void Yield();
  // As Yield (tests, deliberate waits).
  void YieldNow();

  // Threads waiting for the baton now.
  int WaitingForTesting() const;
  // Wake-ups of waiting threads that found the baton still not theirs and waited again. A
  // hand-over wakes only the thread whose turn it is (and shared holders the ones beside them),
  // so this stays 0 but for the operating system's spurious wake-ups.
  uint64_t FutileWakeUpsForTesting() const;

 private:
  // A thread waiting for its turn, in the queue of waiters in ticket order. Each has its own
  // condition variable, so that a hand-over wakes it alone; the hand-over grants it the baton
  // (whole, or shared beside the others of its run) before it wakes.
  struct Waiter {
    uint64_t ticket;
    bool shared;
    std::condition_variable cv;
    Waiter* next = nullptr;
    bool granted = false;
  };

  void AcquireLocked(std::unique_lock<std::mutex>& lock);
  void AcquireSharedLocked(std::unique_lock<std::mutex>& lock);
  // Queues the caller under `ticket` and waits until a hand-over grants it its turn; called
  // under mu_.
  void WaitTurnLocked(std::unique_lock<std::mutex>& lock, uint64_t ticket, bool shared);
  // Grants the baton to the first waiters whose turn it is (a run of shared ones together, or
  // one whole one once no reader is left) and wakes them alone; called under mu_ after every
  // change that may let a waiter in.
  void GrantLocked();
  void ReleaseSharedLocked();
  // Takes the baton when nobody holds it or waits for it; called under mu_.
  bool TakeIfFreeLocked();
  // Publishes whether the baton is free; called under mu_ after every change.
  void PublishFree() {
    const bool open = !held_ && next_ticket_ == now_serving_;
    if (open) {
      fast_.fetch_and(~kClosed);
    } else {
      fast_.fetch_or(kClosed);
    }
    free_.store(open && readers_ == 0, std::memory_order_relaxed);
    queued_.store(next_ticket_ - now_serving_ > (held_ ? 1u : 0u), std::memory_order_relaxed);
  }
  // Readers that came in through fast_ (held_ and readers_ do not count them).
  uint64_t FastReaders() const { return fast_.load() & ~kClosed; }

  mutable std::mutex mu_;
  // Guarded by mu_: the waiters, first the one of the lowest ticket.
  Waiter* first_waiter_ = nullptr;
  Waiter* last_waiter_ = nullptr;
  uint64_t futile_wake_ups_ = 0;
  // Guarded by mu_: a ticket lock, so waiters are served in arrival order. A whole holder's
  // ticket is served until it releases; a shared holder's only until it has taken the baton, so
  // the shared tickets after it come in beside it, and the next whole one waits for readers_ 0.
  uint64_t next_ticket_ = 0;
  uint64_t now_serving_ = 0;
  bool held_ = false;
  int readers_ = 0;
  // Nobody holds or waits (as of the last change), read without mu_ by TryAcquire.
  std::atomic<bool> free_{true};
  // Someone waits for the baton (as of the last change), read without mu_ at yields, so that a
  // Yield while nobody waits costs one load.
  std::atomic<bool> queued_{false};
  // The way in for readers that needs no mu_: the count of readers in by it, and kClosed while
  // someone holds the baton whole or waits for it (set and cleared under mu_ by PublishFree).
  // A whole holder comes in only when the count is 0; the last reader out while it is closed
  // wakes the first waiter.
  static constexpr uint64_t kClosed = uint64_t{1} << 63;
  std::atomic<uint64_t> fast_{0};
};

// The process-wide baton (Baton::Global()) as the thread-safety analysis names it:
// REQUIRES(baton), GUARDED_BY(baton). Code that runs calls Baton::Global().
extern Baton& baton;

// Baton::Global().AssertHeld(), telling the analysis that the baton is held from here on.
inline void AssertBatonHeld() ASSERT_CAPABILITY(baton) {
#if TOLVANE_CHECK_LOCKS
  Baton::Global().AssertHeld();
#endif
}

// As AssertBatonHeld, for a hold that may be shared.
inline void AssertBatonHeldShared() ASSERT_SHARED_CAPABILITY(baton) {
#if TOLVANE_CHECK_LOCKS
  Baton& global = Baton::Global();
  if (!global.HeldSharedByCurrentThread()) global.AssertHeld();
#endif
}

// Yields the global baton (see Baton::Yield). May yield the baton.
void Yield();

// Sleeps for `duration`, releasing the global baton meanwhile when the caller holds it.
// May yield the baton.
void Sleep(std::chrono::milliseconds duration);

// Holds a baton (the process-wide one unless told) for a scope.
class SCOPED_CAPABILITY BatonHolder {
 public:
  BatonHolder() ACQUIRE(baton) : baton_(Baton::Global()) { baton_.Acquire(); }
  explicit BatonHolder(Baton& which) ACQUIRE(which) : baton_(which) { baton_.Acquire(); }
  ~BatonHolder() RELEASE() { baton_.Release(); }
  BatonHolder(const BatonHolder&) = delete;
  BatonHolder& operator=(const BatonHolder&) = delete;

 private:
  Baton& baton_;
};

// Holds a baton shared for a scope.
class SCOPED_CAPABILITY SharedBatonHolder {
 public:
  SharedBatonHolder() ACQUIRE_SHARED(baton) : baton_(Baton::Global()) { baton_.AcquireShared(); }
  explicit SharedBatonHolder(Baton& which) ACQUIRE_SHARED(which) : baton_(which) {
    baton_.AcquireShared();
  }
  ~SharedBatonHolder() RELEASE() { baton_.ReleaseShared(); }
  SharedBatonHolder(const SharedBatonHolder&) = delete;
  SharedBatonHolder& operator=(const SharedBatonHolder&) = delete;

 private:
  Baton& baton_;
};

// Gives up a baton (the process-wide one unless told) for a scope when the caller holds it, and
// takes it back at the end, whole or shared as it was; does nothing otherwise. For code that runs
// both with and without the baton (waits, joins); the analysis cannot follow it. May yield the
// baton.
class BatonReleaserIfHeld {
 public:
  BatonReleaserIfHeld();
  explicit BatonReleaserIfHeld(Baton& which);
  ~BatonReleaserIfHeld();
  BatonReleaserIfHeld(const BatonReleaserIfHeld&) = delete;
  BatonReleaserIfHeld& operator=(const BatonReleaserIfHeld&) = delete;

 private:
  Baton& baton_;
  bool released_;
  bool shared_;
};

// Gives up the held baton (the process-wide one unless told) for a scope (I/O, enciphering data
// no one else can touch) and takes it back at the end. REQUIRES: the baton held (checked as
// AssertHeld does); the analysis takes it as not held inside the scope, so nothing there may
// call a function that requires it. Callers must not rely on shared state across the scope.
// May yield the baton.
class SCOPED_CAPABILITY BatonReleaser {
 public:
  BatonReleaser() RELEASE(baton);
  explicit BatonReleaser(Baton& which) RELEASE(which);
  ~BatonReleaser() RELEASE();
  BatonReleaser(const BatonReleaser&) = delete;
  BatonReleaser& operator=(const BatonReleaser&) = delete;

 private:
  BatonReleaserIfHeld release_;
};

}  // namespace tolvane

#endif  // TOLVANE_PLATFORM_THREADS_BATON_H_
