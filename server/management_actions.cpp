// The library management actions of the client API: "new_library", "delete_library",
// "rename_library" and "upload_library". Each needs administrator rights.
#include "foundation/server_log.h"
#include "platform/files/files.h"
#include "platform/text/text.h"
#include "platform/threads/baton.h"
#include "server/app.h"
#include "server/client_api.h"

namespace tolvane {
namespace {

constexpr std::string_view kExtension = ".tolva";

// The name without a final ".tolva" in any letter case.
std::string WithoutExtension(const std::string& name) {
  if (name.size() >= kExtension.size() &&
      text::EqualsIgnoreCase(std::string_view(name).substr(name.size() - kExtension.size()),
                             kExtension))
    return name.substr(0, name.size() - kExtension.size());
  return name;
}

// The candidate file names of an upload: "name.tolva", then "name 2.tolva", "name 3.tolva"...
std::string Candidate(const std::string& name, int n) {
  return (n == 1 ? name : name + " " + std::to_string(n)) + std::string(kExtension);
}

}  // namespace

bool IsValidLibraryName(std::string_view name) {
  if (!text::IsValidUtf8(name)) return false;
  if (name.size() + kExtension.size() > 255) return false;
  for (char32_t c : text::DecodeUtf8(name)) {
    if (c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0) || c == '/' || c == '\\') return false;
  }
  return true;
}

void App::NewLibrary(const http::Request& request, http::Response& response, int api) {
  Json answer = Json::Object();
  answer.Set("action", "new_library");
  AnswerFrame(response, answer, [&] {
    if (!Validate(request, answer, true)) return WriteResult(response, answer, "denied");
    std::string name = TextHeader(request, "name", api);
    if (text::Trim(name).empty()) return WriteResult(response, answer, "empty_name");
    if (!IsValidLibraryName(name) || !library_store_) return WriteResult(response, answer, "error");
    if (!library_store_->CanAddLibraryWithName(name))
      return WriteResult(response, answer, "duplicate_name");
    std::shared_ptr<ColourLibrary> library = library_store_->addNew(name);
    if (!library) return WriteResult(response, answer, "error");
    // "success" promises a library that opens; a file that does not is taken away again.
    if (!library->Live()) {
      library->disconnect();
      (void)files::RemoveFile(library_store_->LibraryFolder() / (name + std::string(kExtension)));
      return WriteResult(response, answer, "error");
    }
    WriteResult(response, answer, "success");
  });
}

void App::DeleteLibrary(const http::Request& request, http::Response& response, int api) {
  std::string name = TextHeader(request, "library", api, {.trim = true});
  Json answer = Json::Object();
  answer.Set("action", "delete_library");
  WriteLog("request delete library from " + request.remote_address, true);
  WriteLog("library=" + ForLog(name), true);
  AnswerFrame(response, answer, [&] {
    if (!Validate(request, answer, true)) return WriteResult(response, answer, "denied");
    std::shared_ptr<ColourLibrary> library = FindLibrary(name);
    if (!library) return WriteResult(response, answer, "invalid_library");
    library->Delete();
    DropSummaries(library->name());
    WriteResult(response, answer, "ok");
  });
}

void App::RenameLibrary(const http::Request& request, http::Response& response, int api) {
  std::string original = TextHeader(request, "original", api, {.trim = true});
  std::string new_name = TextHeader(request, "new", api, {.trim = true});
  Json answer = Json::Object();
  answer.Set("action", "rename_library");
  WriteLog("request rename library from " + request.remote_address, true);
  WriteLog("original = " + ForLog(original) + ", new name = " + ForLog(new_name), true);
  AnswerFrame(response, answer, [&] {
    if (!Validate(request, answer, true)) return WriteResult(response, answer, "denied");
    std::shared_ptr<ColourLibrary> library = FindLibrary(original);
    if (!library) return WriteResult(response, answer, "invalid_library");
    // A blank name would leave the library under a file no client can name.
    if (text::Trim(new_name).empty() || !IsValidLibraryName(new_name))
      return WriteResult(response, answer, "error");
    if (FindLibrary(new_name)) return WriteResult(response, answer, "library_exists");
    std::string old_name = library->name();
    library->rename(new_name);
    DropSummaries(old_name);
    WriteResult(response, answer,
                text::EqualsIgnoreCase(library->name(), new_name) ? "ok" : "error");
  });
}

void App::UploadLibrary(const http::Request& request, http::Response& response, int api) {
  Json answer = Json::Object();
  answer.Set("action", "upload_library");
  AnswerFrame(response, answer, [&] {
    if (!Validate(request, answer, true)) return WriteResult(response, answer, "denied");
    std::string name = TextHeader(request, "name", api);
    if (text::Trim(name).empty()) name = "Untitled Library";
    name = WithoutExtension(name);
    if (!IsValidLibraryName(name) || !library_store_) return WriteResult(response, answer, "error");
    files::Path folder = library_store_->LibraryFolder();
    if (folder.empty()) return WriteResult(response, answer, "error");

    // File names match ignoring letter case, as on the system the clients know; the file is
    // made exclusively, so a name taken meanwhile only moves the upload on to the next one.
    std::vector<std::string> taken = files::ListFolder(folder);
    auto is_taken = [&](const std::string& file_name) {
      for (const std::string& t : taken)
        if (text::EqualsIgnoreCase(t, file_name)) return true;
      return false;
    };
    files::Path file;
    for (int n = 1;; ++n) {
      std::string candidate = Candidate(name, n);
      if (candidate.size() > 255) return WriteResult(response, answer, "error");
      if (is_taken(candidate)) continue;
      bool created;
      {
        BatonReleaser release;  // writing the bytes needs no shared state
        created = files::CreateExclusive(folder / candidate, request.body);
      }
      if (created) {
        file = folder / candidate;
        break;
      }
      if (!files::Exists(folder / candidate))
        return WriteResult(response, answer, "error");  // not a name clash
      taken.push_back(candidate);
    }

    std::shared_ptr<ColourLibrary> library;
    try {
      library = library_store_->OpenFile(file);
    } catch (...) {
    }
    if (!library || !library->Live()) {
      try {
        if (library) library->disconnect();
      } catch (...) {
      }
      (void)files::RemoveFile(file);
      return WriteResult(response, answer, "error");
    }
    library_store_->AddToCache(library);
    WriteResult(response, answer, "success");
  });
}

}  // namespace tolvane
