// The measurement conditions of CxF3 colour specifications: illuminant, observer, measurement
// condition code and measuring device.
#include <string>
#include <string_view>
#include <utility>

#include "cxf/cxf3.h"
#include "platform/threads/baton.h"

namespace tolvane {
namespace {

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
  size_t first = digits.find_first_not_of('0');
  return first != std::string_view::npos && digits.substr(first) == "10";
}

}  // namespace

const NestedDictionary* CxF3::FindSpecification(std::string_view id) {
  // An exact match wins over an earlier one that differs only in letter case.
  const Specification* folded = nullptr;
  for (const Specification& specification : Specifications) {
    if (specification.id == id) return specification.content.get();
    if (folded == nullptr && text::EqualsIgnoreCase(specification.id, id)) {
      folded = &specification;
    }
    Yield();
  }
  return folded == nullptr ? nullptr : folded->content.get();
}

void CxF3::getIlluminnantAndObserverFromColorSpecification(std::string_view id,
                                                           std::string& illuminant,
                                                           std::string& observer) {
  const NestedDictionary* specification = FindSpecification(id);
  if (specification == nullptr) return;

  bool found = false;
  std::string text = LookupNestedTextValue(specification, "Illuminant", "", found);
  if (found) illuminant = text;

  text = LookupNestedTextValue(specification, "Observer", "", found);
  if (found) observer = IsTen(BeforeUnderscore(text)) ? "10" : "2";
}

std::string CxF3::GetMConditionFromColorSpecificationWithID(std::string_view id, Device& device) {
  std::string condition = "M?";
  Device found_device{"Unknown", "n/a"};

  if (const NestedDictionary* specification = FindSpecification(id)) {
    bool found = false;
    found_device.model = LookupNestedTextValue(specification, "Model", "Unknown", found);
    found_device.serial_number =
        LookupNestedTextValue(specification, "SerialNumber", "Unknown", found);

    // The first of sphere geometry, device illumination and filter that the specification
    // holds decides, even when it decides nothing ("M?").
    std::string text = LookupNestedTextValue(specification, "SphereGeometry", "M?", found);
    if (found) {
      if (text::EqualsIgnoreCase(text, "Specular_Included")) {
        condition = "SPIN";
      } else if (text::EqualsIgnoreCase(text, "Specular_Excluded")) {
        condition = "SPEX";
      }
    } else {
      text = LookupNestedTextValue(specification, "DeviceIllumination", "M?", found);
      if (found) {
        condition = text;
      } else {
        condition = LookupNestedTextValue(specification, "DeviceFilter", "M2", found);
        if (found) {
          if (ContainsIgnoreCase(condition, "UVD65")) {
            condition = "M1";
          } else if (ContainsIgnoreCase(condition, "none")) {
            condition = "M0";
          }
        }
      }
    }
  }

  if (text::EqualsIgnoreCase(text::Trim(condition), "Filter_UVExcluded")) condition = "M2";
  condition = BeforeUnderscore(condition);
  device = std::move(found_device);
  return condition;
}

}  // namespace tolvane
