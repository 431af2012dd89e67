/*
 * Finds the resources folder once per process and keeps two PNG pictures in process-wide slots
 * that the baton guards. CachedPicture returns the filled slot or loads the file through
 * ResourceFile. When loading raises InvalidArgumentError it returns null without filling the slot,
 * so a later call tries again. SetResourcesFolderForTesting replaces the folder and empties both
 * slots.
 */
#include "portal/session/pictures.h"

#include <optional>
#include <string>
#include <system_error>

#include "platform/errors/errors.h"

namespace tolvane::portal {
namespace {

// Guarded by the baton.
std::optional<std::filesystem::path> resources_folder GUARDED_BY(baton);
std::shared_ptr<ui::WebPicture> device_picture GUARDED_BY(baton);
std::shared_ptr<ui::WebPicture> logo_picture GUARDED_BY(baton);

std::shared_ptr<ui::WebPicture> CachedPicture(std::shared_ptr<ui::WebPicture>& slot,
                                              const std::string& file) REQUIRES(baton) {
  if (slot) return slot;
  try {
    auto picture = ui::WebPicture::FromFile(ResourceFile(file), "image/png");
    slot = picture;
    return picture;
  } catch (const InvalidArgumentError&) {
    return nullptr;  // a missing file leaves the viewer empty; a later call looks again
  }
}

}  // namespace

std::filesystem::path ResourcesFolder() {
  AssertBatonHeld();
  if (!resources_folder) {
    std::error_code ec;
    // On failure, ec is set and the path stays empty, so the candidates below become relative
    // names.
    std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", ec);
    std::filesystem::path beside = program.parent_path();
    // For example, a program at /opt/app/portald tries "/opt/app/portald Resources", then
    // "/opt/app/Resources", then "/opt/app/resources".
    std::filesystem::path chosen = beside / (program.stem().string() + " Resources");
    if (!std::filesystem::is_directory(chosen, ec)) chosen = beside / "Resources";
    // The build copies resources/ beside the program under its own name.
    if (!std::filesystem::is_directory(chosen, ec) &&
        std::filesystem::is_directory(beside / "resources", ec))
      chosen = beside / "resources";
    // The choice is remembered even when no candidate exists; every call then raises at the check
    // below.
    resources_folder = chosen;
  }
  std::error_code ec;
  if (!std::filesystem::is_directory(*resources_folder, ec))
    throw InvalidArgumentError("No resources folder " + resources_folder->string());
  return *resources_folder;
}

std::filesystem::path ResourceFile(const std::string& name) {
  AssertBatonHeld();
  std::filesystem::path file = ResourcesFolder() / name;
  std::error_code ec;
  if (!std::filesystem::is_regular_file(file, ec))
    throw InvalidArgumentError("No resource " + file.string());
  return file;
}

std::shared_ptr<ui::WebPicture> IconDeviceWhite15x() {
  AssertBatonHeld();
  return CachedPicture(device_picture, "icon_device_white_15x.png");
}

std::shared_ptr<ui::WebPicture> IconBlackRound() {
  AssertBatonHeld();
  return CachedPicture(logo_picture, "Icon_Black_Round.png");
}

// Called before any session runs.
void SetResourcesFolderForTesting(std::filesystem::path folder) NO_THREAD_SAFETY_ANALYSIS {
  resources_folder = std::move(folder);
  device_picture.reset();
  logo_picture.reset();
}

}  // namespace tolvane::portal
