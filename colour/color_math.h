// ColorMath: the numeric helpers shared by the colour records and the colorimetry, the number
// list text in which spectra travel, the missing-value markers and the record's two enumeration
// codes with their conversions.
//
// The operations here keep no state and change none of their arguments: safe from any thread.
// The number-list conversions call Yield() once per 64 values, so when the caller holds the
// baton they may yield it; the sums over (short) weight arrays do not yield.
#ifndef TOLVANE_COLOUR_COLOR_MATH_H_
#define TOLVANE_COLOUR_COLOR_MATH_H_

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane {

// Marks a missing value among densities, X, Y, Z and CIELAB values and in weight tables.
// Stored in library files and sent to clients; never change.
inline constexpr double kNoValue = 1.7e308;
// Marks a temperature that was not given. Stored; never change.
inline constexpr double kNoTemperature = -2048.0;

// The measuring aperture of a colour record. Any 64-bit integer may be held; only the reading
// conversion below brings an outside code back to the three members. Stored; never renumber.
namespace QELCM {
enum class apertures : int64_t { kMinusOne = -1, kZero = 0, kOne = 1 };
}  // namespace QELCM

// The calibration status of a colour record; as for apertures. Stored; never renumber.
namespace TOLVA {
enum class CalibrationStatuses : int64_t { kMinusOne = -1, kZero = 0, kOne = 1 };
}  // namespace TOLVA

namespace ColorMath {

// True when `value` differs from kNoValue. Like every Double comparison of the system it is
// false when either side is NaN, so a NaN entry counts as absent.
constexpr bool IsPresent(double value) { return value < kNoValue || value > kNoValue; }

// The number list in `text`: tabs become blanks, runs of blanks one blank, the trim set is
// removed at both ends, and each blank-separated part is read by the decimal text reading
// (text::ReadDecimal; a part that is no number gives 0 and still counts). Line ends inside a
// part separate nothing. Never fails. May yield the baton.
std::vector<double> StringToDoubles(std::string_view text);
// StringToDoubles' list when each part is one whole finite number (text::ReadWholeDecimal), so
// that the list is exactly what the text says; nullopt when a part is no number, holds more
// than one ("1,5") or is not finite ("1e400"). May yield the baton.
std::optional<std::vector<double>> StringToFiniteDoubles(std::string_view text);

// The seven-digit number text (text::FormatNumber) of each value, joined by one blank; the empty
// text for no values. May yield the baton.
std::string DoublesToString(const std::vector<double>& values);

// x rounded to the nearest multiple of 1/f, halves away from zero: Round(x * f) / f. Overflow
// gives an infinity and f = 0 gives NaN; never fails.
double RoundTo(double x, double f);

// ln(x) / ln(10), so Log10(1000) is 2.9999999999999996. 0 gives -infinity, x < 0 NaN.
double Log10(double x);

// The sum of the present entries of `weights`, in index order.
double SumWeights(std::span<const double> weights);

// The sum of weight * value over the indices where both are present, in index order up to the
// larger array's last index. Fails with OutOfBoundsError at the first index past the end of
// `values`, or past the end of `weights` where the value is present; with NilObjectError when
// either array is missing. The weight at an index whose value is missing is never read.
double WeightedSum(std::span<const double> values, std::span<const double> weights);
double WeightedSum(const std::vector<double>* values, const std::vector<double>* weights);

// The named illuminants of the white points and the weighting tables, in the order of
// kIlluminantNames, so that a conversion finds its tables by index once.
// clang-format off
enum class Illuminant : uint8_t {
  kF1, kF2, kF3, kF4, kF5, kF6, kF7, kF8, kF9, kF10, kF11, kF12,
  kA, kB, kC, kD50, kD55, kD65, kD75, kID50, kID65,
  kUnknown
};
// clang-format on
inline constexpr std::array<std::string_view, 21> kIlluminantNames = {
    "F1",  "F2", "F3", "F4", "F5",  "F6",  "F7",  "F8",  "F9",   "F10", "F11",
    "F12", "A",  "B",  "C",  "D50", "D55", "D65", "D75", "ID50", "ID65"};
// The illuminant whose name equals `name` ignoring letter case (text::EqualsIgnoreCase), not
// trimmed; kUnknown for any other text.
Illuminant IlluminantOf(std::string_view name);

// The codes that the colour JSON forms carry. None fails.
// -1, 0, 1 stay; every other aperture gives 0.
int64_t ApertureToInteger(QELCM::apertures aperture);
// 0 and 1 stay; every other integer gives -1.
QELCM::apertures ApertureFromInteger(int64_t code);
// -1, 0, 1 stay; every other status gives 0.
int64_t CalibrationStatusToInteger(TOLVA::CalibrationStatuses status);
// -1, 0, 1 stay; every other integer gives 0.
TOLVA::CalibrationStatuses CalibrationStatusFromInteger(int64_t code);

}  // namespace ColorMath
}  // namespace tolvane

#endif  // TOLVANE_COLOUR_COLOR_MATH_H_
