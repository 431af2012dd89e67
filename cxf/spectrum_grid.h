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

// A wavelength or increment in nm written as a plain decimal number, with an optional leading
// "+" (surrounding whitespace allowed); NaN for any other text, which SpectrumOnGrid refuses.
double ReadWavelength(std::string_view text);

// The numbers of a CxF3 value list, an XML list: parts separated by any run of XML white space
// (space, tab, CR, LF), each a finite decimal number ([+-] digits [. digits] [(e|E) [+-] digits],
// digits on at least one side of the point). nullopt when any part is something else (a decimal
// comma, "INF", a value beyond the range of a double), so that such a list is never read as
// other numbers than the ones written.
std::optional<std::vector<double>> ReadValueList(std::string_view text);
// As above into `values` (replacing what it held, keeping its capacity); false for a list that
// is refused, leaving `values` unspecified.
bool ReadValueList(std::string_view text, std::vector<double>& values);

// `values` measured from `start_nm` on, one every `increment_nm`, as the 36 grid values.
//
// Increments of 1, 2, 5 and 10 nm are taken when the start is a multiple of the increment, so
// that every 10 nm point inside the measured range is one of the values; the grid takes those
// and drops the others. Grid points below the first measured one take its value, points above
// the last measured one take the last. Without a start, 31 values are taken to start at 400 nm
// and 36 at 380 nm (10 nm steps only).
//
// nullopt (the spectrum is unusable) for any other increment or start, no start and a count
// other than 31 or 36, measured grid points that do not reach from 400 nm (or below) to 680 nm
// (or above), a grid value that is not finite, or a grid without any value above zero.
std::optional<std::vector<double>> SpectrumOnGrid(const std::vector<double>& values,
                                                  std::optional<double> start_nm,
                                                  double increment_nm);
// As above into `grid` (replacing what it held, keeping its capacity); false for an unusable
// spectrum, leaving `grid` unspecified. `grid` and `values` must be distinct.
bool SpectrumOnGrid(const std::vector<double>& values, std::optional<double> start_nm,
                    double increment_nm, std::vector<double>& grid);

}  // namespace tolvane

#endif  // TOLVANE_CXF_SPECTRUM_GRID_H_
