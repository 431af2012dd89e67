/*
 * Checks the colour-management wrapper against known colour results: the D50 white from Lab to
 * XYZ, a round trip from Lab through sRGB, and a CMYK profile written to disk and read back. It
 * also checks the error path, where unreadable profiles throw and reach the error handler. Each
 * test gets its own folder, and the shared handler is reset afterwards.
 */
#include "platform/colormgmt/colormgmt.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "platform/errors/errors.h"

namespace tolvane::colormgmt {
namespace {

// Absolute colorimetric intent with black point compensation, used by every transform here.
constexpr uint32_t kIntent = kIntentAbsoluteColorimetric;
constexpr uint32_t kFlags = kFlagBlackPointCompensation;

class ColorMgmtTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name make the folder unique, so concurrent runs do not collide.
    dir_ = std::filesystem::temp_directory_path() /
           ("colormgmt_test_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    // Handlers capture test locals by reference, so the process-wide handler is cleared before
    // those locals go away.
    SetLogErrorHandler(nullptr);
    std::filesystem::remove_all(dir_);
  }

  std::filesystem::path dir_;
};

TEST_F(ColorMgmtTest, LabToXyzGivesTheD50White) {
  auto lab = Profile::CreateLab4();
  auto xyz = Profile::CreateXyz();
  ASSERT_NE(lab, nullptr);
  ASSERT_NE(xyz, nullptr);
  // 8 bytes per channel in floating point gives double pixels in each profile's colour space.
  auto t = Transform::Create(*lab, lab->FormatterForColorspace(8, true), *xyz,
                             xyz->FormatterForColorspace(8, true), kIntent, kFlags);
  ASSERT_NE(t, nullptr);
  // L* 100 with a* and b* at 0 is white, which maps to the D50 white point.
  const double in[3] = {100, 0, 0};
  double out[3] = {};
  t->Apply(in, out, 1);
  // The library's D50 (ICC PCS white), to the four decimals it is published with.
  EXPECT_NEAR(out[0], 0.9642, 1e-4);
  EXPECT_NEAR(out[1], 1.0, 1e-4);
  EXPECT_NEAR(out[2], 0.8249, 1e-4);
}

TEST_F(ColorMgmtTest, LabThroughSrgbAndBackIsNearlyUnchanged) {
  auto lab = Profile::CreateLab4();
  auto srgb = Profile::CreateSrgb();
  ASSERT_NE(srgb, nullptr);
  const uint32_t lab_format = lab->FormatterForColorspace(8, true);
  const uint32_t rgb_format = srgb->FormatterForColorspace(8, true);
  auto to_rgb = Transform::Create(*lab, lab_format, *srgb, rgb_format, kIntent, kFlags);
  auto to_lab = Transform::Create(*srgb, rgb_format, *lab, lab_format, kIntent, kFlags);
  ASSERT_NE(to_rgb, nullptr);
  ASSERT_NE(to_lab, nullptr);
  // In-gamut colours; unbounded double transforms invert to rounding error, with slack for the
  // shaper curves' table interpolation.
  const std::vector<double> in = {50, 10, -10, 80, -20, 30, 30, 5, 5};
  std::vector<double> rgb(in.size()), back(in.size());
  to_rgb->Apply(in.data(), rgb.data(), 3);
  to_lab->Apply(rgb.data(), back.data(), 3);
  for (size_t i = 0; i < in.size(); ++i) EXPECT_NEAR(back[i], in[i], 0.05) << i;
}

TEST_F(ColorMgmtTest, CmykProfileFromFileConvertsInkToLab) {
  const auto path = dir_ / "cmyk.icc";
  WriteCmykProfileForTesting(path);
  auto cmyk = Profile::OpenFile(path);
  auto lab = Profile::CreateLab4();
  ASSERT_TRUE(cmyk->IsCmyk());
  EXPECT_FALSE(lab->IsCmyk());
  // 4 bytes in floating point gives float CMYK, a different format from the doubles asked for
  // below.
  const uint32_t cmyk_format = cmyk->FormatterForColorspace(4, true);
  ASSERT_NE(cmyk_format, 0u);
  EXPECT_NE(cmyk_format, cmyk->FormatterForColorspace(8, true));
  auto t = Transform::Create(*cmyk, cmyk_format, *lab, lab->FormatterForColorspace(8, true),
                             kIntent, kFlags);
  ASSERT_NE(t, nullptr);
  // Float CMYK is in percent of ink.
  const float in[8] = {0, 0, 0, 0, 0, 0, 0, 100};
  // Two Lab triples; out[3] is the second pixel's L*.
  double out[6] = {};
  t->Apply(in, out, 2);
  // The test profile's paper is L* 95 and black ink takes 85 % of it; grid interpolation and
  // 16-bit encoding cost a few hundredths.
  EXPECT_NEAR(out[0], 95.0, 0.1);
  EXPECT_NEAR(out[1], 0.0, 0.1);
  // 95 × (1 − 0.85) = 14.25, the SampleCmyk result for full black ink.
  EXPECT_NEAR(out[3], 95.0 * 0.15, 0.1);
}

TEST_F(ColorMgmtTest, UnreadableProfileRaisesAndReachesTheErrorHandler) {
  std::vector<std::pair<uint32_t, std::string>> errors;
  SetLogErrorHandler([&](uint32_t code, std::string_view message) {
    errors.emplace_back(code, std::string(message));
  });
  EXPECT_THROW(Profile::OpenFile(dir_ / "absent.icc"), InvalidArgumentError);
  // The open failure must also reach the handler, with a nonzero code and a message naming the
  // file.
  ASSERT_FALSE(errors.empty());
  EXPECT_NE(errors.front().first, 0u);
  EXPECT_NE(errors.front().second.find("absent.icc"), std::string::npos);

  const auto not_a_profile = dir_ / "text.icc";
  // An existing file whose content is no profile also throws.
  std::ofstream(not_a_profile) << "not an ICC profile";
  EXPECT_THROW(Profile::OpenFile(not_a_profile), InvalidArgumentError);

  // An empty handler drops errors instead of calling a stale one.
  SetLogErrorHandler(nullptr);
  // The count of errors before the library is made to fail again.
  const size_t seen = errors.size();
  EXPECT_THROW(Profile::OpenFile(dir_ / "absent.icc"), InvalidArgumentError);
  EXPECT_EQ(errors.size(), seen);
}

}  // namespace
}  // namespace tolvane::colormgmt
