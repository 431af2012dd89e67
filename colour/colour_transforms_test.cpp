#include "colour/colour_transforms.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/errors/errors.h"
#include "platform/files/temp_folder.h"
#include "platform/threads/baton.h"

namespace tolvane::ColorMath {
namespace {

int CountMade(const ColorTransforms& t) {
  return !!t.CMYKToLabTransform + !!t.LabToSRGBTransform + !!t.SRGBToLabTransform +
         !!t.CMYKToSRGBTransform + !!t.LabToXYZTransform + !!t.XYZToLabTransform;
}

class ColorTransformsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetColorLogHook([this](const std::string& line) { log_.push_back(line); });
    RegisterColorManagementErrorHandler();
  }
  void TearDown() override { SetColorLogHook(nullptr); }

  // A small CMYK profile, as start-up would hand it over.
  std::unique_ptr<colormgmt::Profile> CmykProfile() {
    const std::filesystem::path path = dir_.path() / "cmyk.icc";
    colormgmt::WriteCmykProfileForTesting(path);
    return colormgmt::Profile::OpenFile(path);
  }

  files::TempFolder dir_{"colour_transforms_test"};
  std::vector<std::string> log_;
};

TEST_F(ColorTransformsTest, SixTransformsWithTheCmykProfile) {
  ColorTransforms t;
  BuildColorTransforms(CmykProfile().get(), t);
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

TEST_F(ColorTransformsTest, FourTransformsWithoutTheCmykProfile) {
  ColorTransforms t;
  BuildColorTransforms(nullptr, t);
  EXPECT_EQ(CountMade(t), 4);
  EXPECT_FALSE(t.CMYKToLabTransform);
  EXPECT_FALSE(t.CMYKToSRGBTransform);
  EXPECT_TRUE(log_.empty());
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
  BatonHolder hold;  // opening makes them under the baton
  EXPECT_FALSE(ColorTransformsReady());
  EXPECT_EQ(CountMade(CurrentColorTransforms()), 0);
  EXPECT_NO_THROW(InitColorTransforms(nullptr));
  EXPECT_TRUE(ColorTransformsReady());
  EXPECT_EQ(CountMade(CurrentColorTransforms()), 4);

  InitColorTransforms(CmykProfile().get());
  EXPECT_TRUE(ColorTransformsReady());
  EXPECT_EQ(CountMade(CurrentColorTransforms()), 6);
}

}  // namespace
}  // namespace tolvane::ColorMath
