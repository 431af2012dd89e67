// The colour values of CxF3 objects: reflectance spectra to cmSpectral, CIELAB values to CMLab.
#include <cmath>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "colour/cm_density.h"
#include "cxf/cxf3.h"
#include "cxf/spectrum_grid.h"
#include "platform/text/number_text.h"
#include "platform/threads/baton.h"

namespace tolvane {
namespace {

// A dark spectrum with values just below zero (which the format allows) has densities that are
// not numbers; a record holding them could not be stored.
bool HasFiniteDensities(const cmSpectral& spectral) {
  for (const auto& density : {spectral.DensityE(), spectral.DensityT()}) {
    if (density == nullptr) continue;
    for (double value : density->GetCoordinates()) {
      if (!std::isfinite(value)) return false;
    }
  }
  return true;
}

// Densities are -log10 of weighted means of the spectrum's values, with weights from 10 to
// 100000 over at most 39 rows. With every value in this range each mean is a positive normal
// number, so the densities are finite without being computed; outside it they are checked.
bool DensitiesSurelyFinite(const std::vector<double>& grid) {
  for (double value : grid) {
    if (!(value >= 1e-300 && value <= 1e300)) return false;
  }
  return true;
}

// What a "ReflectanceSpectrum" element's attributes give: its colour specification and its own
// start wavelength.
constexpr std::string_view kSpectrumAttributes[] = {"ColorSpecification", "StartWL"};

}  // namespace

bool CxF3::SpectrumValues(std::string_view start_attribute, std::string_view text,
                          std::string_view specification_id) {
  // Spectra are placed by their start wavelength, not guessed from their count alone: a 31-value
  // spectrum may start at 380 nm as well as at 400 nm.
  std::optional<double> start;
  if (!start_attribute.empty()) {
    std::string start_text = text::Trim(start_attribute);
    if (!start_text.empty()) start = ReadWavelength(start_text);
  }
  double increment = 10;
  if (std::optional<size_t> index =
          specification_id.empty() ? std::nullopt : FindSpecificationIndex(specification_id)) {
    if (!start) start = conditions_[*index].start_nm;
    increment = conditions_[*index].increment_nm;
  }
  return ReadValueList(text, values_) && SpectrumOnGrid(values_, start, increment, grid_);
}

std::shared_ptr<cmSpectral> CxF3::CxF3ObjectNodeToCMSpectral(xml::Node node) {
  if (!node) return nullptr;
  spectrum_nodes_.clear();
  findAllNodesWithName("ReflectanceSpectrum", node, spectrum_nodes_, false);

  // A spectrum without a reference of its own takes the mode of the last one before it that had
  // one: the mode text lives for the whole object.
  std::string mode = "m?";
  // Of the spectra taken, the first whose mode is M0, else the first.
  std::shared_ptr<cmSpectral> first;
  std::shared_ptr<cmSpectral> first_m0;
  for (xml::Node element : spectrum_nodes_) {
    // An empty element holds no spectrum, like one whose content is not text.
    xml::Node content = element.FirstChild();
    if (!content.IsText()) continue;

    std::string_view attributes[std::size(kSpectrumAttributes)];
    element.AttributeValues(kSpectrumAttributes, attributes);
    const std::string id = text::Trim(attributes[0]);
    // One unusable spectrum leaves the whole object to its CIELAB values.
    if (!SpectrumValues(attributes[1], content.Value(), id)) return nullptr;

    const Conditions* conditions = nullptr;
    if (!id.empty()) {
      std::optional<size_t> index = FindSpecificationIndex(id);
      // As GetMConditionFromColorSpecificationWithID answers.
      mode = index ? conditions_[*index].code : "M?";
      if (index) conditions = &conditions_[*index];
    }
    if (text::EqualsIgnoreCase(mode, "m?")) mode = "m0";

    auto spectral = std::make_shared<cmSpectral>(grid_, mode);
    if (!DensitiesSurelyFinite(grid_) && !HasFiniteDensities(*spectral)) return nullptr;
    if (!id.empty()) spectral->DeviceName = conditions ? conditions->device.model : "Unknown";
    if (!first_m0 && text::EqualsIgnoreCase(spectral->MeasurementMode, "M0")) first_m0 = spectral;
    if (!first) first = std::move(spectral);
  }
  return first_m0 ? first_m0 : first;
}

void CxF3::CxF3ReflectanceNodeToCSReflectance(xml::Node node,
                                              std::vector<std::shared_ptr<cmSpectral>>& spectra) {
  if (!node) return;
  xml::Node element = FindNodeWithName("ReflectanceSpectrum", node);
  xml::Node first = element.FirstChild();
  if (!first.IsText()) return;

  std::string_view attributes[std::size(kSpectrumAttributes)];
  element.AttributeValues(kSpectrumAttributes, attributes);
  std::string id = text::Trim(attributes[0]);
  if (!SpectrumValues(attributes[1], first.Value(), id)) return;

  std::string mode = " m?";
  std::optional<Device> device;
  if (!id.empty()) mode = GetMConditionFromColorSpecificationWithID(id, device.emplace());
  auto spectral = std::make_shared<cmSpectral>(grid_, mode);
  if (!DensitiesSurelyFinite(grid_) && !HasFiniteDensities(*spectral)) return;
  if (device) spectral->DeviceName = device->model;
  spectra.push_back(std::move(spectral));
}

std::shared_ptr<CMLab> CxF3::CxF3ObjectNodeToLab(xml::Node node) {
  if (!node) return nullptr;
  xml::Node lab_node = FindNodeWithName("ColorCIELab", node);
  if (!lab_node) return nullptr;

  std::string illuminant = "D50";
  std::string observer = "2";
  std::string id = text::Trim(lab_node.AttributeValue("ColorSpecification"));
  if (!id.empty()) getIlluminnantAndObserverFromColorSpecification(id, illuminant, observer);

  double lab[3];
  const char* const kNames[3] = {"L", "A", "B"};
  for (int i = 0; i < 3; ++i) {
    // A missing or empty value element means the object has no Lab value.
    xml::Node first = FindNodeWithName(kNames[i], lab_node).FirstChild();
    if (!first) return nullptr;
    lab[i] = text::ReadDecimal(first.Value());
    if (!std::isfinite(lab[i])) return nullptr;
  }
  auto color = std::make_shared<CMLab>(lab[0], lab[1], lab[2], illuminant, observer);

  std::string condition;
  if (!id.empty()) {
    Device device;
    condition = GetMConditionFromColorSpecificationWithID(id, device);
    color->DeviceName = device.model;
    color->DeviceSN = device.serial_number;
  }
  if (condition.empty() || text::EqualsIgnoreCase(condition, "M?")) condition = "M0";
  color->MeasurementMode = condition;
  return color;
}

}  // namespace tolvane
