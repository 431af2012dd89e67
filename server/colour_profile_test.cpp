/*
 * Tests OpenCMYKProfile against a temporary folder. A written CMYK profile opens with an empty
 * log, and each way of lacking the folder or the file gives null with the expected number of log
 * lines. A file of plain text gives null, and the colour library's own error is logged before the
 * wrapper's line. The fixture sends both the library's log hook and the function's log callback
 * into the one vector log_.
 */
#include "server/colour_profile.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "colour/colour_transforms.h"
#include "platform/files/files.h"
#include "platform/files/temp_folder.h"

namespace tolvane {
namespace {

class OpenCMYKProfileTest : public testing::Test {
 protected:
  void SetUp() override {
    // The library's own error for an unreadable profile reaches the log through this hook.
    ColorMath::SetColorLogHook([this](const std::string& line) { log_.push_back(line); });
    ColorMath::RegisterColorManagementErrorHandler();
  }
  void TearDown() override { ColorMath::SetColorLogHook(nullptr); }

  std::unique_ptr<colormgmt::Profile> Open(const std::filesystem::path& folder) {
    return OpenCMYKProfile(folder, [this](const std::string& line) { log_.push_back(line); });
  }

  files::TempFolder dir_{"colour_profile_test"};
  std::filesystem::path profile_ = dir_.path() / kCMYKProfileFileName;
  std::vector<std::string> log_;
};

TEST_F(OpenCMYKProfileTest, OpensTheShippedProfile) {
  colormgmt::WriteCmykProfileForTesting(profile_);
  std::unique_ptr<colormgmt::Profile> profile = Open(dir_.path());
  ASSERT_TRUE(profile);
  EXPECT_TRUE(profile->IsCmyk());
  EXPECT_TRUE(log_.empty());
}

TEST_F(OpenCMYKProfileTest, NoProfileWithoutFolderOrFile) {
  struct Case {
    const char* what;
    std::filesystem::path folder;
    bool logged;
  } cases[] = {
      {"folder without the profile", dir_.path(), false},
      {"absent folder", dir_.path() / "absent", true},
      {"no folder given", std::filesystem::path(), true},
      {"the profile file given as the folder", profile_, true},
  };
  // An ICC file under another name shows that only kCMYKProfileFileName is looked for.
  colormgmt::WriteCmykProfileForTesting(dir_.path() / "other.icc");
  for (const Case& c : cases) {
    // The profile is written only on reaching the case that passes it as the folder, so the
    // earlier folder-without-profile case finds none; as a file it is not a folder, so that case
    // logs.
    if (c.folder == profile_) colormgmt::WriteCmykProfileForTesting(profile_);
    log_.clear();
    EXPECT_FALSE(Open(c.folder)) << c.what;
    EXPECT_EQ(log_.size(), c.logged ? 1u : 0u) << c.what;
  }
}

TEST_F(OpenCMYKProfileTest, UnreadableProfileIsLoggedAndGivesNone) {
  ASSERT_TRUE(files::CreateExclusive(profile_, "no profile"));
  EXPECT_FALSE(Open(dir_.path()));
  ASSERT_GE(log_.size(), 2u);
  EXPECT_EQ(log_.front().rfind("LCMS2 Error ", 0), 0u) << log_.front();
  EXPECT_NE(log_.back().find("the CMYK transforms are not made"), std::string::npos);
}

}  // namespace
}  // namespace tolvane
