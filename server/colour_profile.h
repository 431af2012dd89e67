// The start-up side of colour management: finds and opens the CMYK profile shipped in the
// resources folder, so that the colour layer itself does no I/O.
//
// Safe from any thread; opening calls it under the baton.
#ifndef TOLVANE_SERVER_COLOUR_PROFILE_H_
#define TOLVANE_SERVER_COLOUR_PROFILE_H_

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "platform/colormgmt/colormgmt.h"

namespace tolvane {

// The ICC profile start-up looks for in the resources folder; it may be absent.
inline constexpr char kCMYKProfileFileName[] = "Generic CMYK Profile.icc";

// The CMYK profile kCMYKProfileFileName in `resources_folder`, or null when there is none.
// Without its resources the program still serves every library; only the CMYK transforms are
// lost. A missing resources folder (an empty path, or one that is no folder) and a profile that
// cannot be read each put one line through `log`; a folder without the profile puts none.
std::unique_ptr<colormgmt::Profile> OpenCMYKProfile(
    const std::filesystem::path& resources_folder,
    const std::function<void(const std::string&)>& log);

}  // namespace tolvane

#endif  // TOLVANE_SERVER_COLOUR_PROFILE_H_
