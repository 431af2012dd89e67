// The spectral JSON form: one object of "type" "spectral", the form in which library files keep
// spectral colours and clients send and receive them. The spectrum travels as a number-list text
// of seven significant digits; both temperatures are written under a short and a long key, and
// the long keys decide when reading. Members keep the order written here.
#include "colour/cm_spectral.h"
#include "colour/color_math.h"
#include "colour/internal/colour_json.h"
#include "platform/text/text.h"

namespace tolvane {

template <typename Members>
void cmSpectral::JsonMembers(Members& members) const {
  members.Add("type", "spectral");
  members.Add("name", name);
  members.Add("guid", GUID);
  members.Add("ill", DefaultIll);
  members.Add("obs", DefaultObs);
  members.Add("refl", ColorMath::DoublesToString(Coordinates));
  members.Add("filter", MeasurementMode);
  members.Add("device", DeviceName);
  members.Add("devicesn", DeviceSN);
  members.Add("aperture", ColorMath::ApertureToInteger(aperture));
  members.Add("temp", MeasurementTemperature);
  members.Add("reftemp", ReferenceTemperature);
  members.Add("interfacetype", interfacetype);
  members.Add("calibration", ColorMath::CalibrationStatusToInteger(calibrationStatus));
  members.Add("drm", DRMProtected);
  internal::AddCommentIfAny(members, Comment);
  internal::AddCreatedIfAny(members, Created);
  if (const std::shared_ptr<cmDensity> density = DensityE())
    members.AddObject("density_e", [&](auto& inner) { density->AddJsonMembers(inner); });
  if (const std::shared_ptr<cmDensity> density = DensityT())
    members.AddObject("density_t", [&](auto& inner) { density->AddJsonMembers(inner); });
  members.Add("temperature", MeasurementTemperature);
  members.Add("reftemperature", ReferenceTemperature);
}

Json cmSpectral::toJson() const {
  return JsonObjectOf([this](auto& members) { JsonMembers(members); });
}

std::string cmSpectral::toJsonText(JsonNumberStyle style) const {
  return JsonObjectTextOf(style, [this](auto& members) { JsonMembers(members); });
}

void cmSpectral::Constructor(const Json* json) {
  if (json == nullptr || !internal::HasType(*json, "spectral")) return;
  name = json->TextOr("name", "");
  GUID = json->TextOr("guid", "");
  const std::string refl = json->TextOr("refl", "");
  if (text::Trim(refl).empty()) return;
  // Read once: the number-list constructor would read the text again to the same values.
  const std::vector<double> values = ColorMath::StringToDoubles(refl);
  if (values.size() != kSpectrumSize && values.size() != kShortSpectrumSize) return;
  const std::string mode = json->TextOr("filter", "M0");
  DRMProtected = json->BooleanOr("drm", false);
  Constructor(values, mode);
  DeviceName = json->TextOr("device", "");
  calibrationStatus = ColorMath::CalibrationStatusFromInteger(json->IntegerOr("calibration", 0));
  DefaultIll = json->TextOr("ill", "D50");
  DefaultObs = json->TextOr("obs", "2");
  MeasurementTemperature = json->DoubleOr("temp", kNoTemperature);
  ReferenceTemperature = json->DoubleOr("reftemp", kNoTemperature);
  DeviceSN = json->TextOr("devicesn", "");
  Comment = json->TextOr("comment", "");
  aperture = ColorMath::ApertureFromInteger(json->IntegerOr("aperture", -1));
  setCreationDate(json->TextOr("created", ""));
  // The stored densities stand, also when absent: they are what the colour was saved with.
  SetDensityE(cmDensity::fromJSON(json, "density_e"));
  SetDensityT(cmDensity::fromJSON(json, "density_t"));
  interfacetype = json->TextOr("interfacetype", "");
  MeasurementTemperature = json->DoubleOr("temperature", kNoTemperature);
  ReferenceTemperature = json->DoubleOr("reftemperature", kNoTemperature);
}

std::shared_ptr<cmSpectral> cmSpectral::fromJSON(const Json* json, std::string_view key) {
  return internal::KindFromJsonMember<cmSpectral>(json, key, "spectral");
}

}  // namespace tolvane
