// Telling a thread's pool that the thread is about to wait for another (for the baton, for a
// summary another request builds), so that the pool can run the work queued behind it on another
// thread meanwhile (platform/http/internal/worker_pool.h). Threads outside such a pool have no
// observer, and a wait then tells no one.
//
// Lock rules: the observer is called without any lock of the waiting code held where that code
// can manage it (the baton releases its own mutex around WaitBegins); WaitBegins and WaitEnds take
// only the pool's own lock, and never wait.
//
// Safe from any thread: each thread sees only its own observer.
#ifndef TOLVANE_PLATFORM_THREADS_BLOCKING_WAIT_H_
#define TOLVANE_PLATFORM_THREADS_BLOCKING_WAIT_H_

namespace tolvane {

class BlockingWaitObserver {
 public:
  virtual ~BlockingWaitObserver() = default;
  // The calling thread is about to wait for another thread for a while.
  virtual void WaitBegins() = 0;
  // Its wait is over: it runs again.
  virtual void WaitEnds() = 0;
};

// Sets the calling thread's observer (null: none). The observer must outlive the thread's use.
void SetBlockingWaitObserver(BlockingWaitObserver* observer);

// True when the calling thread has an observer: a thread of a pool that runs other work beside
// its waits, where a long wait holds no one else up. (An I/O lane's thread has none.)
bool CurrentThreadMayWait();

// Tells the calling thread's observer of a wait for the scope. Waits inside waits are told once.
class ScopedBlockingWait {
 public:
  ScopedBlockingWait();
  ~ScopedBlockingWait();
  ScopedBlockingWait(const ScopedBlockingWait&) = delete;
  ScopedBlockingWait& operator=(const ScopedBlockingWait&) = delete;

 private:
  bool told_;
};

}  // namespace tolvane

#endif  // TOLVANE_PLATFORM_THREADS_BLOCKING_WAIT_H_
