/*
 * Checks the number-text and list helpers that the colour text forms rely on, and ColorMath's
 * rounding, logarithm, weighted-sum and enumeration-code helpers. Each test walks a table of
 * inputs and expected results and streams the input with every failure, so the failing row is
 * named. The number-text and decimal-reading rows pin behaviour that lives in platform/text. The
 * StringToDoubles table also drives StringToFiniteDoubles through its `whole` column. No test
 * shares state with another.
 */
#include "colour/color_math.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "platform/errors/errors.h"
#include "platform/text/number_text.h"

namespace tolvane {
namespace {

using ColorMath::DoublesToString;
using ColorMath::StringToDoubles;

// Non-finite values used both as inputs and as expected results; NaN results are checked with
// std::isnan, because NaN never compares equal.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The number text and decimal reading live in platform/text; these are the examples the colour
// text forms depend on (from the number-list rules), kept here so a change there shows up.
TEST(NumberTextTest, SevenDigitExamples) {
  // Seven significant digits: 123.456789 keeps 123.4568. Values below 0.00001 or above 1000000
  // switch to exponent form with six decimals, so 1234567 gives 1.234567e+6. 999999.99 rounds to
  // exactly 1000000 and stays plain, and -0.0 prints as 0.
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {0.0, "0"},
      {-0.0, "0"},
      {kNaN, "NaN"},
      {1, "1"},
      {100, "100"},
      {-2.5, "-2.5"},
      {123.456789, "123.4568"},
      {50.123456789, "50.12346"},
      {0.000123456, "0.0001235"},
      {0.00001, "0.00001"},
      {0.0000099, "9.900000e-6"},
      {0.000009, "9.000000e-6"},
      {0.000001, "1.000000e-6"},
      {999999.99, "1000000"},
      {1000000, "1000000"},
      {1000001, "1.000001e+6"},
      {1234567, "1.234567e+6"},
      {12345678, "1.234568e+7"},
      {kNoValue, "1.700000e+308"},
  };
  for (const auto& c : cases) EXPECT_EQ(text::FormatNumber(c.value), c.text) << c.text;
}

// Reading keeps the number that comes before the first character that cannot continue it, so
// "4e2x" is 400 and "1,5" is 1. Leading whitespace is skipped, the &h, &o and &b prefixes read in
// their base, and an unknown prefix such as &x reads 0.
TEST(NumberTextTest, DecimalReadingExamples) {
  const struct {
    const char* text;
    double value;
  } cases[] = {
      {"", 0},      {"12.5", 12.5},  {"-3", -3},    {"4e2x", 400},    {"1,5", 1},
      {"abc", 0},   {" \t\r\n7", 7}, {"&hFF", 255}, {"&h1z2", 18},    {"&o17", 15},
      {"&b101", 5}, {"&x1", 0},      {"+.5", 0.5},  {"1.5E-1", 0.15},
  };
  // Each row compares exactly. In the long case below, 125 blanks push "123" into bytes 126 to
  // 128, so the 127-byte cut drops the 3 and leaves 12.
  for (const auto& c : cases) EXPECT_EQ(text::ReadDecimal(c.text), c.value) << c.text;
  // Only the first 127 bytes are looked at.
  EXPECT_EQ(text::ReadDecimal(std::string(125, ' ') + "123"), 12);
}

// `whole`: StringToFiniteDoubles gives the same list, since each part is one finite number.
TEST(StringToDoublesTest, SplitsOnlyAtBlanksAndTabs) {
  // `values` is what StringToDoubles yields. A part that is no number reads as 0 ("x", "-", "e",
  // "Infinity", "NaN"), a part with trailing junk keeps its leading number ("2e+" is 2), and 1e400
  // overflows to infinity. Any of these makes `whole` false.
  const struct {
    std::string text;
    std::vector<double> values;
    bool whole;
  } cases[] = {
      {"", {}, true},
      {" \t\n \r\n ", {}, true},
      {"0.1\t0.2  0.3 ", {0.1, 0.2, 0.3}, true},
      {"42.5", {42.5}, true},
      {"1 x 3", {1, 0, 3}, false},
      // A line end inside a part separates nothing: "1\n2" is one part and reads as 1.
      {"1\n2 3", {1, 3}, false},
      {"  \t 5\t\t\t6   ", {5, 6}, true},
      // Other trim characters are removed at the ends only.
      {"\u00A07 8\u3000", {7, 8}, true},
      // The usual list of number texts, and lists that only look like one.
      {"0.05 -1.5e-3 +2 7E2 .5 5. -0", {0.05, -1.5e-3, 2, 700, 0.5, 5, -0.0}, true},
      {"1 - e 2", {1, 0, 0, 2}, false},
      {"1e 2e+ 3", {1, 2, 3}, false},
      {"-", {0}, false},
      {"1  2", {1, 2}, true},
      {" 1 2", {1, 2}, true},
      {"1 2 ", {1, 2}, true},
      {"1,5 2", {1, 2}, false},
      {"0.5 1e400", {0.5, kInf}, false},
      {"0.5 Infinity NaN", {0.5, 0, 0}, false},
  };
  // StringToFiniteDoubles must give no value for the whole text, not a shorter list, when any part
  // is not exactly one finite number; when it does answer, its list must equal StringToDoubles'.
  for (const auto& c : cases) {
    EXPECT_EQ(StringToDoubles(c.text), c.values) << c.text;
    const std::optional<std::vector<double>> finite = ColorMath::StringToFiniteDoubles(c.text);
    EXPECT_EQ(finite.has_value(), c.whole) << c.text;
    if (finite) {
      EXPECT_EQ(*finite, c.values) << c.text;
    }
  }
}

// Parts are joined by exactly one blank with none at either end, so an empty list gives an empty
// string.
TEST(DoublesToStringTest, JoinsNumberTextsWithOneBlank) {
  EXPECT_EQ(DoublesToString({0.05, 0.1, 0.5}), "0.05 0.1 0.5");
  EXPECT_EQ(DoublesToString({1, 1234567, 0.000001}), "1 1.234567e+6 1.000000e-6");
  EXPECT_EQ(DoublesToString({}), "");
}

// Writing keeps seven significant digits, so 0.123456789 reads back as 0.1234568 and 98765.4321 as
// 98765.43. Values already within seven digits, such as 1e-9 and 3.0e12, come back unchanged.
TEST(DoublesToStringTest, ReadsBackToTheKeptDigits) {
  const std::vector<double> values = {0.123456789, 98765.4321, -0.5, 1e-9, 3.0e12, 0};
  const std::vector<double> back = StringToDoubles(DoublesToString(values));
  const std::vector<double> expected = {0.1234568, 98765.43, -0.5, 1e-9, 3.0e12, 0};
  EXPECT_EQ(back, expected);
}

// The expected values follow round(x * f) / f with halves away from zero: 0.125 * 4 = 0.5 rounds
// to 1, giving 0.25. 1e308 * 4 overflows to infinity and stays infinite, and f = 0 gives 0 / 0,
// NaN.
TEST(RoundToTest, HalvesAwayFromZero) {
  const struct {
    double x, f, result;
  } cases[] = {
      {0.125, 4, 0.25}, {-0.125, 4, -0.25}, {0.124, 4, 0},    {38.25, 10, 38.3},
      {2.5, 1, 3},      {-2.5, 1, -3},      {1e308, 4, kInf}, {-1e308, 4, -kInf},
  };
  for (const auto& c : cases) EXPECT_EQ(ColorMath::RoundTo(c.x, c.f), c.result) << c.x;
  EXPECT_TRUE(std::isnan(ColorMath::RoundTo(1, 0)));
}

// The exact expectations pin ln(x) / ln(10) in doubles: 1000 gives 2.9999999999999996, not 3. Zero
// gives -infinity and a negative input gives NaN.
TEST(Log10Test, QuotientOfNaturalLogarithms) {
  EXPECT_EQ(ColorMath::Log10(1), 0);
  EXPECT_EQ(ColorMath::Log10(100), 2);
  EXPECT_EQ(ColorMath::Log10(1000), 2.9999999999999996);
  EXPECT_EQ(ColorMath::Log10(0.1), -0.9999999999999998);
  EXPECT_EQ(ColorMath::Log10(0), -kInf);
  EXPECT_TRUE(std::isnan(ColorMath::Log10(-1)));
}

TEST(SumWeightsTest, SkipsMissingAndNaNEntries) {
  EXPECT_EQ(ColorMath::SumWeights(std::vector<double>{1, kNoValue, 2}), 3);
  EXPECT_EQ(ColorMath::SumWeights(std::vector<double>{kNoValue, kNoValue}), 0);
  EXPECT_EQ(ColorMath::SumWeights(std::vector<double>{1, kNaN, 2}), 3);
  EXPECT_EQ(ColorMath::SumWeights(std::vector<double>{}), 0);
}

TEST(WeightedSumTest, SumsWhereBothArePresent) {
  using V = std::vector<double>;
  // 1 * 10 + 3 * 100 = 310; the middle pair is skipped because its weight is kNoValue.
  EXPECT_EQ(ColorMath::WeightedSum(V{1, 2, 3}, V{10, kNoValue, 100}), 310);
  // A kNoValue value skips its pair before the weight is read, so an empty weight list causes no
  // failure here.
  EXPECT_EQ(ColorMath::WeightedSum(V{kNoValue, kNoValue}, V{}), 0);
  // The NaN value is skipped, leaving 2 * 7 = 14.
  EXPECT_EQ(ColorMath::WeightedSum(V{kNaN, 2}, V{5, 7}), 14);
  EXPECT_EQ(ColorMath::WeightedSum(V{}, V{}), 0);
}

// Which index fails tells the tristimulus conversion's callers where the data ran out.
TEST(WeightedSumTest, FailsAtTheFirstIndexThatMustBeRead) {
  using V = std::vector<double>;
  // The reported index is the first one read past an end. Skipped kNoValue values read no weight,
  // so {kNoValue, kNoValue, 3} with no weights fails only at weight index 2. A weight list longer
  // than the values fails at value index 2.
  const struct {
    V values, weights;
    const char* index;
  } cases[] = {
      {{kNoValue, 2}, {5}, "weight index 1 "},
      {{kNoValue, kNoValue, 3}, {}, "weight index 2 "},
      {{1, 2}, {1, 2, 3}, "value index 2 "},
  };
  // ADD_FAILURE runs only when nothing was thrown. The trailing blank in each expected text keeps
  // "index 1" from matching "index 10".
  for (const auto& c : cases) {
    try {
      ColorMath::WeightedSum(c.values, c.weights);
      ADD_FAILURE() << "no failure for " << c.index;
    } catch (const OutOfBoundsError& e) {
      EXPECT_NE(std::string(e.what()).find(c.index), std::string::npos) << e.what();
    }
  }
}

// A missing array on either side is a NilObjectError, not an empty list.
TEST(WeightedSumTest, MissingArrayIsNilObject) {
  const std::vector<double> values = {1};
  EXPECT_THROW(ColorMath::WeightedSum(nullptr, &values), NilObjectError);
  EXPECT_THROW(ColorMath::WeightedSum(&values, nullptr), NilObjectError);
}

TEST(EnumerationCodesTest, OutsideCodesFallBack) {
  using QELCM::apertures;
  using TOLVA::CalibrationStatuses;
  // Extremes, negatives and codes beyond each enumeration test the fall-backs. When reading an
  // aperture, only 0 and 1 survive and anything else becomes -1. When writing an aperture, -1 to 1
  // pass and anything else becomes 0. Calibration status keeps -1 to 1 in both directions and maps
  // anything else to 0.
  const int64_t codes[] = {INT64_MIN, -2, -1, 0, 1, 2, 5, INT64_MAX};
  for (int64_t code : codes) {
    const int64_t aperture_in = (code == 0 || code == 1) ? code : -1;
    EXPECT_EQ(static_cast<int64_t>(ColorMath::ApertureFromInteger(code)), aperture_in) << code;
    const int64_t aperture_out = (code >= -1 && code <= 1) ? code : 0;
    EXPECT_EQ(ColorMath::ApertureToInteger(static_cast<apertures>(code)), aperture_out) << code;
    const int64_t status = (code >= -1 && code <= 1) ? code : 0;
    EXPECT_EQ(static_cast<int64_t>(ColorMath::CalibrationStatusFromInteger(code)), status);
    EXPECT_EQ(ColorMath::CalibrationStatusToInteger(static_cast<CalibrationStatuses>(code)),
              status);
  }
}

}  // namespace
}  // namespace tolvane
