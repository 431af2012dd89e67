/*
 * Stores a colour's coordinates with their colour-space text and answers questions about them: how
 * many there are, the value at an index (with a sentinel outside the range), a copy of all of
 * them, a tolerant comparison on a quarter grid, and a pattern-formatted text. It also parses a
 * creation date into Created. Kinds set the coordinates through Constructor before the other
 * methods have anything to read.
 */
#include "colour/cm_color.h"

#include "colour/internal/decimal_pattern.h"
#include "platform/errors/errors.h"
#include "platform/text/text.h"

namespace tolvane {

int64_t CMColor::ChannelCount() const { return static_cast<int64_t>(Coordinates.size()); }

std::string CMColor::ColorSpace() const { return mSpace; }

void CMColor::Constructor(const std::vector<double>& coordinates, const std::string& color_space) {
  // Resizing first lets a second call replace a longer array with a shorter one.
  Coordinates.resize(coordinates.size());
  for (size_t i = 0; i < coordinates.size(); ++i) {
    Coordinates[i] = coordinates[i];
  }
  mSpace = color_space;
}

double CMColor::CoordinateAtIndex(int64_t index) const {
  if (index < 0 || index >= ChannelCount()) return kNoCoordinate;
  return Coordinates[static_cast<size_t>(index)];
}

bool CMColor::equivalent(const CMColor* other) const {
  if (other == nullptr) throw NilObjectError("equivalent: no other colour");
  if (!text::EqualsIgnoreCase(mSpace, other->ColorSpace())) return false;
  if (ChannelCount() != other->ChannelCount()) return false;
  for (int64_t i = 0; i < ChannelCount(); ++i) {
    // Rounding to the quarter grid makes 0.125 and 0.3 match (both become 0.25), while -0.125 and
    // 0.125 stay apart (-0.25 and 0.25).
    const double a = ColorMath::RoundTo(Coordinates[static_cast<size_t>(i)], 4);
    const double b = ColorMath::RoundTo(other->CoordinateAtIndex(i), 4);
    // Written as "a < b or a > b" so that a NaN on either side never differs.
    if (a < b || a > b) return false;
  }
  return true;
}

std::vector<double> CMColor::GetCoordinates() const {
  std::vector<double> copy;
  copy.reserve(Coordinates.size());
  for (double c : Coordinates) {
    copy.push_back(c);
  }
  return copy;
}

std::string CMColor::ToString(const std::string& format, const std::string& separator) const {
  // This is checked before the format, so a record without coordinates yields the empty text even
  // when the format is empty.
  if (Coordinates.empty()) return std::string();
  if (format.empty()) throw InvalidArgumentError("Format cannot be empty.");
  const internal::DecimalPattern pattern(format);
  std::string result;
  for (size_t i = 0; i < Coordinates.size(); ++i) {
    if (i > 0) result += separator;
    result += pattern.Format(Coordinates[i]);
  }
  return result;
}

void CMColor::setCreationDate(const std::string& text) {
  if (text.empty()) return;
  if (std::optional<DateTime> parsed = DateTime::Parse(text)) Created = *parsed;
}

}  // namespace tolvane
