/*
 * Opens the CMYK ICC profile from the resources folder and returns null instead of throwing. A
 * missing folder or an unreadable profile each logs one line ending in the same notice.
 */
#include "server/colour_profile.h"

#include "platform/errors/errors.h"
#include "platform/files/files.h"

namespace tolvane {

std::unique_ptr<colormgmt::Profile> OpenCMYKProfile(
    const std::filesystem::path& resources_folder,
    const std::function<void(const std::string&)>& log) {
  if (resources_folder.empty() || !files::IsFolder(resources_folder)) {
    log("Colour transforms: no resources folder \"" + resources_folder.string() +
        "\"; the CMYK transforms are not made");
    return nullptr;
  }
  const std::filesystem::path path = resources_folder / kCMYKProfileFileName;
  // A folder without the profile, or a folder standing at the profile's name, gives null with no
  // log line.
  if (!files::Exists(path) || files::IsFolder(path)) return nullptr;
  try {
    return colormgmt::Profile::OpenFile(path);
  } catch (const Error& e) {
    log(std::string("Colour transforms: ") + e.what() + "; the CMYK transforms are not made");
    return nullptr;
  }
}

}  // namespace tolvane
