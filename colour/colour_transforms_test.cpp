#include "colour/colour_transforms.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "platform/errors/errors.h"

namespace tolvane::ColorMath {
namespace {

int CountMade(const ColorTransforms& t) {
  return !!t.CMYKToLabTransform + !!t.LabToSRGBTransform + !!t.SRGBToLabTransform +
         !!t.CMYKToSRGBTransform + !!t.LabToXYZTransform + !!t.XYZToLabTransform;
}

class ColorTransformsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("colour_transforms_test_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
    SetColorLogHook([this](const std::string& line) { log_.push_back(line); });
    RegisterColorManagementErrorHandler();
  }
  void TearDown() override {
    SetColorLogHook(nullptr);
    std::filesystem::remove_all(dir_);
  }

  void WriteProfile() { colormgmt::WriteCmykProfileForTesting(dir_ / kCMYKProfileFileName); }
  void WriteCorruptProfile() { std::ofstream(dir_ / kCMYKProfileFileName) << "no profile"; }

  std::filesystem::path dir_;
  std::vector<std::string> log_;
};

TEST_F(ColorTransformsTest, SixTransformsWithTheCmykProfile) {
  WriteProfile();
  ColorTransforms t;
  BuildColorTransforms(dir_, t);
  EXPECT_EQ(CountMade(t), 6);
  EXPECT_TRUE(log_.empty());

  // The CMYK transforms read the file's profile: its paper (no ink) is L* 95, neutral; grid
  // interpolation and 16-bit encoding cost a few hundredths.
  const float paper[4] = {0, 0, 0, 0};
  double lab[3] = {};
  t.CMYKToLabTransform->Apply(paper, lab, 1);
  EXPECT_NEAR(lab[0], 95.0, 0.1);
  EXPECT_NEAR(lab[1], 0.0, 0.1);

  // Double channels in and out: the D50 white of CIELAB is the PCS white in XYZ and back. The
  // absolute intent scales by the profiles' white points, stored as 16.16 fixed point, so the
  // round trip keeps about five decimals.
  const double white[3] = {100, 0, 0};
  double xyz[3] = {}, back[3] = {};
  t.LabToXYZTransform->Apply(white, xyz, 1);
  EXPECT_NEAR(xyz[1], 1.0, 1e-4);
  t.XYZToLabTransform->Apply(xyz, back, 1);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(back[i], white[i], 1e-4);
}

TEST_F(ColorTransformsTest, FourTransformsWithoutProfileOrFolder) {
  struct Case {
    const char* what;
    std::filesystem::path folder;
    bool logged;
  } cases[] = {
      {"folder without the profile", dir_, false},
      {"absent folder", dir_ / "absent", true},
      {"no folder given", std::filesystem::path(), true},
  };
  for (const Case& c : cases) {
    log_.clear();
    ColorTransforms t;
    BuildColorTransforms(c.folder, t);
    EXPECT_EQ(CountMade(t), 4) << c.what;
    EXPECT_FALSE(t.CMYKToLabTransform) << c.what;
    EXPECT_FALSE(t.CMYKToSRGBTransform) << c.what;
    EXPECT_EQ(log_.size(), c.logged ? 1u : 0u) << c.what;
  }
}

TEST_F(ColorTransformsTest, ProfileFileThatIsNoFolderIsNoResourcesFolder) {
  WriteProfile();
  ColorTransforms t;
  BuildColorTransforms(dir_ / kCMYKProfileFileName, t);
  EXPECT_EQ(CountMade(t), 4);
  EXPECT_EQ(log_.size(), 1u);
}

TEST_F(ColorTransformsTest, UnreadableProfileCostsOnlyTheCmykPair) {
  WriteCorruptProfile();
  ColorTransforms t;
  EXPECT_NO_THROW(BuildColorTransforms(dir_, t));
  EXPECT_EQ(CountMade(t), 4);
  EXPECT_FALSE(t.CMYKToLabTransform);
  EXPECT_FALSE(t.CMYKToSRGBTransform);
  ASSERT_GE(log_.size(), 2u);
  EXPECT_EQ(log_.front().rfind("LCMS2 Error ", 0), 0u) << log_.front();
  EXPECT_NE(log_.back().find("the CMYK transforms are not made"), std::string::npos);
}

TEST(ColorManagementErrorLine, CodeInUnsignedDigitsThenMessage) {
  // Expected texts written by hand from the log line's form.
  struct Case {
    uint32_t code;
    const char* message;
    const char* line;
  } cases[] = {
      {0, "", "LCMS2 Error 0 "},
      {1, "File 'x.icc' not found", "LCMS2 Error 1 File 'x.icc' not found"},
      {4294967295u, "m", "LCMS2 Error 4294967295 m"},
  };
  for (const Case& c : cases) EXPECT_EQ(ColorManagementErrorLine(c.code, c.message), c.line);
}

// The only test that touches the process-wide transforms.
TEST_F(ColorTransformsTest, InitMakesTheProcessWideSet) {
  EXPECT_FALSE(ColorTransformsReady());
  EXPECT_EQ(CountMade(CurrentColorTransforms()), 0);
  WriteCorruptProfile();
  EXPECT_NO_THROW(InitColorTransforms(dir_));
  EXPECT_TRUE(ColorTransformsReady());
  EXPECT_EQ(CountMade(CurrentColorTransforms()), 4);

  WriteProfile();
  InitColorTransforms(dir_);
  EXPECT_TRUE(ColorTransformsReady());
  EXPECT_EQ(CountMade(CurrentColorTransforms()), 6);
}

}  // namespace
}  // namespace tolvane::ColorMath
