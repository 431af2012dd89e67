#include "cxf/cxf3.h"

#include <gtest/gtest.h>

#include <cctype>
#include <memory>
#include <string>
#include <vector>

#include "cxf/internal/test_files.h"

namespace tolvane {
namespace {

using cxf_testing::Fixture;
using cxf_testing::TempFolder;

// n reflectance values 0.01, 0.02, ... as the fixtures write them.
std::vector<double> Ramp(int n) {
  std::vector<double> v;
  for (int i = 1; i <= n; ++i) v.push_back(i / 100.0);
  return v;
}
// `values` on the 36-value grid, with `lead` copies of the first value in front and the last
// value repeated to the end.
std::vector<double> OnGrid(int lead, const std::vector<double>& values) {
  std::vector<double> grid(lead, values.front());
  grid.insert(grid.end(), values.begin(), values.end());
  grid.resize(36, values.back());
  return grid;
}

bool IsNewGuid(const std::string& guid) {
  if (guid.size() != 32) return false;
  for (char c : guid) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

// What the test compares of one imported colour.
struct Imported {
  std::string kind;  // "spectral" or "lab"
  std::string name;
  std::string comment;
  std::string guid;  // "new" for a freshly made one
  std::string mode;
  std::string device_name;
  std::string device_sn;
  std::vector<double> coordinates;
  std::string illuminant;  // Lab only
  std::string observer;    // Lab only

  bool operator==(const Imported&) const = default;
};

void PrintTo(const Imported& c, std::ostream* os) {
  *os << "{" << c.kind << " '" << c.name << "' comment '" << c.comment << "' guid " << c.guid
      << " mode " << c.mode << " device '" << c.device_name << "'/'" << c.device_sn << "' "
      << c.illuminant << "/" << c.observer << " [";
  for (double v : c.coordinates) *os << v << " ";
  *os << "]}";
}

Imported Describe(const std::shared_ptr<CMColor>& color) {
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

std::vector<Imported> DescribeAll(const std::vector<std::shared_ptr<CMColor>>& colors) {
  std::vector<Imported> described;
  for (const auto& color : colors) described.push_back(Describe(color));
  return described;
}

TEST(CxF3Import, SpectralAndLabColoursWithTheirObjectsFields) {
  std::vector<Imported> colors = DescribeAll(CxF3::ImportCxF(Fixture("swatches.cxf")));
  // Expected values read off swatches.cxf by hand, object by object.
  const std::vector<Imported> expected = {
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
  ASSERT_EQ(colors.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(colors[i], expected[i]) << "colour " << i;
}

TEST(CxF3Import, DocumentFields) {
  CxF3 doc(Fixture("swatches.cxf"));
  EXPECT_EQ(doc.name, "swatches.cxf");
  EXPECT_EQ(doc.DisplayName(), "swatches");
  EXPECT_EQ(doc.Creator, "Tolvane test fixture");
  EXPECT_EQ(doc.Description, "Spectral and Lab colours");

  std::vector<std::string> ids;
  for (const auto& s : doc.SpecificationsForTesting()) ids.push_back(s.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"CS_M0", "CS_M1", "CS_Lab", "CS_20nm", "CS_Late"}));

  std::vector<std::string> types;
  for (const auto& o : doc.ColorDataObjects) types.push_back(o.object_type);
  EXPECT_EQ(types, (std::vector<std::string>{"Standard", "Target", "Standard", "Standard",
                                             "Standard", "Standard", "Standard"}));

  // The records handed out are the document's own.
  std::vector<std::shared_ptr<CMColor>> colors = CxF3::ImportCxF(Fixture("swatches.cxf"));
  EXPECT_EQ(colors.size(), doc.ColorDataObjects.size());

  // Every new GUID is different.
  EXPECT_NE(doc.ColorDataObjects[4].color->GUID, doc.ColorDataObjects[5].color->GUID);
  EXPECT_NE(colors[4]->GUID, doc.ColorDataObjects[4].color->GUID);
}

TEST(CxF3Import, EmptyElementsCountAsAbsent) {
  CxF3 doc(Fixture("empty_parts.cxf"));
  EXPECT_EQ(doc.Creator, "");
  EXPECT_EQ(doc.Description, "");
  std::vector<std::shared_ptr<CMColor>> colors;
  for (const auto& o : doc.ColorDataObjects) colors.push_back(o.color);
  const std::vector<Imported> expected = {
      {"lab", "Empty spectrum, so Lab", "", "new", "M0", "", "", {11, 1, 1}, "D50", "2"},
      {"lab", "Every spectrum skipped, so Lab", "", "new", "M0", "", "", {33, 3, 3}, "D50", "2"},
      {"spectral", "Empty spectrum beside a good one", "", "new", "m0", "", "", Ramp(36)},
  };
  EXPECT_EQ(DescribeAll(colors), expected);
}

TEST(CxF3Import, FilesThatCannotBeReadGiveNoColours) {
  TempFolder folder;
  std::string deep = "<cc:CxF xmlns:cc='urn:t'>";
  for (int i = 0; i < 100000; ++i) deep += "<cc:Object>";
  std::filesystem::path huge = folder.Write("huge.cxf", "<cc:CxF>");
  std::filesystem::resize_file(huge, (size_t{64} << 20) + 1);
  const std::filesystem::path files[] = {
      Fixture("malformed.cxf"),       Fixture("entities.cxf"),
      folder.Write("deep.cxf", deep), huge,
      folder.Write("empty.cxf", ""),  folder.Write("text.cxf", "Name;L;a;b\nRed;50;60;40\n"),
      folder.path() / "missing.cxf",  "",
  };
  for (const auto& file : files) {
    SCOPED_TRACE(file);
    EXPECT_TRUE(CxF3::ImportCxF(file).empty());
    CxF3 doc(file);
    EXPECT_FALSE(doc.Ready());
    EXPECT_FALSE(doc.FindColorData());
  }
}

TEST(CxF3Import, DocumentsWithoutColoursGiveNone) {
  TempFolder folder;
  const char* documents[] = {
      "<other><thing/></other>",
      "<cc:CxF xmlns:cc='urn:t'><cc:Object Name='no values'/></cc:CxF>",
      "<cc:CxF xmlns:cc='urn:t'><cc:Object><cc:ColorValues/></cc:Object></cc:CxF>",
  };
  for (const char* text : documents) {
    SCOPED_TRACE(text);
    EXPECT_TRUE(CxF3::ImportCxF(folder.Write("n.cxf", text)).empty());
  }
}

TEST(CxF3Import, FileInformation) {
  TempFolder folder;
  struct Case {
    const char* body;
    const char* creator;
    const char* description;
  };
  const Case cases[] = {
      {"<FileInformation><Creator>a</Creator><Description>b</Description></FileInformation>"
       "<FileInformation><Creator>second</Creator></FileInformation>",
       "a", "b"},
      {"<x:FILEINFORMATION xmlns:x='u'><g><h><x:creator>deep</x:creator></h></g>"
       "</x:FILEINFORMATION>",
       "deep", ""},
      {"<FileInformation/><Creator>outside</Creator>", "", ""},
      {"<FileInformation><Creator><!--c-->text</Creator><Description><b/>x</Description>"
       "</FileInformation>",
       "c", ""},
      {"<Creator>no file information</Creator>", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    CxF3 doc(folder.Write("i.cxf", std::string("<r>") + c.body + "</r>"));
    EXPECT_EQ(doc.Creator, c.creator);
    EXPECT_EQ(doc.Description, c.description);
  }
}

TEST(CxF3Import, DisplayName) {
  TempFolder folder;
  struct Case {
    const char* file;
    const char* display;
  };
  const Case cases[] = {
      {"Swatches.CXF", "Swatches"},
      {"Swatches.cxf.xml", "Swatches.cxf.xml"},
      {".cxf", ""},
      {"cxf", "cxf"},
      {"Fa\xC3\xA7"
       "ade.cXf",
       "Fa\xC3\xA7"
       "ade"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    CxF3 doc(folder.Write(c.file, "<r/>"));
    EXPECT_EQ(doc.name, c.file);
    EXPECT_EQ(doc.DisplayName(), c.display);
  }
}

}  // namespace
}  // namespace tolvane
