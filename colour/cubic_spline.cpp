#include "colour/cubic_spline.h"

#include <algorithm>
#include <cstddef>
#include <utility>

#include "platform/errors/errors.h"

namespace tolvane {

CubicSpline::CubicSpline(std::vector<double> x, std::vector<double> y)
    : x_(std::move(x)), y_(std::move(y)) {
  if (x_.size() != y_.size()) throw InvalidArgumentError("Spline needs as many x as y values.");
  const size_t n = x_.size();
  if (n < 2) throw InvalidArgumentError("Spline needs at least two points.");
  for (size_t i = 1; i < n; ++i) {
    // Written so that NaN fails too.
    if (!(x_[i] > x_[i - 1])) throw InvalidArgumentError("Spline x values must ascend.");
  }
  // Tridiagonal system for the inner second derivatives (Thomas algorithm); the natural end
  // conditions fix m_[0] = m_[n-1] = 0.
  m_.assign(n, 0.0);
  std::vector<double> diag(n, 1.0), rhs(n, 0.0), upper(n, 0.0);
  for (size_t i = 1; i + 1 < n; ++i) {
    const double h0 = x_[i] - x_[i - 1], h1 = x_[i + 1] - x_[i];
    const double lower = h0;
    diag[i] = 2 * (h0 + h1);
    upper[i] = h1;
    rhs[i] = 6 * ((y_[i + 1] - y_[i]) / h1 - (y_[i] - y_[i - 1]) / h0);
    // Eliminate the lower diagonal using the previous row (row 0 has no upper entry).
    if (i > 1) {
      const double f = lower / diag[i - 1];
      diag[i] -= f * upper[i - 1];
      rhs[i] -= f * rhs[i - 1];
    }
  }
  for (size_t i = n - 1; i-- > 1;) {
    m_[i] = (rhs[i] - upper[i] * m_[i + 1]) / diag[i];
  }
}

double CubicSpline::Evaluate(double x) const {
  // The piece [x_[k], x_[k+1]] that holds x, or the end piece beyond the points.
  const auto it = std::upper_bound(x_.begin() + 1, x_.end() - 1, x);
  const size_t k = static_cast<size_t>(it - x_.begin()) - 1;
  const double h = x_[k + 1] - x_[k];
  const double t1 = x_[k + 1] - x, t0 = x - x_[k];
  return m_[k] * t1 * t1 * t1 / (6 * h) + m_[k + 1] * t0 * t0 * t0 / (6 * h) +
         (y_[k] / h - m_[k] * h / 6) * t1 + (y_[k + 1] / h - m_[k + 1] * h / 6) * t0;
}

}  // namespace tolvane
