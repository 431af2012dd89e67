#include "colour/color_math.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>

#include "platform/errors/errors.h"
#include "platform/text/number_text.h"
#include "platform/text/text.h"
#include "platform/threads/baton.h"

namespace tolvane::ColorMath {
namespace {

// Number lists yield once per this many values: a spectrum's list runs through without a yield,
// an overlong one still lets others in.
constexpr size_t kValuesPerYield = 64;

// The bytes of an ASCII name of 1 to 4 characters, upper-cased when asked, and its length in one
// integer.
constexpr uint64_t PackedName(std::string_view name, bool upper) {
  uint64_t packed = static_cast<uint64_t>(name.size()) << 32;
  for (size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    packed |= static_cast<uint64_t>(static_cast<unsigned char>(c)) << (8 * i);
  }
  return packed;
}

// The illuminant of an upper-cased packed name. A switch over the packed names compiles to a
// few comparisons where a scan of the table took one for each name before the match.
constexpr Illuminant IlluminantOfPacked(uint64_t key) {
#define TOLVANE_ILLUMINANT_CASE(name) \
  case PackedName(#name, false):      \
    return Illuminant::k##name;
  switch (key) {
    TOLVANE_ILLUMINANT_CASE(F1)
    TOLVANE_ILLUMINANT_CASE(F2)
    TOLVANE_ILLUMINANT_CASE(F3)
    TOLVANE_ILLUMINANT_CASE(F4)
    TOLVANE_ILLUMINANT_CASE(F5)
    TOLVANE_ILLUMINANT_CASE(F6)
    TOLVANE_ILLUMINANT_CASE(F7)
    TOLVANE_ILLUMINANT_CASE(F8)
    TOLVANE_ILLUMINANT_CASE(F9)
    TOLVANE_ILLUMINANT_CASE(F10)
    TOLVANE_ILLUMINANT_CASE(F11)
    TOLVANE_ILLUMINANT_CASE(F12)
    TOLVANE_ILLUMINANT_CASE(A)
    TOLVANE_ILLUMINANT_CASE(B)
    TOLVANE_ILLUMINANT_CASE(C)
    TOLVANE_ILLUMINANT_CASE(D50)
    TOLVANE_ILLUMINANT_CASE(D55)
    TOLVANE_ILLUMINANT_CASE(D65)
    TOLVANE_ILLUMINANT_CASE(D75)
    TOLVANE_ILLUMINANT_CASE(ID50)
    TOLVANE_ILLUMINANT_CASE(ID65)
    default:
      return Illuminant::kUnknown;
  }
#undef TOLVANE_ILLUMINANT_CASE
}

// The switch covers every name, each at its own index.
static_assert([] {
  for (size_t i = 0; i < kIlluminantNames.size(); ++i) {
    if (IlluminantOfPacked(PackedName(kIlluminantNames[i], false)) != static_cast<Illuminant>(i))
      return false;
  }
  return true;
}());

}  // namespace

namespace {

// The usual list, as DoublesToString writes it: number characters one blank apart, nothing to
// collapse or trim.
bool IsPlainNumberList(std::string_view text) {
  if (text.empty() || text.front() == ' ' || text.back() == ' ') return false;
  char previous = 0;
  for (const char c : text) {
    const bool number_character =
        (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '+' || c == 'e' || c == 'E';
    if (!number_character && (c != ' ' || previous == ' ')) return false;
    previous = c;
  }
  return true;
}

}  // namespace

namespace {

// Calls read(part) for each blank-separated part of a number list, as StringToDoubles splits
// it, and appends what it gives; stops at the first part read() gives nothing for. False then.
template <typename Read>
bool ReadNumberList(std::string_view text, std::vector<double>& result, Read read) {
  std::string trimmed_text;
  std::string_view trimmed = text;
  if (!IsPlainNumberList(text)) {
    // Tabs become blanks and runs of blanks one blank; the result equals replacing pairs of
    // blanks until none is left.
    std::string collapsed;
    collapsed.reserve(text.size());
    for (char c : text) {
      if (c == '\t') c = ' ';
      if (c == ' ' && !collapsed.empty() && collapsed.back() == ' ') continue;
      collapsed.push_back(c);
    }
    trimmed_text = text::Trim(collapsed);
    trimmed = trimmed_text;
  }
  if (trimmed.empty()) return true;
  result.reserve(static_cast<size_t>(std::count(trimmed.begin(), trimmed.end(), ' ')) + 1);
  size_t start = 0;
  while (true) {
    const size_t blank = trimmed.find(' ', start);
    const std::string_view part =
        trimmed.substr(start, blank == std::string_view::npos ? blank : blank - start);
    const std::optional<double> value = read(part);
    if (!value) return false;
    result.push_back(*value);
    if (result.size() % kValuesPerYield == 0) Yield();
    if (blank == std::string_view::npos) break;
    start = blank + 1;
  }
  return true;
}

}  // namespace

std::vector<double> StringToDoubles(std::string_view text) {
  std::vector<double> result;
  ReadNumberList(text, result,
                 [](std::string_view part) { return std::optional(text::ReadDecimal(part)); });
  return result;
}

std::optional<std::vector<double>> StringToFiniteDoubles(std::string_view text) {
  std::vector<double> result;
  if (!ReadNumberList(text, result, text::ReadWholeDecimal)) return std::nullopt;
  return result;
}

std::string DoublesToString(const std::vector<double>& values) {
  std::string result;
  for (size_t i = 0; i < values.size(); ++i) {
    if (i > 0) result.push_back(' ');
    result += text::FormatNumber(values[i]);
    if ((i + 1) % kValuesPerYield == 0) Yield();
  }
  return result;
}

double RoundTo(double x, double f) { return std::round(x * f) / f; }

double Log10(double x) { return std::log(x) / std::log(10.0); }

double SumWeights(std::span<const double> weights) {
  double sum = 0;
  for (double w : weights) {
    if (IsPresent(w)) sum += w;
  }
  return sum;
}

double WeightedSum(const std::vector<double>* values, const std::vector<double>* weights) {
  if (values == nullptr || weights == nullptr) throw NilObjectError("WeightedSum: missing array");
  return WeightedSum(std::span<const double>(*values), std::span<const double>(*weights));
}

double WeightedSum(std::span<const double> values, std::span<const double> weights) {
  const size_t count = std::max(values.size(), weights.size());
  double sum = 0;
  for (size_t i = 0; i < count; ++i) {
    if (i >= values.size()) {
      throw OutOfBoundsError("WeightedSum: value index " + std::to_string(i) + " out of bounds");
    }
    const double value = values[i];
    if (IsPresent(value)) {
      if (i >= weights.size()) {
        throw OutOfBoundsError("WeightedSum: weight index " + std::to_string(i) + " out of bounds");
      }
      const double weight = weights[i];
      if (IsPresent(weight)) sum = weight * value + sum;
    }
  }
  return sum;
}

Illuminant IlluminantOf(std::string_view name) {
  // Plain ASCII names, all there is in practice, compare upper-cased as one packed integer.
  // Other text takes the full comparison: some letters outside ASCII upper-case into ASCII ones.
  bool ascii = true;
  for (char c : name) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii) {
    if (name.empty() || name.size() > 4) return Illuminant::kUnknown;
    return IlluminantOfPacked(PackedName(name, true));
  }
  for (size_t i = 0; i < kIlluminantNames.size(); ++i) {
    if (text::EqualsIgnoreCase(kIlluminantNames[i], name)) return static_cast<Illuminant>(i);
  }
  return Illuminant::kUnknown;
}

int64_t ApertureToInteger(QELCM::apertures aperture) {
  const auto code = static_cast<int64_t>(aperture);
  return (code >= -1 && code <= 1) ? code : 0;
}

QELCM::apertures ApertureFromInteger(int64_t code) {
  return (code == 0 || code == 1) ? static_cast<QELCM::apertures>(code)
                                  : QELCM::apertures::kMinusOne;
}

int64_t CalibrationStatusToInteger(TOLVA::CalibrationStatuses status) {
  const auto code = static_cast<int64_t>(status);
  return (code >= -1 && code <= 1) ? code : 0;
}

TOLVA::CalibrationStatuses CalibrationStatusFromInteger(int64_t code) {
  return (code >= -1 && code <= 1) ? static_cast<TOLVA::CalibrationStatuses>(code)
                                   : TOLVA::CalibrationStatuses::kZero;
}

}  // namespace tolvane::ColorMath
