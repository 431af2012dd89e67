/*
 * Checks the conditions CxF3 reads from colour specifications: the measurement condition code, the
 * measuring device, and illuminant and observer. It also checks which attribute gives a
 * specification its id and how ids are looked up. Each test writes one document whose
 * specifications S0, S1, ... come from a case list, so case i is looked up as "S" + i. The results
 * of GetMConditionFromColorSpecificationWithID or getIlluminnantAndObserverFromColorSpecification
 * are compared with the expected values.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cxf/cxf3.h"
#include "cxf/internal/test_files.h"

namespace tolvane {
namespace {

using cxf_testing::TempFolder;

// A document of colour specifications S0, S1, ... whose inner XML is `specs[i]`.
std::string SpecificationDocument(const std::vector<std::string>& specs) {
  // Specifications sit under Resources and ColorSpecificationCollection, with ids numbered from 0
  // in list order.
  std::string text = "<cc:CxF xmlns:cc='urn:t'><cc:Resources><cc:ColorSpecificationCollection>";
  for (size_t i = 0; i < specs.size(); ++i) {
    text += "<cc:ColorSpecification Id='S" + std::to_string(i) + "'>" + specs[i] +
            "</cc:ColorSpecification>";
  }
  return text + "</cc:ColorSpecificationCollection></cc:Resources></cc:CxF>";
}

// Wraps the text in MeasurementSpec. Keys are found at any depth, so the wrapper hides nothing.
std::string Spec(const std::string& measurement_spec) {
  return "<cc:MeasurementSpec>" + measurement_spec + "</cc:MeasurementSpec>";
}

// "Specular_Included " with a trailing blank matches neither specular value, and a geometry of
// "Other" still blocks the filter beside it. An empty DeviceIllumination gives "M?", while an
// empty or missing DeviceFilter gives "M2". Unrecognised texts are cut at the first "_", so
// "Filter_Polarized" gives "Filter" and "_x" the empty string.
TEST(CxF3Conditions, MeasurementConditionCode) {
  struct Case {
    std::string spec;
    std::string condition;
  };
  // Expected codes follow the rule order: sphere geometry, else device illumination, else filter.
  const std::vector<Case> cases = {
      {Spec("<cc:SphereGeometry>Specular_Included</cc:SphereGeometry>"), "SPIN"},
      {Spec("<cc:SphereGeometry>specular_excluded</cc:SphereGeometry>"), "SPEX"},
      {Spec("<cc:SphereGeometry>Specular_Included </cc:SphereGeometry>"), "M?"},
      {Spec("<cc:SphereGeometry/>"), "M?"},
      {Spec("<cc:SphereGeometry>Other</cc:SphereGeometry>"
            "<cc:Device><cc:DeviceFilter>Filter_None</cc:DeviceFilter></cc:Device>"),
       "M?"},
      {Spec("<cc:DeviceIllumination>M1_D50</cc:DeviceIllumination>"), "M1"},
      {Spec("<cc:DeviceIllumination/>"), "M?"},
      {Spec("<cc:DeviceIllumination>Filter_UVExcluded</cc:DeviceIllumination>"), "M2"},
      {Spec("<cc:Device><cc:DeviceFilter>Filter_UVD65</cc:DeviceFilter></cc:Device>"), "M1"},
      {Spec("<cc:Device><cc:DeviceFilter>UVD65_none</cc:DeviceFilter></cc:Device>"), "M1"},
      {Spec("<cc:Device><cc:DeviceFilter>Filter_None</cc:DeviceFilter></cc:Device>"), "M0"},
      {Spec("<cc:Device><cc:DeviceFilter>NONE</cc:DeviceFilter></cc:Device>"), "M0"},
      {Spec("<cc:Device><cc:DeviceFilter>Filter_UVExcluded</cc:DeviceFilter></cc:Device>"), "M2"},
      {Spec("<cc:Device><cc:DeviceFilter> filter_uvexcluded </cc:DeviceFilter></cc:Device>"), "M2"},
      {Spec("<cc:Device><cc:DeviceFilter>Polarized</cc:DeviceFilter></cc:Device>"), "Polarized"},
      {Spec("<cc:Device><cc:DeviceFilter>Filter_Polarized</cc:DeviceFilter></cc:Device>"),
       "Filter"},
      {Spec("<cc:Device><cc:DeviceFilter>_x</cc:DeviceFilter></cc:Device>"), ""},
      {Spec("<cc:Device><cc:DeviceFilter/></cc:Device>"), "M2"},
      {Spec("<cc:Illuminant>D50</cc:Illuminant>"), "M2"},
      // Keys count as attributes too, at any depth.
      {"<cc:MeasurementSpec><cc:Device DeviceFilter='Filter_None'/></cc:MeasurementSpec>", "M0"},
  };
  std::vector<std::string> specs;
  for (const Case& c : cases) specs.push_back(c.spec);
  TempFolder folder;
  CxF3 doc(folder.Write("c.cxf", SpecificationDocument(specs)));
  // Every case must yield one specification, or the "S" + i ids would not line up with the cases.
  ASSERT_EQ(doc.SpecificationsForTesting().size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].spec);
    CxF3::Device device;
    EXPECT_EQ(doc.GetMConditionFromColorSpecificationWithID("S" + std::to_string(i), device),
              cases[i].condition);
  }
}

// S0 has model and serial number and S1 only a model. S2 has no device. S3 gives its model as an
// attribute beside an empty SerialNumber element. "nowhere" matches no specification.
TEST(CxF3Conditions, MeasuringDevice) {
  TempFolder folder;
  CxF3 doc(
      folder.Write("d.cxf", SpecificationDocument({
                                Spec("<cc:Device><cc:Model>Spectro 9</cc:Model>"
                                     "<cc:SerialNumber>SN-1</cc:SerialNumber></cc:Device>"),
                                Spec("<cc:Device><cc:Model>Spectro 9</cc:Model></cc:Device>"),
                                Spec(""),
                                Spec("<cc:Device Model='AttrModel'><cc:SerialNumber/></cc:Device>"),
                            })));
  struct Case {
    const char* id;
    const char* model;
    const char* serial_number;
  };
  const Case cases[] = {
      {"S0", "Spectro 9", "SN-1"},    {"S1", "Spectro 9", "Unknown"}, {"S2", "Unknown", "Unknown"},
      {"S3", "AttrModel", "Unknown"},  // an empty element answers the default
      {"nowhere", "Unknown", "n/a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    // Pre-filled with "stale" so that both fields are seen to be overwritten, for the unknown id
    // too.
    CxF3::Device device{"stale", "stale"};
    doc.GetMConditionFromColorSpecificationWithID(c.id, device);
    EXPECT_EQ(device.model, c.model);
    EXPECT_EQ(device.serial_number, c.serial_number);
  }
  CxF3::Device device;
  // An unknown id also gives the code "M?".
  EXPECT_EQ(doc.GetMConditionFromColorSpecificationWithID("nowhere", device), "M?");
}

// Observer gives "10" only for digits equal to ten before any "_", with leading zeros allowed.
// "+10", "-10", "10.0", " 10_Degree" and the empty text all give "2". The illuminant is copied as
// written, with blanks kept and empty text allowed. Attributes on a nested element count as well.
TEST(CxF3Conditions, IlluminantAndObserver) {
  struct Case {
    std::string spec;
    std::string illuminant;
    std::string observer;
  };
  auto observer = [](const std::string& text) {
    return Spec("<cc:Observer>" + text + "</cc:Observer>");
  };
  // The caller's values are "keep" and "keep" so that untouched ones show.
  const std::vector<Case> cases = {
      {observer("10_Degree"), "keep", "10"},
      {observer("2_Degree"), "keep", "2"},
      {observer("10"), "keep", "10"},
      {observer("010_Degree"), "keep", "10"},
      {observer("15_Degree"), "keep", "2"},
      {observer("-10"), "keep", "2"},
      {observer("+10"), "keep", "2"},
      {observer("10.0"), "keep", "2"},
      {observer("Ten_Degree"), "keep", "2"},
      {observer(" 10_Degree"), "keep", "2"},
      {observer(""), "keep", "2"},
      {Spec("<cc:Illuminant>D65</cc:Illuminant>"), "D65", "keep"},
      {Spec("<cc:Illuminant/>"), "", "keep"},
      {Spec("<cc:Illuminant> F11 </cc:Illuminant>"), " F11 ", "keep"},
      {Spec("<cc:Other Illuminant='A' Observer='10_Degree'/>"), "A", "10"},
      {Spec(""), "keep", "keep"},
  };
  std::vector<std::string> specs;
  for (const Case& c : cases) specs.push_back(c.spec);
  TempFolder folder;
  CxF3 doc(folder.Write("o.cxf", SpecificationDocument(specs)));
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].spec);
    std::string illuminant = "keep", observer_text = "keep";
    doc.getIlluminnantAndObserverFromColorSpecification("S" + std::to_string(i), illuminant,
                                                        observer_text);
    EXPECT_EQ(illuminant, cases[i].illuminant);
    EXPECT_EQ(observer_text, cases[i].observer);
  }
  std::string illuminant = "keep", observer_text = "keep";
  doc.getIlluminnantAndObserverFromColorSpecification("nowhere", illuminant, observer_text);
  // An unknown id changes neither value.
  EXPECT_EQ(illuminant + observer_text, "keepkeep");
}

// The id comes from ID, else Id, else id, each trimmed and used only when non-blank. A
// specification with only iD is skipped, so five of the six are listed. Lookup prefers an exact id
// over a match ignoring case, takes the first of equal ids, and does not trim what it is given.
TEST(CxF3Conditions, SpecificationIds) {
  TempFolder folder;
  const std::string filter = "<cc:DeviceFilter>";
  CxF3 doc(
      folder.Write("ids.cxf",
                   "<cc:CxF xmlns:cc='urn:t'>"
                   "<cc:ColorSpecification ID='  lower  ' Id='ignored'>" +
                       filter +
                       "Filter_UVD65</cc:DeviceFilter></cc:ColorSpecification>"
                       "<cc:ColorSpecification ID='' Id=' Upper '>" +
                       filter +
                       "Filter_None</cc:DeviceFilter></cc:ColorSpecification>"
                       "<cc:ColorSpecification ID=' ' Id='' id='last'>" +
                       filter +
                       "Filter_UVExcluded</cc:DeviceFilter></cc:ColorSpecification>"
                       "<cc:ColorSpecification iD='skipped'/>"
                       "<cc:ColorSpecification ID='UPPER'>" +
                       filter +
                       "Polarized</cc:DeviceFilter></cc:ColorSpecification>"
                       "<cc:ColorSpecification ID='last'>"
                       "<cc:DeviceIllumination>M1</cc:DeviceIllumination></cc:ColorSpecification>"
                       "</cc:CxF>"));
  std::vector<std::string> ids;
  for (const auto& s : doc.SpecificationsForTesting()) ids.push_back(s.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"lower", "Upper", "last", "UPPER", "last"}));

  struct Case {
    const char* id;
    const char* condition;
  };
  const Case cases[] = {
      {"lower", "M1"},        {"LOWER", "M1"},  // only a match ignoring case
      {"UPPER", "Polarized"},  // the exact match, though a case-folded one comes first
      {"upper", "M0"},         // no exact match: the first ignoring case
      {"last", "M2"},          // of two with the same id, the first
      {"lower ", "M?"},        // ids are not trimmed when looked up
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    CxF3::Device device;
    EXPECT_EQ(doc.GetMConditionFromColorSpecificationWithID(c.id, device), c.condition);
  }
}

}  // namespace
}  // namespace tolvane
