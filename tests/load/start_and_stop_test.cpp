// The program's start and end as an operator meets them: a start that cannot serve ends at once,
// before anything listens, naming what is wrong; one server per data folder; a clean stop
// leaves a server database that is whole on its own; and what a new install makes is private.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/files/temp_folder.h"
#include "platform/sqlite/sqlite.h"
#include "tests/load/load_fixture.h"

namespace tolvane::load {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;

constexpr char kDataFolderName[] = "Tolvane Server";

void WriteFile(const fs::path& file, const std::string& content) {
  std::ofstream(file, std::ios::binary) << content;
}

// Waits for the program to end by itself, within a deadline that only a hang exceeds.
int EndStatus(ServerProcess& server) {
  const int status = server.WaitForExit(seconds(30));
  if (status < 0) server.Stop(SIGKILL);
  return status;
}

TEST(StartUp, EndsBeforeListeningWhenItCannotServe) {
  // Each case spoils one thing the server needs in a fresh shared folder; the expected status and
  // the path its message must name follow from the README's options section. The cases hold for
  // root as for any user: no mode bits are relied on.
  struct Case {
    const char* what;
    // Prepares `shared` and adds to the program's options and environment; answers the path
    // the message must name.
    std::function<std::string(const fs::path& shared, std::vector<std::string>& args,
                              std::vector<std::string>& env)>
        prepare;
    int status;
    const char* cause;  // a part of the message beside the path
  };
  auto data = [](const fs::path& shared) {
    fs::create_directories(shared / kDataFolderName);
    return shared / kDataFolderName;
  };
  const Case cases[] = {
      {"data folder under a regular file",
       [](const fs::path& shared, auto&, auto& env) {
         WriteFile(shared / "plain", "");
         env.push_back("TOLVANE_SHARED_DATA=" + (shared / "plain" / "data").string());
         return (shared / "plain" / "data" / kDataFolderName).string();
       },
       3, "could not be created"},
      {"server database is a folder",
       [&](const fs::path& shared, auto&, auto&) {
         fs::create_directory(data(shared) / "tolvaneserver.sqlite");
         return (data(shared) / "tolvaneserver.sqlite").string();
       },
       3, "could not be opened"},
      {"server database is not a database",
       [&](const fs::path& shared, auto&, auto&) {
         WriteFile(data(shared) / "tolvaneserver.sqlite", std::string(4096, 'x'));
         return (data(shared) / "tolvaneserver.sqlite").string();
       },
       3, "could not be opened"},
      {"log is a folder",
       [&](const fs::path& shared, auto&, auto&) {
         fs::create_directory(data(shared) / "log.txt");
         return (data(shared) / "log.txt").string();
       },
       3, "cannot be opened for writing"},
      {"library folder is a file",
       [&](const fs::path& shared, auto&, auto&) {
         WriteFile(data(shared) / "Libraries", "");
         return (data(shared) / "Libraries").string();
       },
       3, "could not be created"},
      {"certificate is a device",
       [](const fs::path&, auto& args, auto&) {
         args.push_back("--certificate=/dev/zero");
         return std::string("/dev/zero");
       },
       2, "not a regular file"},
      {"certificate is a FIFO",
       [](const fs::path& shared, auto& args, auto&) {
         const std::string fifo = (shared / "certificate.pem").string();
         mkfifo(fifo.c_str(), 0600);
         args.push_back("--certificate=" + fifo);
         return fifo;
       },
       2, "not a regular file"},
      {"certificate is huge",
       [](const fs::path& shared, auto& args, auto&) {
         const fs::path huge = shared / "certificate.pem";
         WriteFile(huge, "-----BEGIN CERTIFICATE-----\n");
         fs::resize_file(huge, 1ull << 30);  // sparse: no disk used
         args.push_back("--certificate=" + huge.string());
         return huge.string();
       },
       2, "larger than"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    files::TempFolder shared("start-up");
    std::vector<std::string> args, env;
    const std::string named = c.prepare(shared.path(), args, env);
    ServerProcess server(shared.path(), FreeTcpPort(), FreeUdpPort(), args, env);
    EXPECT_EQ(EndStatus(server), c.status) << server.StandardError();
    EXPECT_EQ(server.StandardOutput().find("Application is ready"), std::string::npos);
    const std::string error = server.StandardError();
    EXPECT_NE(error.find(named), std::string::npos) << error;
    EXPECT_NE(error.find(c.cause), std::string::npos) << error;
  }
}

// Folders the server's user may not use. Root may use any folder, so as root the server runs as
// the user "nobody" to meet what an ordinary service user meets; the folders are the test's.
TEST(StartUp, EndsWhenAFolderIsNotItsUsersToUse) {
  const bool root = geteuid() == 0;
  const uid_t user = root ? 65534 : geteuid();
  const std::optional<uid_t> run_as = root ? std::optional<uid_t>(user) : std::nullopt;
  const struct Case {
    const char* what;
    bool needs_root;    // the folder must belong to another user
    mode_t mode;        // of the spoilt folder
    bool library;       // the library folder, else the parent of the shared folder
    const char* cause;  // beside the path in the message
  } cases[] = {
      // The README promises status 3 for a library folder that cannot be opened or written.
      {"library folder of another user", true, 0700, true, "cannot be read: Permission denied"},
      {"read-only library folder", false, 0500, true, "cannot be written: Permission denied"},
      {"library folder that cannot be listed", false, 0300, true,
       "cannot be read: Permission denied"},
      // The shared folder's parent may not be written: the data folder's parent is then missing,
      // and the cause is the parent's, not "No such file or directory".
      {"parent of the shared folder read-only", false, 0555, false,
       "could not be created: Permission denied"},
  };
  if (root) {
    // The server's user must reach the test's folders, which lie in the temporary folder.
    for (fs::path p = fs::temp_directory_path(); p != p.root_path(); p = p.parent_path()) {
      if ((fs::status(p).permissions() & fs::perms::others_exec) == fs::perms::none)
        GTEST_SKIP() << "the user nobody cannot enter " << p
                     << ", which holds the temporary folder; set TMPDIR to one it can enter";
    }
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needs_root && !root) continue;  // an ordinary user cannot give a folder away
    files::TempFolder shared("unusable");
    const fs::path data = shared.path() / kDataFolderName;
    fs::create_directories(data / "Libraries");
    fs::create_directories(shared.path() / "locked");
    for (const fs::path& path : {shared.path(), data, data / "Libraries", shared.path() / "locked"})
      ASSERT_EQ(chown(path.c_str(), user, static_cast<gid_t>(-1)), 0) << path;
    std::vector<std::string> env;
    fs::path named;
    if (c.library) {
      named = data / "Libraries";
      if (c.needs_root) {
        ASSERT_EQ(chown(named.c_str(), 0, 0), 0);
      }
    } else {
      named = shared.path() / "locked" / "shared" / kDataFolderName;
      env.push_back("TOLVANE_SHARED_DATA=" + (shared.path() / "locked" / "shared").string());
      if (root) {
        ASSERT_EQ(chown((shared.path() / "locked").c_str(), 0, 0), 0);
      }
    }
    ASSERT_EQ(chmod((c.library ? named : shared.path() / "locked").c_str(), c.mode), 0);
    ServerProcess server(shared.path(), FreeTcpPort(), FreeUdpPort(), {}, env, run_as);
    EXPECT_EQ(EndStatus(server), 3) << server.StandardError();
    EXPECT_EQ(server.StandardOutput().find("Application is ready"), std::string::npos);
    const std::string error = server.StandardError();
    EXPECT_NE(error.find(named.string() + " " + c.cause), std::string::npos) << error;
  }
}

// A first start that cannot open its port leaves no server database and no password file, so
// that the next start makes the first administrator from what it is then given.
TEST(StartUp, AFirstStartWithoutItsPortLeavesNoDatabase) {
  files::TempFolder shared("port-taken");
  ServerProcess first(shared.path(), FreeTcpPort(), FreeUdpPort(), {},
                      {"TOLVANE_INITIAL_ADMIN_PASSWORD="});
  ASSERT_TRUE(first.WaitUntilReady()) << first.StandardError();
  files::TempFolder other("port-taken-second");
  ServerProcess second(other.path(), first.port(), FreeUdpPort(), {},
                       {"TOLVANE_INITIAL_ADMIN_PASSWORD="});
  EXPECT_EQ(EndStatus(second), 255) << second.StandardError();
  const fs::path data = other.path() / kDataFolderName;
  for (const char* name : {"tolvaneserver.sqlite", "tolvaneserver.sqlite-wal",
                           "tolvaneserver.sqlite-shm", "initial_admin_password.txt"}) {
    EXPECT_FALSE(fs::exists(data / name)) << name;
  }
  EXPECT_EQ(first.Stop(SIGINT), 0);
  // A later start on a free port makes the account with the password it is given now.
  ServerProcess third(other.path(), FreeTcpPort(), FreeUdpPort());
  ASSERT_TRUE(third.WaitUntilReady()) << third.StandardError();
  EXPECT_TRUE(ApiClient(third.port(), kAdminUser, kAdminPassword).LibraryNames().has_value());
  EXPECT_EQ(third.Stop(SIGINT), 0);
}

// Run by hand, a hang-up (the terminal closed) stops the server as Ctrl-C does, and says so on
// standard error and in the log.
TEST(StartUp, AHangUpStopsAConsoleServerWithAMessage) {
  files::TempFolder shared("hang-up");
  ServerProcess server(shared.path(), FreeTcpPort(), FreeUdpPort());
  ASSERT_TRUE(server.WaitUntilReady()) << server.StandardError();
  EXPECT_EQ(server.Stop(SIGHUP), 0);
  EXPECT_NE(server.StandardError().find("Stopped on SIGHUP"), std::string::npos)
      << server.StandardError();
  std::ifstream log(shared.path() / kDataFolderName / "log.txt");
  const std::string text((std::istreambuf_iterator<char>(log)), {});
  EXPECT_NE(text.find("Stopped on SIGHUP"), std::string::npos);
}

// A start held in a blocking call still ends on a stop: the settings file made a FIFO holds the
// start in its open() (waiting for a writer that never comes), after the data folder is made.
TEST(StartUp, AStopWhileStartingEndsTheProgram) {
  for (const int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal);
    files::TempFolder shared("stop-starting");
    ASSERT_EQ(mkfifo((shared.path() / "Tolvane Pro.prefs").c_str(), 0600), 0);
    ServerProcess server(shared.path(), FreeTcpPort(), FreeUdpPort());
    const auto deadline = std::chrono::steady_clock::now() + seconds(30);
    while (!fs::exists(shared.path() / kDataFolderName) && server.Running() &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(server.Stop(signal), 1000 + signal) << server.StandardError();
  }
}

class ServerRunTest : public LoadTest {};

TEST_F(ServerRunTest, ASecondServerOnTheDataFolderEndsAndTheFirstServesOn) {
  files::TempFolder output("second-server");
  ServerProcess second(output.path(), FreeTcpPort(), FreeUdpPort(), {},
                       {"TOLVANE_SHARED_DATA=" + shared_.path().string()});
  EXPECT_EQ(EndStatus(second), 2);
  EXPECT_EQ(second.StandardOutput().find("Application is ready"), std::string::npos);
  EXPECT_NE(second.StandardError().find("Another server is running on the data folder " +
                                        DataFolder().string()),
            std::string::npos)
      << second.StandardError();
  EXPECT_TRUE(server_->Running());
  EXPECT_TRUE(AdminClient().LibraryNames().has_value());
}

// A copy of the server database alone, made after a clean stop, holds everything: the stop
// folded its write-ahead log in and removed it, and closed every library.
TEST_F(ServerRunTest, ACleanStopLeavesWholeFiles) {
  const struct {
    const char* what;
    int signal;
    bool service;  // run under the service manager: the stop sequence, else the console's end
  } cases[] = {
      {"console Ctrl-C", SIGINT, false},
      {"console SIGTERM", SIGTERM, false},
      {"service stop", SIGTERM, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.service) {
      // The notifications go nowhere; the server only needs to know it runs as a service.
      StopServer(SIGINT);
      server_ = std::make_unique<ServerProcess>(
          shared_.path(), port_, discovery_port_, server_args_,
          std::vector<std::string>{"NOTIFY_SOCKET=" + (shared_.path() / "no-socket").string()});
      ASSERT_TRUE(server_->WaitUntilReady()) << server_->StandardError();
    }
    const std::string library = std::string("Stop ") + c.what;
    ApiClient client = AdminClient();
    ASSERT_EQ(client.Call("new_library", {{"name", library}}).Result(), "success");
    AddSpectralColours(library, 3, [](int i) { return "Colour " + std::to_string(i); });

    EXPECT_EQ(server_->Stop(c.signal), 0) << server_->StandardError();
    for (const auto& entry : fs::recursive_directory_iterator(DataFolder())) {
      const std::string name = entry.path().filename().string();
      EXPECT_FALSE(name.ends_with("-wal") || name.ends_with("-shm") || name.ends_with("-journal"))
          << entry.path();
    }
    files::TempFolder copy("stop-copy");
    fs::copy_file(DataFolder() / "tolvaneserver.sqlite", copy.path() / "tolvaneserver.sqlite");
    sqlite::Database db(copy.path() / "tolvaneserver.sqlite");
    ASSERT_TRUE(db.Connect()) << db.ErrorMessage();
    auto admins = db.SelectSQL("SELECT COUNT(*) FROM `Users` WHERE `Login` = 'Admin'");
    ASSERT_TRUE(admins) << db.ErrorMessage();
    EXPECT_EQ(admins->ColumnInteger(0), 1);
    // The library's creation is logged to the database: the copy has the rows of this run.
    auto rows = db.SelectSQL("SELECT COUNT(*) FROM `LogMessages`");
    ASSERT_TRUE(rows) << db.ErrorMessage();
    EXPECT_GT(rows->ColumnInteger(0), 0);

    StartServer();
    EXPECT_EQ(AdminClient().ColourNames(library)->size(), 3u);
  }
}

// Everything a new install makes is owner-only under the usual umask; the first password's file
// included, on the path that writes it.
TEST(Privacy, ANewInstallMakesOnlyOwnerOnlyFilesWhateverTheUmask) {
  files::TempFolder shared("private");
  const mode_t old_umask = umask(022);
  ServerProcess server(shared.path(), FreeTcpPort(), FreeUdpPort(), {},
                       {"TOLVANE_INITIAL_ADMIN_PASSWORD="});
  umask(old_umask);
  ASSERT_TRUE(server.WaitUntilReady()) << server.StandardError();
  const fs::path data = shared.path() / kDataFolderName;
  const std::string password = [&] {
    std::ifstream in(data / "initial_admin_password.txt");
    std::string line;
    std::getline(in, line);
    return line;
  }();
  ApiClient client(server.port(), kAdminUser, password);
  ASSERT_EQ(client.Call("new_library", {{"name", "Private"}}).Result(), "success");
  ASSERT_EQ(client.Call("add_colors", {{"library", "Private"}}, LabColoursBody({"One"})).Result(),
            "complete");
  // An upload is streamed to a temporary file that becomes the library: its own kind of path.
  std::ifstream made(data / "Libraries" / "Private.tolva", std::ios::binary);
  const std::string library_file((std::istreambuf_iterator<char>(made)), {});
  ASSERT_EQ(client.Call("upload_library", {{"name", "Uploaded"}}, library_file).Result(),
            "success");

  // Every kind of file a running new install has: the folders, the server database with its
  // write-ahead log and shared memory, the log, the lock, the first password, a library.
  std::vector<std::string> seen;
  auto mode_of = [](const fs::path& path) {
    struct stat st {};
    lstat(path.c_str(), &st);
    return st.st_mode & 07777;
  };
  EXPECT_EQ(mode_of(data), 0700u);
  for (const auto& entry : fs::recursive_directory_iterator(data)) {
    seen.push_back(entry.path().filename().string());
    EXPECT_EQ(mode_of(entry.path()), entry.is_directory() ? 0700u : 0600u) << entry.path();
  }
  for (const char* kind :
       {"Libraries", "tolvaneserver.sqlite", "tolvaneserver.sqlite-wal", "tolvaneserver.sqlite-shm",
        "log.txt", "tolvaneserver.lock", "initial_admin_password.txt", "Private.tolva"}) {
    EXPECT_NE(std::find(seen.begin(), seen.end(), kind), seen.end()) << kind << " not made";
  }
  EXPECT_EQ(server.Stop(SIGINT), 0);
}

// An install from before the files were private is tightened at its next start, with one line.
TEST(Privacy, AnOlderInstallIsTightenedAtStart) {
  files::TempFolder shared("tighten");
  const fs::path data = shared.path() / kDataFolderName;
  fs::create_directories(data / "Libraries");
  WriteFile(data / "log.txt", "");
  for (const fs::path& path : {data, data / "Libraries"}) chmod(path.c_str(), 0755);
  chmod((data / "log.txt").c_str(), 0644);
  ServerProcess server(shared.path(), FreeTcpPort(), FreeUdpPort());
  ASSERT_TRUE(server.WaitUntilReady()) << server.StandardError();
  EXPECT_EQ(server.Stop(SIGINT), 0);
  struct stat st {};
  for (const fs::path& path : {data, data / "Libraries", data / "log.txt"}) {
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 077, 0u) << path;
  }
  std::ifstream in(data / "log.txt");
  int lines = 0;
  for (std::string line; std::getline(in, line);)
    lines += line.starts_with("Made 3 files and folders in " + data.string());
  EXPECT_EQ(lines, 1);
}

}  // namespace
}  // namespace tolvane::load
