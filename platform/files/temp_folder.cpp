/*
 * Makes a unique folder under the system temporary folder with mkdtemp, and removes it with all
 * its contents on destruction.
 */
#include "platform/files/temp_folder.h"

#include <stdlib.h>

#include <string>
#include <system_error>

#include "platform/errors/errors.h"

namespace tolvane::files {

TempFolder::TempFolder(std::string_view prefix) {
  std::string pattern =
      (std::filesystem::temp_directory_path() / (std::string(prefix) + ".XXXXXX")).string();
  // mkdtemp replaces the "XXXXXX" in place, inside the string's own buffer, so pattern becomes the
  // folder's path.
  if (::mkdtemp(pattern.data()) == nullptr)
    throw InvalidArgumentError("Cannot make a temporary folder");
  path_ = pattern;
}

TempFolder::~TempFolder() {
  // The error_code overload keeps the destructor from throwing when removal fails.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

}  // namespace tolvane::files
