#include "library/library_view.h"

#include <cstdio>
#include <cstdlib>

namespace tolvane {

LibraryView::LibraryView() {
  pthread_rwlockattr_t attributes;
  pthread_rwlockattr_init(&attributes);
  // The default prefers readers: a steady stream of them would hold a publish off for good.
  pthread_rwlockattr_setkind_np(&attributes, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
  pthread_rwlock_init(&lock_, &attributes);
  pthread_rwlockattr_destroy(&attributes);
}

LibraryView::~LibraryView() { pthread_rwlock_destroy(&lock_); }

LibraryView& LibraryView::Global() {
  static LibraryView* const view = new LibraryView();  // lives as the libraries do
  return *view;
}

LibraryView& library_view = LibraryView::Global();

void LibraryView::Lock() {
  pthread_rwlock_wrlock(&lock_);
  writer_.store(std::this_thread::get_id(), std::memory_order_relaxed);
}

void LibraryView::Unlock() {
  writer_.store(std::thread::id(), std::memory_order_relaxed);
  pthread_rwlock_unlock(&lock_);
}

void LibraryView::LockShared() { pthread_rwlock_rdlock(&lock_); }

void LibraryView::UnlockShared() { pthread_rwlock_unlock(&lock_); }

void LibraryView::AssertWriter() const {
#if TOLVANE_CHECK_LOCKS
  if (writer_.load(std::memory_order_relaxed) != std::this_thread::get_id()) {
    std::fputs("the library view is not held by this thread as its writer\n", stderr);
    std::abort();
  }
#endif
}

}  // namespace tolvane
