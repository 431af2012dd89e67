// Placing a measured reflectance spectrum on the system's wavelength grid: 36 values from 380 to
// 730 nm in steps of 10 nm (value i at 380 + 10 i nm).
//
// Safe from any thread.
#ifndef TOLVANE_CXF_SPECTRUM_GRID_H_
#define TOLVANE_CXF_SPECTRUM_GRID_H_

#include <optional>
#include <string_view>
#include <vector>

namespace tolvane {

// A wavelength or increment in nm written as a plain decimal number (surrounding whitespace
// allowed); NaN for any other text, which SpectrumOnGrid refuses.
double ReadWavelength(std::string_view text);

// `values` measured from `start_nm` on, one every `increment_nm`, as the 36 grid values. Values
// outside 380-730 nm are dropped; grid points below the first value kept take that value, points
// above the last take the last. Without a start, 31 values are taken to start at 400 nm and 36
// at 380 nm. nullopt (the spectrum is unusable) for an increment other than 10, a start off the
// 10 nm grid, no start and a count other than 31 or 36, or no value inside 380-730 nm.
std::optional<std::vector<double>> SpectrumOnGrid(const std::vector<double>& values,
                                                  std::optional<double> start_nm,
                                                  double increment_nm);

}  // namespace tolvane

#endif  // TOLVANE_CXF_SPECTRUM_GRID_H_
