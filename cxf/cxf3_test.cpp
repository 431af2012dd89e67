/*
 * Imports whole CxF3 files and checks the results: colours and their fields from fixture files,
 * and document fields such as Creator, Description and the display name. It also checks how empty,
 * unreadable or colourless documents behave, which spectra are accepted, and how GUIDs met again
 * are replaced. Most tests compare DescribeAll summaries of ImportCxF's colours with hand-written
 * Imported lists. Others construct a CxF3 directly and read its fields or ColorDataObjects.
 */
#include "cxf/cxf3.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "cxf/internal/test_colours.h"
#include "cxf/internal/test_files.h"

namespace tolvane {
namespace {

using cxf_testing::DescribeAll;
using cxf_testing::Fixture;
using cxf_testing::Imported;
using cxf_testing::Ramp;
using cxf_testing::TempFolder;

TEST(CxF3Import, SpectralAndLabColoursWithTheirObjectsFields) {
  // Colours are compared pairwise in file order, so order counts as well as content.
  std::vector<Imported> colors = DescribeAll(CxF3::ImportCxF(Fixture("swatches.cxf")));
  const std::vector<Imported> expected = cxf_testing::SwatchesColours();
  ASSERT_EQ(colors.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(colors[i], expected[i]) << "colour " << i;
}

TEST(CxF3Import, DocumentFields) {
  CxF3 doc(Fixture("swatches.cxf"));
  // name keeps the file name with its extension, while DisplayName drops ".cxf".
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
  // A second import of the same file assigns its new GUIDs afresh, so they differ from those of
  // the first document.
  EXPECT_NE(colors[4]->GUID, doc.ColorDataObjects[4].color->GUID);
}

// Empty Creator and Description read as empty text. An empty spectrum is skipped: an object with
// nothing else falls back to Lab, while one beside a good spectrum stays spectral with mode "m0".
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
  // 100000 nested Object elements, never closed.
  for (int i = 0; i < 100000; ++i) deep += "<cc:Object>";
  std::filesystem::path huge = folder.Write("huge.cxf", "<cc:CxF>");
  // resize_file pads with zero bytes to one byte past 64 MiB.
  std::filesystem::resize_file(huge, (size_t{64} << 20) + 1);
  std::vector<std::filesystem::path> files = cxf_testing::UnreadableFixtures();
  // Adds an empty file, a semicolon-separated text file, a path that does not exist and an empty
  // path to the fixtures the helper lists.
  for (const std::filesystem::path& file :
       {folder.Write("deep.cxf", deep), huge, folder.Write("empty.cxf", ""),
        folder.Write("text.cxf", "Name;L;a;b\nRed;50;60;40\n"), folder.path() / "missing.cxf",
        std::filesystem::path()}) {
    files.push_back(file);
  }
  for (const auto& file : files) {
    SCOPED_TRACE(file);
    EXPECT_TRUE(CxF3::ImportCxF(file).empty());
    // Each of these must yield a document that is not Ready and finds no colour data, without
    // throwing.
    CxF3 doc(file);
    EXPECT_FALSE(doc.Ready());
    EXPECT_FALSE(doc.FindColorData());
  }
}

// Finite CIELAB under D50/2 for a spectral colour: an unusable spectrum once gave 1.7e308.
void ExpectUsableLab(const std::shared_ptr<CMColor>& color) {
  auto spectral = std::dynamic_pointer_cast<cmSpectral>(color);
  // Lab colours pass unchecked. A spectral one must give L strictly between 0 and 100 and |a| +
  // |b| below 200.
  if (spectral == nullptr) return;
  std::shared_ptr<CMLab> lab = spectral->ToLab("D50", "2");
  ASSERT_NE(lab, nullptr);
  EXPECT_GT(lab->L(), 0);
  EXPECT_LT(lab->L(), 100);
  EXPECT_LT(std::abs(lab->a()) + std::abs(lab->b()), 200);
}

// Each file's expected list fixes which objects stay spectral and which fall back to Lab. Every
// spectral colour must also convert to a usable CIELAB.
TEST(CxF3Import, SpectraOnlyWhereTheyAreReadAsWrittenAndCoverTheVisibleRange) {
  using cxf_testing::OnGrid;
  const struct {
    const char* file;
    std::vector<Imported> expected;
  } cases[] = {
      // Each expected list read off the file by hand.
      {"value_lists.cxf",
       {
           {"spectral", "One per line", "", "new", "m0", "", "", Ramp(36)},
           {"spectral", "Six per line", "", "new", "m0", "", "", Ramp(36)},
           {"spectral", "Start with plus", "", "new", "m0", "", "", OnGrid(0, Ramp(31))},
           // The 71 values alternate the ramp and 0.99 at the 5 nm points between. A
           // specification without a filter gives M2.
           {"spectral", "Every 5 nm", "", "new", "M2", "Unknown", "", Ramp(36)},
       }},
      {"coverage.cxf",
       {
           {"lab", "380-500 only", "", "new", "M0", "", "", {50, 1, 2}, "D50", "2"},
           {"lab", "From 600", "", "new", "M0", "", "", {51, 1, 2}, "D50", "2"},
           // As a real instrument's export measures: 380-680 nm is enough.
           {"spectral", "380-680", "", "new", "m0", "", "", OnGrid(0, Ramp(31))},
           {"lab", "Decimal commas", "", "new", "M0", "", "", {53, 1, 2}, "D50", "2"},
           {"lab", "All zero", "", "new", "M0", "", "", {54, 1, 2}, "D50", "2"},
           {"lab", "5 nm off the grid", "", "new", "M0", "", "", {55, 1, 2}, "D50", "2"},
       }},
      {"unstorable.cxf",
       {
           {"lab", "Before", "", "new", "M0", "", "", {40, 0, 0}, "D50", "2"},
           // The dark spectrum's densities are not numbers.
           {"lab", "Dark with Lab", "", "new", "M0", "", "", {5, 20, 10}, "D50", "2"},
           {"lab", "After", "", "new", "M0", "", "", {60, 0, 0}, "D50", "2"},
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    std::vector<std::shared_ptr<CMColor>> colors = CxF3::ImportCxF(Fixture(c.file));
    EXPECT_EQ(DescribeAll(colors), c.expected);
    for (const auto& color : colors) ExpectUsableLab(color);
  }
}

// GUIDs are compared ignoring letter case with those already kept. A repeat gets a new one, and an
// object that gave no colour leaves its GUID unclaimed.
TEST(CxF3Import, AGuidMetAgainGetsANewOne) {
  std::vector<std::shared_ptr<CMColor>> colors = CxF3::ImportCxF(Fixture("duplicate_guids.cxf"));
  std::vector<std::string> described;
  for (const Imported& c : DescribeAll(colors)) described.push_back(c.name + " " + c.guid);
  // GUIDs match ignoring letter case, as the library's updates find them; an object that gave no
  // colour does not count.
  EXPECT_EQ(described, (std::vector<std::string>{"First dup-guid", "Second new", "Third other-guid",
                                                 "Fourth new"}));
  // The second and fourth objects both received new GUIDs, which must differ from each other.
  EXPECT_NE(colors[1]->GUID, colors[3]->GUID);
}

// Many GUIDs, some met again in another letter case, beyond ASCII too: only the later ones are
// replaced, and no replacement matches another GUID of the file.
TEST(CxF3Import, GuidsMetAgainInManyObjects) {
  TempFolder folder;
  std::string body = "<CxF>";
  std::vector<std::string> written;
  // Objects 0-399 write one form with k = i. Objects 400-599 write a second form with k = i - 100,
  // so k runs 300-499 and indexes 400-499 repeat those of 300-399.
  for (int i = 0; i < 600; ++i) {
    std::string guid =
        i < 400 ? "g\xC3\xA4-" + std::to_string(i) : "G\xC3\x84-" + std::to_string(i - 100);
    written.push_back(guid);
    body += "<Object Name='c" + std::to_string(i) + "' GUID='" + guid +
            "'><ColorValues><ColorCIELab><L>50</L><A>0</A><B>0</B></ColorCIELab></ColorValues>"
            "</Object>";
  }
  std::vector<std::shared_ptr<CMColor>> colors =
      CxF3::ImportCxF(folder.Write("guids.cxf", body + "</CxF>"));
  ASSERT_EQ(colors.size(), written.size());
  std::set<std::string> keys;
  for (size_t i = 0; i < colors.size(); ++i) {
    // "G\xC3\x84-k" for k from 300 to 399 repeats "g\xC3\xA4-k" ignoring case; from 400 on it
    // is new.
    const bool repeated = i >= 400 && i < 500;
    if (repeated) {
      EXPECT_NE(colors[i]->GUID, written[i]) << i;
    } else {
      EXPECT_EQ(colors[i]->GUID, written[i]) << i;
    }
    // Upper-casing each GUID into a set shows that no two, replacements included, match ignoring
    // case.
    EXPECT_TRUE(keys.insert(text::ToUpper(colors[i]->GUID)).second) << i;
  }
}

// A root other than CxF, an Object without ColorValues and an empty ColorValues each give an empty
// list.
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

// Only the first FileInformation is read, found by name ignoring case and prefix, and its Creator
// may sit at any depth. A Creator outside it is ignored. As the fourth case shows, a leading
// comment's text "c" is taken, and a leading element gives an empty Description.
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

// Only a final ".cxf", in any letter case, is removed. "Swatches.cxf.xml" keeps its whole name,
// ".cxf" alone gives the empty string, and bytes beyond ASCII before the extension are kept.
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
