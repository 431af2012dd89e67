// The client actions that take names (new, rename, delete and upload a library, add and delete
// colours, get a colour), with names given in hexadecimal UTF-8: refused names reach no file,
// two different names never reach the same file, equivalent names reach the same one, and every
// library name accepted can hold a colour.
#include <gtest/gtest.h>

#include <barrier>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "foundation/server_log.h"
#include "foundation/settings.h"
#include "foundation/text_cipher.h"
#include "library/library_test_fixture.h"
#include "platform/files/files.h"
#include "platform/text/names.h"
#include "platform/text/text.h"
#include "server/app_test_support.h"

namespace tolvane {
namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

constexpr char kAdminPassword[] = "admin-secret";

// Test names in UTF-8.
const std::string kCafeNfc = "Caf\xC3\xA9";
const std::string kCafeNfd = "Cafe\xCC\x81";

std::string Repeat(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

class NameActionsTest : public AppTest {
 protected:
  void SetUp() override {
    setenv("TOLVANE_INITIAL_ADMIN_PASSWORD", kAdminPassword, 1);
    Open(app_);
    ASSERT_NE(app_.db(), nullptr);
  }
  void TearDown() override { unsetenv("TOLVANE_INITIAL_ADMIN_PASSWORD"); }

  // The "result" of an action whose text headers are given as plain UTF-8 and sent in
  // hexadecimal (client_api 1), so that any byte can be sent.
  std::string Act(const std::string& action, Headers names, std::string body = "") {
    Headers headers = {
        {"user", "Admin"}, {"pass", kAdminPassword}, {"client_api", "1"}, {"action", action}};
    for (auto& [header, value] : names) headers.emplace_back(header, text::HexEncode(value));
    http::Response response = Handle(app_, ApiRequest(headers, std::move(body)));
    EXPECT_EQ(response.status, 200);
    const std::string body_text = response.BodyText();
    last_ = body_text.empty() ? Json::Object() : Json::Parse(body_text);
    return last_.TextOr("result", last_.HasKey("data") ? "data" : "");
  }
  // add_colors of one Lab colour; "complete 0" when it was added.
  std::string AddColour(const std::string& library, const std::string& colour) {
    Json array = Json::Array();
    array.Append(Lab(colour)->toJson());
    std::string result =
        Act("add_colors", {{"library", library}},
            EncryptText(array.ToText(JsonNumberStyle::kG20), SettingValue(kAddColorsKey)));
    return result + " " + std::to_string(last_.IntegerOr("errors", -1));
  }
  // The name of the colour get_color answers, or its result word.
  std::string GetColour(const std::string& library, const std::string& colour) {
    if (Act("get_color", {{"library", library}, {"reference", colour}}) != "data") return "none";
    Json form = Json::Parse(DecryptText(last_.TextOr("data", ""), SettingValue(kGetColorKey)));
    return form.TextOr("name", "");
  }
  // The "result" of an action, on any thread (Act keeps its answer for the test's thread).
  std::string ResultOf(const std::string& action, Headers names) {
    Headers headers = {
        {"user", "Admin"}, {"pass", kAdminPassword}, {"client_api", "1"}, {"action", action}};
    for (auto& [header, value] : names) headers.emplace_back(header, text::HexEncode(value));
    http::Response response = Handle(app_, ApiRequest(headers, ""));
    return response.body.empty() ? "" : Json::Parse(response.body).TextOr("result", "");
  }
  std::vector<std::string> LibraryFiles() {
    std::vector<std::string> names = files::ListFolder(DataFolder() / "Libraries");
    std::sort(names.begin(), names.end());
    return names;
  }

  App app_;
  Json last_;
};

TEST_F(NameActionsTest, RefusedNamesReachNoFileInAnyAction) {
  ASSERT_EQ(Act("new_library", {{"name", "Spots"}}), "success");
  ASSERT_EQ(AddColour("Spots", "Red"), "complete 0");
  const std::string refused[] = {
      "a\xFF"
      "b",
      "a\xFE"
      "b",
      "a\xC3",
      "\xED\xA0\x80"
      "x",
      "\xC0\xAF"
      "x",
      "a\x01"
      "b",
      "a\x7F"
      "b",
      "a\xC2\x9F"
      "b",
      "a\xE2\x80\xAE"
      "b",
      "a\xE2\x81\xA6"
      "b",
      "a\xE2\x80\x8F"
      "b",
      std::string("a\0b", 3),
      "",
      "   ",
      "a/b",
  };
  for (const std::string& name : refused) {
    SCOPED_TRACE(text::EscapeControlCharacters(name));
    // Each action's own refusal word.
    EXPECT_EQ(Act("new_library", {{"name", name}}),
              name.find_first_not_of(' ') == std::string::npos ? "empty_name" : "error");
    EXPECT_EQ(Act("rename_library", {{"original", "Spots"}, {"new", name}}), "error");
    EXPECT_EQ(Act("upload_library", {{"name", name}}, "not a library"), "error");
    EXPECT_EQ(Act("delete_library", {{"library", name}}), "invalid_library");
    EXPECT_EQ(AddColour(name, "Blue"), "invalid_library -1");
    EXPECT_EQ(Act("delete_colors", {{"library", name}}, R"(["Red"])"), "invalid_library");
    EXPECT_EQ(GetColour(name, "Red"), "none");
    // As a colour name ("/" is allowed there; ill-formed text cannot be written as JSON): not
    // added, not found.
    if (name == "a/b" || !text::IsValidUtf8(name)) continue;
    EXPECT_EQ(AddColour("Spots", name), "complete 1");
    EXPECT_EQ(GetColour("Spots", name), "none");
  }
  EXPECT_EQ(LibraryFiles(), std::vector<std::string>{"Spots.tolva"});
  EXPECT_EQ(GetColour("Spots", "Red"), "Red");
}

TEST_F(NameActionsTest, DifferentNamesNeverReachTheSameLibrary) {
  // Pairs that differ in more than letter case and canonical equivalence: an accent, an inner
  // blank, a compatibility form (superscript two), a number.
  const std::pair<std::string, std::string> pairs[] = {
      {"Cafe", kCafeNfc}, {"a b", "ab"}, {"x2", "x\xC2\xB2"}, {"Reds", "Reds 2"}};
  for (const auto& [a, b] : pairs) {
    SCOPED_TRACE(a + " / " + b);
    ASSERT_EQ(Act("new_library", {{"name", a}}), "success");
    ASSERT_EQ(Act("new_library", {{"name", b}}), "success");
    EXPECT_EQ(AddColour(a, "OfA"), "complete 0");
    EXPECT_EQ(AddColour(b, "OfB"), "complete 0");
    EXPECT_EQ(GetColour(a, "OfB"), "none");
    EXPECT_EQ(GetColour(b, "OfA"), "none");
    EXPECT_EQ(Act("delete_colors", {{"library", b}}, R"(["OfA"])"), "complete");
    EXPECT_EQ(last_.IntegerOr("errors", -1), 1);
    EXPECT_EQ(Act("delete_library", {{"library", b}}), "ok");
    EXPECT_EQ(GetColour(a, "OfA"), "OfA");
    EXPECT_EQ(Act("delete_library", {{"library", a}}), "ok");
    EXPECT_TRUE(LibraryFiles().empty());
  }
}

TEST_F(NameActionsTest, EquivalentNamesReachOneLibraryStoredInNfc) {
  // Pairs equal under case folding and canonical equivalence (composed and decomposed accents,
  // the Angstrom sign and A with ring, sharp s folded to "ss").
  struct Case {
    std::string first, second, stored;
  } cases[] = {
      {kCafeNfd, kCafeNfc, kCafeNfc},
      {"CAFE\xCC\x81", "caf\xC3\xA9", "CAF\xC3\x89"},
      {"\xE2\x84\xAB"
       "ngstr\xC3\xB6m",
       "\xC3\x85NGSTRO\xCC\x88M", "\xC3\x85ngstr\xC3\xB6m"},
      {"Stra\xC3\x9F"
       "e",
       "STRASSE",
       "Stra\xC3\x9F"
       "e"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first + " / " + c.second);
    ASSERT_EQ(Act("new_library", {{"name", c.first}}), "success");
    EXPECT_EQ(Act("new_library", {{"name", c.second}}), "duplicate_name");
    EXPECT_EQ(LibraryFiles(), std::vector<std::string>{c.stored + ".tolva"});
    EXPECT_EQ(AddColour(c.second, c.first), "complete 0");
    EXPECT_EQ(AddColour(c.first, c.second), "complete 1") << "the same colour name";
    EXPECT_EQ(GetColour(c.second, c.second), c.stored) << "colour names are stored in NFC too";
    EXPECT_EQ(Act("upload_library", {{"name", c.second}},
                  files::ReadFile(DataFolder() / "Libraries" / (c.stored + ".tolva")).value_or("")),
              "success");
    // The upload keeps its own spelling, in NFC, numbered past the name it matches.
    EXPECT_EQ(LibraryFiles().size(), 2u);
    EXPECT_TRUE(files::Exists(DataFolder() / "Libraries" / (text::ToNfc(c.second) + " 2.tolva")));
    EXPECT_EQ(Act("delete_library", {{"library", c.second + " 2"}}), "ok");
    EXPECT_EQ(Act("rename_library", {{"original", c.second}, {"new", "Other"}}), "ok");
    EXPECT_EQ(Act("rename_library", {{"original", "other"}, {"new", c.second}}), "ok");
    EXPECT_EQ(Act("delete_colors", {{"library", c.first}}, "[\"" + c.second + "\"]"), "complete");
    EXPECT_EQ(last_.IntegerOr("errors", -1), 0);
    EXPECT_EQ(Act("delete_library", {{"library", c.first}}), "ok");
    EXPECT_TRUE(LibraryFiles().empty());
  }
}

// A rename in letter case alone changes the file's name and the listed name; the library keeps
// its colours. Its own spelling, or another library's name in any case, stays taken.
TEST_F(NameActionsTest, ALibraryIsRenamedInLetterCaseAlone) {
  ASSERT_EQ(Act("new_library", {{"name", "Names"}}), "success");
  ASSERT_EQ(Act("new_library", {{"name", "Other"}}), "success");
  ASSERT_EQ(AddColour("Names", "Red"), "complete 0");
  EXPECT_EQ(Act("rename_library", {{"original", "names"}, {"new", "NAMES"}}), "ok");
  EXPECT_EQ(LibraryFiles(), (std::vector<std::string>{"NAMES.tolva", "Other.tolva"}));
  EXPECT_EQ(
      Handle(app_,
             ApiRequest({{"user", "Admin"}, {"pass", kAdminPassword}, {"action", "library_list"}}))
          .BodyText(),
      R"({"list":["NAMES","Other"]})");
  EXPECT_EQ(GetColour("Names", "Red"), "Red");
  EXPECT_EQ(Act("rename_library", {{"original", "Names"}, {"new", "NAMES"}}), "library_exists");
  EXPECT_EQ(Act("rename_library", {{"original", "Other"}, {"new", "names"}}), "library_exists");
  EXPECT_EQ(LibraryFiles(), (std::vector<std::string>{"NAMES.tolva", "Other.tolva"}));
}

TEST_F(NameActionsTest, AStoredNameThatIsNotNfcIsFoundByEitherForm) {
  // A file named by a client before names were stored in NFC.
  ASSERT_EQ(Act("new_library", {{"name", kCafeNfc}}), "success");
  const std::filesystem::path folder = DataFolder() / "Libraries";
  ASSERT_TRUE(
      files::RenameNoReplace(folder / (kCafeNfc + ".tolva"), folder / (kCafeNfd + ".tolva")));
  EXPECT_EQ(AddColour(kCafeNfc, "Red"), "complete 0");
  EXPECT_EQ(GetColour(kCafeNfd, "Red"), "Red");
  EXPECT_EQ(Act("new_library", {{"name", kCafeNfc}}), "duplicate_name");
  EXPECT_EQ(Act("delete_library", {{"library", "CAF\xC3\x89"}}), "ok");
  EXPECT_TRUE(LibraryFiles().empty());
}

TEST_F(NameActionsTest, EveryAcceptedLibraryNameHoldsAColour) {
  // 255 bytes less ".tolva" and the longest companion suffix ("-journal") leave 241 bytes.
  const std::string longest = std::string(241, 'n');
  const std::string longest_two_byte = Repeat("\xC3\xA9", 120) + "n";  // 241 bytes
  const std::string long_nfd = Repeat("e\xCC\x81", 100);               // 300, NFC 200
  const std::string accepted[] = {longest, longest_two_byte, long_nfd, "n"};
  for (const std::string& name : accepted) {
    SCOPED_TRACE(name.size());
    ASSERT_EQ(Act("new_library", {{"name", name}}), "success");
    EXPECT_EQ(AddColour(name, "Red"), "complete 0");
    const bool one_more_fits = text::ToNfc(name).size() < 241;
    EXPECT_EQ(Act("rename_library", {{"original", name}, {"new", name + "x"}}),
              one_more_fits ? "ok" : "error");
    const std::string current = one_more_fits ? name + "x" : name;
    EXPECT_EQ(AddColour(current, "Blue"), "complete 0");
    EXPECT_EQ(Act("delete_library", {{"library", current}}), "ok");
    EXPECT_TRUE(LibraryFiles().empty());
  }
  // One byte more, and a name whose NFC form grows past the limit (U+0958 composes to two code
  // points).
  const std::string too_long[] = {std::string(242, 'n'), std::string(249, 'n'),
                                  Repeat("\xC3\xA9", 121), Repeat("\xE0\xA5\x98", 80)};
  ASSERT_EQ(Act("new_library", {{"name", "Spots"}}), "success");
  for (const std::string& name : too_long) {
    SCOPED_TRACE(name.size());
    EXPECT_EQ(Act("new_library", {{"name", name}}), "error");
    EXPECT_EQ(Act("rename_library", {{"original", "Spots"}, {"new", name}}), "error");
    EXPECT_EQ(Act("upload_library", {{"name", name}}, "not a library"), "error");
  }
  // Uploads under the longest name and renames to it hold colours too.
  const std::string bytes =
      files::ReadFile(DataFolder() / "Libraries" / "Spots.tolva").value_or("");
  EXPECT_EQ(Act("upload_library", {{"name", longest}}, bytes), "success");
  EXPECT_EQ(AddColour(longest, "Red"), "complete 0");
  EXPECT_EQ(Act("rename_library", {{"original", "Spots"}, {"new", longest_two_byte}}), "ok");
  EXPECT_EQ(AddColour(longest_two_byte, "Red"), "complete 0");
  // A taken longest name has no numbered free name that fits.
  EXPECT_EQ(Act("upload_library", {{"name", longest}}, bytes), "error");
  EXPECT_EQ(LibraryFiles().size(), 2u);
}

// A library folder that cannot be read is a failure, logged, not a list without libraries.
TEST_F(NameActionsTest, AnUnreadableLibraryFolderAnswersErrorNotAnEmptyList) {
  ASSERT_EQ(Act("new_library", {{"name", "Spots"}}), "success");
  const std::filesystem::path folder = DataFolder() / "Libraries";
  std::filesystem::remove_all(folder);
  ASSERT_TRUE(files::CreateExclusive(folder, "not a folder"));
  // The kept list follows the folder within about a second.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  std::string listed;
  while ((listed = Act("library_list", {})) != "error" &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(listed, "error");
  EXPECT_FALSE(last_.HasKey("list"));
  EXPECT_EQ(Act("new_library", {{"name", "Other"}}), "error");
  {
    BatonHolder hold;
    FlushLog();
  }
  const std::string log = files::ReadFile(DataFolder() / "log.txt").value_or("");
  EXPECT_NE(log.find("The library folder " + folder.string() + " could not be read"),
            std::string::npos)
      << log;
}

// Two requests that give a library the same new name at the same moment: one wins, and the
// other answers what it would have answered after it, whatever the order of the threads.
TEST_F(NameActionsTest, OfTwoRequestsForOneNewNameTheLoserFindsItTaken) {
  struct Request {
    std::string action;
    Headers names;
    std::string won, lost;
  };
  const Request rename_a = {"rename_library", {{"original", "A"}, {"new", "X"}}, "ok",
                            "library_exists"};
  const Request rename_b = {"rename_library", {{"original", "B"}, {"new", "x"}}, "ok",
                            "library_exists"};
  const Request create = {"new_library", {{"name", "X"}}, "success", "duplicate_name"};
  const std::pair<Request, Request> cases[] = {{rename_a, rename_b}, {rename_a, create}};
  for (const auto& [first, second] : cases) {
    SCOPED_TRACE(first.action + " / " + second.action);
    // Enough rounds that the threads meet in every order the scheduler makes.
    for (int round = 0; round < 8; ++round) {
      ASSERT_EQ(Act("new_library", {{"name", "A"}}), "success");
      ASSERT_EQ(Act("new_library", {{"name", "B"}}), "success");
      std::string results[2];
      std::barrier start(2);
      // The binding is captured by name: clang 14 does not capture structured bindings.
      std::thread other([&, &second = second] {
        start.arrive_and_wait();
        results[1] = ResultOf(second.action, second.names);
      });
      start.arrive_and_wait();
      results[0] = ResultOf(first.action, first.names);
      other.join();
      const bool first_won = results[0] == first.won;
      EXPECT_EQ(results[0], first_won ? first.won : first.lost) << round;
      EXPECT_EQ(results[1], first_won ? second.lost : second.won) << round;
      // One library of the new name; the loser keeps its own.
      std::vector<std::string> names;
      for (const std::string& file : LibraryFiles()) names.push_back(text::ToUpper(file));
      EXPECT_EQ(std::count(names.begin(), names.end(), "X.TOLVA"), 1) << round;
      EXPECT_EQ(names.size(), second.action == "new_library" && !first_won ? 3u : 2u) << round;
      for (const std::string& library : {"A", "B", "X"}) {
        if (Act("delete_library", {{"library", library}}) != "ok") continue;
      }
      ASSERT_TRUE(LibraryFiles().empty()) << round;
    }
  }
}

}  // namespace
}  // namespace tolvane
