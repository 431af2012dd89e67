// CIE 1976 L*a*b* from CIE X, Y, Z relative to the white point of a named illuminant and
// observer. Part of ColorMath.
//
//   f(t) = t^(1/3)               when t > 0.008856 (general power, exponent the double nearest
//                                 to one third)
//        = (903.3 t + 16) / 116  otherwise
//   L* = 116 f(Y/Yn) - 16,  a* = 500 (f(X/Xn) - f(Y/Yn)),  b* = 200 (f(Y/Yn) - f(Z/Zn))
//
// X, Y, Z are on the scale where the white has Y = 100; every white point here has Yn = 100.
// The white points are fixed constants, not sums of the weighting tables (those differ by up to
// 0.644). kNoValue in X, Y or Z gives kNoValue in L, a and b.
//
// Keeps no state: safe from any thread.
#ifndef TOLVANE_COLOUR_XYZ_TO_LAB_H_
#define TOLVANE_COLOUR_XYZ_TO_LAB_H_

#include <array>
#include <string_view>

#include "colour/color_math.h"

namespace tolvane::ColorMath {

// L, a, b of X, Y, Z relative to Xn, Yn, Zn. When X, Y or Z equals kNoValue (exactly; a NaN
// counts as a value and gives NaN results), all three outputs become kNoValue. Never fails.
void XYZToLabWithWhite(double X, double Y, double Z, double& L, double& a, double& b, double Xn,
                       double Yn, double Zn);

// As XYZToLabWithWhite with the white point of `illuminant` (one of the 21 names of kWhitePoints,
// compared ignoring letter case, not trimmed) for the observer: "10" selects the 10-degree white
// point, any other text the 2-degree one. For an unknown illuminant L, a and b are left as they
// were, even when the inputs are kNoValue. Never fails.
void XYZToLab(double X, double Y, double Z, double& L, double& a, double& b,
              std::string_view illuminant, std::string_view observer);

// The same for an illuminant found already (IlluminantOf); kUnknown leaves L, a and b.
void XYZToLab(double X, double Y, double Z, double& L, double& a, double& b, Illuminant illuminant,
              std::string_view observer);

struct WhitePoint {
  std::string_view illuminant;
  double Xn_2, Zn_2;    // 2-degree observer
  double Xn_10, Zn_10;  // 10-degree observer
};

// The white points (Yn = 100), in the order in which XYZToLab tests the names.
inline constexpr std::array<WhitePoint, 21> kWhitePoints = {{
    {"F1", 92.834, 103.665, 94.791, 103.191},  {"F2", 99.187, 67.395, 103.28, 69.026},
    {"F3", 103.753, 49.861, 108.968, 51.965},  {"F4", 109.147, 38.813, 114.961, 40.963},
    {"F5", 90.872, 98.723, 93.369, 98.636},    {"F6", 97.309, 60.191, 102.148, 62.074},
    {"F7", 95.044, 108.755, 95.792, 107.687},  {"F8", 96.413, 82.333, 97.115, 81.135},
    {"F9", 100.365, 67.868, 102.116, 67.826},  {"F10", 96.174, 81.712, 99.001, 83.134},
    {"F11", 100.966, 64.37, 103.866, 65.627},  {"F12", 108.046, 39.228, 111.428, 40.353},
    {"A", 109.85, 35.585, 111.144, 35.2},      {"B", 99.093, 85.313, 99.178, 84.349},
    {"C", 98.074, 118.232, 97.285, 116.145},   {"D50", 96.422, 82.521, 96.72, 81.427},
    {"D55", 95.682, 92.149, 95.799, 90.926},   {"D65", 95.047, 108.883, 94.811, 107.304},
    {"D75", 94.972, 122.638, 94.416, 120.641}, {"ID50", 95.28, 82.33, 95.68, 81.16},
    {"ID65", 93.95, 108.46, 93.81, 106.8},
}};

// One conversion per white point, XYZToLab_<illuminant>_<observer> (XYZToLab_D50_2,
// XYZToLab_ID65_10, ...): XYZToLabWithWhite with that entry's Xn, 100 and Zn.
#define TOLVANE_XYZ_TO_LAB_ENTRY(name, row)                                                        \
  inline void XYZToLab_##name##_2(double X, double Y, double Z, double& L, double& a, double& b) { \
    XYZToLabWithWhite(X, Y, Z, L, a, b, kWhitePoints[row].Xn_2, 100, kWhitePoints[row].Zn_2);      \
  }                                                                                                \
  inline void XYZToLab_##name##_10(double X, double Y, double Z, double& L, double& a,             \
                                   double& b) {                                                    \
    XYZToLabWithWhite(X, Y, Z, L, a, b, kWhitePoints[row].Xn_10, 100, kWhitePoints[row].Zn_10);    \
  }
TOLVANE_XYZ_TO_LAB_ENTRY(F1, 0)
TOLVANE_XYZ_TO_LAB_ENTRY(F2, 1)
TOLVANE_XYZ_TO_LAB_ENTRY(F3, 2)
TOLVANE_XYZ_TO_LAB_ENTRY(F4, 3)
TOLVANE_XYZ_TO_LAB_ENTRY(F5, 4)
TOLVANE_XYZ_TO_LAB_ENTRY(F6, 5)
TOLVANE_XYZ_TO_LAB_ENTRY(F7, 6)
TOLVANE_XYZ_TO_LAB_ENTRY(F8, 7)
TOLVANE_XYZ_TO_LAB_ENTRY(F9, 8)
TOLVANE_XYZ_TO_LAB_ENTRY(F10, 9)
TOLVANE_XYZ_TO_LAB_ENTRY(F11, 10)
TOLVANE_XYZ_TO_LAB_ENTRY(F12, 11)
TOLVANE_XYZ_TO_LAB_ENTRY(A, 12)
TOLVANE_XYZ_TO_LAB_ENTRY(B, 13)
TOLVANE_XYZ_TO_LAB_ENTRY(C, 14)
TOLVANE_XYZ_TO_LAB_ENTRY(D50, 15)
TOLVANE_XYZ_TO_LAB_ENTRY(D55, 16)
TOLVANE_XYZ_TO_LAB_ENTRY(D65, 17)
TOLVANE_XYZ_TO_LAB_ENTRY(D75, 18)
TOLVANE_XYZ_TO_LAB_ENTRY(ID50, 19)
TOLVANE_XYZ_TO_LAB_ENTRY(ID65, 20)
#undef TOLVANE_XYZ_TO_LAB_ENTRY

}  // namespace tolvane::ColorMath

#endif  // TOLVANE_COLOUR_XYZ_TO_LAB_H_
