/*
 * Checks how spectra are placed on the grid and how numbers are read. Spectra are ramps 1, 2, ...,
 * n, so each grid value names the measured value it took, and refusals only check for nullopt. The
 * value-list reader is checked against fixed lists and, bit for bit, against std::from_chars on
 * twenty thousand random decimals from a fixed seed.
 */
#include "cxf/spectrum_grid.h"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace tolvane {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// n values 1, 2, ..., n, so that each grid point shows which value it took.
std::vector<double> Ramp(int n) {
  std::vector<double> v;
  for (int i = 1; i <= n; ++i) v.push_back(i);
  return v;
}

// The expected grid: `first` repeated `lead` times, then the run first..last, then `last`
// repeated until 36 values.
std::vector<double> Grid(int lead, double first, double last) {
  // Grid(2, 1, 31), for 31 values from 400 nm, gives two 1s for 380 and 390, then 1 to 31 for 400
  // to 700, then 31 three times for 710 to 730; the loop also stops at 36 values, as in Grid(0, 3,
  // 38).
  std::vector<double> g(lead, first);
  for (double v = first; v <= last && g.size() < 36; ++v) g.push_back(v);
  while (g.size() < 36) g.push_back(last);
  return g;
}

// Every `every`-th value of 1, 2, ..., n from the first, as the 10 nm points of a finer spectrum.
std::vector<double> Every(int every, int first, int count) {
  std::vector<double> v;
  // Every(2, 1, 36) gives 1, 3, ..., 71: at 5 nm from 380, the point 380 + 10k is index 2k, whose
  // ramp value is 2k + 1.
  for (int i = 0; i < count; ++i) v.push_back(first + every * i);
  return v;
}

// For "2 nm from 360", 380 nm is index 10 (value 11) and 730 is index 185 (value 186), hence
// Every(5, 11, 36). For "41 values from 360", 380 and 730 are values 3 and 38.
TEST(SpectrumOnGrid, PlacesValuesByStartWavelength) {
  struct Case {
    const char* what;
    int count;
    std::optional<double> start;
    double increment;
    std::vector<double> expected;
  };
  // Expected grids worked out by hand from 380 + 10 i nm and start + increment * k nm.
  const Case cases[] = {
      {"36 values, no start: 380-730", 36, std::nullopt, 10, Grid(0, 1, 36)},
      {"31 values, no start: 400-700", 31, std::nullopt, 10, Grid(2, 1, 31)},
      {"31 values from 380: 380-680, last value to 730", 31, 380.0, 10, Grid(0, 1, 31)},
      {"31 values from 400", 31, 400.0, 10, Grid(2, 1, 31)},
      {"36 values from 400: past 730 dropped", 36, 400.0, 10, Grid(2, 1, 34)},
      {"41 values from 360: both ends dropped", 41, 360.0, 10, Grid(0, 3, 38)},
      {"29 values from 400: exactly 400-680", 29, 400.0, 10, Grid(2, 1, 29)},
      {"5 nm from 380: every other value", 71, 380.0, 5, Every(2, 1, 36)},
      {"5 nm from 385: 380 takes the value at 390", 70, 385.0, 5,
       [] {
         // With 70 values from 385 the last is at 730. 390 is index 1 (value 2), and 380, below
         // the first measured point, repeats that 2.
         std::vector<double> g = Every(2, 2, 35);
         g.insert(g.begin(), 2.0);
         return g;
       }()},
      {"2 nm from 360", 200, 360.0, 2, Every(5, 11, 36)},
      {"1 nm from 400 to 700", 301, 400.0, 1,
       [] {
         // 400 nm is value 1 and 700 nm value 301; 380 and 390 repeat the 1, and 710 to 730 repeat
         // the 301.
         std::vector<double> g = Every(10, 1, 31);
         g.insert(g.begin(), 2, 1.0);
         g.resize(36, 301);
         return g;
       }()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::optional<std::vector<double>> grid = SpectrumOnGrid(Ramp(c.count), c.start, c.increment);
    ASSERT_TRUE(grid.has_value());
    EXPECT_EQ(*grid, c.expected);
  }
}

TEST(SpectrumOnGrid, RefusesWhatCannotBePlacedOrDoesNotCoverTheVisibleRange) {
  struct Case {
    const char* what;
    std::vector<double> values;
    std::optional<double> start;
    double increment;
  };
  // "from 410" fails because 400 is not measured. "negative start" fails because -200 + 10 * 59 =
  // 390 ends below 680. 382.5 and 381 are no multiples of their steps. "one value at 730" has 730
  // as both its first and last measured point.
  const Case cases[] = {
      {"30 values without start", Ramp(30), std::nullopt, 10},
      {"37 values without start", Ramp(37), std::nullopt, 10},
      {"71 values at 5 nm without start", Ramp(71), std::nullopt, 5},
      {"no values", {}, 400.0, 10},
      {"20 nm steps", Ramp(16), 400.0, 20},
      {"3 nm steps", Ramp(120), 380.0, 3},
      {"unreadable increment", Ramp(36), 380.0, kNaN},
      {"start off the grid", Ramp(36), 385.0, 10},
      {"5 nm points off the grid", Ramp(71), 382.5, 5},
      {"2 nm points on the odd numbers", Ramp(180), 381.0, 2},
      {"unreadable start", Ramp(36), kNaN, 10},
      {"380-500 only", Ramp(13), 380.0, 10},
      {"from 600 on", Ramp(14), 600.0, 10},
      {"from 410: 400 not measured", Ramp(32), 410.0, 10},
      {"to 670: 680 not measured", Ramp(30), 380.0, 10},
      {"5 nm to 675", Ramp(60), 380.0, 5},
      {"one value at 730", Ramp(1), 730.0, 10},
      {"starts after 730", Ramp(5), 740.0, 10},
      {"ends before 380", Ramp(5), 300.0, 10},
      {"negative start reaching only 390", Ramp(60), -200.0, 10},
      {"huge start", Ramp(5), 1e300, 10},
      {"huge negative start", Ramp(5), -1e300, 10},
      {"all zero", std::vector<double>(36, 0.0), 380.0, 10},
      {"zero and below", std::vector<double>(36, -0.004), 380.0, 10},
      {"above zero only where dropped",
       [] {
         // Only 360 nm is above zero, and 380 is index 2, so no grid point takes index 0 and the
         // grid is all zero.
         std::vector<double> v(41, 0.0);
         v[0] = 0.5;  // 360 nm
         return v;
       }(),
       360.0, 10},
      {"NaN on the grid",
       [] {
         std::vector<double> v(36, 0.5);
         // Index 7 is 450 nm, which the grid keeps, so the NaN lands on it.
         v[7] = kNaN;
         return v;
       }(),
       380.0, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(SpectrumOnGrid(c.values, c.start, c.increment).has_value());
  }
}

TEST(ReadWavelength, PlainDecimalNumbersOnly) {
  EXPECT_EQ(ReadWavelength("380"), 380);
  EXPECT_EQ(ReadWavelength(" 400.0\t"), 400);
  EXPECT_EQ(ReadWavelength("+380"), 380) << "xs:short allows a plus sign";
  EXPECT_EQ(ReadWavelength("0380"), 380);
  // Once the plus is dropped, a digit or point must come first, so "+-380", "+", "inf" and "nan"
  // fail before from_chars sees them. "4 00" fails because the number must fill all of the trimmed
  // text.
  for (const char* text : {"", "  ", "380nm", "abc", "4 00", "inf", "nan", "++380", "+-380", "+"}) {
    SCOPED_TRACE(text);
    EXPECT_TRUE(std::isnan(ReadWavelength(text)));
  }
}

TEST(ReadValueList, SplitsAtAnyXmlWhiteSpace) {
  struct Case {
    const char* text;
    std::optional<std::vector<double>> expected;
  };
  // "0.5 - 0.6" and "0.5 ." each leave a part without digits. For "0x1p3", from_chars stops after
  // the 0 while the whole part must be used. "1e999" is beyond the range of a double.
  const Case cases[] = {
      {"0.1 0.2\t0.3\n0.4\r\n0.5\r0.6", std::vector<double>{0.1, 0.2, 0.3, 0.4, 0.5, 0.6}},
      {"\n  0.1\n  0.2\n", std::vector<double>{0.1, 0.2}},
      {"+0.5 -0.004 .25 5. 1E-2 2e+1", std::vector<double>{0.5, -0.004, 0.25, 5, 0.01, 20}},
      {"", std::vector<double>{}},
      {" \t\r\n", std::vector<double>{}},
      // Refused rather than read as other numbers.
      {"0,5 0,6", std::nullopt},
      {"0.5;0.6", std::nullopt},
      {"0.5 INF", std::nullopt},
      {"0.5 NaN", std::nullopt},
      {"0.5 1e999", std::nullopt},
      {"0.5 0x1p3", std::nullopt},
      {"0.5 - 0.6", std::nullopt},
      {"0.5 .", std::nullopt},
      // Only XML white space separates: a no-break space is part of a value.
      {"0.5\xC2\xA0"
       "0.6",
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ReadValueList(c.text), c.expected);
  }
}

// Plain decimals are read by a shortcut; every value must still be the Double from_chars reads
// (correctly rounded), bit for bit. Random texts of 1 to 25 digits with the point anywhere and
// either sign reach past each limit of the shortcut (19 digits, 2^53, 22 decimals).
TEST(ReadValueList, ValuesAreTheDoublesFromCharsReads) {
  // 9007199254740992 is 2^53, the largest integer the shortcut takes, and the next one lies past
  // it. The 19- and 20-digit parts stand on either side of the digit limit.
  std::vector<std::string> parts = {"0",
                                    "-0",
                                    "-0.0",
                                    "0.1",
                                    "9007199254740992",
                                    "9007199254740993",
                                    "-9007199254740993.0",
                                    "1234567890123456789",
                                    "12345678901234567890",
                                    "0.30000000000000004441",
                                    "0.0000000000000000000000001",
                                    "000000000000000000000000012.5",
                                    "1.7976931348623157",
                                    "4.9406564584124654e-324"};
  // A fixed seed, so a failing part comes back on every run.
  std::mt19937_64 random(21);
  for (int i = 0; i < 20000; ++i) {
    std::string part = random() % 2 ? "-" : (random() % 4 == 0 ? "+" : "");
    const size_t digits = 1 + random() % 25;
    // The point goes before digit `point`: 0 gives a leading point, while digits or digits + 1
    // give none, a plain integer.
    const size_t point = random() % (digits + 2);
    for (size_t d = 0; d < digits; ++d) {
      if (d == point) part += '.';
      part += static_cast<char>('0' + random() % 10);
    }
    parts.push_back(part);
  }
  std::string text;
  for (const std::string& part : parts) text += part + " ";
  std::optional<std::vector<double>> values = ReadValueList(text);
  ASSERT_TRUE(values);
  ASSERT_EQ(values->size(), parts.size());
  for (size_t i = 0; i < parts.size(); ++i) {
    std::string_view part = parts[i];
    // from_chars takes no leading plus, so it is dropped here, as ReadDecimalPart drops it.
    if (part.front() == '+') part.remove_prefix(1);
    double expected = 0;
    std::from_chars(part.data(), part.data() + part.size(), expected);
    // Comparing bit patterns tells -0 from 0, which equality of doubles would not.
    EXPECT_EQ(std::bit_cast<uint64_t>((*values)[i]), std::bit_cast<uint64_t>(expected)) << parts[i];
  }
}

}  // namespace
}  // namespace tolvane
