// OpenLibraryFiles: the library files open now, least recently used first, bounded by
// SpotColorLibrary::kMaxOpenFiles.
//
// Lock rules: own mutex, taken after a library's lock and the baton. It only ever tries other
// libraries' locks (SpotColorLibrary::CloseIfIdle), never waits for one, so a file that a
// request holds (and may be writing) is never closed under it.
//
// Safe from any thread.
#ifndef TOLVANE_LIBRARY_OPEN_LIBRARY_FILES_H_
#define TOLVANE_LIBRARY_OPEN_LIBRARY_FILES_H_

#include <cstddef>
#include <list>
#include <unordered_map>

#include "platform/threads/mutex.h"

namespace tolvane {

class SpotColorLibrary;

class OpenLibraryFiles {
 public:
  // The process's set.
  static OpenLibraryFiles& Get();

  // `library`, whose file is open, was used now: it goes last, and while more than
  // kMaxOpenFiles are open the least recently used that no thread holds are closed.
  void Used(SpotColorLibrary* library);
  // `library` closed its file or goes away.
  void Forget(SpotColorLibrary* library);
  size_t Count();

 private:
  Mutex mu_;
  std::list<SpotColorLibrary*> order_ GUARDED_BY(mu_);
  std::unordered_map<SpotColorLibrary*, std::list<SpotColorLibrary*>::iterator> where_
      GUARDED_BY(mu_);
};

}  // namespace tolvane

#endif  // TOLVANE_LIBRARY_OPEN_LIBRARY_FILES_H_
