// The portal's two pictures, made once per process from PNG files in the resources folder and
// shared by every session.
//
// Runs under the baton (the cache slots are shared by all sessions).
#ifndef TOLVANE_PORTAL_SESSION_PICTURES_H_
#define TOLVANE_PORTAL_SESSION_PICTURES_H_

#include <filesystem>
#include <memory>

#include "platform/threads/baton.h"
#include "platform/ui/picture.h"

namespace tolvane::portal {

// The login page's device picture, "icon_device_white_15x.png"; null when the file is missing.
std::shared_ptr<ui::WebPicture> IconDeviceWhite15x() REQUIRES(baton);
// The portal logo, "Icon_Black_Round.png"; null when the file is missing.
std::shared_ptr<ui::WebPicture> IconBlackRound() REQUIRES(baton);

// The resources folder, chosen once per process: "<program> Resources" beside the program file,
// else "Resources" there, else the build's "resources" there. Raises InvalidArgumentError when
// none exists.
std::filesystem::path ResourcesFolder() REQUIRES(baton);
// The file `name` in the resources folder. Raises InvalidArgumentError when the folder or the
// file does not exist.
std::filesystem::path ResourceFile(const std::string& name) REQUIRES(baton);

// Points the resources folder elsewhere and empties both cache slots.
void SetResourcesFolderForTesting(std::filesystem::path folder);

}  // namespace tolvane::portal

#endif  // TOLVANE_PORTAL_SESSION_PICTURES_H_
