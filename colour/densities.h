// Optical densities of a reflectance spectrum (visual; status E and status T cyan, magenta and
// yellow) and the dominant density channel. Part of ColorMath.
//
// A density is -log10 of the spectrum's weighted mean reflectance, sum(w R) / sum(w), under a
// table of positive weights, each 10^L rounded to four decimals from the three-decimal
// logarithmic response L (peak 5.000; 1.000, weight 10, fills where a response falls below it).
// The visual response is ISO 5-3's illuminant A times V(lambda), 380-730 nm. Status E covers
// 370-720 nm and status T 340-720 nm; rows below 380 nm meet the 380 nm reflectance and the
// 730 nm reflectance takes no part in either.
//
// Keeps no state: safe from any thread. Never yields: spectral colours compute their densities
// from a const reader of a shared colour (cmSpectral::DensityE).
#ifndef TOLVANE_COLOUR_DENSITIES_H_
#define TOLVANE_COLOUR_DENSITIES_H_

#include <string>
#include <string_view>
#include <vector>

namespace tolvane::ColorMath {

// Writes the visual density of `spectrum` (36 reflectance factors at 380 + 10 * i nm) to V.
// A spectrum of other than 36 values, one of kNoValue only or one of zeros only gives kNoValue.
// A kNoValue reading counts as reflectance 0 (its weight stays in the divisor); a ratio of
// exactly 1 gives -0, of 0 +infinity, a negative one NaN. Fails with NilObjectError, writing
// nothing, when `spectrum` is missing.
void SpectralToVisualDensity(const std::vector<double>* spectrum, double& V);
// As SpectralToVisualDensity, writing the status E densities C (red), M (green), Y (blue).
void SpectralToStatusEDensity(const std::vector<double>* spectrum, double& C, double& M, double& Y);
// As SpectralToStatusEDensity with the status T responses.
void SpectralToStatusTDensity(const std::vector<double>* spectrum, double& C, double& M, double& Y);

inline void SpectralToVisualDensity(const std::vector<double>& spectrum, double& V) {
  SpectralToVisualDensity(&spectrum, V);
}
inline void SpectralToStatusEDensity(const std::vector<double>& spectrum, double& C, double& M,
                                     double& Y) {
  SpectralToStatusEDensity(&spectrum, C, M, Y);
}
inline void SpectralToStatusTDensity(const std::vector<double>& spectrum, double& C, double& M,
                                     double& Y) {
  SpectralToStatusTDensity(&spectrum, C, M, Y);
}

// The letter a set of densities is filed under, and that channel's density in `density`:
// "-" (with kNoValue) when all four are kNoValue; "V" when GraynessPercent(C, M, Y) is 82 or
// more; otherwise the channel that `hint` names ("V", "C", "M" or "Y", ignoring case); otherwise
// the largest density, the last of V, C, M, Y among equals (kNoValue is the number 1.7e308; as
// no comparison with NaN holds, a NaN C, M or Y never wins and a NaN V always does). Never fails.
std::string DominantDensityChannel(double V, double C, double M, double Y, double& density,
                                   std::string_view hint);

// 100 * min(C, M, Y) / max(C, M, Y); kNoValue when all three are kNoValue. Unguarded: three
// zeros give NaN. Never fails.
double GraynessPercent(double C, double M, double Y);

}  // namespace tolvane::ColorMath

#endif  // TOLVANE_COLOUR_DENSITIES_H_
