// CMColor: the base record of every colour (coordinates with their colour-space text, and the
// identifying and descriptive fields every kind carries). The kinds cmDensity, CMLab and
// cmSpectral derive from it and set their coordinates through Constructor.
//
// Distinct objects: safe. Shared objects: unsafe (holders share records under the baton).
#ifndef TOLVANE_COLOUR_CM_COLOR_H_
#define TOLVANE_COLOUR_CM_COLOR_H_

#include <any>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "colour/color_math.h"
#include "platform/datetime/datetime.h"

namespace tolvane {

class CMColor {
 public:
  // What CoordinateAtIndex answers for an index outside the coordinates; not kNoValue.
  static constexpr double kNoCoordinate = -1000.0;

  CMColor() = default;
  CMColor(const CMColor&) = default;
  CMColor& operator=(const CMColor&) = default;
  virtual ~CMColor() = default;

  // The number of coordinates; 0 before a constructor has set any.
  virtual int64_t ChannelCount() const;
  // The colour-space text as stored ("Lab", "Spectral", "Density"); empty until set.
  virtual std::string ColorSpace() const;
  // Copies `coordinates` into the record and stores `color_space`. The kinds call it as their
  // base constructor (cmSpectral puts its own constructor from values and measurement mode here).
  virtual void Constructor(const std::vector<double>& coordinates, const std::string& color_space);
  // The coordinate at `index` from 0, or kNoCoordinate outside the coordinates.
  virtual double CoordinateAtIndex(int64_t index) const;
  // True when `other` has the same colour-space text (ignoring case) and the same number of
  // coordinates, each equal after rounding to the nearest quarter (a NaN never differs). No other
  // field takes part. Fails with NilObjectError when `other` is missing.
  virtual bool equivalent(const CMColor* other) const;
  // A copy of the coordinates.
  virtual std::vector<double> GetCoordinates() const;
  // The coordinates written with the decimal-format pattern `format` (point as separator,
  // whatever the host's locale) and joined by `separator`; the empty text without coordinates.
  // Fails with InvalidArgumentError "Format cannot be empty." when there are coordinates and
  // `format` is empty.
  virtual std::string ToString(const std::string& format, const std::string& separator) const;
  // Sets Created from "yyyy-MM-dd HH:mm:ss", "yyyy-MM-dd HH:mm" or "yyyy-MM-dd" at the start of
  // `text`, local time. Anything else, the empty text included, leaves Created as it was.
  virtual void setCreationDate(const std::string& text);

  // Public fields; holders change them at any time.
  int64_t csColor = 0;  // carried, never read or assigned by the system
  std::string name;
  std::any Tag;  // a free value for the record's holder
  std::string DeviceName;
  std::string DeviceSN;
  std::string GUID;
  std::string Comment;
  std::optional<DateTime> Created;
  QELCM::apertures aperture = QELCM::apertures::kMinusOne;
  TOLVA::CalibrationStatuses calibrationStatus = TOLVA::CalibrationStatuses::kZero;
  bool DRMProtected = false;

 protected:
  std::vector<double> Coordinates;

 private:
  std::string mSpace;
};

}  // namespace tolvane

#endif  // TOLVANE_COLOUR_CM_COLOR_H_
