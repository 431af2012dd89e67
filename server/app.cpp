#include "server/app.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <thread>

#include "colour/colour_transforms.h"
#include "foundation/server_database.h"
#include "foundation/well_known_password.h"
#include "platform/files/files.h"
#include "platform/http/web_host_options.h"
#include "platform/text/text.h"
#include "platform/threads/baton.h"
#include "server/client_api.h"
#include "server/colour_profile.h"

namespace tolvane {
namespace {

std::atomic<App*> current_app{nullptr};

// Whether a request is a library upload, judged from its head: uploads get the large body limit.
bool IsLibraryUpload(const http::Request& head) {
  std::string path(head.Path());
  return text::EqualsIgnoreCase(path, "/api") &&
         text::EqualsIgnoreCase(text::Trim(head.Header("action")), "upload_library");
}

// Raised by an opening step when the server cannot serve; Opening refuses to serve with it.
class CannotServe : public std::runtime_error {
 public:
  CannotServe(int status, const std::string& message)
      : std::runtime_error(message), status(status) {}
  int status;
};

// The message of a folder, file or database the server cannot use, with the cause.
CannotServe Unusable(std::string_view what, const std::filesystem::path& path,
                     std::string_view doing, std::string_view cause) {
  return CannotServe(http::WebApplication::kCannotServeStatus,
                     "The " + std::string(what) + " " + path.string() + " " + std::string(doing) +
                         ": " + std::string(cause) + ". The server was not started.");
}

// Creates `folder` when missing. A parent that is missing is made first, so that a parent the
// server may not make or enter is reported as such, not as a missing folder.
void RequireFolder(const std::filesystem::path& folder, std::string_view what) {
  if (files::CreateFolder(folder)) return;
  if (errno == ENOENT) {
    std::error_code parent;
    std::filesystem::create_directories(folder.parent_path(), parent);
    if (parent) throw Unusable(what, folder, "could not be created", parent.message());
    if (files::CreateFolder(folder)) return;
  }
  throw Unusable(
      what, folder, "could not be created",
      errno == EEXIST ? "something that is not a folder has its name" : std::strerror(errno));
}

// Lists `folder` and makes and removes a file in it, as the server's work there will: a folder
// of another user, or a read-only one, must stop the start rather than fail every request.
void RequireUsableFolder(const std::filesystem::path& folder, std::string_view what) {
  files::FileSystem& fs = files::FileSystem::Default();
  if (!fs.List(folder)) throw Unusable(what, folder, "cannot be read", std::strerror(errno));
  const std::filesystem::path probe = folder / files::TemporaryName("start-check");
  std::unique_ptr<files::File> file = fs.Open(probe, files::OpenMode::kCreateNew);
  if (!file) throw Unusable(what, folder, "cannot be written", std::strerror(errno));
  file.reset();
  if (!fs.Remove(probe)) throw Unusable(what, folder, "cannot be written", std::strerror(errno));
}

}  // namespace

App* CurrentApp() { return current_app.load(); }

std::filesystem::path ResourcesFolder() {
  std::error_code ec;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  return exe.parent_path() / "resources";
}

App::App() {
  http::WebHostOptions& options = web_options();
  options.port = 8080;
  options.secure_port = 443;
  options.quit_timeout = std::chrono::seconds(60);
  options.is_upload = IsLibraryUpload;
  options.takes_body = TakesBody;
  options.check_head = [this](const http::Request& head) {
    AssertBatonHeld();  // the web host asks on a worker that holds it
    return CheckUploadHead(head);
  };
  options.credentials_of = [this](const http::Request& head) {
    return HeadCredentialsWithoutBaton(head);
  };
  options.on_failure = [](std::string_view operation, const std::string& message) {
    BatonHolder hold;
    WriteLog("Web host " + std::string(operation) + " failure: " + message, true);
  };
  current_app.store(this);
}

App::~App() {
  App* self = this;
  current_app.compare_exchange_strong(self, nullptr);
}

// --- Opening

void App::Event_Opening(const std::vector<std::string>& args) {
  AssertBatonHeld();
  // The web host has read and checked the options already; this one is the summaries'.
  http::WebHostOptions options;
  (void)http::ParseWebHostOptions(args, options);
  summary_cache_.SetCeiling(options.summary_cache_bytes != 0 ? options.summary_cache_bytes
                                                             : SummaryCache::DefaultCeiling());
  try {
    ServerContext::Global().StartLogWriter();
    OpenDataFolder();
    if (!verified_) verified_ = std::make_unique<SessionTokenTable>();
    start_date_ = DateTime::Now();
    LoadSettings();
    SetUpColourManagement();
    OpenServerDatabaseStep();
    OpenLibraries();
    StartDiscovery();
  } catch (const CannotServe& e) {
    RefuseToServe(e.status, e.what());
  } catch (...) {
    // Opening ends at the failed step, silently; the server runs with what it has.
  }
}

void App::OpenDataFolder() {
  std::filesystem::path folder = files::SharedDataFolder() / std::string(kDataFolderName);
  ServerContext& context = ServerContext::Global();
  context.SetFolder(folder);
  RequireFolder(folder, "data folder");
  // Two servers on one folder would each cache the libraries and undo each other's changes.
  data_folder_lock_ = files::ExclusiveLock::TryLock(folder / std::string(kLockFileName));
  if (!data_folder_lock_) {
    if (errno == EWOULDBLOCK) {
      throw CannotServe(kDataFolderInUseStatus, "Another server is running on the data folder " +
                                                    folder.string() +
                                                    ". The server was not started.");
    }
    throw Unusable("data folder", folder, "cannot be written", std::strerror(errno));
  }
  // Installs from before the server's files were private are tightened once.
  const int tightened = files::MakeOwnerOnly(folder);
  if (const std::string problem = context.OpenLogFile(); !problem.empty())
    throw Unusable("log", folder / "log.txt", "cannot be opened for writing", problem);
  if (tightened > 0) {
    WriteLog("Made " + std::to_string(tightened) + " files and folders in " + folder.string() +
                 " readable only by this system user",
             true);
  }
}

void App::LoadSettings() { settings_.emplace(LoadSettingsFile(ServerContext::Global())); }

void App::SetUpColourManagement() {
  // The hook may fire on any thread that uses colour management.
  ColorMath::SetColorLogHook([](const std::string& line) { WriteLogFromAnyThread(line); });
  ColorMath::RegisterColorManagementErrorHandler();
  if (ColorMath::ColorTransformsReady()) return;
  const std::unique_ptr<colormgmt::Profile> cmyk =
      OpenCMYKProfile(ResourcesFolder(), [](const std::string& line) {
        AssertBatonHeld();  // called right here, under the baton
        WriteLog(line, true);
      });
  ColorMath::InitColorTransforms(cmyk.get());
}

void App::OpenServerDatabaseStep() {
  ServerContext& context = ServerContext::Global();
  std::string error;
  made_database_ = !files::Exists(ServerDatabaseFile(context));
  std::shared_ptr<sqlite::Database> db = OpenServerDatabase(context, &error);
  if (!db)
    throw Unusable("server database", ServerDatabaseFile(context), "could not be opened", error);
  // A database that opens but takes no writes would answer every login "denied".
  if (!db->ExecuteSQL("BEGIN IMMEDIATE") || !db->ExecuteSQL("ROLLBACK"))
    throw Unusable("server database", ServerDatabaseFile(context), "cannot be written",
                   db->ErrorMessage());
  context.SetDatabase(db);
  accounts_.Open(db->file());
  EnsureServerTables(context, *db);
  std::vector<std::string> warnings;
  if (CheckInitialPasswordFile(context, *db)) {
    warnings.push_back("The administrator account Admin's password is in " +
                       InitialPasswordFile(context).string() +
                       " (readable only by this system user); log into the portal and change it, "
                       "which removes the file.");
  }
  // One hash per account, once: logins afterwards keep the set up to date without one.
  if (const auto logins = WellKnownPasswordAccounts::Global().Scan(*db); !logins.empty())
    warnings.push_back(WellKnownPasswordWarning(logins));
  for (const std::string& warning : warnings) {
    std::fputs((warning + "\n").c_str(), stdout);
    std::fflush(stdout);
    WriteLog(warning, true);
  }
}

void App::OpenLibraries() {
  const std::filesystem::path libraries =
      folder() / std::string(SpotColorLibrary::kLibrariesFolderName);
  RequireFolder(libraries, "library folder");
  RequireUsableFolder(libraries, "library folder");
  SpotColorLibrary::Init(kDataFolderName);
  // Uploads and new libraries are built under hidden names; a crash can leave some behind.
  if (const int removed = SpotColorLibrary::RemoveTemporaryLeftovers(); removed > 0)
    WriteLog("Removed " + std::to_string(removed) + " temporary files left by an earlier run",
             true);
  // A crash before a rename or delete took a library's journal along leaves it beside nothing.
  if (const int removed = SpotColorLibrary::RemoveOrphanedJournals(); removed > 0)
    WriteLog("Removed " + std::to_string(removed) +
                 " journals whose library files no longer exist, left by an earlier run",
             true);
  // A kill early in a commit leaves a journal that was never made hot beside its library.
  if (const int removed = SpotColorLibrary::RemoveJournalsThatAreNotHot(); removed > 0)
    WriteLog("Removed " + std::to_string(removed) +
                 " journals that held no commit to roll back, left by an earlier run",
             true);
  // Every library is opened once now, so that requests find it in the cache.
  SpotColorLibrary::OpenAllLibraries(std::max(1u, std::thread::hardware_concurrency()));
}

void App::StartDiscovery() {
  my_broadcast_ = std::make_unique<Broadcast>(BroadcastOptions::FromEnvironment());
}

// --- Stopping, closing, resuming

void App::Event_Stopping(bool) {
  AssertBatonHeld();
  Event_Closed();
}

void App::Event_Closed() {
  AssertBatonHeld();
  try {
    WriteLog("App close", true);
    FlushLog();  // the process may end next
    if (my_broadcast_) my_broadcast_->Leave();
  } catch (...) {
    // The rest of the event is skipped; nothing is reported.
  }
}

void App::CloseFiles() {
  ServerContext& context = ServerContext::Global();
  context.StopLogWriter();
  BatonHolder hold;
  SpotColorLibrary::CloseAllFiles();
  if (const std::shared_ptr<sqlite::Database> db = context.db()) {
    context.SetDatabase(nullptr);
    // Folded in now, even should a statement left open keep the connection from closing at once.
    db->ExecuteSQL("PRAGMA wal_checkpoint(TRUNCATE)");
    db->Close();
  }
}

void App::RemoveWhatTheStartMade() {
  if (!made_database_) return;
  ServerContext& context = ServerContext::Global();
  const std::filesystem::path db = ServerDatabaseFile(context);
  for (const char* suffix : {"-wal", "-shm", "-journal", ""})
    files::RemoveFile(std::filesystem::path(db.string() + suffix));
  files::RemoveFile(InitialPasswordFile(context));
}

void App::Event_Resumed() {
  AssertBatonHeld();
  try {
    if (my_broadcast_) {
      my_broadcast_->Announce();
    } else {
      StartDiscovery();  // keeps the responder only when its construction succeeds
    }
  } catch (...) {
  }
}

bool App::Event_UnhandledException(const std::exception& e) {
  AssertBatonHeld();
  if (&e != exception_handled_) LogException(e, nullptr);
  return false;
}

}  // namespace tolvane
