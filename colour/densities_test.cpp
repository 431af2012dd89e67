#include "colour/densities.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "colour/color_math.h"
#include "platform/errors/errors.h"

namespace tolvane {
namespace {

using ColorMath::DominantDensityChannel;
using ColorMath::GraynessPercent;

// The seven densities of a spectrum, in the order V, E C, E M, E Y, T C, T M, T Y.
struct Densities {
  double d[7];
};

Densities All(const std::vector<double>& spectrum) {
  Densities r;
  ColorMath::SpectralToVisualDensity(spectrum, r.d[0]);
  ColorMath::SpectralToStatusEDensity(spectrum, r.d[1], r.d[2], r.d[3]);
  ColorMath::SpectralToStatusTDensity(spectrum, r.d[4], r.d[5], r.d[6]);
  return r;
}

std::vector<double> Ramp(double start, double step) {
  std::vector<double> spectrum;
  for (int i = 0; i < 36; ++i) spectrum.push_back(start + step * i);
  return spectrum;
}

// Expected values from an independent evaluation of the weight tables (each row laid against the
// reflectance at its wavelength, rows below 380 nm against 380 nm), to twelve decimals for the
// ramps and five for the worked examples.
TEST(DensitiesTest, SpectraAgainstReference) {
  std::vector<double> half_but_480 = std::vector<double>(36, 0.5);
  half_but_480[10] = kNoValue;  // counts as reflectance 0, its weight stays in the divisor
  const double log2 = std::log10(2.0);
  const struct {
    const char* name;
    std::vector<double> spectrum;
    Densities expected;
    double tolerance;
  } cases[] = {
      {"rising ramp",
       Ramp(0.05, 0.025),
       {{0.275255314128, 0.203844998476, 0.364076831774, 0.685207237672, 0.203883282363,
         0.364098714092, 0.601215485569}},
       1e-11},
      {"falling ramp",
       Ramp(0.9, -0.02),
       {{0.287735906386, 0.356860017028, 0.226176895120, 0.110783251692, 0.356816457807,
         0.226164152285, 0.130996807244}},
       1e-11},
      {"half", std::vector<double>(36, 0.5), {{log2, log2, log2, log2, log2, log2, log2}}, 1e-12},
      {"half, 480 nm missing",
       half_but_480,
       {{0.30374, 0.30104, 0.30186, 0.31611, 0.30104, 0.30186, 0.35624}},
       5e-6},
  };
  for (const auto& c : cases) {
    const Densities r = All(c.spectrum);
    for (int i = 0; i < 7; ++i) EXPECT_NEAR(r.d[i], c.expected.d[i], c.tolerance) << c.name << i;
  }
}

TEST(DensitiesTest, PerfectWhiteGivesNegativeZero) {
  const Densities r = All(std::vector<double>(36, 1.0));
  for (double d : r.d) {
    EXPECT_EQ(d, 0);
    EXPECT_TRUE(std::signbit(d));
  }
  double density = 1;
  EXPECT_TRUE(std::isnan(GraynessPercent(r.d[1], r.d[2], r.d[3])));
  EXPECT_EQ(DominantDensityChannel(r.d[0], r.d[1], r.d[2], r.d[3], density, ""), "Y");
  EXPECT_TRUE(std::signbit(density));
}

TEST(DensitiesTest, UnusableSpectraGiveNoValue) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  std::vector<double> only_730(36, 0.0);
  only_730[35] = 0.3;
  const struct {
    const char* name;
    std::vector<double> spectrum;
  } cases[] = {
      {"empty", {}},
      {"35 values", std::vector<double>(35, 0.5)},
      {"37 values", std::vector<double>(37, 0.5)},
      {"zeros", std::vector<double>(36, 0.0)},
      {"missing only", std::vector<double>(36, kNoValue)},
      {"NaN only", std::vector<double>(36, nan)},
  };
  for (const auto& c : cases) {
    const Densities r = All(c.spectrum);
    for (double d : r.d) EXPECT_EQ(d, kNoValue) << c.name;
    double density = 0;
    EXPECT_EQ(DominantDensityChannel(r.d[0], r.d[1], r.d[2], r.d[3], density, ""), "-");
    EXPECT_EQ(density, kNoValue);
  }
  // The status responses end at 720 nm, so a 730 nm reading alone leaves them without data.
  const Densities r = All(only_730);
  EXPECT_NEAR(r.d[0], 4.50606, 5e-6);
  for (int i = 1; i < 7; ++i) EXPECT_EQ(r.d[i], kNoValue) << i;
  EXPECT_EQ(GraynessPercent(r.d[1], r.d[2], r.d[3]), kNoValue);
  double density = 0;
  EXPECT_EQ(DominantDensityChannel(r.d[0], r.d[1], r.d[2], r.d[3], density, ""), "V");
  EXPECT_EQ(density, r.d[0]);
}

TEST(DensitiesTest, MissingSpectrumIsNilObjectAndWritesNothing) {
  double c = 7, m = 7, y = 7;
  EXPECT_THROW(ColorMath::SpectralToVisualDensity(nullptr, c), NilObjectError);
  EXPECT_THROW(ColorMath::SpectralToStatusEDensity(nullptr, c, m, y), NilObjectError);
  EXPECT_THROW(ColorMath::SpectralToStatusTDensity(nullptr, c, m, y), NilObjectError);
  EXPECT_EQ(c, 7);
  EXPECT_EQ(m, 7);
  EXPECT_EQ(y, 7);
}

TEST(DominantDensityChannelTest, PicksTheFiledChannel) {
  const struct {
    double V, C, M, Y;
    const char* hint;
    const char* letter;
    double density;
  } cases[] = {
      {1.2, 1.2, 0.3, 0.3, "", "C", 1.2},  // V and C tie: the later one wins
      {0.4, 0.8, 0.2, 0.8, "", "Y", 0.8},
      {0.9, 0.5, 1.0, 0.7, "c", "C", 0.5},  // the hint beats the larger M
      {0.9, 0.5, 1.0, 0.7, "x", "M", 1.0},
      {kNoValue, 0.5, 0.6, 0.7, "", "V", kNoValue},  // kNoValue is simply the largest number
      {0.3, 0.82, 1.0, 0.9, "M", "V", 0.3},          // grayness exactly 82 forces V
      {0.3, 0.5, 1.0, 0.82, "", "M", 1.0},           // grayness 50
      {0.30103, 0.30103, 0.30103, 0.30103, "", "V", 0.30103},
  };
  for (const auto& c : cases) {
    double density = -1;
    EXPECT_EQ(DominantDensityChannel(c.V, c.C, c.M, c.Y, density, c.hint), c.letter)
        << c.V << " " << c.C << " " << c.M << " " << c.Y << " '" << c.hint << "'";
    EXPECT_EQ(density, c.density);
  }
}

TEST(GraynessPercentTest, SmallestOverLargest) {
  EXPECT_EQ(GraynessPercent(0.82, 1.0, 0.9), 82);
  EXPECT_EQ(GraynessPercent(0.5, 1.0, 0.82), 50);
  EXPECT_EQ(GraynessPercent(0.5, 0.5, 0.5), 100);
  EXPECT_EQ(GraynessPercent(kNoValue, kNoValue, kNoValue), kNoValue);
  EXPECT_TRUE(std::isnan(GraynessPercent(0, 0, 0)));
  EXPECT_TRUE(std::isinf(GraynessPercent(-1, 0, 0)));
}

}  // namespace
}  // namespace tolvane
