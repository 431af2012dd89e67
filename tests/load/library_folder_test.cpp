// The library folder as an administrator works in it beside a running server: a library file
// copied in is listed and served within a few seconds, a name it takes is taken for new
// libraries, and one removed is dropped from the list and no longer served.
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/load/load_fixture.h"

namespace tolvane::load {
namespace {

namespace fs = std::filesystem;

class LibraryFolderTest : public LoadTest {
 protected:
  // Waits up to a generous bound for library_list to answer `expected`; the last list seen.
  std::vector<std::string> ListedSoon(const std::vector<std::string>& expected) {
    ApiClient client = AdminClient();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::vector<std::string> names;
    while (std::chrono::steady_clock::now() < deadline) {
      names = client.LibraryNames().value_or(std::vector<std::string>{});
      if (names == expected) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return names;
  }
};

TEST_F(LibraryFolderTest, AFileCopiedInOrRemovedByHandIsListedAsItIsServed) {
  ApiClient client = AdminClient();
  ASSERT_EQ(client.Call("new_library", {{"name", "Original"}}).Result(), "success");
  ASSERT_EQ(client.Call("add_colors", {{"library", "Original"}}, LabColoursBody({"Red"})).Result(),
            "complete");
  const fs::path folder = DataFolder() / "Libraries";
  // Copied as an administrator would: under another name, then renamed into place.
  fs::copy_file(folder / "Original.tolva", folder / "Copied.copy");
  fs::rename(folder / "Copied.copy", folder / "Copied.tolva");
  EXPECT_EQ(ListedSoon({"Copied", "Original"}), (std::vector<std::string>{"Copied", "Original"}));
  EXPECT_TRUE(
      client.Call("get_color", {{"library", "Copied"}, {"reference", "Red"}}).json.HasKey("data"));
  EXPECT_EQ(client.Call("new_library", {{"name", "copied"}}).Result(), "duplicate_name");
  EXPECT_EQ(client.Call("rename_library", {{"original", "Original"}, {"new", "COPIED"}}).Result(),
            "library_exists");

  fs::remove(folder / "Copied.tolva");
  EXPECT_EQ(ListedSoon({"Original"}), std::vector<std::string>{"Original"});
  EXPECT_EQ(client.Call("get_color", {{"library", "Copied"}, {"reference", "Red"}}).Result(),
            "empty");
  EXPECT_EQ(client.Call("new_library", {{"name", "Copied"}}).Result(), "success");
}

}  // namespace
}  // namespace tolvane::load
