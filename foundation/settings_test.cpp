/*
 * Tests the camel-case to snake-case naming of environment variables, including digits and
 * acronyms, and checks that a set variable overrides a setting's default while an empty one does
 * not.
 */
#include "foundation/settings.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace tolvane {
namespace {

TEST(Settings, EnvironmentNamesAreUpperSnakeCase) {
  const std::pair<const char*, const char*> cases[] = {
      {"SettingsFileKey", "TOLVANE_SETTINGS_FILE_KEY"},
      {"InitialAdminPassword", "TOLVANE_INITIAL_ADMIN_PASSWORD"},
      {"GetColorKey", "TOLVANE_GET_COLOR_KEY"},
      {"Key2Name", "TOLVANE_KEY2_NAME"},
      {"HTTPPort", "TOLVANE_HTTP_PORT"},
  };
  for (const auto& [name, env] : cases) EXPECT_EQ(SettingEnvironmentName(name), env);
}

TEST(Settings, EnvironmentOverridesTheDefaultUnlessEmpty) {
  // The variable is cleared first and last, so that no value from the surrounding environment
  // leaks into these checks or into later tests.
  const char* env = "TOLVANE_LIBRARY_COLORS_KEY";
  ::unsetenv(env);
  EXPECT_EQ(SettingValue(kLibraryColorsKey), "?&*(+=q_7K|%");
  ::setenv(env, "other key", 1);
  EXPECT_EQ(SettingValue(kLibraryColorsKey), "other key");
  ::setenv(env, "", 1);
  EXPECT_EQ(SettingValue(kLibraryColorsKey), "?&*(+=q_7K|%");
  ::unsetenv(env);
}

}  // namespace
}  // namespace tolvane
