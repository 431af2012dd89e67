/*
 * Implements the density colour kind on top of CMColor: four coordinates C, M, Y, V in that order,
 * plus a channel letter. Values come in through the Constructor overloads (numbers, another
 * density, or a JSON object) and go out through toJSON or the two AddJsonMembers overloads. All
 * three share JsonMembers, so the member order is the same. The C, M, Y and V readers and writers
 * fail on a record without coordinates.
 */
#include "colour/cm_density.h"

#include <algorithm>
#include <utility>

#include "colour/densities.h"
#include "colour/internal/colour_json.h"
#include "platform/errors/errors.h"
#include "platform/text/text.h"

namespace tolvane {
namespace {

using internal::CoordinateRef;
using internal::CoordinateValue;

// These indexes match the coordinate order the constructors set, so ChannelIndex also serves as a
// coordinate index.
constexpr const char* kChannels[] = {"C", "M", "Y", "V"};

// The index of a channel letter among C, M, Y, V (ignoring case), or -1.
int ChannelIndex(std::string_view channel) {
  for (int i = 0; i < 4; ++i) {
    if (text::EqualsIgnoreCase(channel, kChannels[i])) return i;
  }
  return -1;
}

}  // namespace

cmDensity::cmDensity(double C, double M, double Y, double V, const std::string& channel) {
  Constructor(C, M, Y, V, channel);
}
cmDensity::cmDensity(const Json* json) { Constructor(json); }

void cmDensity::Constructor(double C, double M, double Y, double V, const std::string& channel) {
  CMColor::Constructor({C, M, Y, V}, "Density");
  Channel = text::ToUpper(channel);
  // Any other text, the empty one included, lets DominantDensityChannel pick the letter from the
  // densities, which are passed V first; whatever it puts in unused is dropped.
  if (ChannelIndex(Channel) < 0) {
    double unused;
    Channel = ColorMath::DominantDensityChannel(V, C, M, Y, unused, "");
  }
}

void cmDensity::Constructor(const cmDensity* other) {
  if (other == nullptr) throw NilObjectError("cmDensity: no colour to copy");
  // This goes through the numeric overload, so a channel that is not one of the four letters is
  // chosen anew. Reading other's densities is what fails on a colour without them. GUID and the
  // remaining fields are not copied.
  Constructor(other->C(), other->M(), other->Y(), other->V(), other->Channel);
  name = other->name;
  DeviceName = other->DeviceName;
  DeviceSN = other->DeviceSN;
  Created = other->Created;
  Comment = other->Comment;
}

void cmDensity::Constructor(const Json* json) {
  if (json == nullptr || !internal::HasType(*json, "density")) return;
  // All four numbers and the channel are read before anything is stored, so a failure among them
  // leaves the record unchanged. A failure in the later text members leaves the coordinates
  // already set.
  const double c = json->DoubleOr("c", 0);
  const double m = json->DoubleOr("m", 0);
  const double y = json->DoubleOr("y", 0);
  const double v = json->DoubleOr("v", 0);
  std::string channel = json->TextOr("channel", "");
  CMColor::Constructor({c, m, y, v}, "Density");
  // Kept as stored: a reader must not re-file a colour under another channel.
  Channel = std::move(channel);
  name = json->TextOr("name", "");
  Comment = json->TextOr("comment", "");
  DeviceName = json->TextOr("devicename", "");
  DeviceSN = json->TextOr("devicesn", "");
  GUID = json->TextOr("guid", "");
  setCreationDate(json->TextOr("created", ""));
}

std::shared_ptr<cmDensity> cmDensity::Copy() const {
  auto copy = std::make_shared<cmDensity>();
  copy->Constructor(this);
  return copy;
}

double cmDensity::Density(const std::string& channel) const {
  // An unknown channel returns 0 before the coordinates are touched, so it does not fail on a
  // colour without densities.
  const int index = ChannelIndex(channel.empty() ? Channel : channel);
  return index < 0 ? 0 : CoordinateValue(Coordinates, static_cast<size_t>(index));
}

double cmDensity::HueError() const {
  double s0 = C(), s1 = M(), s2 = Y();
  // A sorting network: defined for NaN too, unlike std::sort.
  if (s1 < s0) std::swap(s0, s1);
  if (s2 < s1) std::swap(s1, s2);
  if (s1 < s0) std::swap(s0, s1);
  // Example: C 1.0, M 0.25, Y 0.5 sorts to 0.25, 0.5, 1.0 and gives 0.25 / 0.75 * 100 = 33.3.
  // Three equal values give 0 / 0.
  return (s1 - s0) / (s2 - s0) * 100;
}

double cmDensity::Grayness() const {
  const double c = C(), m = M(), y = Y();
  return std::min({c, m, y}) / std::max({c, m, y}) * 100;
}

template <typename Members>
void cmDensity::JsonMembers(Members& members) const {
  members.Add("type", "density");
  members.Add("channel", Channel);
  members.Add("c", C());
  members.Add("m", M());
  members.Add("y", Y());
  members.Add("v", V());
  members.Add("devicename", DeviceName);
  members.Add("devicesn", DeviceSN);
  members.Add("name", name);
  internal::AddCommentIfAny(members, Comment);
  members.Add("guid", GUID);
  internal::AddCreatedIfAny(members, Created);
}

void cmDensity::AddJsonMembers(JsonObjectWriter& members) const { JsonMembers(members); }
void cmDensity::AddJsonMembers(JsonObjectBuilder& members) const { JsonMembers(members); }

Json cmDensity::toJSON() const {
  return JsonObjectOf([this](auto& members) { JsonMembers(members); });
}

std::shared_ptr<cmDensity> cmDensity::fromJSON(const Json* json, std::string_view key) {
  return internal::KindFromJsonMember<cmDensity>(json, key, "density");
}

double cmDensity::C() const { return CoordinateValue(Coordinates, 0); }
void cmDensity::C(double value) { CoordinateRef(Coordinates, 0) = value; }
double cmDensity::M() const { return CoordinateValue(Coordinates, 1); }
void cmDensity::M(double value) { CoordinateRef(Coordinates, 1) = value; }
double cmDensity::Y() const { return CoordinateValue(Coordinates, 2); }
void cmDensity::Y(double value) { CoordinateRef(Coordinates, 2) = value; }
double cmDensity::V() const { return CoordinateValue(Coordinates, 3); }
void cmDensity::V(double value) { CoordinateRef(Coordinates, 3) = value; }

}  // namespace tolvane
