// The library store's shared state, for the store's own files in library/ (library_store.cpp and
// spot_color_library.cpp); everyone else goes through SpotColorLibrary's store operations.
//
// Lock rules: the folder, the cache of open libraries and the CxF reader are the baton's: read
// with it held (shared at least), changed with it held whole. The cache changes under the view's
// writer as well (library/library_view.h), so readers without the baton search it under the view. `fs` is set by Init at start-up,
// before any request, and read also by file work that runs with the baton released. The cache
// holds one object per library name: whoever adds to it searches it with no yield between the
// search and the append.
#ifndef TOLVANE_LIBRARY_LIBRARY_STORE_H_
#define TOLVANE_LIBRARY_LIBRARY_STORE_H_

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "library/spot_color_library.h"
#include "platform/files/files.h"
#include "platform/threads/baton.h"

namespace tolvane {

struct LibraryStore {
  std::filesystem::path folder GUARDED_BY(baton);
  std::vector<std::shared_ptr<SpotColorLibrary>> loaded GUARDED_BY(baton);
  SpotColorLibrary::CxfReader cxf_reader GUARDED_BY(baton);
  files::FileSystem* fs = &files::FileSystem::Default();
};

// The process's store; lives until the process ends, as the cache does.
LibraryStore& TheStore();

// Logs a failure of the store where it happens: a library missing from a listing, or one that
// does not open, would otherwise look deleted. May take the baton (after any library's lock, in
// the lock order).
void LogStoreFailure(const std::string& line);

}  // namespace tolvane

#endif  // TOLVANE_LIBRARY_LIBRARY_STORE_H_
