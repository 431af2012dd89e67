#include "cxf/spectrum_grid.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>

#include "platform/text/text.h"

namespace tolvane {
namespace {

constexpr double kGridFirstNm = 380;
constexpr double kGridStepNm = 10;
constexpr double kGridLastNm = 730;
constexpr int kGridCount = 36;

}  // namespace

double ReadWavelength(std::string_view text) {
  std::string trimmed = text::Trim(text);
  double value = 0;
  const char* end = trimmed.data() + trimmed.size();
  auto [ptr, ec] = std::from_chars(trimmed.data(), end, value);
  if (trimmed.empty() || ec != std::errc() || ptr != end || !std::isfinite(value)) {
    return std::numeric_limits<double>::quiet_NaN();
  }
  return value;
}

std::optional<std::vector<double>> SpectrumOnGrid(const std::vector<double>& values,
                                                  std::optional<double> start_nm,
                                                  double increment_nm) {
  if (!start_nm) {
    if (values.size() == 31) {
      start_nm = 400;
    } else if (values.size() == 36) {
      start_nm = kGridFirstNm;
    } else {
      return std::nullopt;
    }
  }
  // Comparisons written so that NaN fails them.
  if (!(increment_nm == kGridStepNm) || !(std::fmod(*start_nm, kGridStepNm) == 0)) {
    return std::nullopt;
  }
  const double last_nm = *start_nm + kGridStepNm * (static_cast<double>(values.size()) - 1);
  if (values.empty() || *start_nm > kGridLastNm || last_nm < kGridFirstNm) return std::nullopt;

  // Grid point i holds values[i - offset]; the start is a whole multiple of 10 here.
  const long offset = std::lround((*start_nm - kGridFirstNm) / kGridStepNm);
  const long count = static_cast<long>(values.size());
  const long first_kept = std::max(0L, -offset);
  const long last_kept = std::min(count - 1, kGridCount - 1 - offset);

  std::vector<double> grid(kGridCount);
  for (long i = 0; i < kGridCount; ++i) {
    grid[i] = values[std::clamp(i - offset, first_kept, last_kept)];
  }
  return grid;
}

}  // namespace tolvane
