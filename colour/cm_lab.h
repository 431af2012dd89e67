// CMLab: the colour kind that holds CIELAB values (L*, a*, b*) with the illuminant and observer
// under which they hold and the instrument's measurement mode. Besides the base record it has
// a text form (NUL-separated "name, L*, a*, b*"), a 24-byte form (three little-endian doubles)
// and a JSON form of type "lab" (written and read in lab_json.cpp).
//
// A new record has no coordinates until one of its constructors has run; the accessors of a
// record that read nothing fail with OutOfBoundsError.
//
// Distinct objects: safe. Shared objects: unsafe (holders share records under the baton).
#ifndef TOLVANE_COLOUR_CM_LAB_H_
#define TOLVANE_COLOUR_CM_LAB_H_

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "colour/cm_color.h"
#include "platform/json/json.h"

namespace tolvane {

class cmDensity;

// An opaque colour of 8-bit channels.
struct RGBColor {
  uint8_t red = 0;
  uint8_t green = 0;
  uint8_t blue = 0;
  friend bool operator==(const RGBColor&, const RGBColor&) = default;
};

class CMLab : public CMColor {
 public:
  // The size of the byte form.
  static constexpr size_t kByteFormSize = 24;

  // Makes a record without coordinates; call one of the Constructor overloads next.
  CMLab() = default;
  // Each of these runs the Constructor overload of the same arguments.
  CMLab(double L, double a, double b, const std::string& illuminant, const std::string& observer);
  explicit CMLab(std::span<const uint8_t> bytes);
  explicit CMLab(std::string_view text);
  explicit CMLab(const Json* json);

  using CMColor::Constructor;

  // Coordinates L*, a*, b* (unclamped), colour space "Lab", and the illuminant and observer as
  // given (no default, no change of case). May yield the baton.
  void Constructor(double L, double a, double b, const std::string& illuminant,
                   const std::string& observer);
  // Takes other's L*, a*, b*, illuminant, observer, MeasurementMode, DeviceName, DeviceSN,
  // DRMProtected and Comment; name, GUID, creation time, aperture and calibration status keep
  // their initial values. Fails with NilObjectError when `other` is missing and OutOfBoundsError
  // when it has no coordinates. May yield the baton.
  void Constructor(const CMLab* other);
  // The byte form: with exactly 24 bytes, the three little-endian doubles L*, a*, b* and colour
  // space "Lab", illuminant and observer left empty; any other size does nothing. Never fails.
  // May yield the baton.
  void Constructor(std::span<const uint8_t> bytes);
  // The text form: "name NUL L NUL a NUL b" (name trimmed) or "L NUL a NUL b"; any other number
  // of fields gives 0, 0, 0. Numbers are read with "." as decimal separator whatever the host's
  // locale; text that is no number reads as 0. Illuminant "D50", observer "2". Never fails.
  // May yield the baton.
  void Constructor(std::string_view text);
  // The JSON form of type "lab" (lab_json.cpp). Never fails: a failure ends the reading at that
  // member, keeping what was read before. A missing object or another "type" leaves the record
  // as it was. May yield the baton.
  void Constructor(const Json* json);

  // The coordinates; each fails with OutOfBoundsError on a record without them.
  double L() const;
  void L(double value);
  double a() const;
  void a(double value);
  double b() const;
  void b(double value);

  const std::string& Illuminant() const { return mIlluminant; }
  const std::string& Observer() const { return mObserver; }

  // Clamps L* into [0, 100] and a*, b* into [-128, 128]; a NaN becomes the lower bound.
  void Constrain();
  // Clamps L* into [0, 100] and a*, b* into [-128, 127], writing only values outside; a NaN
  // stays.
  void Limit();
  // Dark (10, 10, 10) for L* above 70, else light (245, 245, 245).
  RGBColor Contrastcolor() const;
  // The byte form (24 bytes, little-endian).
  std::vector<uint8_t> MemoryBlockValue() const;
  // The text form: the name ("Untitled" when blank), then L*, a*, b* in the seven-digit number
  // text, joined by NUL characters.
  std::string toDictionaryString() const;
  // L*, a*, b* rounded to whole numbers (halves away from zero), joined by blanks ("51 0 -13").
  std::string roundedText() const;
  // Kept for old callers: no density colour, for any channel.
  std::shared_ptr<cmDensity> getDensity_OLD(const std::string& channel) const;

  // The JSON form of type "lab" (lab_json.cpp): members "type", "name", "guid", "l", "a", "b",
  // "ill", "obs", "filter", "device", "devicesn", "aperture", "calibration", "drm", then
  // "comment" when not blank and "created" when set. Fails with OutOfBoundsError on a record
  // without coordinates.
  Json toJson() const;
  // toJson().ToText(style), written straight to text. The form in which library files keep
  // the colour.
  std::string toJsonText(JsonNumberStyle style) const;
  // A new record read from the object under `key` of `json` when that member is an object of
  // "type" "lab" (ignoring case); nullptr otherwise and on any failure.
  static std::shared_ptr<CMLab> fromJSON(const Json* json, std::string_view key);

  // Measurement mode of the instrument ("M0", "M1" ...); the JSON form calls it "filter".
  std::string MeasurementMode = "M0";

 private:
  template <typename Members>
  void JsonMembers(Members& members) const;

  std::string mIlluminant;
  std::string mObserver;
  // Unused; nothing sets or reads it.
  std::shared_ptr<cmDensity> den_old;
};

}  // namespace tolvane

#endif  // TOLVANE_COLOUR_CM_LAB_H_
