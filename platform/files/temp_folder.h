// A fresh folder under the system's temporary folder, removed with everything in it when the
// object goes. For tests and benchmarks.
//
// Distinct objects: safe. Shared objects: unsafe.
#ifndef TOLVANE_PLATFORM_FILES_TEMP_FOLDER_H_
#define TOLVANE_PLATFORM_FILES_TEMP_FOLDER_H_

#include <filesystem>
#include <string_view>

namespace tolvane::files {

class TempFolder {
 public:
  // Raises InvalidArgumentError when no folder can be made.
  explicit TempFolder(std::string_view prefix = "tolvane");
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

}  // namespace tolvane::files

#endif  // TOLVANE_PLATFORM_FILES_TEMP_FOLDER_H_
