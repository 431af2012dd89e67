/*
 * Checks how CxF3 import turns one object's ColorValues into a colour. It covers which reflectance
 * spectrum is kept, with what measurement mode and device, and when spectra are refused so the
 * object falls back to its CIELAB value. It also covers how values are placed on the 380-730 nm
 * grid at 10 nm steps, and how CIELAB values and conditions are read. Each test writes small
 * documents into a TempFolder with OneObject and Spectrum, imports them through ImportOne, and
 * casts the first colour to cmSpectral or CMLab. FirstSpectrumOnlyIntoAnArray calls the conversion
 * methods directly through the Opened subclass.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "cxf/cxf3.h"
#include "cxf/internal/test_files.h"

namespace tolvane {
namespace {

using cxf_testing::TempFolder;

// Colour specifications that the objects below refer to, by the condition they give.
constexpr char kSpecifications[] =
    "<cc:ColorSpecification Id='M0'><cc:Device><cc:Model>Zero</cc:Model>"
    "<cc:DeviceFilter>Filter_None</cc:DeviceFilter></cc:Device></cc:ColorSpecification>"
    "<cc:ColorSpecification Id='M1'><cc:Device><cc:Model>One</cc:Model>"
    "<cc:SerialNumber>S1</cc:SerialNumber>"
    "<cc:DeviceFilter>Filter_UVD65</cc:DeviceFilter></cc:Device></cc:ColorSpecification>"
    "<cc:ColorSpecification Id='M2'><cc:Device><cc:Model>Two</cc:Model>"
    "<cc:DeviceFilter>Filter_UVExcluded</cc:DeviceFilter></cc:Device></cc:ColorSpecification>"
    "<cc:ColorSpecification Id='SPEX'><cc:SphereGeometry>Specular_Excluded</cc:SphereGeometry>"
    "</cc:ColorSpecification>"
    "<cc:ColorSpecification Id='SPHERE'><cc:SphereGeometry>Diffuse</cc:SphereGeometry>"
    "</cc:ColorSpecification>"
    "<cc:ColorSpecification Id='D65_10'><cc:Illuminant>D65</cc:Illuminant>"
    "<cc:Observer>10_Degree</cc:Observer><cc:Model>Bench</cc:Model>"
    "<cc:SerialNumber>B-1</cc:SerialNumber><cc:DeviceFilter>Filter_None</cc:DeviceFilter>"
    "</cc:ColorSpecification>"
    "<cc:ColorSpecification Id='Range380'><cc:WavelengthRange StartWL='380' Increment='10'/>"
    "</cc:ColorSpecification>";

// A document with the specifications above and one object whose ColorValues hold `values`.
std::string OneObject(const std::string& values) {
  // The specifications sit straight under the root with the cc prefix. Ids such as M1 or D65_10 in
  // a case refer to them, and any other id resolves to none.
  return std::string("<cc:CxF xmlns:cc='urn:t'>") + kSpecifications +
         "<cc:Object Name='o'><cc:ColorValues>" + values + "</cc:ColorValues></cc:Object></cc:CxF>";
}

// A spectrum of `count` equal values `value`, with the given attributes.
std::string Spectrum(double value, const std::string& attributes = "", int count = 36) {
  std::string text;
  // std::to_string writes six decimals, so 0.1 becomes "0.100000". Every value therefore holds
  // exactly one '.', which the decimal-comma case relies on.
  for (int i = 0; i < count; ++i) text += (i ? " " : "") + std::to_string(value);
  // With empty attributes the tag reads "<cc:ReflectanceSpectrum >". The default of 36 values is
  // the count that fills 380-730 nm at 10 nm steps.
  return "<cc:ReflectanceSpectrum " + attributes + ">" + text + "</cc:ReflectanceSpectrum>";
}

// CIELAB 1, 2, 3 with no specification. Written after spectra, it shows whether the object fell
// back to Lab.
constexpr char kLab[] =
    "<cc:ColorCIELab><cc:L>1</cc:L><cc:A>2</cc:A><cc:B>3</cc:B></cc:ColorCIELab>";

// Each call rewrites the same one.cxf, so cases in a loop do not see each other. A nullptr result
// means the import gave no colour at all.
std::shared_ptr<CMColor> ImportOne(const TempFolder& folder, const std::string& values) {
  std::vector<std::shared_ptr<CMColor>> colors =
      CxF3::ImportCxF(folder.Write("one.cxf", OneObject(values)));
  return colors.empty() ? nullptr : colors.front();
}

// An object keeps one spectrum: the first whose id resolves to M0 or whose non-blank id resolves
// to nothing, else the first usable one. A spectrum with no reference or a blank id reports "m0"
// with no device but does not displace an earlier one. An unresolved id reports the device
// "Unknown".
TEST(CxF3Spectral, ChoosesTheFirstM0ElseTheFirstSpectrum) {
  struct Case {
    const char* what;
    std::string values;
    double chosen;  // the value of the spectrum returned
    const char* mode;
    const char* device_name;
  };
  const Case cases[] = {
      {"M1 then M0: the M0 one",
       Spectrum(0.1, "ColorSpecification='M1'") + Spectrum(0.2, "ColorSpecification='M0'"), 0.2,
       "M0", "Zero"},
      {"M1 then M2: the first",
       Spectrum(0.1, "ColorSpecification='M1'") + Spectrum(0.2, "ColorSpecification='M2'"), 0.1,
       "M1", "One"},
      {"an unknown id counts as m0",
       Spectrum(0.1, "ColorSpecification='M1'") + Spectrum(0.2, "ColorSpecification=' nowhere '"),
       0.2, "m0", "Unknown"},
      {"no reference: m0 and no device", Spectrum(0.1), 0.1, "m0", ""},
      {"no reference after M1 takes M1", Spectrum(0.1, "ColorSpecification='M1'") + Spectrum(0.2),
       0.1, "M1", "One"},
      {"blank id counts as none", Spectrum(0.1, "ColorSpecification='  '"), 0.1, "m0", ""},
      {"nested deeper below ColorValues",
       "<cc:Group>" + Spectrum(0.3, "ColorSpecification='M0'") + "</cc:Group>", 0.3, "M0", "Zero"},
      {"a comment first is skipped",
       "<cc:ReflectanceSpectrum ColorSpecification='M0'><!--x-->0.5</cc:ReflectanceSpectrum>" +
           Spectrum(0.2, "ColorSpecification='M1'"),
       0.2, "M1", "One"},
      {"spectrum preferred over Lab", kLab + Spectrum(0.4), 0.4, "m0", ""},
  };
  TempFolder folder;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto spectral = std::dynamic_pointer_cast<cmSpectral>(ImportOne(folder, c.values));
    ASSERT_NE(spectral, nullptr);
    // Every value in a case's spectrum is equal, so the first coordinate tells which spectrum was
    // kept.
    EXPECT_DOUBLE_EQ(spectral->CoordinateAtIndex(0), c.chosen);
    EXPECT_EQ(spectral->MeasurementMode, c.mode);
    EXPECT_EQ(spectral->DeviceName, c.device_name);
    EXPECT_EQ(spectral->DeviceSN, "") << "the serial number is not taken";
  }
}

// One unusable spectrum makes the object drop its spectra altogether. In the wrong-count case the
// 36-value M0 spectrum is usable, yet the later 35-value one still sends the object to Lab. Also
// refused: 30 or 37 values without a start, decimal commas, starts off the 10 nm grid or
// unreadable, ranges that miss 400 nm, and spectra with no value above zero.
TEST(CxF3Spectral, UnusableSpectraLeaveTheObjectToItsLabValue) {
  std::string commas = Spectrum(0.5);
  // Replaces each '.' in turn, so all 36 values become "0,500000".
  for (size_t dot; (dot = commas.find('.')) != std::string::npos;) commas[dot] = ',';
  const struct {
    const char* what;
    std::string values;
  } cases[] = {
      {"30 values", Spectrum(0.1, "", 30)},
      {"37 values", Spectrum(0.1, "", 37)},
      {"a wrong count after an M0 spectrum",
       Spectrum(0.1, "ColorSpecification='M0'") + Spectrum(0.2, "", 35)},
      {"decimal commas", commas},
      {"start off the 10 nm grid", Spectrum(0.1, "StartWL='385'")},
      {"unreadable start", Spectrum(0.1, "StartWL='four hundred'")},
      {"no value inside 380-730 nm", Spectrum(0.1, "StartWL='740'")},
      {"410-730 nm: 400 not measured", Spectrum(0.1, "StartWL='410'", 33)},
      {"no value above zero", Spectrum(0, "") + Spectrum(-0.01, "ColorSpecification='M0'")},
  };
  TempFolder folder;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // kLab is written after the spectra, so the expected fallback is always the 1, 2, 3 Lab
    // colour.
    std::shared_ptr<CMColor> color = ImportOne(folder, c.values + kLab);
    ASSERT_NE(color, nullptr);
    EXPECT_NE(std::dynamic_pointer_cast<CMLab>(color), nullptr);
    EXPECT_EQ(color->GetCoordinates(), (std::vector<double>{1, 2, 3}));
  }
}

TEST(CxF3Spectral, ValuesAreReadAndPlacedOnTheGrid) {
  // Builds values 1 to 36, each followed by one of six white-space runs chosen by i % 6, with
  // white space before the first value and after the last. &#13; and &#10; are XML character
  // references for carriage return and line feed.
  std::string separators = "<cc:ReflectanceSpectrum> \t";
  for (int i = 1; i <= 36; ++i) {
    const char* kSeparators[] = {"\t\t", "   ", "\n", "&#13;", "&#13;&#10;", " \n\t"};
    separators += std::to_string(i) + kSeparators[i % 6];
  }
  separators += " </cc:ReflectanceSpectrum>";
  std::vector<double> ramp36;
  for (int i = 1; i <= 36; ++i) ramp36.push_back(i);

  // "ATTR" is a placeholder that with() swaps for the attributes under test. An empty swap leaves
  // "<cc:ReflectanceSpectrum >".
  std::string ramp31 = "<cc:ReflectanceSpectrum ATTR>";
  for (int i = 1; i <= 31; ++i) ramp31 += std::to_string(i) + " ";
  ramp31 += "</cc:ReflectanceSpectrum>";
  auto with = [&](const std::string& attributes) {
    std::string s = ramp31;
    return s.replace(s.find("ATTR"), 4, attributes);
  };
  // 31 values from 400 nm: 380 and 390 take the first value, 710-730 the last.
  std::vector<double> from400 = {1, 1};
  for (int i = 1; i <= 31; ++i) from400.push_back(i);
  // 2 copies of the first value, then 31 values, then 3 copies of the last: the 36 grid points.
  from400.insert(from400.end(), {31, 31, 31});
  // 31 values from 380 nm: 690-730 take the last.
  std::vector<double> from380;
  for (int i = 1; i <= 31; ++i) from380.push_back(i);
  // 31 values plus 5 copies of the last: 36 points.
  from380.insert(from380.end(), 5, 31);

  // Without StartWL, 31 values start at 400 nm while 36 start at 380 nm. An element's StartWL
  // overrides its specification's. A 41-value spectrum from 360 nm runs to 760 nm, and only its 36
  // points from 380 to 730 nm are kept.
  const struct {
    const char* what;
    std::string values;
    std::vector<double> grid;
  } cases[] = {
      {"any run of XML white space separates", separators, ramp36},
      {"a start with a plus sign", with("StartWL='+380'"), from380},
      {"31 values without a start", with(""), from400},
      {"start on the element", with("StartWL='380'"), from380},
      {"start from the specification", with("ColorSpecification='Range380'"), from380},
      {"the element's start wins", with("ColorSpecification='Range380' StartWL='400'"), from400},
      {"a 41-value spectrum from 360", Spectrum(0.5, "StartWL='360'", 41),
       std::vector<double>(36, 0.5)},
  };
  TempFolder folder;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::shared_ptr<CMColor> color = ImportOne(folder, c.values);
    ASSERT_NE(std::dynamic_pointer_cast<cmSpectral>(color), nullptr);
    // GetCoordinates returns the 36 grid values, 380 to 730 nm.
    EXPECT_EQ(color->GetCoordinates(), c.grid);
  }
}

// Opens the node search to reach a ColorValues element directly.
class Opened : public CxF3 {
 public:
  using CxF3::CxF3;
  // Searches from the document root for the ColorValues element, handing the test the node an
  // object's values would give.
  xml::Node Values() { return FindNodeWithName("ColorValues", data->Root()); }
};

// Only the first spectrum under the node is looked at. When it is empty, starts with a comment or
// has the wrong count, nothing is appended, even though a later one is usable. A usable one is
// appended after whatever the vector holds. Its mode is " m?" with no reference, "M?" with device
// "Unknown" for an unresolved id, or else the specification's code and model.
TEST(CxF3Spectral, FirstSpectrumOnlyIntoAnArray) {
  const struct {
    const char* what;
    std::string values;
    const char* mode;  // nullptr: nothing appended
    const char* device_name;
  } cases[] = {
      {"no reference", Spectrum(0.1) + Spectrum(0.2, "ColorSpecification='M0'"), " m?", ""},
      {"an unknown id", Spectrum(0.1, "ColorSpecification='x'"), "M?", "Unknown"},
      {"a known id", Spectrum(0.1, "ColorSpecification='M2'"), "M2", "Two"},
      {"first has a comment first",
       "<cc:ReflectanceSpectrum><!--x-->1</cc:ReflectanceSpectrum>" + Spectrum(0.2), nullptr, ""},
      {"first is empty", "<cc:ReflectanceSpectrum/>" + Spectrum(0.2), nullptr, ""},
      {"first has a wrong count", Spectrum(0.1, "", 30) + Spectrum(0.2), nullptr, ""},
      {"no spectrum", kLab, nullptr, ""},
  };
  TempFolder folder;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Opened doc(folder.Write("a.cxf", OneObject(c.values)));
    // Starts with one empty entry, so an appended spectrum lands at index 1 and the size tells
    // whether anything was added.
    std::vector<std::shared_ptr<cmSpectral>> spectra(1);  // an entry already there stays
    doc.CxF3ReflectanceNodeToCSReflectance(doc.Values(), spectra);
    if (c.mode == nullptr) {
      EXPECT_EQ(spectra.size(), 1u);
      continue;
    }
    ASSERT_EQ(spectra.size(), 2u);
    EXPECT_DOUBLE_EQ(spectra[1]->CoordinateAtIndex(0), 0.1);
    EXPECT_EQ(spectra[1]->MeasurementMode, c.mode);
    EXPECT_EQ(spectra[1]->DeviceName, c.device_name);
  }
  Opened doc(folder.Write("b.cxf", OneObject(Spectrum(0.1))));
  std::vector<std::shared_ptr<cmSpectral>> spectra;
  // With a default-constructed xml::Node, the reflectance call appends nothing and both object
  // conversions return nullptr.
  doc.CxF3ReflectanceNodeToCSReflectance(xml::Node(), spectra);
  EXPECT_TRUE(spectra.empty());
  EXPECT_EQ(doc.CxF3ObjectNodeToCMSpectral(xml::Node()), nullptr);
  EXPECT_EQ(doc.CxF3ObjectNodeToLab(xml::Node()), nullptr);
}

// Without a specification a Lab colour takes D50, 2 degrees and M0, with empty device fields. The
// id is trimmed before lookup, and a blank id counts as none. An unknown id keeps D50/2/M0 but
// takes the device "Unknown"/"n/a". A non-specular sphere geometry reads as M0. "50,5" reads as 50
// and a word as 0, and values outside 0-100 or with exponents are kept.
TEST(CxF3Lab, ValuesConditionsAndDevice) {
  auto lab = [](const std::string& attributes, const std::string& l, const std::string& a,
                const std::string& b) {
    return "<cc:ColorCIELab " + attributes + "><cc:L>" + l + "</cc:L><cc:A>" + a + "</cc:A><cc:B>" +
           b + "</cc:B></cc:ColorCIELab>";
  };
  auto spec = [&](const std::string& id) {
    return lab("ColorSpecification='" + id + "'", "1", "2", "3");
  };
  // Expected: illuminant|observer|measurement mode|device name|device serial number, from the
  // specifications of kSpecifications.
  const struct {
    const char* what;
    std::string values;
    std::vector<double> lab;
    const char* conditions;
  } cases[] = {
      {"no specification", lab("", "50.5", "-20", "30.25"), {50.5, -20, 30.25}, "D50|2|M0||"},
      {"D65, 10 degrees, no filter", spec("D65_10"), {1, 2, 3}, "D65|10|M0|Bench|B-1"},
      {"id with blanks around", spec(" D65_10 "), {1, 2, 3}, "D65|10|M0|Bench|B-1"},
      {"blank id", spec("  "), {1, 2, 3}, "D50|2|M0||"},
      {"unknown id", spec("x"), {1, 2, 3}, "D50|2|M0|Unknown|n/a"},
      {"specular excluded", spec("SPEX"), {1, 2, 3}, "D50|2|SPEX|Unknown|Unknown"},
      {"another sphere geometry", spec("SPHERE"), {1, 2, 3}, "D50|2|M0|Unknown|Unknown"},
      {"UV filter", spec("M1"), {1, 2, 3}, "D50|2|M1|One|S1"},
      {"decimal comma, words, blanks", lab("", "50,5", "abc", " \n 12"), {50, 0, 12}, "D50|2|M0||"},
      {"out of the usual ranges", lab("", "150", "-300", "1e2"), {150, -300, 100}, "D50|2|M0||"},
      {"lower-case names, L nested deeper",
       "<cc:colorcielab><cc:x><cc:l>7</cc:l></cc:x><cc:a>8</cc:a><cc:b>9</cc:b></cc:colorcielab>",
       {7, 8, 9},
       "D50|2|M0||"},
  };
  TempFolder folder;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto color = std::dynamic_pointer_cast<CMLab>(ImportOne(folder, c.values));
    ASSERT_NE(color, nullptr);
    EXPECT_EQ(color->GetCoordinates(), c.lab);
    EXPECT_EQ(color->Illuminant() + "|" + color->Observer() + "|" + color->MeasurementMode + "|" +
                  color->DeviceName + "|" + color->DeviceSN,
              c.conditions);
  }
}

// The first case is two adjacent literals, so one document holds an incomplete ColorCIELab
// followed by a complete one. Only the first is read, so no colour results. An empty L, a value
// that overflows a double, or values under another element also give none.
TEST(CxF3Lab, IncompleteValuesGiveNoColour) {
  const char* cases[] = {
      "<cc:ColorCIELab><cc:L>1</cc:L><cc:A>2</cc:A></cc:ColorCIELab>"
      "<cc:ColorCIELab><cc:L>1</cc:L><cc:A>2</cc:A><cc:B>3</cc:B></cc:ColorCIELab>",
      "<cc:ColorCIELab><cc:L/><cc:A>2</cc:A><cc:B>3</cc:B></cc:ColorCIELab>",
      "<cc:ColorCIELab/>",
      // No library could store it.
      "<cc:ColorCIELab><cc:L>1e999</cc:L><cc:A>2</cc:A><cc:B>3</cc:B></cc:ColorCIELab>",
      "<cc:ColorCIELab><cc:L>1</cc:L><cc:A>-1e400</cc:A><cc:B>3</cc:B></cc:ColorCIELab>",
      "<cc:Other><cc:L>1</cc:L><cc:A>2</cc:A><cc:B>3</cc:B></cc:Other>",
  };
  TempFolder folder;
  for (const char* values : cases) {
    SCOPED_TRACE(values);
    EXPECT_EQ(ImportOne(folder, values), nullptr);
  }
}

}  // namespace
}  // namespace tolvane
