// A natural cubic spline through points of strictly ascending x: the piecewise cubic with
// continuous first and second derivatives that passes through every point and has zero second
// derivative at both ends. Spectral colours give one through their reflectances.
//
// Immutable after construction.
#ifndef TOLVANE_COLOUR_CUBIC_SPLINE_H_
#define TOLVANE_COLOUR_CUBIC_SPLINE_H_

#include <vector>

namespace tolvane {

class CubicSpline {
 public:
  // The spline through (x[i], y[i]). Raises InvalidArgumentError when the two lists differ in
  // length, hold fewer than two points, or x is not strictly ascending (NaN included).
  CubicSpline(std::vector<double> x, std::vector<double> y);

  // The spline's value at `x`; outside the points the end pieces continue.
  double Evaluate(double x) const;

  const std::vector<double>& X() const { return x_; }
  const std::vector<double>& Y() const { return y_; }

 private:
  std::vector<double> x_;
  std::vector<double> y_;
  // Second derivative at each point.
  std::vector<double> m_;
};

}  // namespace tolvane

#endif  // TOLVANE_COLOUR_CUBIC_SPLINE_H_
