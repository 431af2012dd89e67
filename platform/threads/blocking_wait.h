// Telling a thread's pool that the thread is about to wait for another request, so that the
// pool can run the work queued behind it on another thread meanwhile
// (platform/http/internal/worker_pool.h). Threads outside such a pool have no observer, and a
// wait then tells no one.
//
// Which waits tell: every wait for another request, with a ScopedBlockingWait around it: the
// baton's queue, a library's lock, both sets of name reservations (file work on a name, the
// opening of a library file), the publish queue's line, a login's wait for a read connection, and
// a summary another request builds. Which do not, and why: a wait for the request's own helper
// threads (the summary's encipherer, row makers, a parallel loop), whose work is this request's
// and goes on meanwhile; and a leaf mutex or the library view and token table held as a reader,
// whose holders never wait while they hold them, so the wait lasts microseconds. A new wait for
// another request tells, or is added here with its reason.
//
// Lock rules: the observer is called without any lock of the waiting code held where that code
// can manage it (the baton releases its own mutex around WaitBegins), else under that code's own
// leaf mutex (a summary flight's, the login connections'); WaitBegins and WaitEnds take only the
// pool's own lock, never wait and never throw (a pool that cannot start a thread serves on with
// those it has), so a wait is never left half told.
//
// Safe from any thread: each thread sees only its own observer.
#ifndef TOLVANE_PLATFORM_THREADS_BLOCKING_WAIT_H_
#define TOLVANE_PLATFORM_THREADS_BLOCKING_WAIT_H_

namespace tolvane {

class BlockingWaitObserver {
 public:
  virtual ~BlockingWaitObserver() = default;
  // The calling thread is about to wait for another thread for a while.
  virtual void WaitBegins() noexcept = 0;
  // Its wait is over: it runs again.
  virtual void WaitEnds() noexcept = 0;
};

// Sets the calling thread's observer (null: none). The observer must outlive the thread's use.
void SetBlockingWaitObserver(BlockingWaitObserver* observer);

// True when the calling thread has an observer: a thread of a pool that runs other work beside
// its waits, where a long wait holds no one else up. (An I/O lane's thread has none.)
bool CurrentThreadMayWait();

// Tells the calling thread's observer of a wait for the scope. Waits inside waits are told once.
class ScopedBlockingWait {
 public:
  ScopedBlockingWait() noexcept;
  ~ScopedBlockingWait();
  ScopedBlockingWait(const ScopedBlockingWait&) = delete;
  ScopedBlockingWait& operator=(const ScopedBlockingWait&) = delete;

 private:
  bool told_;
};

}  // namespace tolvane

#endif  // TOLVANE_PLATFORM_THREADS_BLOCKING_WAIT_H_
