// The measurement conditions of CxF3 colour specifications: illuminant, observer, measurement
// condition code and measuring device.
#include <string>
#include <string_view>
#include <utility>

#include "cxf/cxf3.h"
#include "cxf/spectrum_grid.h"
#include "platform/threads/baton.h"

namespace tolvane {
namespace {

// Upper-cases both sides before searching, so "Filter_None" contains "none". An empty needle is
// found in any text.
bool ContainsIgnoreCase(std::string_view haystack, std::string_view needle) {
  return text::ToUpper(haystack).find(text::ToUpper(needle)) != std::string::npos;
}

// The text before the first "_", or the whole text.
std::string BeforeUnderscore(const std::string& s) { return s.substr(0, s.find('_')); }

// True for digits only (at least one) whose value is 10, leading zeros allowed.
bool IsTen(std::string_view digits) {
  if (digits.empty()) return false;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
  }
  // After the all-digit check, "010" skips its zero and matches. "0" has no non-zero digit and
  // fails, and "100" fails the comparison.
  size_t first = digits.find_first_not_of('0');
  return first != std::string_view::npos && digits.substr(first) == "10";
}

}  // namespace

// A one-entry cache keeps the last id asked for and its result, a miss included, so repeated
// lookups of one id skip both maps. Otherwise the exact id is tried first, then the upper-cased id
// in the case-folded map.
std::optional<size_t> CxF3::FindSpecificationIndex(std::string_view id) const {
  if (last_id_ && *last_id_ == id) return last_index_;
  last_id_ = std::string(id);
  // An exact match wins over an earlier one that differs only in letter case.
  if (auto exact = by_id_.find(*last_id_); exact != by_id_.end()) {
    last_index_ = exact->second;
  } else if (auto folded = by_upper_id_.find(text::ToUpper(id)); folded != by_upper_id_.end()) {
    last_index_ = folded->second;
  } else {
    last_index_.reset();
  }
  return last_index_;
}

const NestedDictionary* CxF3::FindSpecification(std::string_view id) {
  std::optional<size_t> index = FindSpecificationIndex(id);
  // Points into the Specifications entry, or nullptr when the id resolves to none.
  return index ? Specifications[*index].content.get() : nullptr;
}

// Each optional field is set only when the specification holds that key, so callers can tell an
// absent value from a present one.
CxF3::Conditions CxF3::ConditionsOf(const NestedDictionary& specification) {
  Conditions conditions;
  bool found = false;
  std::string text = LookupNestedTextValue(&specification, "Illuminant", "", found);
  if (found) conditions.illuminant = text;
  text = LookupNestedTextValue(&specification, "Observer", "", found);
  // "10_Degree" and "010" give "10". Every other value found, the empty text included, gives "2".
  if (found) conditions.observer = IsTen(BeforeUnderscore(text)) ? "10" : "2";

  text = LookupNestedTextValue(&specification, "StartWL", "", found);
  // A blank StartWL or Increment leaves the field unset rather than reading an empty wavelength.
  if (found && !text::Trim(text).empty()) conditions.start_nm = ReadWavelength(text);
  text = LookupNestedTextValue(&specification, "Increment", "", found);
  if (found && !text::Trim(text).empty()) conditions.increment_nm = ReadWavelength(text);

  std::string condition = "M?";
  Device& device = conditions.device;
  // Model and serial number fall back to "Unknown" when absent.
  device.model = LookupNestedTextValue(&specification, "Model", "Unknown", found);
  device.serial_number = LookupNestedTextValue(&specification, "SerialNumber", "Unknown", found);

  // The first of sphere geometry, device illumination and filter that the specification holds
  // decides, even when it decides nothing ("M?").
  text = LookupNestedTextValue(&specification, "SphereGeometry", "M?", found);
  if (found) {
    // Compared whole and ignoring case. So "Specular_Included " with a trailing blank, or any
    // other geometry, keeps "M?", and the illumination and filter are never consulted.
    if (text::EqualsIgnoreCase(text, "Specular_Included")) {
      condition = "SPIN";
    } else if (text::EqualsIgnoreCase(text, "Specular_Excluded")) {
      condition = "SPEX";
    }
  } else {
    text = LookupNestedTextValue(&specification, "DeviceIllumination", "M?", found);
    if (found) {
      // The illumination text is kept as written, so "M1_D50" becomes "M1" at the final cut.
      condition = text;
    } else {
      // An absent filter gives "M2". "UVD65" is tested before "none", so "UVD65_none" gives M1.
      // Any other text is kept, so "Filter_Polarized" ends as "Filter" while "Polarized" stays
      // whole.
      condition = LookupNestedTextValue(&specification, "DeviceFilter", "M2", found);
      if (found) {
        if (ContainsIgnoreCase(condition, "UVD65")) {
          condition = "M1";
        } else if (ContainsIgnoreCase(condition, "none")) {
          condition = "M0";
        }
      }
    }
  }
  // Applies to illumination and filter text alike, ignoring case and surrounding blanks. So "
  // filter_uvexcluded " gives M2 rather than "filter".
  if (text::EqualsIgnoreCase(text::Trim(condition), "Filter_UVExcluded")) condition = "M2";
  conditions.code = BeforeUnderscore(condition);
  return conditions;
}

void CxF3::getIlluminnantAndObserverFromColorSpecification(std::string_view id,
                                                           std::string& illuminant,
                                                           std::string& observer) {
  // Leaves the caller's strings untouched when the id resolves to none or the specification lacks
  // the field.
  std::optional<size_t> index = FindSpecificationIndex(id);
  if (!index) return;
  const Conditions& conditions = conditions_[*index];
  if (conditions.illuminant) illuminant = *conditions.illuminant;
  if (conditions.observer) observer = *conditions.observer;
}

// Reads the conditions worked out for each specification. For an id that resolves to none, the
// device becomes "Unknown"/"n/a" and the code "M?".
std::string CxF3::GetMConditionFromColorSpecificationWithID(std::string_view id, Device& device) {
  if (std::optional<size_t> index = FindSpecificationIndex(id)) {
    device = conditions_[*index].device;
    return conditions_[*index].code;
  }
  device = Device{"Unknown", "n/a"};
  return "M?";
}

}  // namespace tolvane
