/*
 * Checks SpectralToXYZ from the outside. Each case fills a fresh Xyz whose fields start at
 * kUntouched, converts a 36-value spectrum built by Uniform or Single, and compares the three
 * outputs with one of four things: published sums within kSumTolerance, the tables' own column
 * sums exactly, kNoValue, or ColorMath::WeightedSum of each row bit for bit. After a throw, the
 * outputs must still hold the sentinel. Expected values come either from literal figures or from
 * summing the compiled tables in the same order the conversion uses.
 */
#include "tristimulus/spectral_to_xyz.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "colour/color_math.h"
#include "platform/errors/errors.h"
#include "tristimulus/weighting_tables.h"

namespace tolvane {
namespace {

using ColorMath::SpectralToXYZ;

// Fields start here so the failing-call tests can tell an output the call never wrote from one it
// did.
constexpr double kUntouched = -123.0;  // what the caller's outputs hold before a call

struct Xyz {
  double X = kUntouched, Y = kUntouched, Z = kUntouched;
};

Xyz Convert(const std::vector<double>& spectrum, std::string_view illuminant,
            std::string_view observer) {
  Xyz r;
  SpectralToXYZ(spectrum, r.X, r.Y, r.Z, illuminant, observer);
  return r;
}

// Uniform(1) is a perfect white, whose X, Y and Z are each table's column sums.
std::vector<double> Uniform(double value) { return std::vector<double>(kWavelengthCount, value); }

// Every other reading is 0, so each output is value times one table entry: Single(6, 2) under
// D50/2 gives X = 2 * 2.453, the 440 nm entry.
std::vector<double> Single(size_t index, double value) {
  std::vector<double> spectrum(kWavelengthCount, 0.0);
  spectrum[index] = value;
  return spectrum;
}

// Sums of three-decimal weights against exact reflectances; only the double sum's rounding
// differs from the decimal results.
constexpr double kSumTolerance = 1e-9;

// Uniform(0.5) under D50/2 gives half of the white sums (96.410 / 2 = 48.205). Each Single case
// picks out one entry, so negative weights, such as F12/2 at index 4 (420 nm), come back negative.
TEST(SpectralToXYZTest, WorkedSpectra) {
  const struct {
    std::vector<double> spectrum;
    const char* illuminant;
    const char* observer;
    double X, Y, Z;  // from the published column sums and table entries
  } cases[] = {
      {Uniform(1), "D50", "2", 96.410, 99.994, 82.518},
      {Uniform(1), "F10", "2", 96.388, 100.001, 82.356},
      {Uniform(1), "F12", "2", 108.122, 99.994, 39.289},
      {Uniform(1), "D65", "10", 94.804, 99.998, 107.307},
      {Uniform(0.5), "D50", "2", 48.205, 49.997, 41.259},
      {Single(4, 1), "F12", "2", -0.101, -0.007, -0.513},
      {Single(0, 1), "D65", "10", 0.000, 0.000, -0.002},
      {Single(35, 1), "D50", "2", 0.012, 0.004, 0.000},
      {Single(6, 2), "D50", "2", 2 * 2.453, 2 * 0.162, 2 * 12.309},
      // Lower-case names select the same tables.
      {Uniform(1), "d50", "2", 96.410, 99.994, 82.518},
      {Uniform(1), "f10", "10", 98.958, 100.002, 83.287},
  };
  for (const auto& c : cases) {
    const Xyz r = Convert(c.spectrum, c.illuminant, c.observer);
    EXPECT_NEAR(r.X, c.X, kSumTolerance) << c.illuminant << "/" << c.observer;
    EXPECT_NEAR(r.Y, c.Y, kSumTolerance) << c.illuminant << "/" << c.observer;
    EXPECT_NEAR(r.Z, c.Z, kSumTolerance) << c.illuminant << "/" << c.observer;
  }
}

// Sums each column as weight + running sum from index 0, the same form the conversion uses with
// value 1. A perfect white must therefore match with EXPECT_EQ, not just within a tolerance.
TEST(SpectralToXYZTest, EveryTableGivesItsColumnSumsForAPerfectWhite) {
  for (const WeightingTable& table : kWeightingTables) {
    double x = 0, y = 0, z = 0;
    for (size_t i = 0; i < kWavelengthCount; ++i) {
      x = table.X[i] + x;
      y = table.Y[i] + y;
      z = table.Z[i] + z;
    }
    const Xyz r = Convert(Uniform(1), table.illuminant, table.observer);
    EXPECT_EQ(r.X, x) << table.illuminant << "/" << table.observer;
    EXPECT_EQ(r.Y, y) << table.illuminant << "/" << table.observer;
    EXPECT_EQ(r.Z, z) << table.illuminant << "/" << table.observer;
  }
}

// Indices 10 and 20 are 480 and 580 nm. Marking them kNoValue drops exactly their weights from
// each sum, and the rest is not rescaled.
TEST(SpectralToXYZTest, MissingReadingsAddNothing) {
  std::vector<double> spectrum = Uniform(1);
  spectrum[10] = kNoValue;
  spectrum[20] = kNoValue;
  const WeightingTable& t = *FindWeightingTable("D50", "2");
  const Xyz r = Convert(spectrum, "D50", "2");
  EXPECT_NEAR(r.X, 96.410 - t.X[10] - t.X[20], kSumTolerance);
  EXPECT_NEAR(r.Y, 99.994 - t.Y[10] - t.Y[20], kSumTolerance);
  EXPECT_NEAR(r.Z, 82.518 - t.Z[10] - t.Z[20], kSumTolerance);
  // Nothing to sum: 0 for any names, even those without tables.
  for (const char* illuminant : {"D50", "E", ""}) {
    // Observer "7" has no table for any illuminant, so all three go through the no-table path.
    // kNoValue still counts as a reading there, but WeightedSum with empty weights finds no
    // present reading to fail on and gives 0.
    const Xyz all_missing = Convert(Uniform(kNoValue), illuminant, "7");
    EXPECT_EQ(all_missing.X, 0);
    EXPECT_EQ(all_missing.Y, 0);
    EXPECT_EQ(all_missing.Z, 0);
  }
}

// Sizes 0, 31, 35 and 37 fail the 36-value check, and the all-0, all-(-0) and all-NaN spectra hold
// no reading. Both give kNoValue before the table is used, so D93, which has no table, gives
// kNoValue instead of throwing.
TEST(SpectralToXYZTest, UnusableSpectraGiveNoValue) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<double> spectra[] = {
      {},
      std::vector<double>(31, 0.5),
      std::vector<double>(35, 0.5),
      std::vector<double>(37, 0.5),
      Uniform(0),
      Uniform(-0.0),
      Uniform(nan),
  };
  for (const auto& spectrum : spectra) {
    for (const char* illuminant : {"D50", "D93"}) {
      const Xyz r = Convert(spectrum, illuminant, "2");
      EXPECT_EQ(r.X, kNoValue) << spectrum.size() << " " << illuminant;
      EXPECT_EQ(r.Y, kNoValue) << spectrum.size() << " " << illuminant;
      EXPECT_EQ(r.Z, kNoValue) << spectrum.size() << " " << illuminant;
    }
  }
}

// Each pair misses a table by one detail: a trailing space, an empty name, an unknown name, a
// leading zero, or one of B, ID50 and ID65, which the lookup rejects. Uniform(0.5) has readings,
// so the throw comes before any output is written.
TEST(SpectralToXYZTest, PairWithoutTablesFailsAndLeavesOutputs) {
  const struct {
    const char* illuminant;
    const char* observer;
  } pairs[] = {
      {"D50 ", "2"}, {"", "2"},  {"D93", "2"},   {"D50", ""},   {"D50", "2 "},
      {"D50", "02"}, {"B", "2"}, {"ID50", "10"}, {"ID65", "2"},
  };
  for (const auto& p : pairs) {
    Xyz r;
    EXPECT_THROW(SpectralToXYZ(Uniform(0.5), r.X, r.Y, r.Z, p.illuminant, p.observer),
                 OutOfBoundsError)
        << "'" << p.illuminant << "'/'" << p.observer << "'";
    EXPECT_EQ(r.X, kUntouched);
    EXPECT_EQ(r.Y, kUntouched);
    EXPECT_EQ(r.Z, kUntouched);
  }
}

// The name lookup only yields a table or nullptr, and the table overload checks the spectrum
// first. Because of that, D93, which has no table, and D50/2, which has one, both throw
// NilObjectError.
TEST(SpectralToXYZTest, MissingSpectrumIsNilObjectWhateverTheNames) {
  Xyz r;
  EXPECT_THROW(SpectralToXYZ(nullptr, r.X, r.Y, r.Z, "D93", "2"), NilObjectError);
  EXPECT_THROW(SpectralToXYZ(nullptr, r.X, r.Y, r.Z, "D50", "2"), NilObjectError);
  EXPECT_EQ(r.X, kUntouched);
}

// The kNoValue reading makes sure the substitution of 0 happens in a local value, not in the
// caller's vector.
TEST(SpectralToXYZTest, LeavesTheSpectrumUnchanged) {
  std::vector<double> spectrum = Uniform(0.25);
  spectrum[3] = kNoValue;
  const std::vector<double> before = spectrum;
  Convert(spectrum, "A", "10");
  EXPECT_EQ(spectrum, before);
}

// The fixed seed repeats the same spectra on every run. Reflectances from -0.2 to 1.5 take in
// negative and above-white values.
TEST(SpectralToXYZTest, EqualsTheWeightedSumOfEachRowBitForBit) {
  // The one-pass sums against WeightedSum itself, with missing, NaN, negative and -0 readings.
  std::mt19937_64 random(23);
  std::uniform_real_distribution<double> reflectance(-0.2, 1.5);
  const double specials[] = {kNoValue, std::numeric_limits<double>::quiet_NaN(), -0.0, 0.0};
  // memcmp compares representations, so -0 and +0 differ and identical NaNs match, which == would
  // get the other way round.
  auto same_bits = [](double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; };
  for (const WeightingTable& table : kWeightingTables) {
    for (int n = 0; n < 200; ++n) {
      std::vector<double> spectrum(kWavelengthCount);
      for (double& value : spectrum) value = reflectance(random);
      // n % 6 gives 0 to 5 special readings per spectrum, at random indices that may repeat.
      for (int k = 0; k < n % 6; ++k)
        spectrum[random() % kWavelengthCount] = specials[random() % 4];
      const Xyz r = Convert(spectrum, table.illuminant, table.observer);
      EXPECT_TRUE(same_bits(r.X, ColorMath::WeightedSum(spectrum, table.X)));
      EXPECT_TRUE(same_bits(r.Y, ColorMath::WeightedSum(spectrum, table.Y)));
      EXPECT_TRUE(same_bits(r.Z, ColorMath::WeightedSum(spectrum, table.Z)));
    }
    // The bit-for-bit match relies on every table weight being present, so that is asserted for
    // each table as well.
    for (double weight : table.X) EXPECT_TRUE(ColorMath::IsPresent(weight));
    for (double weight : table.Y) EXPECT_TRUE(ColorMath::IsPresent(weight));
    for (double weight : table.Z) EXPECT_TRUE(ColorMath::IsPresent(weight));
  }
}

}  // namespace
}  // namespace tolvane
