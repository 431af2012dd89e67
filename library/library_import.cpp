// Making a new library from a library file or a CxF3 file that lies elsewhere.

#include "cxf/cxf3.h"
#include "library/library_files.h"
#include "library/spot_color_library.h"
#include "platform/errors/errors.h"
#include "platform/files/files.h"
#include "platform/text/names.h"
#include "platform/text/text.h"
#include "platform/threads/baton.h"

namespace tolvane {
namespace {

bool EndsWithIgnoringCase(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() &&
         text::EqualsIgnoreCase(s.substr(s.size() - suffix.size()), suffix);
}

}  // namespace

std::string SpotColorLibrary::FreeLibraryName(const std::string& base, const std::string& stem) {
  std::string candidate = base;
  for (int counter = 2; !CanAddLibraryWithName(candidate); ++counter) {
    candidate = NumberedName(stem, counter);
    Yield();
  }
  return candidate;
}

std::shared_ptr<SpotColorLibrary> SpotColorLibrary::ImportLibrary(
    const std::filesystem::path& file) {
  try {
    if (file.empty()) return nullptr;
    const std::string n = text::Trim(file.filename().string());
    if (!EndsWithIgnoringCase(n, kLibraryExtension)) return nullptr;
    const std::string name =
        text::ToNfc(FreeLibraryName(n.substr(0, n.size() - kLibraryExtension.size()), n));
    const std::filesystem::path folder = LibraryFolder();
    if (folder.empty() || !IsValidLibraryName(name)) return nullptr;
    const std::filesystem::path destination = folder / LibraryFileName(name);
    // Never over an existing file, not even one that is not listed.
    if (FindLibraryFile(folder, name) || !files::CopyToNewFile(file, destination)) return nullptr;
    return std::make_shared<SpotColorLibrary>(destination);
  } catch (const Error&) {
    return nullptr;
  }
}

std::shared_ptr<SpotColorLibrary> SpotColorLibrary::ImportCXF(const std::filesystem::path& file) {
  constexpr std::string_view kCxfExtension = ".cxf";
  try {
    if (file.empty() || !files::IsReadable(file)) return nullptr;
    const std::string n = text::Trim(file.filename().string());
    if (!EndsWithIgnoringCase(n, kCxfExtension)) return nullptr;
    CxfReader reader = TheCxfReader();
    std::vector<std::shared_ptr<CMColor>> colors = reader ? reader(file) : CxF3::ImportCxF(file);
    if (colors.empty()) return nullptr;
    const std::string name = FreeLibraryName(n.substr(0, n.size() - kCxfExtension.size()), n);
    std::shared_ptr<SpotColorLibrary> created = addNew(name);
    std::shared_ptr<SpotColorLibrary> library = GetLibrary(name);
    created.reset();
    if (!library) return nullptr;
    for (const auto& color : colors) {
      if (color) library->addColor(color);
      Yield();
    }
    return library;
  } catch (const Error&) {
    return nullptr;
  }
}

}  // namespace tolvane
