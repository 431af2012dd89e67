// The library view: the lock of what readers answer from without the baton.
//
// Readers never nest: a thread that holds the view as a reader never takes it again (nor as its
// writer) before it lets it go. Writers go first (platform/threads/shared_mutex.h), so a second
// hold beside a waiting writer would wait for good; debug and sanitizer builds end the process
// instead.
//
// Lock rules: the cache of open libraries, and of each cached library its name, file, change
// count, name index and the colours that index holds, change only under the whole baton and this lock
// held as its writer, in steps that neither yield nor wait for anything else. So a holder of the
// whole baton reads them as it always did, and a reader without the baton ("get_color", a cached
// summary, a colour writer finding its library) reads them holding this lock shared
// (ViewReader) for a lookup, never waiting for the baton or a library's lock meanwhile. What a
// writer changes under it is therefore seen whole or not at all, and a reader is never held up by
// the baton's other holders (a page load, a library's file work), only by the few microseconds
// of a publish. A waiting writer goes before readers that come after it, so a stream of readers
// never holds a publish off.
//
// Lock order: after a library's lock and the baton; nothing but leaf locks (the library list's)
// is taken under it.
//
// Safe from any thread.
#ifndef TOLVANE_LIBRARY_LIBRARY_VIEW_H_
#define TOLVANE_LIBRARY_LIBRARY_VIEW_H_

#include <atomic>
#include <thread>

#include "platform/threads/shared_mutex.h"
#include "platform/threads/thread_annotations.h"

namespace tolvane {

class CAPABILITY("library view") LibraryView {
 public:
  LibraryView() = default;
  LibraryView(const LibraryView&) = delete;
  LibraryView& operator=(const LibraryView&) = delete;

  // The process's view, for the process's library store.
  static LibraryView& Global();

  void Lock() ACQUIRE();
  void Unlock() RELEASE();
  void LockShared() ACQUIRE_SHARED();
  void UnlockShared() RELEASE_SHARED();

  // Ends the process when the calling thread is not the writer (debug and sanitizer builds);
  // does nothing in Release builds.
  void AssertWriter() const;

 private:
  SharedMutex lock_;
  std::atomic<std::thread::id> writer_{};
};

// LibraryView::Global() as the thread-safety analysis names it: REQUIRES_SHARED(library_view).
extern LibraryView& library_view;

// Holds the view as its writer for a scope. REQUIRES: the whole baton; no yield in the scope.
class SCOPED_CAPABILITY ViewWriter {
 public:
  ViewWriter() ACQUIRE(library_view) { library_view.Lock(); }
  ~ViewWriter() RELEASE() { library_view.Unlock(); }
  ViewWriter(const ViewWriter&) = delete;
  ViewWriter& operator=(const ViewWriter&) = delete;
};

// Holds the view as one of its readers for a scope: a lookup, no wait.
class SCOPED_CAPABILITY ViewReader {
 public:
  ViewReader() ACQUIRE_SHARED(library_view) { library_view.LockShared(); }
  ~ViewReader() RELEASE() { library_view.UnlockShared(); }
  ViewReader(const ViewReader&) = delete;
  ViewReader& operator=(const ViewReader&) = delete;
};

}  // namespace tolvane

#endif  // TOLVANE_LIBRARY_LIBRARY_VIEW_H_
