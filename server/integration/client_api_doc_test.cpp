// Runs the curl examples of doc/client_api.md, in their order, against a new server on a
// loopback port and checks each answer (and each deciphered member) against the one the
// document shows, so that the document cannot drift from what the server does.
//
// The examples are read as the shell would read them, for the few forms the document uses:
// quoted words, `$PASS` and `$TOKEN`, `-s`, `-H 'name: value'`, `--data-binary 'text'` and
// `--data-binary @file` (a file of the server's library folder). Anything else fails the test,
// so that a new form in the document gets taught here first.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "foundation/settings.h"
#include "foundation/text_cipher.h"
#include "platform/files/files.h"
#include "platform/http/test_client.h"
#include "platform/json/json.h"
#include "server/app_test_support.h"

namespace tolvane {
namespace {

constexpr char kPassword[] = "doc-example-pass";

struct Block {
  std::string info;  // the fence's info string: "sh", "json", "json deciphered"
  std::string text;
  int line = 0;  // of the opening fence, for messages
};

std::vector<Block> FencedBlocks(const std::string& document) {
  std::vector<Block> blocks;
  std::istringstream in(document);
  std::string line;
  std::optional<Block> open;
  for (int number = 1; std::getline(in, line); ++number) {
    if (line.starts_with("```")) {
      if (open) {
        blocks.push_back(std::move(*open));
        open.reset();
      } else {
        open = Block{line.substr(3), "", number};
      }
    } else if (open) {
      open->text += line + "\n";
    }
  }
  return blocks;
}

// The words of one shell command: backslash-newline joins lines, single quotes keep their text,
// double quotes and bare words expand `$NAME` from `variables`. Raises on anything else.
std::vector<std::string> ShellWords(const std::string& command,
                                    const std::map<std::string, std::string>& variables) {
  std::vector<std::string> words;
  std::string word;
  bool in_word = false;
  auto expand = [&](size_t& i) {
    size_t end = i + 1;
    while (end < command.size() &&
           (std::isalnum(static_cast<unsigned char>(command[end])) || command[end] == '_'))
      ++end;
    const std::string name = command.substr(i + 1, end - i - 1);
    auto found = variables.find(name);
    if (found == variables.end()) throw std::runtime_error("unknown variable $" + name);
    word += found->second;
    i = end;
  };
  for (size_t i = 0; i < command.size();) {
    const char c = command[i];
    if (c == '\\' && i + 1 < command.size() && command[i + 1] == '\n') {
      i += 2;
    } else if (c == ' ' || c == '\t' || c == '\n') {
      if (in_word) words.push_back(std::move(word));
      word.clear();
      in_word = false;
      ++i;
    } else if (c == '\'') {
      const size_t end = command.find('\'', i + 1);
      if (end == std::string::npos) throw std::runtime_error("unclosed '");
      word += command.substr(i + 1, end - i - 1);
      in_word = true;
      i = end + 1;
    } else if (c == '"') {
      in_word = true;
      for (++i; i < command.size() && command[i] != '"';) {
        if (command[i] == '$') {
          expand(i);
        } else if (command[i] == '\\' || command[i] == '`') {
          throw std::runtime_error("escapes in double quotes are not read here");
        } else {
          word += command[i++];
        }
      }
      if (i >= command.size()) throw std::runtime_error("unclosed \"");
      ++i;
    } else if (c == '$') {
      in_word = true;
      expand(i);
    } else {
      in_word = true;
      word += command[i++];
    }
  }
  if (in_word) words.push_back(std::move(word));
  return words;
}

// The request of one curl command. `library_folder` holds the files `@file` names.
http::Request CurlRequest(const std::vector<std::string>& words,
                          const std::filesystem::path& library_folder) {
  if (words.empty() || words[0] != "curl") throw std::runtime_error("not a curl command");
  http::Request request;
  request.method = "GET";
  bool has_url = false;
  for (size_t i = 1; i < words.size(); ++i) {
    const std::string& w = words[i];
    auto value = [&]() -> const std::string& {
      if (i + 1 >= words.size()) throw std::runtime_error(w + " without its value");
      return words[++i];
    };
    if (w == "-s") continue;
    if (w == "-H") {
      const std::string& header = value();
      const size_t colon = header.find(':');
      if (colon == std::string::npos) throw std::runtime_error("header without ':' " + header);
      std::string field = header.substr(colon + 1);
      field.erase(0, field.find_first_not_of(' '));  // curl drops the blanks after the colon
      request.headers.emplace_back(header.substr(0, colon), field);
    } else if (w == "--data-binary") {
      const std::string& data = value();
      request.method = "POST";
      if (data.starts_with('@')) {
        std::optional<std::string> bytes = files::ReadFile(library_folder / data.substr(1));
        if (!bytes) throw std::runtime_error("no library file " + data.substr(1));
        request.body = *bytes;
      } else {
        request.body = data;
      }
    } else if (w.starts_with("http://localhost:8080/") && !has_url) {
      request.target = w.substr(std::string_view("http://localhost:8080").size());
      has_url = true;
    } else {
      throw std::runtime_error("curl word not read here: " + w);
    }
  }
  if (!has_url) throw std::runtime_error("no http://localhost:8080/ address");
  return request;
}

// Whether `actual` is `expected` where each "..." of `expected` stands for text without a
// double quote; each "..." must be followed by the quote that ends its string.
bool MatchesShown(const std::string& expected, const std::string& actual) {
  size_t e = 0, a = 0;
  while (e < expected.size()) {
    if (expected.compare(e, 3, "...") == 0) {
      e += 3;
      if (e >= expected.size() || expected[e] != '"') return false;
      a = actual.find('"', a);
      if (a == std::string::npos) return false;
    } else {
      if (a >= actual.size() || actual[a] != expected[e]) return false;
      ++a, ++e;
    }
  }
  return a == actual.size();
}

std::string Trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

class ClientApiDocTest : public AppTest {
 protected:
  void SetUp() override {
    setenv("TOLVANE_INITIAL_ADMIN_PASSWORD", kPassword, 1);
    app_.web_options().address = "127.0.0.1";
    app_.web_options().port = 0;
    run_ = std::thread([this] { status_ = app_.Run({}, controls_, out_, err_); });
    while (app_.http_port() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  void TearDown() override {
    controls_.Post(service::Control::kInterrupt);
    run_.join();
    unsetenv("TOLVANE_INITIAL_ADMIN_PASSWORD");
  }

  App app_;
  service::ControlQueue controls_{false};
  std::ostringstream out_, err_;
  std::thread run_;
  int status_ = -1;
};

TEST_F(ClientApiDocTest, EveryExampleGivesTheAnswerShown) {
  const char* root = std::getenv("TOLVANE_TEST_DATA");
  ASSERT_NE(root, nullptr) << "run through ctest";
  std::optional<std::string> document =
      files::ReadFile(std::filesystem::path(root) / "doc" / "client_api.md");
  ASSERT_TRUE(document.has_value());
  const std::vector<Block> blocks = FencedBlocks(*document);

  std::map<std::string, std::string> variables = {{"PASS", kPassword}};
  std::set<std::string> actions_shown;
  std::string last_action;
  std::string last_answer;
  bool has_answer = false;
  for (size_t b = 0; b < blocks.size(); ++b) {
    const Block& block = blocks[b];
    SCOPED_TRACE("doc/client_api.md:" + std::to_string(block.line));
    if (block.info == "sh") {
      http::Request request;
      try {
        request = CurlRequest(ShellWords(block.text, variables), DataFolder() / "Libraries");
      } catch (const std::exception& e) {
        FAIL() << e.what();
      }
      ASSERT_TRUE(b + 1 < blocks.size() && blocks[b + 1].info == "json")
          << "an example is followed by its answer";
      http::Response response =
          http::SendForTesting({"127.0.0.1", app_.http_port(), false}, request);
      EXPECT_EQ(response.status, 200);
      EXPECT_EQ(response.Header("api"), "1");
      last_answer = response.BodyText();
      last_action = request.Header("action");
      actions_shown.insert(last_action);
      has_answer = true;
      const Json answer = Json::Parse(last_answer);
      if (last_action == "login" && answer.HasKey("token"))
        variables["TOKEN"] = answer.TextOr("token", "");
    } else if (block.info == "json") {
      ASSERT_TRUE(has_answer) << "an answer follows its example";
      EXPECT_PRED2(MatchesShown, Trimmed(block.text), last_answer);
      has_answer = false;
    } else if (block.info == "json deciphered") {
      const Json answer = Json::Parse(last_answer);
      const bool is_summary = last_action == "library_colors";
      const std::string key = SettingValue(is_summary ? kLibraryColorsKey : kGetColorKey);
      const std::string shown = DecryptText(answer.TextOr(is_summary ? "list" : "data", ""), key);
      EXPECT_PRED2(MatchesShown, Trimmed(block.text), shown);
    }
  }
  // Each of the ten actions has its example.
  EXPECT_EQ(actions_shown,
            (std::set<std::string>{"login", "library_list", "library_colors", "get_color",
                                   "new_library", "delete_library", "rename_library",
                                   "upload_library", "add_colors", "delete_colors"}));
}

}  // namespace
}  // namespace tolvane
