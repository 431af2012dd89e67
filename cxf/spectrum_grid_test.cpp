#include "cxf/spectrum_grid.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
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
  std::vector<double> g(lead, first);
  for (double v = first; v <= last && g.size() < 36; ++v) g.push_back(v);
  while (g.size() < 36) g.push_back(last);
  return g;
}

TEST(SpectrumOnGrid, PlacesValuesByStartWavelength) {
  struct Case {
    const char* what;
    int count;
    std::optional<double> start;
    std::vector<double> expected;
  };
  // Expected grids worked out by hand from 380 + 10 i nm.
  const Case cases[] = {
      {"36 values, no start: 380-730", 36, std::nullopt, Grid(0, 1, 36)},
      {"31 values, no start: 400-700", 31, std::nullopt, Grid(2, 1, 31)},
      {"31 values from 380: 380-680, last value to 730", 31, 380.0, Grid(0, 1, 31)},
      {"31 values from 400", 31, 400.0, Grid(2, 1, 31)},
      {"36 values from 400: past 730 dropped", 36, 400.0, Grid(2, 1, 34)},
      {"41 values from 360: both ends dropped", 41, 360.0, Grid(0, 3, 38)},
      {"5 values from 700: 740 dropped", 5, 700.0, Grid(32, 1, 4)},
      {"one value at 730", 1, 730.0, Grid(35, 1, 1)},
      {"ends at 380", 3, 360.0, Grid(0, 3, 3)},
      {"negative start far below, reaching the grid", 60, -200.0, Grid(0, 59, 60)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::optional<std::vector<double>> grid = SpectrumOnGrid(Ramp(c.count), c.start, 10);
    ASSERT_TRUE(grid.has_value());
    EXPECT_EQ(*grid, c.expected);
  }
}

TEST(SpectrumOnGrid, RefusesWhatCannotBePlaced) {
  struct Case {
    const char* what;
    int count;
    std::optional<double> start;
    double increment;
  };
  const Case cases[] = {
      {"30 values without start", 30, std::nullopt, 10},
      {"37 values without start", 37, std::nullopt, 10},
      {"no values", 0, 400.0, 10},
      {"20 nm steps", 16, 400.0, 20},
      {"5 nm steps", 71, 380.0, 5},
      {"unreadable increment", 36, 380.0, kNaN},
      {"start off the grid", 36, 385.0, 10},
      {"unreadable start", 36, kNaN, 10},
      {"starts after 730", 5, 740.0, 10},
      {"ends before 380", 5, 300.0, 10},
      {"huge start", 5, 1e300, 10},
      {"huge negative start", 5, -1e300, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(SpectrumOnGrid(Ramp(c.count), c.start, c.increment).has_value());
  }
}

TEST(ReadWavelength, PlainDecimalNumbersOnly) {
  EXPECT_EQ(ReadWavelength("380"), 380);
  EXPECT_EQ(ReadWavelength(" 400.0\t"), 400);
  for (const char* text : {"", "  ", "380nm", "abc", "4 00", "inf", "nan"}) {
    SCOPED_TRACE(text);
    EXPECT_TRUE(std::isnan(ReadWavelength(text)));
  }
}

}  // namespace
}  // namespace tolvane
