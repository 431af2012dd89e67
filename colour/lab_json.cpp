// The Lab JSON form: one object of "type" "lab", the form in which library files keep Lab
// colours and clients send and receive them. Members keep the order written here.
#include "colour/cm_lab.h"
#include "colour/color_math.h"
#include "colour/internal/colour_json.h"
#include "platform/errors/errors.h"

namespace tolvane {

template <typename Members>
void CMLab::JsonMembers(Members& members) const {
  members.Add("type", "lab");
  members.Add("name", name);
  members.Add("guid", GUID);
  members.Add("l", L());
  members.Add("a", a());
  members.Add("b", b());
  members.Add("ill", mIlluminant);
  members.Add("obs", mObserver);
  members.Add("filter", MeasurementMode);
  members.Add("device", DeviceName);
  members.Add("devicesn", DeviceSN);
  members.Add("aperture", ColorMath::ApertureToInteger(aperture));
  members.Add("calibration", ColorMath::CalibrationStatusToInteger(calibrationStatus));
  members.Add("drm", DRMProtected);
  internal::AddCommentIfAny(members, Comment);
  internal::AddCreatedIfAny(members, Created);
}

Json CMLab::toJson() const {
  return JsonObjectOf([this](auto& members) { JsonMembers(members); });
}

std::string CMLab::toJsonText(JsonNumberStyle style) const {
  return JsonObjectTextOf(style, [this](auto& members) { JsonMembers(members); });
}

void CMLab::Constructor(const Json* json) {
  if (json == nullptr) return;
  // Readers of stored and client colours take what they can: a member of the wrong kind ends
  // the reading there and keeps what was read before it.
  try {
    if (!internal::HasType(*json, "lab")) return;
    name = json->TextOr("name", "");
    const double l = json->DoubleOr("l", 0);
    const double a = json->DoubleOr("a", 0);
    const double b = json->DoubleOr("b", 0);
    calibrationStatus = ColorMath::CalibrationStatusFromInteger(json->IntegerOr("calibration", 0));
    const std::string obs = json->TextOr("obs", "2");
    const std::string ill = json->TextOr("ill", "D50");
    GUID = json->TextOr("guid", "");
    Constructor(l, a, b, ill, obs);
    aperture = ColorMath::ApertureFromInteger(json->IntegerOr("aperture", -1));
    DRMProtected = json->BooleanOr("drm", false);
    MeasurementMode = json->TextOr("filter", "M0");
    DeviceName = json->TextOr("device", "");
    DeviceSN = json->TextOr("devicesn", "");
    Comment = json->TextOr("comment", "");
    setCreationDate(json->TextOr("created", ""));
  } catch (const Error&) {
  }
}

std::shared_ptr<CMLab> CMLab::fromJSON(const Json* json, std::string_view key) {
  return internal::KindFromJsonMember<CMLab>(json, key, "lab");
}

}  // namespace tolvane
