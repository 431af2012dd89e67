/*
 * Runs the server the load tests use and the helpers around it: StartServer picks ports and
 * launches the process, StopServer and ServerResidentKib act on that process, AddAccount writes
 * straight into its SQLite database, and AddSpectralColours and ExpectLibraries go through an
 * administrator's API client on port_. StartServer has to succeed before any of the others is
 * called.
 */
#include "tests/load/load_fixture.h"

#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <thread>
#include <vector>

#include "foundation/password.h"
#include "platform/sqlite/sqlite.h"

namespace tolvane::load {

void LoadTest::StartServer() {
  // A port found free may be taken before the program binds it (tests that open thousands of
  // client sockets cycle through the same range): then another one is tried.
  for (int attempt = 1;; ++attempt) {
    port_ = FreeTcpPort();
    discovery_port_ = FreeUdpPort();
    server_ = std::make_unique<ServerProcess>(shared_.path(), port_, discovery_port_, server_args_);
    if (server_->WaitUntilReady()) return;
    const std::string error = server_->StandardError() + server_->StandardOutput();
    // Only a port clash is retried, with fresh ports each time, for at most five attempts; any
    // other start failure ends the test at once.
    if (attempt == 5 || error.find("already in use") == std::string::npos) {
      FAIL() << ServerBinary() << "\n" << server_->StandardError();
    }
  }
}

void LoadTest::StopServer(int signal) {
  const int status = server_->Stop(signal);
  if (signal == SIGKILL) {
    // Stop reports a run ended by SIGKILL as 1000 plus the signal number, which is 1009 on Linux.
    EXPECT_EQ(status, 1000 + SIGKILL);
  } else {
    EXPECT_EQ(status, 0) << server_->StandardError();
  }
}

long LoadTest::ServerResidentKib() const {
  std::ifstream status("/proc/" + std::to_string(server_->pid()) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
  return 0;
}

void LoadTest::RaiseDescriptorLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
}

bool LoadTest::HasDescriptorsFor(size_t sockets) {
  rlimit limit{};
  // 512 descriptors are kept in reserve, so 10,000 sockets need a soft limit of at least 10,512.
  return getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur >= sockets + 512;
}

void LoadTest::AddAccount(const std::string& name, const std::string& password, bool admin) {
  sqlite::Database db(DataFolder() / "tolvaneserver.sqlite");
  ASSERT_TRUE(db.Connect());
  const std::string seed = NewHashSeed();
  const std::string insert =
      "INSERT INTO `Users` (`HashSeed`, `Login`, `PasswordHash`, `Admin`, `Deleted`, "
      "`Disabled`) VALUES ('" +
      seed + "', '" + name + "', '" + HashPassword(password, seed) + "', " + (admin ? "1" : "0") +
      ", 0, 0)";
  // The server may be writing the database (its log rows) at that moment.
  bool added = false;
  // Tries up to 100 times, 50 ms apart, which gives about 5 s; because `added` is assigned in the
  // condition, the loop stops at the first success.
  for (int i = 0; i < 100 && !(added = db.ExecuteSQL(insert)); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(added) << db.ErrorMessage();
}

void LoadTest::AddSpectralColours(const std::string& library, int count,
                                  const std::function<std::string(int)>& name) {
  ApiClient client = AdminClient();
  for (int first = 0; first < count; first += 1000) {
    std::vector<std::string> names;
    // std::min trims the last batch, so a count of 2,500 is sent as 1,000, then 1,000, then 500.
    for (int i = first; i < std::min(count, first + 1000); ++i) names.push_back(name(i));
    ApiAnswer answer =
        client.Call("add_colors", {{"library", library}}, SpectralColoursBody(names));
    ASSERT_EQ(answer.Result(), "complete") << answer.body;
    // A missing "errors" key reads as -1, so it fails the check.
    ASSERT_EQ(answer.json.IntegerOr("errors", -1), 0) << answer.body;
  }
}

void LoadTest::ExpectLibraries(const LibraryModel& model) {
  ApiClient client = AdminClient();
  std::optional<std::vector<std::string>> names = client.LibraryNames();
  ASSERT_TRUE(names.has_value());
  std::set<std::string> listed(names->begin(), names->end());
  std::set<std::string> expected;
  for (const auto& [library, colours] : model) expected.insert(library);
  EXPECT_EQ(listed, expected);
  for (const auto& [library, colours] : model) {
    std::optional<std::vector<std::string>> held = client.ColourNames(library);
    ASSERT_TRUE(held.has_value()) << library;
    EXPECT_EQ(std::set<std::string>(held->begin(), held->end()), colours) << library;
    // The set comparison above collapses duplicates, and this size check catches them.
    EXPECT_EQ(held->size(), colours.size()) << library << ": a colour is held twice";
  }
}

}  // namespace tolvane::load
