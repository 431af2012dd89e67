// The command line's password reset run beside a serving server: the old password's API token and
// portal session stop working within seconds, and the new password logs in, even in the second
// before the server notices the reset.
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <regex>
#include <string>
#include <thread>

#include "platform/sqlite/sqlite.h"
#include "tests/load/load_fixture.h"

namespace tolvane::load {
namespace {

using namespace std::chrono_literals;

// How long the server may take to notice the reset; it polls about every second.
constexpr auto kNoticeBound = 15s;

// Runs `TolvaneServer --reset-admin-password` on `shared_data` with `input` on its standard
// input; its exit status, or -1 when it could not be run.
int RunReset(const std::filesystem::path& shared_data, const std::string& input) {
  int in[2];
  if (pipe(in) != 0) return -1;
  const std::string binary = ServerBinary().string();
  const std::string shared = "TOLVANE_SHARED_DATA=" + shared_data.string();
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], STDIN_FILENO);
    close(in[0]);
    close(in[1]);
    putenv(const_cast<char*>(shared.c_str()));
    execl(binary.c_str(), binary.c_str(), "--reset-admin-password", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(in[0]);
  if (pid < 0) {
    close(in[1]);
    return -1;
  }
  const bool written = write(in[1], input.data(), input.size()) == ssize_t(input.size());
  close(in[1]);
  int status = 0;
  waitpid(pid, &status, 0);
  return written && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A portal page in the browser's place: it loads the login page and sends the events its
// runtime would send.
class PortalPage {
 public:
  explicit PortalPage(uint16_t port) : connection_(port) {}

  // Loads the page and logs in; the text of the answer to the login.
  std::string LogIn(const std::string& login, const std::string& password) {
    http::Request load;
    load.method = "GET";
    load.target = "/";
    std::optional<http::Response> page = connection_.Send(load);
    if (!page) return "no page";
    std::smatch m;
    if (!std::regex_search(page->body, m, std::regex(R"re("session":"([0-9a-f]+)")re")))
      return "no session";
    session_ = m[1];
    const std::string name = Id(page->body, R"re(<input id="(c\d+)"[^>]*type="text")re");
    const std::string secret = Id(page->body, R"re(<input id="(c\d+)"[^>]*type="password")re");
    const std::string button =
        Id(page->body, R"re(<button type="button" id="(c\d+)"[^>]*data-default)re");
    return Events(R"({"type":"text","id":")" + name + R"(","value":")" + login + R"("},)" +
                  R"({"type":"text","id":")" + secret + R"(","value":")" + password + R"("},)" +
                  R"({"type":"press","id":")" + button + R"("})");
  }

  // Sends one batch of events (JSON objects, comma-separated); the answer's text.
  std::string Events(const std::string& events) {
    http::Request request;
    request.method = "POST";
    request.target = "/ui/event";
    request.headers = {{"Content-Type", "application/json"}, {"X-UI-Session", session_}};
    request.body = R"({"seq":)" + std::to_string(++sequence_) + R"(,"events":[)" + events + "]}";
    std::optional<http::Response> answer = connection_.Send(request);
    return answer ? answer->body : "no answer";
  }

 private:
  static std::string Id(const std::string& document, const char* pattern) {
    std::smatch m;
    return std::regex_search(document, m, std::regex(pattern)) ? std::string(m[1]) : "";
  }

  HttpConnection connection_;
  std::string session_;
  int sequence_ = 0;
};

class ResetWhileRunningTest : public LoadTest {};

TEST_F(ResetWhileRunningTest, EndsTheOldTokenAndPortalSessionAndLogsInTheServerDatabase) {
  ApiClient old_client = AdminClient();
  ASSERT_TRUE(old_client.LibraryNames().has_value());
  ASSERT_FALSE(old_client.token().empty());
  PortalPage old_page(port_);
  ASSERT_NE(old_page.LogIn(kAdminUser, kAdminPassword).find("User Administration"),
            std::string::npos);

  const std::string new_password = "after-the-reset";
  ASSERT_EQ(RunReset(shared_.path(), new_password + "\n"), 0);
  // A client that logs in with the new password at once, most likely before the server's next
  // look at the server database.
  ApiClient early_client(port_, kAdminUser, new_password);
  ASSERT_TRUE(early_client.LibraryNames().has_value());

  const auto deadline = std::chrono::steady_clock::now() + kNoticeBound;
  bool token_refused = false, page_reloads = false;
  while (!(token_refused && page_reloads) && std::chrono::steady_clock::now() < deadline) {
    if (!token_refused) token_refused = !old_client.LibraryNames().has_value();
    if (!page_reloads) page_reloads = old_page.Events("") == R"({"reload":true})";
    if (!(token_refused && page_reloads)) std::this_thread::sleep_for(100ms);
  }
  EXPECT_TRUE(token_refused) << "the token made with the old password still works";
  EXPECT_TRUE(page_reloads) << "the portal session logged in with the old password goes on";
  EXPECT_NE(old_client.Call("new_library", {{"name", "After"}}).Result(), "success");
  EXPECT_TRUE(early_client.LibraryNames().has_value())
      << "the token made with the new password before the server noticed the reset was ended";

  ApiClient new_client(port_, kAdminUser, new_password);
  EXPECT_TRUE(new_client.LibraryNames().has_value());
  EXPECT_FALSE(ApiClient(port_, kAdminUser, kAdminPassword).LibraryNames().has_value());
  PortalPage new_page(port_);
  EXPECT_NE(new_page.LogIn(kAdminUser, new_password).find("User Administration"),
            std::string::npos);

  sqlite::Database db(DataFolder() / "tolvaneserver.sqlite");
  ASSERT_TRUE(db.Connect()) << db.ErrorMessage();
  auto rows = db.SelectSQL(
      "SELECT COUNT(*) FROM LogMessages WHERE Message = 'The password of the account Admin was "
      "reset from the command line'");
  ASSERT_TRUE(rows && !rows->AfterLastRow());
  EXPECT_EQ(rows->ColumnInteger(0), 1);
}

}  // namespace
}  // namespace tolvane::load
