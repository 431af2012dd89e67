#include "colour/xyz_to_lab.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "colour/cm_spectral.h"
#include "colour/color_math.h"
#include "platform/text/text.h"
#include "tristimulus/spectral_to_xyz.h"
#include "tristimulus/weighting_tables.h"

namespace tolvane {
namespace {

using ColorMath::XYZToLab;

constexpr double kUntouched = -123.0;

struct Lab {
  double L = kUntouched, a = kUntouched, b = kUntouched;
};

Lab Convert(double X, double Y, double Z, std::string_view illuminant, std::string_view observer) {
  Lab r;
  XYZToLab(X, Y, Z, r.L, r.a, r.b, illuminant, observer);
  return r;
}

TEST(XYZToLabTest, WhitePointGivesExactWhite) {
  for (const ColorMath::WhitePoint& w : ColorMath::kWhitePoints) {
    for (const char* observer : {"2", "10"}) {
      const bool ten = std::string_view(observer) == "10";
      const Lab r =
          Convert(ten ? w.Xn_10 : w.Xn_2, 100, ten ? w.Zn_10 : w.Zn_2, w.illuminant, observer);
      EXPECT_EQ(r.L, 100) << w.illuminant << "/" << observer;
      EXPECT_EQ(r.a, 0) << w.illuminant << "/" << observer;
      EXPECT_EQ(r.b, 0) << w.illuminant << "/" << observer;
    }
  }
}

TEST(XYZToLabTest, WorkedValues) {
  const struct {
    double X, Y, Z;
    const char* illuminant;
    const char* observer;
    double L, a, b;
    double tolerance;
  } cases[] = {
      {41.24, 21.26, 1.93, "D65", "2", 53.2329, 80.1093, 67.2201, 5e-5},
      {41.24, 21.26, 1.93, "d65", "2", 53.2329, 80.1093, 67.2201, 5e-5},
      {0, 0, 0, "D50", "2", 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    const Lab r = Convert(c.X, c.Y, c.Z, c.illuminant, c.observer);
    EXPECT_NEAR(r.L, c.L, c.tolerance) << c.X << " " << c.illuminant;
    EXPECT_NEAR(r.a, c.a, c.tolerance) << c.X << " " << c.illuminant;
    EXPECT_NEAR(r.b, c.b, c.tolerance) << c.X << " " << c.illuminant;
  }
  // Negative ratios take the linear branch, never the power function.
  const Lab negative = Convert(-1, -1, -1, "D50", "2");
  EXPECT_NEAR(negative.L, -9.033, 1e-12);
  EXPECT_TRUE(std::isfinite(negative.a));
  EXPECT_TRUE(std::isfinite(negative.b));
}

TEST(XYZToLabTest, ThresholdRatioTakesTheLinearBranch) {
  double L, a, b;
  // A white of Yn = 1 makes the ratio exactly the threshold.
  ColorMath::XYZToLabWithWhite(1, 0.008856, 1, L, a, b, 1, 1, 1);
  EXPECT_EQ(L, 116 * ((903.3 * 0.008856 + 16) / 116) - 16);
  const double above = std::nextafter(0.008856, 1.0);
  ColorMath::XYZToLabWithWhite(1, above, 1, L, a, b, 1, 1, 1);
  EXPECT_EQ(L, 116 * std::pow(above, 1.0 / 3.0) - 16);
}

TEST(XYZToLabTest, ObserverTenOnlyWhenExactlyTen) {
  // With the D50 10-degree white, X = Xn_10 and Z = Zn_10 give a = b = 0; with the 2-degree one
  // they do not.
  const double X = 96.72, Z = 81.427;
  EXPECT_EQ(Convert(X, 100, Z, "D50", "10").a, 0);
  for (const char* observer : {"2", "", "10 ", " 10", "010", "10.0"}) {
    const Lab r = Convert(X, 100, Z, "D50", observer);
    const Lab two = Convert(X, 100, Z, "D50", "2");
    EXPECT_NE(r.a, 0) << "'" << observer << "'";
    EXPECT_EQ(r.a, two.a) << "'" << observer << "'";
    EXPECT_EQ(r.b, two.b) << "'" << observer << "'";
  }
}

TEST(XYZToLabTest, UnknownIlluminantLeavesOutputs) {
  for (const char* illuminant : {"D65 ", " D65", "E", "", "D93"}) {
    const Lab r = Convert(kNoValue, 50, 50, illuminant, "2");
    EXPECT_EQ(r.L, kUntouched) << "'" << illuminant << "'";
    EXPECT_EQ(r.a, kUntouched);
    EXPECT_EQ(r.b, kUntouched);
  }
  // Those with a white point but no weighting table convert like any other.
  for (const char* illuminant : {"B", "ID50", "id65"}) {
    EXPECT_NE(Convert(40, 50, 60, illuminant, "10").L, kUntouched) << illuminant;
  }
}

TEST(XYZToLabTest, MissingAndNaNInputs) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (int missing = 0; missing < 3; ++missing) {
    double xyz[3] = {40, 50, 60};
    xyz[missing] = kNoValue;
    const Lab r = Convert(xyz[0], xyz[1], xyz[2], "D50", "2");
    EXPECT_EQ(r.L, kNoValue);
    EXPECT_EQ(r.a, kNoValue);
    EXPECT_EQ(r.b, kNoValue);
  }
  // A NaN is a value: it spoils only the outputs that depend on it.
  const Lab x = Convert(nan, 50, 60, "D50", "2");
  EXPECT_FALSE(std::isnan(x.L));
  EXPECT_TRUE(std::isnan(x.a));
  EXPECT_FALSE(std::isnan(x.b));
  const Lab y = Convert(40, nan, 60, "D50", "2");
  EXPECT_TRUE(std::isnan(y.L) && std::isnan(y.a) && std::isnan(y.b));
  const Lab z = Convert(40, 50, nan, "D50", "2");
  EXPECT_FALSE(std::isnan(z.L));
  EXPECT_FALSE(std::isnan(z.a));
  EXPECT_TRUE(std::isnan(z.b));
}

TEST(XYZToLabTest, PerEntryOperationsUseTheirWhitePoint) {
  double L, a, b;
  ColorMath::XYZToLab_D50_2(96.422, 100, 82.521, L, a, b);
  EXPECT_EQ(a, 0);
  ColorMath::XYZToLab_ID65_10(93.81, 100, 106.8, L, a, b);
  EXPECT_EQ(b, 0);
  ColorMath::XYZToLab_F10_10(99.001, 100, 83.134, L, a, b);
  EXPECT_EQ(L, 100);
}

// A perfect white through the weighting tables and the white points: the two are separate
// constants, so the result is near, not at, 100, 0, 0.
TEST(SpectrumToLabTest, PerfectWhiteThroughTablesAndWhitePoints) {
  const struct {
    const char* illuminant;
    const char* observer;
    double L, a, b;
  } cases[] = {
      {"D50", "2", 99.998, -0.011, -0.002},
      {"F10", "2", 100.000, 0.369, -0.523},
  };
  const std::vector<double> white(36, 1.0);
  for (const auto& c : cases) {
    double X, Y, Z;
    ColorMath::SpectralToXYZ(white, X, Y, Z, c.illuminant, c.observer);
    const Lab r = Convert(X, Y, Z, c.illuminant, c.observer);
    EXPECT_NEAR(r.L, c.L, 5e-4) << c.illuminant;
    EXPECT_NEAR(r.a, c.a, 5e-4) << c.illuminant;
    EXPECT_NEAR(r.b, c.b, 5e-4) << c.illuminant;
  }
}

TEST(XYZToLabTest, IlluminantsFoundAsTheFullComparisonFindsThem) {
  // Lower case, mixed case, letters outside ASCII that upper-case into ASCII (dotless i, long
  // s), and near misses.
  std::vector<std::string> names = {"",
                                    " D50",
                                    "D50 ",
                                    "D5",
                                    "D500",
                                    "ID6",
                                    "E",
                                    "\xC4\xB1"
                                    "d65",
                                    "\xC4\xB1"
                                    "D50",
                                    "F\xC4\xB1",
                                    "\xC5\xBF",
                                    "d\xC4\xB1",
                                    std::string("D50\0", 4),
                                    std::string("A\0", 2)};
  for (std::string_view name : ColorMath::kIlluminantNames) {
    names.emplace_back(name);
    names.push_back(text::ToLower(name));
    names.push_back(text::ToLower(name.substr(0, 1)) + std::string(name.substr(1)));
  }
  for (const std::string& name : names) {
    size_t expected = ColorMath::kIlluminantNames.size();
    for (size_t i = 0; i < ColorMath::kIlluminantNames.size(); ++i) {
      if (text::EqualsIgnoreCase(ColorMath::kIlluminantNames[i], name)) expected = i;
    }
    EXPECT_EQ(static_cast<size_t>(ColorMath::IlluminantOf(name)), expected) << name;
  }
  EXPECT_EQ(ColorMath::IlluminantOf("\xC4\xB1"
                                    "d65"),
            ColorMath::Illuminant::kID65);
}

// The conversion as first written, kept here as the reference the faster one must match bit
// for bit (clients compare the values byte for byte): each channel the WeightedSum of its table
// row, then f(t) with the general power function.
struct Reference {
  static double F(double t) {
    return t > 0.008856 ? std::pow(t, 1.0 / 3.0) : (903.3 * t + 16) / 116;
  }

  static Lab FromXYZ(double X, double Y, double Z, double Xn, double Yn, double Zn) {
    if (X == kNoValue || Y == kNoValue || Z == kNoValue) return {kNoValue, kNoValue, kNoValue};
    const double fx = F(X / Xn), fy = F(Y / Yn), fz = F(Z / Zn);
    return {116 * fy - 16, 500 * (fx - fy), 200 * (fy - fz)};
  }

  static Lab FromSpectrum(const std::vector<double>& spectrum, const WeightingTable& table) {
    bool any_reading = false;
    for (double value : spectrum) any_reading = any_reading || value < 0 || value > 0;
    const ColorMath::WhitePoint& white =
        ColorMath::kWhitePoints[static_cast<size_t>(ColorMath::IlluminantOf(table.illuminant))];
    const bool ten = table.observer == "10";
    if (!any_reading) return FromXYZ(kNoValue, kNoValue, kNoValue, 1, 1, 1);
    return FromXYZ(ColorMath::WeightedSum(spectrum, table.X),
                   ColorMath::WeightedSum(spectrum, table.Y),
                   ColorMath::WeightedSum(spectrum, table.Z), ten ? white.Xn_10 : white.Xn_2, 100,
                   ten ? white.Zn_10 : white.Zn_2);
  }
};

bool SameBits(const Lab& x, const Lab& y) {
  return std::memcmp(&x.L, &y.L, sizeof x.L) == 0 && std::memcmp(&x.a, &y.a, sizeof x.a) == 0 &&
         std::memcmp(&x.b, &y.b, sizeof x.b) == 0;
}

TEST(SpectrumToLabTest, BitForBitTheFormulaItReplaces) {
  // Every table, through the named functions and through a colour record, on spectra of every
  // kind: bright and dark ones (the power and the linear branch, and the threshold between),
  // smooth curves, values past 1 and below 0, missing, NaN and zero readings.
  std::mt19937_64 random(23);
  std::uniform_real_distribution<double> unit(0, 1);
  const double specials[] = {kNoValue, std::numeric_limits<double>::quiet_NaN(), -0.0, 0.0};
  for (const WeightingTable& table : kWeightingTables) {
    for (int n = 0; n < 1500; ++n) {
      std::vector<double> spectrum(kWavelengthCount);
      const double scale = n % 3 == 0 ? 1.6 : n % 3 == 1 ? 0.05 * unit(random) : 0.02;
      const double centre = 36 * unit(random), width = 2 + 20 * unit(random);
      for (size_t i = 0; i < kWavelengthCount; ++i) {
        spectrum[i] = n % 2 == 0 ? scale * unit(random) - 0.01
                                 : scale * std::exp(-std::pow((i - centre) / width, 2));
      }
      for (int k = 0; k < n % 7 - 3; ++k)
        spectrum[random() % kWavelengthCount] = specials[random() % 4];
      if (n % 211 == 0) spectrum.assign(kWavelengthCount, specials[n % 4]);
      const Lab expected = Reference::FromSpectrum(spectrum, table);

      Lab by_name;
      double X = 0, Y = 0, Z = 0;
      ColorMath::SpectralToXYZ(spectrum, X, Y, Z, table.illuminant, table.observer);
      XYZToLab(X, Y, Z, by_name.L, by_name.a, by_name.b, table.illuminant, table.observer);
      EXPECT_TRUE(SameBits(by_name, expected))
          << table.illuminant << "/" << table.observer << " #" << n;

      cmSpectral colour(spectrum, "M0");
      const std::vector<double> lab =
          colour.ToLab(std::string(table.illuminant), std::string(table.observer))
              ->GetCoordinates();
      EXPECT_TRUE(SameBits({lab[0], lab[1], lab[2]}, expected))
          << table.illuminant << "/" << table.observer << " #" << n;
    }
  }
}

TEST(XYZToLabTest, PowerBranchBitForBitOverManyRatios) {
  // f(t) against the general power directly: random ratios over the range colours reach and
  // far beyond it, the neighbours of the threshold and of exact cubes and powers of two.
  std::vector<double> ratios;
  std::mt19937_64 random(1976);
  std::uniform_real_distribution<double> colour_range(0.008, 2.5);
  std::uniform_real_distribution<double> exponent(-60, 60);
  for (int n = 0; n < 400000; ++n) ratios.push_back(colour_range(random));
  for (int n = 0; n < 100000; ++n) ratios.push_back(std::exp2(exponent(random)));
  for (double t = 0.008856; ratios.size() < 500200; t = std::nextafter(t, 1.0)) ratios.push_back(t);
  for (int k = 1; k <= 200; ++k) {
    const double cube = (k / 64.0) * (k / 64.0) * (k / 64.0);
    for (double t : {std::nextafter(cube, 0.0), cube, std::nextafter(cube, 9.0)})
      ratios.push_back(t);
  }
  for (int e = -6; e <= 8; ++e) ratios.push_back(std::ldexp(1.0, e));
  ratios.push_back(std::numeric_limits<double>::infinity());
  ratios.push_back(std::numeric_limits<double>::max());
  ratios.push_back(std::numeric_limits<double>::quiet_NaN());
  for (double t : ratios) {
    // Y / Yn = t with Yn = 1 gives L = 116 f(t) - 16; X and Z at their white give f = 1.
    Lab r;
    ColorMath::XYZToLabWithWhite(1, t, 1, r.L, r.a, r.b, 1, 1, 1);
    const Lab expected = Reference::FromXYZ(1, t, 1, 1, 1, 1);
    ASSERT_TRUE(SameBits(r, expected)) << std::hexfloat << t;
  }
}

}  // namespace
}  // namespace tolvane
