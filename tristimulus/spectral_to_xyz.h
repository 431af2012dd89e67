// SpectralToXYZ: CIE X, Y, Z of a 36-value reflectance spectrum under a named illuminant and
// observer, as weighted sums with the built-in tables (weighting_tables.h). Part of ColorMath.
//
// Keeps no state: safe from any thread. May yield the baton (once per conversion, after the
// spectrum has been read).
#ifndef TOLVANE_TRISTIMULUS_SPECTRAL_TO_XYZ_H_
#define TOLVANE_TRISTIMULUS_SPECTRAL_TO_XYZ_H_

#include <string_view>
#include <vector>

#include "tristimulus/weighting_tables.h"

namespace tolvane::ColorMath {

// Writes X, Y, Z of `spectrum` (reflectance factors at 380 + 10 * i nm, 1 for the perfect
// diffuser) on the scale where a perfect white has Y close to 100.
// - A spectrum of other than 36 values, or one whose values are all 0 (or NaN): X = Y = Z =
//   kNoValue. kNoValue readings add nothing and the rest is not rescaled; 36 of them give 0.
// - Fails with NilObjectError when `spectrum` is missing, and with OutOfBoundsError when the
//   pair has no table (see FindWeightingTable) and the spectrum has a reading; outputs not yet
//   written keep the caller's values.
// The spectrum is read, never changed.
void SpectralToXYZ(const std::vector<double>* spectrum, double& X, double& Y, double& Z,
                   std::string_view illuminant, std::string_view observer);
// The same with the table found already (FindWeightingTable); nullptr for a pair without one.
void SpectralToXYZ(const std::vector<double>* spectrum, double& X, double& Y, double& Z,
                   const WeightingTable* table);
inline void SpectralToXYZ(const std::vector<double>& spectrum, double& X, double& Y, double& Z,
                          std::string_view illuminant, std::string_view observer) {
  SpectralToXYZ(&spectrum, X, Y, Z, illuminant, observer);
}

}  // namespace tolvane::ColorMath

#endif  // TOLVANE_TRISTIMULUS_SPECTRAL_TO_XYZ_H_
