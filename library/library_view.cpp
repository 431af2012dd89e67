#include "library/library_view.h"

#include <cstdio>
#include <cstdlib>

namespace tolvane {

LibraryView& LibraryView::Global() {
  static LibraryView* const view = new LibraryView();  // lives as the libraries do
  return *view;
}

LibraryView& library_view = LibraryView::Global();

// The analysis names the view, not its lock: the view's annotations say what these do.
void LibraryView::Lock() NO_THREAD_SAFETY_ANALYSIS {
  lock_.Lock();
  writer_.store(std::this_thread::get_id(), std::memory_order_relaxed);
}

void LibraryView::Unlock() NO_THREAD_SAFETY_ANALYSIS {
  writer_.store(std::thread::id(), std::memory_order_relaxed);
  lock_.Unlock();
}

void LibraryView::LockShared() NO_THREAD_SAFETY_ANALYSIS { lock_.LockShared(); }

void LibraryView::UnlockShared() NO_THREAD_SAFETY_ANALYSIS { lock_.UnlockShared(); }

void LibraryView::AssertWriter() const {
#if TOLVANE_CHECK_LOCKS
  if (writer_.load(std::memory_order_relaxed) != std::this_thread::get_id()) {
    std::fputs("the library view is not held by this thread as its writer\n", stderr);
    std::abort();
  }
#endif
}

}  // namespace tolvane
