// The system's fixed keys and passwords as settings: each has a built-in default and may be
// overridden from the environment by TOLVANE_ followed by its name in upper snake case
// (SettingsFileKey -> TOLVANE_SETTINGS_FILE_KEY). An empty variable counts as unset. Values are
// secrets: never log or show them.
//
// Safe from any thread (the environment is read at each call and not written by the server).
#ifndef TOLVANE_FOUNDATION_SETTINGS_H_
#define TOLVANE_FOUNDATION_SETTINGS_H_

#include <string>
#include <string_view>

namespace tolvane {

struct Setting {
  std::string_view name;
  std::string_view built_in_default;
};

// The defaults of the client-action keys and of the library-file key are the values the clients
// use; changing one locks out every client that keeps the old value.
inline constexpr Setting kSettingsFileKey{"SettingsFileKey", "VemT#7158-Q-@^"};
// No built-in value: without the variable a new server database's first administrator gets a
// random password (server_database.h).
inline constexpr Setting kInitialAdminPassword{"InitialAdminPassword", ""};
inline constexpr Setting kLibraryFileKey{"LibraryFileKey", "qzk_#_5817_Catalog"};
inline constexpr Setting kLibraryColorsKey{"LibraryColorsKey", "?&*(+=q_7K|%"};
inline constexpr Setting kGetColorKey{"GetColorKey", "#*PWQ$?=:Z_ub3#"};
inline constexpr Setting kAddColorsKey{"AddColorsKey", "9[]%%kaPlmnv__?&^"};

// "TOLVANE_" + the name in upper snake case.
std::string SettingEnvironmentName(std::string_view name);

// The environment's value when set and not empty, else the built-in default.
std::string SettingValue(const Setting& setting);

}  // namespace tolvane

#endif  // TOLVANE_FOUNDATION_SETTINGS_H_
