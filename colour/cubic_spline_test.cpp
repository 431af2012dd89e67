#include "colour/cubic_spline.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "platform/errors/errors.h"

namespace tolvane {
namespace {

TEST(CubicSpline, PassesThroughEveryPoint) {
  const std::vector<double> x = {380, 390, 400, 415, 430, 460, 470};
  const std::vector<double> y = {0.1, 0.4, 0.35, 0.9, -0.2, 0.0, 0.05};
  CubicSpline s(x, y);
  for (size_t i = 0; i < x.size(); ++i) EXPECT_NEAR(s.Evaluate(x[i]), y[i], 1e-12) << x[i];
}

TEST(CubicSpline, MatchesHandComputedNaturalSpline) {
  // Through (0,0), (1,1), (2,0) the natural spline is 1.5x - 0.5x^3 on [0,1] (inner second
  // derivative -3, solved by hand), mirrored on [1,2].
  CubicSpline s({0, 1, 2}, {0, 1, 0});
  const double cases[][2] = {{0.5, 0.6875}, {1.5, 0.6875}, {0.25, 0.3671875}, {1, 1}};
  for (const auto& c : cases) EXPECT_NEAR(s.Evaluate(c[0]), c[1], 1e-12) << c[0];
}

TEST(CubicSpline, ReproducesStraightLinesInsideAndBeyondThePoints) {
  // A line has zero second derivative everywhere, so the natural spline is the line itself.
  std::vector<double> x, y;
  for (int nm = 380; nm <= 730; nm += 10) {
    x.push_back(nm);
    y.push_back(0.002 * nm - 0.5);
  }
  CubicSpline s(x, y);
  for (double nm : {370.0, 383.3, 555.5, 729.9, 745.0}) {
    EXPECT_NEAR(s.Evaluate(nm), 0.002 * nm - 0.5, 1e-12) << nm;
  }
}

TEST(CubicSpline, FirstDerivativeIsContinuousAtInnerPoints) {
  CubicSpline s({0, 1, 3, 4, 7}, {1, -2, 0.5, 3, 2});
  const double e = 1e-6;
  for (double knot : {1.0, 3.0, 4.0}) {
    const double left = (s.Evaluate(knot) - s.Evaluate(knot - e)) / e;
    const double right = (s.Evaluate(knot + e) - s.Evaluate(knot)) / e;
    // One-sided differences differ by about e times the second derivative.
    EXPECT_NEAR(left, right, 1e-4) << knot;
  }
}

TEST(CubicSpline, RefusesUnusablePoints) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    std::vector<double> x, y;
  } cases[] = {
      {{1, 2, 3}, {1, 2}},  // lengths differ
      {{1}, {1}},           // one point
      {{}, {}},             // none
      {{1, 1, 2}, {0, 0, 0}},
      {{2, 1}, {0, 0}},
      {{1, nan, 3}, {0, 0, 0}},
  };
  for (const auto& c : cases) {
    EXPECT_THROW(CubicSpline(c.x, c.y), InvalidArgumentError) << c.x.size();
  }
}

}  // namespace
}  // namespace tolvane
