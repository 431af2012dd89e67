/*
 * Converts CIE X, Y, Z to L*a*b*. XYZToLabWithWhite divides by the white and applies F to each
 * ratio. The illuminant overload indexes kWhitePoints by the enum value and picks the 2- or
 * 10-degree entries, and the string overload first resolves the name through IlluminantOf. A
 * compile-time check holds the table in the order of kIlluminantNames, which that indexing relies
 * on.
 */
#include "colour/xyz_to_lab.h"

#include <cmath>

#include "colour/color_math.h"

namespace tolvane::ColorMath {
namespace {

double F(double t) {
  // Multiply, add, then divide: the shorter 7.787 t + 16/116 differs in the last digits.
  return t > 0.008856 ? std::pow(t, 1.0 / 3.0) : (903.3 * t + 16) / 116;
}

}  // namespace

void XYZToLabWithWhite(double X, double Y, double Z, double& L, double& a, double& b, double Xn,
                       double Yn, double Zn) {
  // Exact comparison: only the kNoValue marker marks a missing reading, checked before any
  // division.
  if (X == kNoValue || Y == kNoValue || Z == kNoValue) {
    L = kNoValue;
    a = kNoValue;
    b = kNoValue;
    return;
  }
  const double xr = X / Xn;
  const double yr = Y / Yn;
  const double zr = Z / Zn;
  const double fx = F(xr);
  const double fy = F(yr);
  const double fz = F(zr);
  L = 116 * fy - 16;
  a = 500 * (fx - fy);
  b = 200 * (fy - fz);
}

void XYZToLab(double X, double Y, double Z, double& L, double& a, double& b, Illuminant illuminant,
              std::string_view observer) {
  // Returns before writing anything, so the outputs keep their earlier values.
  if (illuminant == Illuminant::kUnknown) return;
  const WhitePoint& white = kWhitePoints[static_cast<size_t>(illuminant)];
  // Only the exact text "10" selects the 10-degree white; every white uses Yn = 100.
  if (observer == "10") {
    XYZToLabWithWhite(X, Y, Z, L, a, b, white.Xn_10, 100, white.Zn_10);
  } else {
    XYZToLabWithWhite(X, Y, Z, L, a, b, white.Xn_2, 100, white.Zn_2);
  }
}

void XYZToLab(double X, double Y, double Z, double& L, double& a, double& b,
              std::string_view illuminant, std::string_view observer) {
  XYZToLab(X, Y, Z, L, a, b, IlluminantOf(illuminant), observer);
}

// The white points are indexed by Illuminant.
static_assert([] {
  for (size_t i = 0; i < kWhitePoints.size(); ++i) {
    if (kWhitePoints[i].illuminant != kIlluminantNames[i]) return false;
  }
  return kWhitePoints.size() == kIlluminantNames.size();
}());

}  // namespace tolvane::ColorMath
