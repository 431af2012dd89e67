// The set of open library files. Lock rules: library/open_library_files.h (own mutex, after a
// library's lock and the baton; other libraries' locks only tried).
#include "library/open_library_files.h"

#include "library/spot_color_library.h"

namespace tolvane {

OpenLibraryFiles& OpenLibraryFiles::Get() {
  static OpenLibraryFiles* const files = new OpenLibraryFiles();  // lives as the store does
  return *files;
}

void OpenLibraryFiles::Used(SpotColorLibrary* library) {
  MutexLock lock(&mu_);
  if (auto it = where_.find(library); it != where_.end()) {
    order_.splice(order_.end(), order_, it->second);
  } else {
    where_.emplace(library, order_.insert(order_.end(), library));
  }
  for (auto it = order_.begin();
       order_.size() > SpotColorLibrary::kMaxOpenFiles && it != order_.end();) {
    SpotColorLibrary* oldest = *it;
    if (oldest != library && oldest->CloseIfIdle()) {
      where_.erase(oldest);
      it = order_.erase(it);
    } else {
      ++it;
    }
  }
}

void OpenLibraryFiles::Forget(SpotColorLibrary* library) {
  MutexLock lock(&mu_);
  if (auto it = where_.find(library); it != where_.end()) {
    order_.erase(it->second);
    where_.erase(it);
  }
}

size_t OpenLibraryFiles::Count() {
  MutexLock lock(&mu_);
  return order_.size();
}

size_t SpotColorLibrary::OpenFileCountForTesting() { return OpenLibraryFiles::Get().Count(); }

}  // namespace tolvane
