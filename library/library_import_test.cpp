// The library store's import of CxF3 files, end to end: file, reader, new library file, and the
// colours as a restarted server reads them back.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "colour/cm_lab.h"
#include "cxf/cxf3.h"
#include "cxf/internal/test_colours.h"
#include "cxf/internal/test_files.h"
#include "library/library_test_fixture.h"
#include "library/spot_color_library.h"

namespace tolvane {
namespace {

using cxf_testing::DescribeAll;
using cxf_testing::Fixture;
using cxf_testing::Imported;
using cxf_testing::TempFolder;

// The store's own fixture; the CxF3 files come from the reader's fixtures.
using CxfLibraryImport = LibraryTest;

TEST_F(CxfLibraryImport, ColoursReachTheLibraryFile) {
  std::shared_ptr<SpotColorLibrary> library = SpotColorLibrary::ImportCXF(Fixture("swatches.cxf"));
  ASSERT_NE(library, nullptr);
  EXPECT_EQ(library->name(), "swatches");
  std::vector<std::string> guids;
  for (const auto& color : library->Colors) guids.push_back(color->GUID);

  std::shared_ptr<SpotColorLibrary> reopened = Restart("swatches");
  ASSERT_NE(reopened, nullptr);
  // The library trims names and numbers repeated ones.
  std::vector<Imported> expected = cxf_testing::SwatchesColours();
  expected[1].name = "Spectral 31 from 380";
  expected[6].name = "Untitled 2";
  EXPECT_EQ(DescribeAll(reopened->Colors), expected);
  std::vector<std::string> reopened_guids;
  for (const auto& color : reopened->Colors) reopened_guids.push_back(color->GUID);
  EXPECT_EQ(reopened_guids, guids) << "the new GUIDs are kept";
}

TEST_F(CxfLibraryImport, FreeNamesForLibraryAndColours) {
  std::shared_ptr<SpotColorLibrary> first = SpotColorLibrary::ImportCXF(Fixture("Colors.cxf"));
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->name(), "Colors");
  std::vector<std::string> names;
  for (const auto& color : first->Colors) names.push_back(color->name);
  EXPECT_EQ(names, (std::vector<std::string>{"Untitled", "Untitled 2", "Blue"}));
  EXPECT_EQ(first->Colors[2]->GUID, "blue-guid");

  std::shared_ptr<SpotColorLibrary> second = SpotColorLibrary::ImportCXF(Fixture("Colors.cxf"));
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->name(), "Colors.cxf 2");
}

TEST_F(CxfLibraryImport, FilesWithoutColoursMakeNoLibrary) {
  TempFolder elsewhere;
  std::vector<std::filesystem::path> files = cxf_testing::UnreadableFixtures();
  files.push_back(
      elsewhere.Write("NoObjects.cxf", "<cc:CxF xmlns:cc='urn:t'><cc:Resources/></cc:CxF>"));
  files.push_back(elsewhere.Write("Empty.cxf", ""));
  files.push_back(elsewhere.path() / "Missing.cxf");
  for (const auto& file : files) {
    SCOPED_TRACE(file);
    EXPECT_EQ(SpotColorLibrary::ImportCXF(file), nullptr);
    EXPECT_TRUE(FolderFiles().empty());
  }
}

TEST_F(CxfLibraryImport, ColoursThatCannotBeStoredAreLeftOutAndTheRestImported) {
  std::shared_ptr<SpotColorLibrary> library =
      SpotColorLibrary::ImportCXF(Fixture("unstorable.cxf"));
  ASSERT_NE(library, nullptr);
  std::shared_ptr<SpotColorLibrary> reopened = Restart("unstorable");
  ASSERT_NE(reopened, nullptr);
  // Read off the file: "Huge L" and "Dark without Lab" give nothing, "Dark with Lab" its Lab.
  const std::vector<Imported> expected = {
      {"lab", "Before", "", "new", "M0", "", "", {40, 0, 0}, "D50", "2"},
      {"lab", "Dark with Lab", "", "new", "M0", "", "", {5, 20, 10}, "D50", "2"},
      {"lab", "After", "", "new", "M0", "", "", {60, 0, 0}, "D50", "2"},
  };
  EXPECT_EQ(DescribeAll(reopened->Colors), expected);
}

// A name read from a file may hold control characters no client could give: each is made a
// blank, and a name left blank is named as blank names are.
TEST_F(CxfLibraryImport, ControlCharactersInNamesBecomeBlanks) {
  std::vector<std::string> read;
  for (const auto& color : CxF3::ImportCxF(Fixture("control_names.cxf")))
    read.push_back(color->name);
  EXPECT_EQ(read, (std::vector<std::string>{"Control: Tab NewLine CarriageReturn ",
                                            " Delete and C1", "Untitled", "Plain"}));

  ASSERT_NE(SpotColorLibrary::ImportCXF(Fixture("control_names.cxf")), nullptr);
  std::shared_ptr<SpotColorLibrary> reopened = Restart("control_names");
  ASSERT_NE(reopened, nullptr);
  std::vector<std::string> stored;
  for (const auto& color : reopened->Colors) stored.push_back(color->name);
  EXPECT_EQ(stored, (std::vector<std::string>{"Control: Tab NewLine CarriageReturn",
                                              "Delete and C1", "Untitled", "Plain"}));
}

// A colour that reaches the writing and cannot be written is left out after its name was
// numbered, as addColors leaves it: the next colour of that name does not take its number. A
// few colours are written by the importing thread, many on several; both alike.
TEST_F(CxfLibraryImport, ARowThatCannotBeWrittenIsLeftOutOfTheFile) {
  for (int count : {3, 300}) {
    SCOPED_TRACE(count);
    SpotColorLibrary::SetCxfReader([count](const std::filesystem::path&) {
      std::vector<std::shared_ptr<CMColor>> colours;
      for (int i = 0; i < count; ++i) {
        colours.push_back(
            std::make_shared<CMLab>(i == 1 ? std::nan("") : i % 100, 0, 0, "D50", "2"));
        colours.back()->name = "Red";
      }
      return colours;
    });
    TempFolder elsewhere;
    const std::string name = "Reds " + std::to_string(count);
    ASSERT_NE(SpotColorLibrary::ImportCXF(elsewhere.Write(name + ".cxf", "")), nullptr);
    SpotColorLibrary::SetCxfReader(nullptr);
    std::shared_ptr<SpotColorLibrary> reopened = Restart(name);
    ASSERT_NE(reopened, nullptr);
    ASSERT_EQ(reopened->Colors.size(), static_cast<size_t>(count - 1));
    EXPECT_EQ(reopened->Colors[0]->name, "Red");
    for (int i = 2; i < count; ++i) {
      EXPECT_EQ(reopened->Colors[i - 1]->name, "Red " + std::to_string(i + 1));
      EXPECT_EQ(reopened->Colors[i - 1]->CoordinateAtIndex(0), i % 100);
    }
  }
}

// The reader takes spectra whose values all lie within 1e-300 to 1e300 as storable without
// computing their densities; at the ends of that range the densities must still be finite
// numbers, or the colours would not reach the file as spectra.
TEST_F(CxfLibraryImport, SpectraAtTheEndsOfTheUncheckedRangeAreStored) {
  const std::vector<std::pair<std::string, std::function<std::string(int)>>> spectra = {
      {"darkest", [](int) { return "1e-300"; }},
      {"brightest", [](int) { return "1e300"; }},
      {"alternating", [](int i) { return i % 2 ? "1e300" : "1e-300"; }},
      {"one bright", [](int i) { return i == 20 ? "1e300" : "1e-300"; }},
  };
  std::string text = "<cc:CxF xmlns:cc='urn:t'>";
  for (const auto& [name, value] : spectra) {
    text += "<cc:Object Name='" + name + "'><cc:ColorValues><cc:ReflectanceSpectrum>";
    for (int i = 0; i < 36; ++i) text += value(i) + " ";
    text +=
        "</cc:ReflectanceSpectrum><cc:ColorCIELab><cc:L>50</cc:L><cc:A>0</cc:A><cc:B>0</cc:B>"
        "</cc:ColorCIELab></cc:ColorValues></cc:Object>";
  }
  TempFolder elsewhere;
  ASSERT_NE(SpotColorLibrary::ImportCXF(elsewhere.Write("Ends.cxf", text + "</cc:CxF>")), nullptr);
  std::shared_ptr<SpotColorLibrary> reopened = Restart("Ends");
  ASSERT_NE(reopened, nullptr);
  std::vector<Imported> colours = DescribeAll(reopened->Colors);
  ASSERT_EQ(colours.size(), spectra.size());
  for (size_t i = 0; i < spectra.size(); ++i) {
    EXPECT_EQ(colours[i].name, spectra[i].first);
    EXPECT_EQ(colours[i].kind, "spectral") << spectra[i].first;
  }
}

TEST_F(CxfLibraryImport, AFailedImportLeavesNoLibrary) {
  TempFolder elsewhere;
  const std::filesystem::path file = elsewhere.Write("Nothing storable.cxf", "<r/>");
  struct Case {
    const char* what;
    std::function<std::vector<std::shared_ptr<CMColor>>()> colours;
  };
  const Case cases[] = {
      {"no colour has a name",
       [] {
         auto lab = std::make_shared<CMLab>(50, 0, 0, "D50", "2");
         lab->name = "  ";
         return std::vector<std::shared_ptr<CMColor>>{lab};
       }},
      {"no colour can be written",
       [] {
         auto lab = std::make_shared<CMLab>(std::nan(""), 0, 0, "D50", "2");
         lab->name = "Not a number";
         return std::vector<std::shared_ptr<CMColor>>{lab};
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SpotColorLibrary::SetCxfReader([&](const std::filesystem::path&) { return c.colours(); });
    EXPECT_EQ(SpotColorLibrary::ImportCXF(file), nullptr);
    EXPECT_TRUE(FolderFiles().empty()) << "not even a hidden file is left";
    EXPECT_TRUE(SpotColorLibrary::loaded().empty());
  }

  // A name the store refuses is found only once the library is built; the built file goes.
  SpotColorLibrary::SetCxfReader(nullptr);
  EXPECT_EQ(SpotColorLibrary::ImportCXF(elsewhere.Write("Bad\x01name.cxf", "")), nullptr);
  SpotColorLibrary::SetCxfReader(
      [](const std::filesystem::path&) { return CxF3::ImportCxF(Fixture("Colors.cxf")); });
  EXPECT_EQ(SpotColorLibrary::ImportCXF(elsewhere.Write("Bad\x01name.cxf", "")), nullptr);
  EXPECT_TRUE(FolderFiles().empty());
}

// Many colours, most of them sharing a name: every colour is kept, numbered as the library
// numbers names, and in the order of the file.
TEST_F(CxfLibraryImport, ManyColoursWithSharedNames) {
  constexpr int kColours = 3000;
  SpotColorLibrary::SetCxfReader([](const std::filesystem::path&) {
    std::vector<std::shared_ptr<CMColor>> colours;
    for (int i = 0; i < kColours; ++i) {
      auto lab = std::make_shared<CMLab>(i % 100, 0, 0, "D50", "2");
      // Letter case and blanks around do not make names distinct.
      lab->name = i % 3 == 0 ? "Red" : i % 3 == 1 ? " RED " : "Blue " + std::to_string(i);
      colours.push_back(lab);
    }
    return colours;
  });
  TempFolder elsewhere;
  std::shared_ptr<SpotColorLibrary> library =
      SpotColorLibrary::ImportCXF(elsewhere.Write("Many.cxf", ""));
  ASSERT_NE(library, nullptr);
  std::shared_ptr<SpotColorLibrary> reopened = Restart("Many");
  ASSERT_NE(reopened, nullptr);
  ASSERT_EQ(reopened->Colors.size(), static_cast<size_t>(kColours));
  EXPECT_EQ(reopened->Colors[0]->name, "Red");
  EXPECT_EQ(reopened->Colors[1]->name, "RED 2");
  EXPECT_EQ(reopened->Colors[2]->name, "Blue 2");
  EXPECT_EQ(reopened->Colors[3]->name, "Red 3");
  EXPECT_EQ(reopened->Colors[kColours - 2]->name, "RED 2000");
  EXPECT_EQ(reopened->Colors[kColours - 1]->name, "Blue 2999");
}

}  // namespace
}  // namespace tolvane
