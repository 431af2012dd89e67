#include "colour/internal/decimal_pattern.h"

#include <gtest/gtest.h>

#include <clocale>
#include <limits>

namespace tolvane::internal {
namespace {

TEST(DecimalPatternTest, FormatsCommonPatterns) {
  // Expected texts follow the Unicode number-pattern rules, checked by hand.
  const struct {
    const char* pattern;
    double value;
    const char* text;
  } cases[] = {
      {"0.00", 50, "50.00"},
      {"0.00", -1.23456, "-1.23"},
      {"0.00", 0.005, "0.01"},  // 0.005 is stored a little above half
      {"#.##", 0.5, ".5"},      // no required integer digit
      {"#.##", 0, "0"},
      {"#", 12.5, "12"},  // ties go to even
      {"#", 13.5, "14"},
      {"000", 7, "007"},
      {"#,##0.0", 1234567.25, "1,234,567.2"},
      {"#,##0", 999, "999"},
      {"0.###", 2, "2"},
      {"0.0##", 2.1234, "2.123"},
      {"0.0%", 0.256, "25.6%"},
      {"'#'0", 5, "#5"},
      {"'It''s' 0", 5, "It's 5"},
      {"0.00;(0.00)", -3.5, "(3.50)"},
      {"0.00;(0.00)", 3.5, "3.50"},
      {"0.00E0", 12345, "1.23E4"},
      {"0.###E+00", 0.000123, "1.23E-04"},
      {"00.0E0", 12345, "12.3E3"},
      {"0.0", -0.01, "0.0"},  // no sign on a value shown as zero
      {"L* 0.0", 50.04, "L* 50.0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DecimalPattern(c.pattern).Format(c.value), c.text) << c.pattern << " " << c.value;
  }
}

TEST(DecimalPatternTest, NonFiniteValues) {
  EXPECT_EQ(DecimalPattern("0.0").Format(std::numeric_limits<double>::quiet_NaN()), "NaN");
  EXPECT_EQ(DecimalPattern("0.0").Format(-std::numeric_limits<double>::infinity()), "-\u221E");
}

TEST(DecimalPatternTest, IgnoresTheHostLocale) {
  // Only takes effect when the machine has the locale; the point must stay either way.
  const char* old = std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
  const std::string text = DecimalPattern("0.00").Format(1.5);
  if (old != nullptr) std::setlocale(LC_NUMERIC, "C");
  EXPECT_EQ(text, "1.50");
}

}  // namespace
}  // namespace tolvane::internal
