// What the client actions and opening use of the spot colour library store: the folder of
// library files, its listing, the cache of open libraries, and one library's colours.
//
// The program connects the store it is built with (App::SetLibraryStore); until one is
// connected there are no libraries. Tests connect an in-memory store.
//
// Runs under the baton. Operations marked so may yield the baton.
#ifndef TOLVANE_SERVER_LIBRARY_STORE_H_
#define TOLVANE_SERVER_LIBRARY_STORE_H_

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "colour/cm_color.h"
#include "platform/json/json.h"

namespace tolvane {

// One open spot colour library.
class ColourLibrary {
 public:
  virtual ~ColourLibrary() = default;

  // The library's name (its file name without ".tolva").
  virtual std::string name() const = 0;
  // True while the library holds a database.
  virtual bool Live() const = 0;
  // Changes whenever the library's colours or name change; keys cached summaries.
  virtual uint64_t ChangeCount() const = 0;
  // The summary JSON for a filter, illuminant and observer. May yield the baton.
  virtual Json LightWeightList(const std::string& filter, const std::string& illuminant,
                               const std::string& observer) = 0;
  // The colour of that name (trimmed, ignoring letter case), or null. May yield the baton.
  virtual std::shared_ptr<CMColor> getColorWithName(const std::string& name) = 0;
  // Stores a Lab or spectral colour; false when refused or not stored.
  virtual bool addColor(const std::shared_ptr<CMColor>& colour) = 0;
  // Deletes one colour of that name; false when there is none or it fails.
  virtual bool DeleteColorWithName(const std::string& name) = 0;
  // Leaves the cache, closes the database and removes the file; failures are ignored.
  virtual void Delete() = 0;
  // Renames the file to `new_name` + ".tolva" and reopens it; name() tells whether it worked.
  virtual void rename(const std::string& new_name) = 0;
  // Closes the database.
  virtual void disconnect() = 0;
};

class LibraryStore {
 public:
  virtual ~LibraryStore() = default;

  // Sets the library folder "Libraries" inside the data folder of that name.
  virtual void Init(std::string_view data_folder_name) = 0;
  // The folder of library files; empty before Init.
  virtual std::filesystem::path LibraryFolder() = 0;
  // The library names, sorted. May yield the baton.
  virtual std::vector<std::string> ListLibraries() = 0;
  // The cached library of that name, else its file opened and cached, else null. May yield.
  virtual std::shared_ptr<ColourLibrary> GetLibrary(const std::string& name) = 0;
  // False when a listed library has the same name. May yield the baton.
  virtual bool CanAddLibraryWithName(const std::string& name) = 0;
  // A new, empty library file (not cached), or null when the file exists.
  virtual std::shared_ptr<ColourLibrary> addNew(const std::string& name) = 0;
  // A library opened on an existing file (not cached); null when construction fails.
  virtual std::shared_ptr<ColourLibrary> OpenFile(const std::filesystem::path& file) = 0;
  // Appends a library to the cache of open libraries.
  virtual void AddToCache(std::shared_ptr<ColourLibrary> library) = 0;
};

// Whether a name taken from a client may name a library file: no NUL or other control
// character, no "/" or "\", valid UTF-8, and a file name (with ".tolva") of at most 255 bytes.
bool IsValidLibraryName(std::string_view name);

}  // namespace tolvane

#endif  // TOLVANE_SERVER_LIBRARY_STORE_H_
