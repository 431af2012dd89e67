// The library folder as an administrator works in it beside a running server: a library file
// copied in is listed and served within a few seconds, a name it takes is taken for new
// libraries, and one removed is dropped from the list and no longer served. A library the
// server has open is bound to its file: what replaces the file is what is served.
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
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

// Files placed under library names that are no library files (a text, an empty file) are not
// listed; a library placed after them is.
TEST_F(LibraryFolderTest, AFilePlacedThatIsNoLibraryIsNotListed) {
  ApiClient client = AdminClient();
  ASSERT_EQ(client.Call("new_library", {{"name", "Real"}}).Result(), "success");
  const fs::path folder = DataFolder() / "Libraries";
  {
    std::ofstream(folder / "Notes.copy") << "not a library\n";
    std::ofstream empty(folder / "Empty.copy");
  }
  fs::rename(folder / "Notes.copy", folder / "Notes.tolva");
  fs::rename(folder / "Empty.copy", folder / "Empty.tolva");
  fs::copy_file(folder / "Real.tolva", folder / "Later.copy");
  fs::rename(folder / "Later.copy", folder / "Later.tolva");
  EXPECT_EQ(ListedSoon({"Later", "Real"}), (std::vector<std::string>{"Later", "Real"}));
}

std::string ReadBytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A cached library whose file is replaced, rewritten or removed and made again beside the server
// is served as its file then is, within the watch's reach, and written to as that file; a
// restart serves the same.
TEST_F(LibraryFolderTest, ACachedLibraryIsServedAsItsFileIs) {
  ApiClient client = AdminClient();
  const fs::path folder = DataFolder() / "Libraries";
  ASSERT_EQ(client.Call("new_library", {{"name", "B"}}).Result(), "success");
  ASSERT_EQ(client.Call("add_colors", {{"library", "B"}}, LabColoursBody({"b1", "b2"})).Result(),
            "complete");
  const std::string b_bytes = ReadBytes(folder / "B.tolva");
  using Names = std::optional<std::vector<std::string>>;
  struct Case {
    const char* what;
    // Changes the file of the cached library `name` beside the server (and by a client).
    std::function<void(const std::string& name)> change;
    Names served;  // what its summary lists then; nullopt: no library of that name
  } cases[] = {
      {"renamed over",
       [&](const std::string& name) {
         fs::copy_file(folder / "B.tolva", folder / (name + ".copy"));
         fs::rename(folder / (name + ".copy"), folder / (name + ".tolva"));
       },
       std::vector<std::string>{"b1", "b2"}},
      {"written over in place",
       [&](const std::string& name) {
         std::ofstream out(folder / (name + ".tolva"), std::ios::binary | std::ios::trunc);
         out << b_bytes;
       },
       std::vector<std::string>{"b1", "b2"}},
      {"removed, then new_library",
       [&](const std::string& name) {
         fs::remove(folder / (name + ".tolva"));
         EXPECT_EQ(client.Call("new_library", {{"name", name}}).Result(), "success");
       },
       std::vector<std::string>{}},
      {"removed, then upload_library",
       [&](const std::string& name) {
         fs::remove(folder / (name + ".tolva"));
         EXPECT_EQ(client.Call("upload_library", {{"name", name}}, b_bytes).Result(), "success");
       },
       std::vector<std::string>{"b1", "b2"}},
      {"removed, then rename_library",
       [&](const std::string& name) {
         fs::remove(folder / (name + ".tolva"));
         EXPECT_EQ(
             client.Call("rename_library", {{"original", name}, {"new", name + " moved"}}).Result(),
             "invalid_library");
         EXPECT_FALSE(fs::exists(folder / (name + ".tolva")));
         EXPECT_FALSE(fs::exists(folder / (name + " moved.tolva")));
       },
       std::nullopt},
  };
  int n = 0;
  std::vector<std::pair<std::string, Names>> expected;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = "A" + std::to_string(++n);
    ASSERT_EQ(client.Call("new_library", {{"name", name}}).Result(), "success");
    ASSERT_EQ(
        client.Call("add_colors", {{"library", name}}, LabColoursBody({"a1", "a2", "a3"})).Result(),
        "complete");
    ASSERT_EQ(client.ColourNames(name), (std::vector<std::string>{"a1", "a2", "a3"}));  // cached
    c.change(name);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    Names served = client.ColourNames(name);
    while (served != c.served && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      served = client.ColourNames(name);
    }
    EXPECT_EQ(served, c.served);
    const bool listed = c.served.has_value();
    EXPECT_EQ(client.Call("get_color", {{"library", name}, {"reference", "a1"}}).Result(), "empty");
    ApiAnswer added = client.Call("add_colors", {{"library", name}}, LabColoursBody({"new"}));
    if (listed) {
      EXPECT_EQ(added.Result(), "complete") << added.body;
      EXPECT_EQ(added.json.Get("errors").AsInteger(), 0) << added.body;
      Names now = c.served;
      now->push_back("new");
      expected.emplace_back(name, now);
    } else {
      EXPECT_EQ(added.Result(), "invalid_library") << added.body;
      EXPECT_FALSE(fs::exists(folder / (name + ".tolva")));
      expected.emplace_back(name, std::nullopt);
    }
  }
  StopServer(SIGINT);
  StartServer();
  for (const auto& [name, served] : expected) {
    SCOPED_TRACE(name + " after a restart");
    EXPECT_EQ(AdminClient().ColourNames(name), served);
  }
}

}  // namespace
}  // namespace tolvane::load
