// Test support: the fields of an imported colour record that the tests compare, as one value
// that gtest can print. For the tests of the reader and of the library store's import only.
#ifndef TOLVANE_CXF_INTERNAL_TEST_COLOURS_H_
#define TOLVANE_CXF_INTERNAL_TEST_COLOURS_H_

#include <cctype>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "colour/cm_color.h"
#include "colour/cm_lab.h"
#include "colour/cm_spectral.h"

namespace tolvane::cxf_testing {

struct Imported {
  std::string kind;  // "spectral" or "lab"
  std::string name;
  std::string comment;
  std::string guid;  // "new" for one of 32 hexadecimal digits made by the reader
  std::string mode;
  std::string device_name;
  std::string device_sn;
  std::vector<double> coordinates;
  std::string illuminant;  // Lab only
  std::string observer;    // Lab only

  bool operator==(const Imported&) const = default;
};

inline void PrintTo(const Imported& c, std::ostream* os) {
  *os << "{" << c.kind << " '" << c.name << "' comment '" << c.comment << "' guid " << c.guid
      << " mode " << c.mode << " device '" << c.device_name << "'/'" << c.device_sn << "' "
      << c.illuminant << "/" << c.observer << " [";
  for (double v : c.coordinates) *os << v << " ";
  *os << "]}";
}

inline bool IsNewGuid(const std::string& guid) {
  if (guid.size() != 32) return false;
  for (char c : guid) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

inline Imported Describe(const std::shared_ptr<CMColor>& color) {
  Imported c;
  c.name = color->name;
  c.comment = color->Comment;
  c.guid = IsNewGuid(color->GUID) ? "new" : color->GUID;
  c.device_name = color->DeviceName;
  c.device_sn = color->DeviceSN;
  c.coordinates = color->GetCoordinates();
  if (auto spectral = std::dynamic_pointer_cast<cmSpectral>(color)) {
    c.kind = "spectral";
    c.mode = spectral->MeasurementMode;
  } else if (auto lab = std::dynamic_pointer_cast<CMLab>(color)) {
    c.kind = "lab";
    c.mode = lab->MeasurementMode;
    c.illuminant = lab->Illuminant();
    c.observer = lab->Observer();
  }
  return c;
}

inline std::vector<Imported> DescribeAll(const std::vector<std::shared_ptr<CMColor>>& colors) {
  std::vector<Imported> described;
  for (const auto& color : colors) described.push_back(Describe(color));
  return described;
}

// n reflectance values 0.01, 0.02, ... as the fixtures write them.
inline std::vector<double> Ramp(int n) {
  std::vector<double> v;
  for (int i = 1; i <= n; ++i) v.push_back(i / 100.0);
  return v;
}

// `values` on the 36-value grid, with `lead` copies of the first value in front and the last
// value repeated to the end.
inline std::vector<double> OnGrid(int lead, const std::vector<double>& values) {
  std::vector<double> grid(lead, values.front());
  grid.insert(grid.end(), values.begin(), values.end());
  grid.resize(36, values.back());
  return grid;
}

// What testdata/swatches.cxf gives, object by object, read off the file by hand.
inline std::vector<Imported> SwatchesColours() {
  return {
      {"spectral", "Spectral 36", "36 values from 380 nm", "1a2B3c4D-0000-4000-8000-00000000000f",
       "M0", "Spectro 9", "", Ramp(36)},
      // 31 values from 380 nm: nothing shifted, the last value fills 690-730.
      {"spectral", "  Spectral 31 from 380  ", "", "new", "M1", "Spectro 9", "",
       OnGrid(0, Ramp(31))},
      // The start 400 comes from a colour specification that stands after the objects and whose
      // id differs in letter case; the spectrum wins over the object's Lab value.
      {"spectral", "Spectral 31 from 400", "", "guid-3", "M2", "Unknown", "", OnGrid(2, Ramp(31))},
      {"lab", "Lab D65", "", "guid-4", "M0", "Bench 2", "B2-7", {50.5, -20, 30.25}, "D65", "10"},
      // "No colour values" and "Lab without B" give nothing. A 20 nm spectrum is unusable.
      {"lab",
       "Untitled",
       "20 nm spectrum, so its Lab value",
       "new",
       "M0",
       "",
       "",
       {90, 1.5, -2},
       "D50",
       "2"},
      // The object inside "Outer" is not visited.
      {"lab", "Outer", "", "new", "M0", "", "", {10, 0, 0}, "D50", "2"},
      {"lab", "Untitled", "", "new", "M0", "Unknown", "n/a", {30, 4, 5}, "D50", "2"},
  };
}

}  // namespace tolvane::cxf_testing

#endif  // TOLVANE_CXF_INTERNAL_TEST_COLOURS_H_
