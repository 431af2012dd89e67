#include "server/app.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <thread>

#include "colour/colour_transforms.h"
#include "foundation/server_database.h"
#include "platform/files/files.h"
#include "platform/text/text.h"
#include "platform/threads/baton.h"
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
  options.check_head = [this](const http::Request& head) {
    AssertBatonHeld();  // the web host asks on a worker that holds it
    return CheckUploadHead(head);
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

void App::Event_Opening(const std::vector<std::string>&) {
  AssertBatonHeld();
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
  } catch (...) {
    // Opening ends at the failed step, silently; the server runs with what it has.
  }
}

void App::OpenDataFolder() {
  std::filesystem::path folder = files::SharedDataFolder() / std::string(kDataFolderName);
  ServerContext::Global().SetFolder(folder);
  if (!files::Exists(folder)) (void)files::CreateFolder(folder);  // a failure is ignored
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
  std::shared_ptr<sqlite::Database> db = OpenServerDatabase(context);
  if (!db) return;
  context.SetDatabase(db);
  accounts_.Open(db->file());
  EnsureServerTables(context, *db);
  std::string warning;
  if (CheckInitialPasswordFile(context, *db)) {
    warning = "The administrator account Admin's password is in " +
              InitialPasswordFile(context).string() +
              " (readable only by this system user); log into the portal and change it, which "
              "removes the file.";
  } else if (HasBuiltInInitialPassword(*db)) {
    warning = kInitialPasswordWarning;
  }
  if (!warning.empty()) {
    std::fputs((warning + "\n").c_str(), stdout);
    std::fflush(stdout);
    WriteLog(warning, true);
  }
}

void App::OpenLibraries() {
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
