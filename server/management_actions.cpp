// The library management actions of the client API: "new_library", "delete_library",
// "rename_library" and "upload_library". Each needs administrator rights.
#include <cerrno>
#include <cstring>

#include "foundation/server_log.h"
#include "foundation/server_log_budget.h"
#include "library/library_files.h"
#include "library/spot_color_library.h"
#include "platform/files/files.h"
#include "platform/text/names.h"
#include "platform/text/text.h"
#include "platform/threads/baton.h"
#include "server/app.h"
#include "server/client_api.h"

namespace tolvane {
namespace {

// Why IsValidLibraryName refuses `name`, for the log line of the "error" it answers.
std::string NameRefusal(std::string_view name) {
  std::string why;
  if (!text::IsValidName(name)) {
    why = "it holds ill-formed UTF-8, a control or a bidirectional control character";
  } else if (text::Trim(name).empty()) {
    why = "it is blank";
  } else if (name.find_first_of("/\\") != std::string_view::npos) {
    why = "it holds \"/\" or \"\\\"";
  } else {
    why = "it takes " + std::to_string(text::ToNfc(name).size()) + " bytes, more than the " +
          std::to_string(kMaxLibraryNameBytes) + " a library name may take";
  }
  return "the name " + QuotedForLog(name) + " cannot name a library: " + why;
}

// The name without a final ".tolva" in any letter case.
std::string WithoutExtension(const std::string& name) {
  size_t n = kLibraryExtension.size();
  if (name.size() >= n &&
      text::EqualsIgnoreCase(std::string_view(name).substr(name.size() - n), kLibraryExtension))
    return name.substr(0, name.size() - n);
  return name;
}

// An upload's body on its way to disk: a hidden file in the library folder, written through the
// store's file system, that is removed unless the upload is stored. A write that fails (a full
// disk) is kept as the upload's failure and the rest of the body is read and dropped, so that
// the action answers it.
class UploadFile : public http::BodySink {
 public:
  // nullptr, with the reason in `failure`, when the file cannot be created.
  static std::shared_ptr<UploadFile> Create(std::string& failure) REQUIRES(baton) {
    std::filesystem::path path = SpotColorLibrary::NewUploadPath();
    if (path.empty()) {
      failure = "there is no library folder";
      return nullptr;
    }
    files::FileSystem& fs = SpotColorLibrary::Files();
    std::unique_ptr<files::File> file = fs.Open(path, files::OpenMode::kCreateNew);
    if (!file) {
      failure = "the upload's file could not be created: " + std::string(std::strerror(errno));
      return nullptr;
    }
    return std::shared_ptr<UploadFile>(new UploadFile(fs, std::move(path), std::move(file)));
  }
  ~UploadFile() override {
    file_.reset();
    if (!taken_) files::RemoveFile(fs_, path_);
  }

  bool Write(std::string_view bytes) override {
    if (!file_) return true;
    if (file_->WriteAt(size_, bytes)) {
      size_ += bytes.size();
    } else {
      Fail("written");
    }
    return true;
  }
  bool Finish() override { return true; }

  // Syncs and closes the file and hands it over; empty, with the reason in `failure`, when it
  // could not be written or synced.
  std::filesystem::path Take(std::string& failure) {
    if (file_ && !file_->Sync()) Fail("synced");
    file_.reset();
    failure = failure_;
    if (!failure_.empty()) return {};
    taken_ = true;
    return path_;
  }

 private:
  UploadFile(files::FileSystem& fs, std::filesystem::path path, std::unique_ptr<files::File> file)
      : fs_(fs), path_(std::move(path)), file_(std::move(file)) {}

  // The file is given up at the first failure; what the disk said stays for the answer.
  void Fail(std::string_view step) {
    failure_ = "the upload could not be " + std::string(step) + ": " + std::strerror(errno);
    file_.reset();
  }

  files::FileSystem& fs_;
  const std::filesystem::path path_;
  std::unique_ptr<files::File> file_;
  uint64_t size_ = 0;
  std::string failure_;
  bool taken_ = false;
};

// "Untitled Library" for a blank name; a final ".tolva" is dropped.
std::string UploadName(const http::Request& request, int api) {
  std::string name = TextHeader(request, "name", api);
  if (text::Trim(name).empty()) name = "Untitled Library";
  return WithoutExtension(name);
}

}  // namespace

http::HeadDecision App::CheckUploadHead(const http::Request& head) {
  AssertBatonHeld();
  http::HeadDecision decision;
  Json answer = Json::Object();
  answer.Set("action", "upload_library");
  std::string refusal = "denied";
  ClientLogScope log_scope(head.remote_address);
  if (Validate(head, answer, true)) {
    std::string failure;
    if (auto upload = UploadFile::Create(failure)) {
      decision.sink = std::move(upload);
      decision.authenticated = true;
      NameCaller(*this, head, decision.account, decision.administrator);
      return decision;
    }
    refusal = "error";
    LogActionFailure("upload_library", failure);
  }
  // The client API's answer and log line, as the request would have had with its body.
  WriteLog("api called", true);
  http::Response response;
  response.status = 200;
  response.SetHeader("Content-Type", "text/html");
  response.SetHeader("api", "1");
  WriteResult(response, answer, refusal);
  decision.refuse = std::move(response);
  return decision;
}

void App::NewLibrary(const http::Request& request, http::Response& response, int api) {
  AssertBatonHeld();
  Json answer = Json::Object();
  answer.Set("action", "new_library");
  AnswerFrame("new_library", response, answer, [&]() REQUIRES(baton) {
    if (!Validate(request, answer, true)) return WriteResult(response, answer, "denied");
    std::string name = TextHeader(request, "name", api);
    if (text::Trim(name).empty()) return WriteResult(response, answer, "empty_name");
    if (!IsValidLibraryName(name)) {
      LogActionFailure("new_library", NameRefusal(name));
      return WriteResult(response, answer, "error");
    }
    // Held until answered: no other request takes the name between the test and the file.
    SpotColorLibrary::NameReservation reserved = SpotColorLibrary::ReserveNames({name});
    // The folder is looked at with the baton released, by addNew: a listed library of a
    // matching name is a duplicate.
    bool listed = false;
    std::shared_ptr<SpotColorLibrary> library = SpotColorLibrary::addNew(name, &listed);
    if (listed) return WriteResult(response, answer, "duplicate_name");
    // "success" promises a library that opens; a file that does not is taken away again.
    if (library && !library->Live()) library->Delete();
    if (!library || !library->Live()) {
      LogActionFailure("new_library",
                       "the file of library " + QuotedForLog(name) + " could not be made");
      return WriteResult(response, answer, "error");
    }
    WriteResult(response, answer, "success");
  });
}

void App::DeleteLibrary(const http::Request& request, http::Response& response, int api) {
  AssertBatonHeld();
  std::string name = TextHeader(request, "library", api, {.trim = true});
  Json answer = Json::Object();
  answer.Set("action", "delete_library");
  WriteLog("request delete library from " + request.remote_address, true);
  WriteLog("library=" + ForLog(name), true);
  AnswerFrame("delete_library", response, answer, [&]() REQUIRES(baton) {
    if (!Validate(request, answer, true)) return WriteResult(response, answer, "denied");
    SpotColorLibrary::NameReservation reserved = SpotColorLibrary::ReserveNames({name});
    std::shared_ptr<SpotColorLibrary> library = FindLibrary(name);
    if (!library) return WriteResult(response, answer, "invalid_library");
    const bool deleted = library->Delete();
    DropSummaries(library->name());
    if (!deleted) {
      LogActionFailure("delete_library", "the file of library " + QuotedForLog(library->name()) +
                                             " could not be deleted durably");
    }
    WriteResult(response, answer, deleted ? "ok" : "error");
  });
}

void App::RenameLibrary(const http::Request& request, http::Response& response, int api) {
  AssertBatonHeld();
  std::string original = TextHeader(request, "original", api, {.trim = true});
  std::string new_name = TextHeader(request, "new", api, {.trim = true});
  Json answer = Json::Object();
  answer.Set("action", "rename_library");
  WriteLog("request rename library from " + request.remote_address, true);
  WriteLog("original = " + ForLog(original) + ", new name = " + ForLog(new_name), true);
  AnswerFrame("rename_library", response, answer, [&]() REQUIRES(baton) {
    if (!Validate(request, answer, true)) return WriteResult(response, answer, "denied");
    // Both names are held until answered, so the test of the new one and the rename are one
    // step: of two renames to one name, the second finds it taken.
    SpotColorLibrary::NameReservation reserved =
        SpotColorLibrary::ReserveNames({original, new_name});
    std::shared_ptr<SpotColorLibrary> library = FindLibrary(original);
    if (!library) return WriteResult(response, answer, "invalid_library");
    // A blank name would leave the library under a file no client can name.
    if (text::Trim(new_name).empty() || !IsValidLibraryName(new_name)) {
      LogActionFailure("rename_library", NameRefusal(new_name));
      return WriteResult(response, answer, "error");
    }
    // A new name that differs from the library's own in letter case (or composition) alone
    // renames it; its very spelling is taken.
    if (std::shared_ptr<SpotColorLibrary> holder = FindLibrary(new_name);
        holder && (holder != library || library->name() == text::ToNfc(new_name))) {
      return WriteResult(response, answer, "library_exists");
    }
    std::string old_name = library->name();
    bool taken = false;
    library->rename(new_name, &taken);
    DropSummaries(old_name);
    // Its file went beside the server: there was no library to rename, and nothing is left.
    if (library->Retired()) return WriteResult(response, answer, "invalid_library");
    // A file of the new name was placed beside the server first.
    if (taken) return WriteResult(response, answer, "library_exists");
    const bool renamed = library->name() == text::ToNfc(new_name);
    if (!renamed) {
      LogActionFailure("rename_library", "the file of library " + QuotedForLog(old_name) +
                                             " could not be renamed to " + QuotedForLog(new_name));
    }
    WriteResult(response, answer, renamed ? "ok" : "error");
  });
}

void App::UploadLibrary(const http::Request& request, http::Response& response, int api) {
  AssertBatonHeld();
  Json answer = Json::Object();
  answer.Set("action", "upload_library");
  AnswerFrame("upload_library", response, answer, [&]() REQUIRES(baton) {
    // A streamed body's head had its credentials checked before the body was read; they are
    // checked again, as they may have changed meanwhile.
    if (!Validate(request, answer, true, request.body_sink != nullptr))
      return WriteResult(response, answer, "denied");
    std::string name = UploadName(request, api);
    if (!IsValidLibraryName(name)) return WriteResult(response, answer, "error");
    // Stored under the first free name, opened with the library key and cached; bytes that do
    // not open leave no file behind.
    bool stored;
    std::string failure;
    if (auto* upload = dynamic_cast<UploadFile*>(request.body_sink.get())) {
      std::filesystem::path file;
      {
        BatonReleaser release;  // the file is this request's own
        file = upload->Take(failure);
      }
      stored =
          !file.empty() && SpotColorLibrary::StoreUploadedFile(name, file, &failure) != nullptr;
    } else {
      stored = SpotColorLibrary::StoreUploadedLibrary(name, request.body, &failure) != nullptr;
    }
    if (!stored) {
      // The file's own names may be in the text.
      LogActionFailure("upload_library", ForLog(failure));
    }
    WriteResult(response, answer, stored ? "success" : "error");
  });
}

}  // namespace tolvane
