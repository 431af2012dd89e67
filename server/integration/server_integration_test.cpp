// Starts the real TolvaneServer program on free loopback ports and talks to it: console run
// with Ctrl-C, HTTPS with a generated certificate, a systemd-style service run, a port in use,
// and options in error.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/files/files.h"
#include "platform/files/temp_folder.h"
#include "platform/http/test_client.h"
#include "platform/json/json.h"

namespace tolvane {
namespace {

using std::chrono::steady_clock;

// A port free on every local address, as the program binds it.
uint16_t FreePort() {
  // Binding port 0 on INADDR_ANY lets the kernel pick a port, which getsockname reads back; the
  // socket is closed before returning, so the server binds that number afresh.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
  socklen_t size = sizeof(address);
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  close(fd);
  return ntohs(address.sin_port);
}

// One run of the program with its output captured.
class ServerProcess {
 public:
  // `files_limit`: the child's limit on open descriptors, set before it runs the program.
  ServerProcess(const std::vector<std::string>& args, const std::vector<std::string>& env,
                std::optional<rlimit> files_limit = std::nullopt) {
    // Two pipes carry the child's standard output and error back to the test; the parent keeps
    // only their read ends.
    int out[2], err[2];
    EXPECT_EQ(pipe(out), 0);
    EXPECT_EQ(pipe(err), 0);
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], 1);
      dup2(err[1], 2);
      close(out[0]);
      close(err[0]);
      // putenv keeps the pointer it is given, so each entry is duplicated to outlive the loop;
      // entries add to or replace the inherited environment.
      for (const std::string& e : env) putenv(strdup(e.c_str()));
      // The limit is set in the child after fork, so the test process keeps its own; a refused
      // limit ends the child with 126 before the program runs.
      if (files_limit && setrlimit(RLIMIT_NOFILE, &*files_limit) != 0) _exit(126);
      std::vector<char*> argv;
      // SetUp asserts that TOLVANE_SERVER_BINARY is set before any ServerProcess is built.
      std::string binary = std::getenv("TOLVANE_SERVER_BINARY");
      argv.push_back(binary.data());
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(binary.c_str(), argv.data());
      // Reached only when execv fails; _exit avoids running the test process's exit handlers and
      // flushing its copied buffers in the child.
      _exit(127);
    }
    // Closing the write ends here lets the parent's reads see end of file once the child and its
    // copies are gone.
    close(out[1]);
    close(err[1]);
    out_ = out[0];
    err_ = err[0];
  }
  // A child whose exit was never collected by Wait is killed and reaped, so an early assertion
  // failure leaves no server running.
  ~ServerProcess() {
    if (pid_ > 0 && status_ < 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    close(out_);
    close(err_);
  }

  // Reads standard output until it holds `text`; false after `seconds` or at its end. The
  // bounds are generous: start-up derives keys, and a busy machine makes it slow.
  bool WaitForOutput(const std::string& text, int seconds = 120) {
    auto deadline = steady_clock::now() + std::chrono::seconds(seconds);
    while (out_text_.find(text) == std::string::npos) {
      // A failed read ends the wait only when Wait has already recorded an exit or the deadline
      // has passed; otherwise the loop polls again. status_ is set only by Wait.
      if (steady_clock::now() > deadline || !ReadSome(out_, out_text_, 100)) {
        if (status_ >= 0 || steady_clock::now() > deadline) return false;
      }
    }
    return true;
  }

  // Sends `signal` and waits for the exit status (-1 after 120 s).
  int Stop(int signal) {
    kill(pid_, signal);
    return Wait();
  }
  int Wait() {
    auto deadline = steady_clock::now() + std::chrono::seconds(120);
    while (steady_clock::now() < deadline) {
      // Both pipes are drained while waiting, so a child that writes more than a pipe holds is not
      // blocked from exiting.
      ReadSome(out_, out_text_, 10);
      ReadSome(err_, err_text_, 10);
      int status = 0;
      // WNOHANG makes this a check rather than a block; the two reads above spend up to 20 ms per
      // pass, which paces the loop.
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        // Once the child has exited, what is left in each pipe is read until a read finds nothing
        // within 10 ms.
        while (ReadSome(out_, out_text_, 10)) {
        }
        while (ReadSome(err_, err_text_, 10)) {
        }
        // A normal exit gives its code, 0 to 255; death by a signal gives 1000 plus its number,
        // e.g. 1009 for SIGKILL, so the two ranges never overlap.
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
        return status_;
      }
    }
    // status_ stays -1 on a timeout, so the destructor still kills the child.
    return -1;
  }

  const std::string& out() const { return out_text_; }
  const std::string& err() const { return err_text_; }

 private:
  // One poll of up to timeout_ms, then one read of at most 4096 bytes; false on timeout, error or
  // end of file, so callers repeat it while it returns true.
  static bool ReadSome(int fd, std::string& into, int timeout_ms) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) <= 0) return false;
    char buffer[4096];
    ssize_t n = read(fd, buffer, sizeof(buffer));
    if (n <= 0) return false;
    into.append(buffer, n);
    return true;
  }

  pid_t pid_ = -1;
  int out_ = -1, err_ = -1;
  // The exit status once Wait has collected it, -1 until then.
  int status_ = -1;
  std::string out_text_, err_text_;
};

class ServerIntegrationTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("TOLVANE_SERVER_BINARY"), nullptr) << "run through ctest";
  }
  // Each run gets the fixture's own shared-data folder, discovery on port 0 on loopback, and a
  // known first admin password. PortInUseEndsWithStatus255 replaces element 0, so the shared-data
  // entry must stay first.
  std::vector<std::string> Environment() const {
    return {"TOLVANE_SHARED_DATA=" + shared_.path().string(), "TOLVANE_DISCOVERY_PORT=0",
            "TOLVANE_DISCOVERY_INTERFACE=127.0.0.1",
            "TOLVANE_INITIAL_ADMIN_PASSWORD=integration-secret"};
  }
  std::filesystem::path DataFolder() const { return shared_.path() / "Tolvane Server"; }

  // Credentials travel as headers to /api, and the request carries no body.
  static http::Request Login(const std::string& password) {
    http::Request request;
    request.target = "/api";
    request.headers = {{"action", "login"}, {"user", "Admin"}, {"pass", password}};
    return request;
  }

  files::TempFolder shared_{"server-integration"};
};

TEST_F(ServerIntegrationTest, ConsoleRunServesCreatesItsDataAndStopsOnCtrlC) {
  uint16_t port = FreePort();
  // An unknown option must not stop the start; the warning it causes is checked after Stop.
  ServerProcess server({"--port=" + std::to_string(port), "--unknownoption=1"}, Environment());
  ASSERT_TRUE(server.WaitForOutput("Application is ready\n")) << server.err();

  http::TestClientOptions client{"127.0.0.1", port, false};
  http::Response login = http::SendForTesting(client, Login("integration-secret"));
  EXPECT_EQ(login.status, 200);
  EXPECT_EQ(login.Header("api"), "1");
  // The token differs on each run, so only the fixed text before and after it is compared.
  EXPECT_TRUE(login.body.starts_with(R"({"action":"login","result":"accepted","token":")"))
      << login.body;
  EXPECT_TRUE(login.body.ends_with(R"(","admin":true})")) << login.body;
  // A wrong password still gets a full answer, with result "denied" and admin false.
  EXPECT_EQ(http::SendForTesting(client, Login("wrong")).body,
            R"({"action":"login","result":"denied","admin":false})");

  http::Request page;
  page.target = "/special/x";
  EXPECT_EQ(http::SendForTesting(client, page).status, 404);
  page.target = "/";  // declined by the application: the browser portal opens a session
  http::Response portal = http::SendForTesting(client, page);
  EXPECT_EQ(portal.status, 200);
  EXPECT_NE(portal.body.find("<html"), std::string::npos);

  // SIGINT is what Ctrl-C sends; the program handles it and exits with 0.
  EXPECT_EQ(server.Stop(SIGINT), 0);
  EXPECT_NE(server.err().find("--unknownoption=1"), std::string::npos);  // warned, not fatal
  EXPECT_TRUE(files::IsFolder(DataFolder()));
  EXPECT_TRUE(files::Exists(DataFolder() / "tolvaneserver.sqlite"));
  auto log = files::ReadFile(DataFolder() / "log.txt");
  ASSERT_TRUE(log.has_value());
  // The log's lines end in CRLF, and the match includes it.
  EXPECT_NE(log->find("api called\r\n"), std::string::npos);
  // A console run gets no stop events, and the password never reaches the log.
  EXPECT_EQ(log->find("App close"), std::string::npos);
  EXPECT_EQ(log->find("integration-secret"), std::string::npos);
}

TEST_F(ServerIntegrationTest, AnswersHttpsWithACertificate) {
  auto key = shared_ / "key.pem", cert = shared_ / "cert.pem", pem = shared_ / "server.pem";
  // Certificate and key are joined into one PEM file, the form --certificate takes; the test is
  // skipped when the openssl command fails.
  std::string command =
      "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=localhost "
      "-keyout '" +
      key.string() + "' -out '" + cert.string() + "' >/dev/null 2>&1 && cat '" + cert.string() +
      "' '" + key.string() + "' > '" + pem.string() + "'";
  if (std::system(command.c_str()) != 0) GTEST_SKIP() << "openssl command not available";
  uint16_t port = FreePort(), secure_port = FreePort();
  ServerProcess server(
      {"--port=" + std::to_string(port), "--secureport=" + std::to_string(secure_port),
       "--certificate=" + pem.string()},
      Environment());
  ASSERT_TRUE(server.WaitForOutput("Application is ready\n")) << server.err();
  http::Response login =
      http::SendForTesting({"127.0.0.1", secure_port, true}, Login("integration-secret"));
  EXPECT_EQ(login.status, 200);
  EXPECT_NE(login.body.find(R"("result":"accepted")"), std::string::npos);
  // The plain port keeps serving beside the secure one; a wrong password still gets status 200,
  // and the denial is in the body.
  EXPECT_EQ(http::SendForTesting({"127.0.0.1", port, false}, Login("x")).status, 200);
  EXPECT_EQ(server.Stop(SIGTERM), 0);
}

TEST_F(ServerIntegrationTest, ServiceRunReportsReadyAndStopsWithTheStopSequence) {
  auto socket_path = shared_ / "notify.sock";
  // The test binds the datagram socket that NOTIFY_SOCKET names and reads what the server sends to
  // it once ready.
  int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Copying at most size - 1 bytes into the zeroed struct keeps the path's terminator.
  std::strncpy(address.sun_path, socket_path.c_str(), sizeof(address.sun_path) - 1);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  std::vector<std::string> env = Environment();
  env.push_back("NOTIFY_SOCKET=" + socket_path.string());
  ServerProcess server({"--port=" + std::to_string(FreePort())}, env);
  ASSERT_TRUE(server.WaitForOutput("Application is ready\n")) << server.err();
  pollfd p{fd, POLLIN, 0};
  // Allows up to 10 s for the datagram after the ready line has appeared on standard output.
  ASSERT_EQ(poll(&p, 1, 10000), 1);
  char buffer[64];
  ssize_t n = recv(fd, buffer, sizeof(buffer), 0);
  // A failed recv gives n = -1, which becomes an empty string here, so the comparison fails
  // instead of reading a negative length.
  EXPECT_EQ(std::string(buffer, n > 0 ? n : 0), "READY=1");
  close(fd);

  EXPECT_EQ(server.Stop(SIGTERM), 0);
  EXPECT_NE(server.out().find("App is shutting down: Request shutdown\n"), std::string::npos);
  auto log = files::ReadFile(DataFolder() / "log.txt");
  ASSERT_TRUE(log.has_value());
  size_t closes = 0;
  // The search resumes one past each match, and the needle cannot overlap itself, so each
  // occurrence is counted once.
  for (size_t at = 0; (at = log->find("App close\r\n", at)) != std::string::npos; ++at) ++closes;
  // Exactly three "App close" lines must follow a SIGTERM in a service run; the console run
  // expects none.
  EXPECT_EQ(closes, 3u);
}

// More libraries than the process may have files open: with only the soft limit low (the server
// raises it to the hard one) and with the hard limit low as well (library files are opened in
// turn). Every library is listed, takes a colour and gives it back.
TEST_F(ServerIntegrationTest, ServesMoreLibrariesThanItMayOpenFiles) {
  // 200 libraries against a limit of 128 files: most library files cannot be open at once.
  constexpr int kLibraries = 200;
  constexpr rlim_t kFewFiles = 128;  // the program itself holds about 40
  rlimit now{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &now), 0);
  // The hard limit must exceed 200 + 128 = 328, so that in the first case the raised soft limit
  // can cover every library.
  if (now.rlim_max <= static_cast<rlim_t>(kLibraries) + kFewFiles)
    GTEST_SKIP() << "the hard limit on open files is too low to tell the cases apart";
  const std::filesystem::path libraries = DataFolder() / "Libraries";
  // Each call goes to /api as Admin with the known password, appended after the caller's own
  // headers.
  auto admin = [](http::Request request) {
    request.target = "/api";
    request.headers.push_back({"user", "Admin"});
    request.headers.push_back({"pass", "integration-secret"});
    return request;
  };
  auto call = [&](uint16_t port, std::vector<std::pair<std::string, std::string>> headers,
                  std::string body = "") {
    http::Request request;
    request.headers = std::move(headers);
    request.body = std::move(body);
    // The body is parsed whatever the status, so a refusal shows up in the result field rather
    // than as a transport error.
    return Json::Parse(http::SendForTesting({"127.0.0.1", port, false}, admin(request)).body);
  };
  {
    uint16_t port = FreePort();
    // A first run makes Library 0.tolva through the API and is stopped before the copies are made,
    // so they copy the file as that run left it.
    ServerProcess seed({"--port=" + std::to_string(port)}, Environment());
    ASSERT_TRUE(seed.WaitForOutput("Application is ready\n")) << seed.err();
    ASSERT_EQ(call(port, {{"action", "new_library"}, {"name", "Library 0"}}).TextOr("result", ""),
              "success");
    ASSERT_EQ(seed.Stop(SIGINT), 0);
  }
  // 199 copies under new names make 200 libraries with the same content.
  for (int i = 1; i < kLibraries; ++i) {
    std::filesystem::copy_file(libraries / "Library 0.tolva",
                               libraries / ("Library " + std::to_string(i) + ".tolva"));
  }

  struct Case {
    rlim_t soft, hard;
  };
  // First case: only the soft limit is low, with the hard limit left as it is. Second case: both
  // limits are low.
  const Case cases[] = {{kFewFiles, now.rlim_max}, {kFewFiles, kFewFiles}};
  for (size_t c = 0; c < std::size(cases); ++c) {
    SCOPED_TRACE("soft " + std::to_string(cases[c].soft) + ", hard " +
                 std::to_string(cases[c].hard));
    uint16_t port = FreePort();
    ServerProcess server({"--port=" + std::to_string(port)}, Environment(),
                         rlimit{cases[c].soft, cases[c].hard});
    ASSERT_TRUE(server.WaitForOutput("Application is ready\n")) << server.err();
    Json list = call(port, {{"action", "library_list"}});
    ASSERT_TRUE(list.HasKey("list")) << list.ToText(JsonNumberStyle::kG20);
    // Each earlier case added one "New c" library, so the first case lists 200 and the second
    // lists 201.
    EXPECT_EQ(list.Get("list").Elements().size(), kLibraries + c);  // and the new ones
    // The colour name changes with the case, "Colour 0" then "Colour 1", so that the final run can
    // look for the second case's colour.
    const std::string colour = "Colour " + std::to_string(c);
    const std::string body = R"([{"type":"lab","name":")" + colour + R"(","l":50,"a":10,"b":-10}])";
    for (int i = 0; i < kLibraries; ++i) {
      const std::string library = "Library " + std::to_string(i);
      Json added = call(port, {{"action", "add_colors"}, {"library", library}}, body);
      ASSERT_EQ(added.TextOr("result", ""), "complete") << library;
      ASSERT_EQ(added.IntegerOr("errors", -1), 0) << library;
    }
    // The step is 200 / 4 = 50, so libraries 0, 50, 100 and 150 are read back.
    for (int i = 0; i < kLibraries; i += kLibraries / 4) {
      Json got = call(port, {{"action", "get_color"},
                             {"library", "Library " + std::to_string(i)},
                             {"reference", colour}});
      EXPECT_TRUE(got.HasKey("data")) << got.ToText(JsonNumberStyle::kG20);
    }
    EXPECT_EQ(call(port, {{"action", "new_library"}, {"name", "New " + std::to_string(c)}})
                  .TextOr("result", ""),
              "success");
    EXPECT_EQ(server.Stop(SIGINT), 0);
  }
  // Every colour reached its file: a new start reads them all back.
  uint16_t port = FreePort();
  // A fresh start with both limits low must find "Colour 1", added by the last case, in all 200
  // libraries.
  ServerProcess server({"--port=" + std::to_string(port)}, Environment(),
                       rlimit{kFewFiles, kFewFiles});
  ASSERT_TRUE(server.WaitForOutput("Application is ready\n")) << server.err();
  for (int i = 0; i < kLibraries; ++i) {
    Json got = call(port, {{"action", "get_color"},
                           {"library", "Library " + std::to_string(i)},
                           {"reference", "Colour 1"}});
    ASSERT_TRUE(got.HasKey("data")) << i;
  }
  EXPECT_EQ(server.Stop(SIGINT), 0);
  // All four runs use the same DataFolder(), so this reads the log.txt that stands after the last
  // run.
  auto log = files::ReadFile(DataFolder() / "log.txt");
  ASSERT_TRUE(log.has_value());
  EXPECT_EQ(log->find("could not be"), std::string::npos);
}

TEST_F(ServerIntegrationTest, PortInUseEndsWithStatus255) {
  uint16_t port = FreePort();
  ServerProcess first({"--port=" + std::to_string(port)}, Environment());
  ASSERT_TRUE(first.WaitForOutput("Application is ready\n")) << first.err();
  // A data folder of its own: a second server on the first one's would end before listening.
  files::TempFolder other_shared("server-integration-second");
  std::vector<std::string> environment = Environment();
  // Element 0 of Environment() is the TOLVANE_SHARED_DATA entry.
  environment[0] = "TOLVANE_SHARED_DATA=" + other_shared.path().string();
  ServerProcess second({"--port=" + std::to_string(port)}, environment);
  // Wait rather than WaitForOutput: this server never becomes ready, and it ends by itself with
  // 255.
  EXPECT_EQ(second.Wait(), 255);
  EXPECT_NE(second.err().find("Please check to see if port " + std::to_string(port) +
                              " is already in use."),
            std::string::npos);
  EXPECT_EQ(first.Stop(SIGINT), 0);
}

// Options in error end the program at once, before Opening (which makes the data folder and
// starts discovery) and before any listener; "--help" prints the table and ends with 0.
TEST_F(ServerIntegrationTest, BadOptionsEndTheProgramBeforeAnythingStarts) {
  const std::string port = std::to_string(FreePort());
  const std::string no_key = (shared_ / "no-key.pem").string();
  // A certificate file with its key written to /dev/null, so it holds no private key; that case is
  // skipped when openssl is missing.
  const bool openssl = std::system(("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "
                                    "/CN=localhost -keyout /dev/null -out '" +
                                    no_key + "' >/dev/null 2>&1")
                                       .c_str()) == 0;
  const struct {
    std::vector<std::string> args;
    int status;
    const char* message;  // in standard error; for status 0, in standard output
  } cases[] = {
      {{"--port=abc"}, 2, "Option --port=abc: not a whole number"},
      {{"--port=" + port, "--maxsockets=0"}, 2, "Option --maxsockets=0: out of range"},
      {{"--port=" + port, "--SecurePort=70000"}, 2, "Option --SecurePort=70000: out of range"},
      {{"--port=" + port, "--keepalive=0"}, 2, "Option --keepalive=0: out of range"},
      {{"--port=" + port, "--maxbodysize=4M"}, 2, "Option --maxbodysize=4M: not a whole number"},
      {{"--port", port}, 2, "Argument --port is not an option: options are written --name=value"},
      {{"--port=" + port, "serve"}, 2, "Argument serve is not an option"},
      {{"--port=" + port, "--buffersize=1"}, 2, "Option --buffersize=1: out of range (4096 to"},
      {{"--port=" + port, "--certificate=" + (shared_ / "none.pem").string()},
       2,
       "none.pem could not be loaded: it does not exist."},
      {{"--port=" + port, "--certificate=" + no_key},
       2,
       "no-key.pem could not be loaded: it holds no private key."},
      {{"--port=" + port, "--help"}, 0, "  --maxsocketsperaddress=N"},
      {{"--help", "--port=0"}, 0, "  --reset-admin-password "},
  };
  for (const auto& c : cases) {
    // Each case's last argument names it in failures, and is also what picks out the no-key case
    // below.
    SCOPED_TRACE(c.args.back());
    if (c.args.back() == "--certificate=" + no_key && !openssl) continue;
    ServerProcess server(c.args, Environment());
    EXPECT_EQ(server.Wait(), c.status);
    EXPECT_NE((c.status == 0 ? server.out() : server.err()).find(c.message), std::string::npos)
        << server.out() << server.err();
    // No case may reach readiness, including the two --help runs that exit with 0.
    EXPECT_EQ(server.out().find("Application is ready"), std::string::npos);
    // The listeners open only after Opening, which makes the data folder.
    EXPECT_FALSE(files::Exists(DataFolder())) << "Opening ran";
  }
}

}  // namespace
}  // namespace tolvane
