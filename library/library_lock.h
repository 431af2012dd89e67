// LibraryLock: the lock of one library (SpotColorLibrary::Hold).
//
// Lock rules: re-entrant; taken before the baton. A thread may hold its library while it takes,
// yields or releases the baton; a thread that holds the baton never waits for a library's lock,
// but gives the baton up while it waits (Lock does so). A thread holds at most one library's
// lock, except that the set of open files (library/open_library_files.h) tries others' without
// waiting. The lock's own state sits under a mutex of its own, never held while waiting for the
// baton.
//
// Safe from any thread.
#ifndef TOLVANE_LIBRARY_LIBRARY_LOCK_H_
#define TOLVANE_LIBRARY_LIBRARY_LOCK_H_

#include <thread>

#include "platform/threads/mutex.h"

namespace tolvane {

class LibraryLock {
 public:
  // Holds the lock for a scope. When another thread holds it, the baton (if held) is given up
  // while waiting and taken back after, so this may yield the baton.
  class Hold {
   public:
    explicit Hold(LibraryLock& lock) : lock_(lock) { lock_.Lock(); }
    ~Hold() { lock_.Unlock(); }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

   private:
    LibraryLock& lock_;
  };

  void Lock();
  // Takes the lock only when no thread holds it, the calling one included; never waits.
  bool TryLock();
  void Unlock();
  bool HeldByCurrentThread() const;
  // Threads waiting for the lock now.
  int WaitingForTesting() const;

 private:
  mutable Mutex mu_;
  CondVar cv_{&mu_};
  std::thread::id owner_ GUARDED_BY(mu_);
  int depth_ GUARDED_BY(mu_) = 0;
  int waiting_ GUARDED_BY(mu_) = 0;
};

}  // namespace tolvane

#endif  // TOLVANE_LIBRARY_LIBRARY_LOCK_H_
