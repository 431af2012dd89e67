// The library store's import of CxF3 files, end to end: file, reader, new library file, and the
// colours as a restarted server reads them back.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "cxf/internal/test_colours.h"
#include "cxf/internal/test_files.h"
#include "library/spot_color_library.h"

namespace tolvane {
namespace {

using cxf_testing::DescribeAll;
using cxf_testing::Fixture;
using cxf_testing::Imported;
using cxf_testing::TempFolder;

// SetUp points TOLVANE_SHARED_DATA at this fixture's own temporary folder before Init runs, so
// each test starts with no library files and sees only the ones it writes.
class CxfLibraryImport : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("TOLVANE_SHARED_DATA", data_.path().c_str(), 1);
    Restart();
  }
  void TearDown() override {
    // The library is reset before the variable goes, the reverse of SetUp's order.
    SpotColorLibrary::ResetForTesting();
    ::unsetenv("TOLVANE_SHARED_DATA");
  }
  // An empty cache, as after a restart of the server.
  void Restart() {
    // Reset, then Init: after this, GetLibrary has to read the library files from the folder
    // instead of handing back the object ImportCXF returned.
    SpotColorLibrary::ResetForTesting();
    SpotColorLibrary::Init("Tolvane Server");
  }
  // Every entry of the library folder, by file name; the refusal test only asks whether there are
  // any.
  std::vector<std::string> LibraryFiles() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(SpotColorLibrary::LibraryFolder()))
      names.push_back(entry.path().filename().string());
    return names;
  }

  TempFolder data_;
};

TEST_F(CxfLibraryImport, ColoursReachTheLibraryFile) {
  std::shared_ptr<SpotColorLibrary> library = SpotColorLibrary::ImportCXF(Fixture("swatches.cxf"));
  ASSERT_NE(library, nullptr);
  EXPECT_EQ(library->name(), "swatches");
  // GUIDs are taken before the restart because Describe shows the ones the reader made only as
  // "new"; comparing the raw strings shows that the same GUIDs were written and read back.
  std::vector<std::string> guids;
  for (const auto& color : library->Colors) guids.push_back(color->GUID);

  Restart();
  std::shared_ptr<SpotColorLibrary> reopened = SpotColorLibrary::GetLibrary("swatches");
  ASSERT_NE(reopened, nullptr);
  // The library trims names and numbers repeated ones.
  std::vector<Imported> expected = cxf_testing::SwatchesColours();
  // Entry 1 is the name with surrounding spaces; entry 6 is the second "Untitled", after the one
  // at entry 4.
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

  // A second import of the same file gets another name, "Colors.cxf 2", beside the first library's
  // "Colors".
  std::shared_ptr<SpotColorLibrary> second = SpotColorLibrary::ImportCXF(Fixture("Colors.cxf"));
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->name(), "Colors.cxf 2");
}

TEST_F(CxfLibraryImport, FilesWithoutColoursMakeNoLibrary) {
  TempFolder elsewhere;
  const std::filesystem::path files[] = {
      Fixture("malformed.cxf"),
      Fixture("entities.cxf"),
      elsewhere.Write("NoObjects.cxf", "<cc:CxF xmlns:cc='urn:t'><cc:Resources/></cc:CxF>"),
      elsewhere.Write("Empty.cxf", ""),
      elsewhere.path() / "Missing.cxf",
  };
  for (const auto& file : files) {
    SCOPED_TRACE(file);
    EXPECT_EQ(SpotColorLibrary::ImportCXF(file), nullptr);
    // Checked after each file, so a library file left behind by an earlier refused file also fails
    // every later case.
    EXPECT_TRUE(LibraryFiles().empty());
  }
}

}  // namespace
}  // namespace tolvane
