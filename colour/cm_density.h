// cmDensity: the colour kind that holds four optical densities, cyan (C), magenta (M), yellow
// (Y) and visual (V), with the letter of its dominant channel. Spectral colours carry two of
// them (status E and status T) and nest their JSON form, of type "density".
//
// Distinct objects: safe. Shared objects: unsafe (holders share records under the baton).
#ifndef TOLVANE_COLOUR_CM_DENSITY_H_
#define TOLVANE_COLOUR_CM_DENSITY_H_

#include <memory>
#include <string>
#include <string_view>

#include "colour/cm_color.h"
#include "platform/json/json.h"

namespace tolvane {

class cmDensity : public CMColor {
 public:
  // Makes a record without coordinates; call one of the Constructor overloads next.
  cmDensity() = default;
  // Each of these runs the Constructor overload of the same arguments.
  cmDensity(double C, double M, double Y, double V, const std::string& channel);
  explicit cmDensity(const Json* json);

  using CMColor::Constructor;

  // Coordinates [C, M, Y, V], colour space "Density". Channel becomes `channel` upper-cased when
  // that is "C", "M", "Y" or "V" (ignoring case), otherwise the letter DominantDensityChannel
  // picks ("-" when all four are kNoValue). Never yields: spectral colours make these from a
  // const reader of a shared colour (cmSpectral::DensityE).
  void Constructor(double C, double M, double Y, double V, const std::string& channel);
  // A copy of other's densities and Channel (chosen anew unless one of the four letters), name,
  // DeviceName, DeviceSN, Created and Comment; the rest keeps its initial values. Fails with
  // NilObjectError when `other` is missing, OutOfBoundsError when it has no densities.
  // May yield the baton.
  void Constructor(const cmDensity* other);
  // The JSON form of type "density": "c", "m", "y", "v" as numbers (0 when absent), "channel"
  // as read, then "name", "comment", "devicename", "devicesn", "guid" (empty when absent) and
  // "created". A missing object or another "type" leaves the colour as it was. A member of the
  // wrong kind fails with the JSON failure (TypeMismatchError), keeping what was read before.
  // May yield the baton.
  void Constructor(const Json* json);

  // A new colour made by the copy constructor from this one.
  std::shared_ptr<cmDensity> Copy() const;

  // The density of channel "C", "M", "Y" or "V" (ignoring case); an empty channel means
  // Channel; any other text gives 0. OutOfBoundsError on a colour without densities.
  double Density(const std::string& channel) const;
  // Where the middle of C, M, Y lies between the smallest and the largest, in percent; NaN
  // when all three are equal.
  double HueError() const;
  // The smallest of C, M, Y over the largest, in percent; kNoValue is taken as a number.
  double Grayness() const;

  // The JSON form: "type", "channel", "c", "m", "y", "v", "devicename", "devicesn", "name",
  // "comment" (when not blank), "guid", "created" (when set). OutOfBoundsError on a colour
  // without densities.
  Json toJSON() const;
  // The members of that form, in its order, written as text or added to a tree.
  void AddJsonMembers(JsonObjectWriter& members) const;
  void AddJsonMembers(JsonObjectBuilder& members) const;
  // A new colour read from the object under `key` of `json` when that member is an object of
  // "type" "density" (ignoring case); nullptr otherwise and on any failure.
  static std::shared_ptr<cmDensity> fromJSON(const Json* json, std::string_view key);

  // The densities; each fails with OutOfBoundsError on a colour without them. Writing one
  // leaves Channel as it is.
  double C() const;
  void C(double value);
  double M() const;
  void M(double value);
  double Y() const;
  void Y(double value);
  double V() const;
  void V(double value);

  // The dominant channel: "C", "M", "Y", "V", "-", or the text a JSON form held.
  std::string Channel;

 private:
  template <typename Members>
  void JsonMembers(Members& members) const;
};

}  // namespace tolvane

#endif  // TOLVANE_COLOUR_CM_DENSITY_H_
