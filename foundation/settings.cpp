/*
 * Maps a setting's camel-case name to its environment variable and reads it, using the built-in
 * default when the variable is unset or empty.
 */
#include "foundation/settings.h"

#include <cctype>
#include <cstdlib>

namespace tolvane {

std::string SettingEnvironmentName(std::string_view name) {
  std::string out = "TOLVANE_";
  for (size_t i = 0; i < name.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    if (std::isupper(c) && i > 0) {
      const unsigned char before = static_cast<unsigned char>(name[i - 1]);
      const bool next_lower =
          i + 1 < name.size() && std::islower(static_cast<unsigned char>(name[i + 1]));
      // A word starts after a lower-case letter or digit, or at an acronym's last capital: in
      // HTTPPort the second P is followed by o, which gives HTTP_PORT.
      if (std::islower(before) || std::isdigit(before) || (std::isupper(before) && next_lower))
        out += '_';
    }
    out += static_cast<char>(std::toupper(c));
  }
  return out;
}

std::string SettingValue(const Setting& setting) {
  const char* value = std::getenv(SettingEnvironmentName(setting.name).c_str());
  if (value != nullptr && *value != '\0') return value;
  return std::string(setting.built_in_default);
}

}  // namespace tolvane
