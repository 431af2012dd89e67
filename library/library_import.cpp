// Making a new library from a library file or a CxF3 file that lies elsewhere.

#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "colour/cm_lab.h"
#include "colour/cm_spectral.h"
#include "cxf/cxf3.h"
#include "foundation/guid.h"
#include "library/library_files.h"
#include "library/library_list.h"
#include "library/row_maker.h"
#include "library/spot_color_library.h"
#include "platform/crypto/crypto.h"
#include "platform/errors/errors.h"
#include "platform/files/files.h"
#include "platform/text/names.h"
#include "platform/text/text.h"
#include "platform/threads/baton.h"

namespace tolvane {
namespace {

bool IsImportable(const CMColor& color) {
  return dynamic_cast<const CMLab*>(&color) != nullptr ||
         dynamic_cast<const cmSpectral*>(&color) != nullptr;
}

bool EndsWithIgnoringCase(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() &&
         text::EqualsIgnoreCase(s.substr(s.size() - suffix.size()), suffix);
}

}  // namespace

std::string SpotColorLibrary::FreeLibraryName(const std::string& base, const std::string& stem) {
  std::string candidate = base;
  for (int counter = 2; !CanAddLibraryWithName(candidate); ++counter) {
    candidate = NumberedName(stem, counter);
    Yield();
  }
  return candidate;
}

std::shared_ptr<SpotColorLibrary> SpotColorLibrary::ImportLibrary(
    const std::filesystem::path& file) {
  AssertBatonHeld();
  try {
    if (file.empty()) return nullptr;
    const std::string n = text::Trim(file.filename().string());
    if (!EndsWithIgnoringCase(n, kLibraryExtension)) return nullptr;
    const std::string name =
        text::ToNfc(FreeLibraryName(n.substr(0, n.size() - kLibraryExtension.size()), n));
    const std::filesystem::path folder = LibraryFolder();
    if (folder.empty() || !IsValidLibraryName(name)) return nullptr;
    const std::filesystem::path destination = folder / LibraryFileName(name);
    // A file from outside runs nothing of its own: another schema is refused before the copy.
    if (!SchemaProblem(file, Files()).empty()) return nullptr;
    // Copied under a hidden name and made ours there; placed never over an existing file, not
    // even one that is not listed.
    const std::filesystem::path temp = folder / (".import-" + crypto::NewUuidHex() + ".part");
    if (FindLibraryFile(folder, name) || !files::CopyToNewFile(Files(), file, temp)) return nullptr;
    if (!ToRollbackJournal(temp, Files()).empty() ||
        !files::RenameNoReplace(Files(), temp, destination)) {
      files::RemoveFile(Files(), temp);
      return nullptr;
    }
    LibraryList::Global().Refresh(destination);
    return std::make_shared<SpotColorLibrary>(destination);
  } catch (const Error&) {
    return nullptr;
  }
}

std::shared_ptr<SpotColorLibrary> SpotColorLibrary::ImportCXF(const std::filesystem::path& file) {
  AssertBatonHeld();
  constexpr std::string_view kCxfExtension = ".cxf";
  std::filesystem::path temp;
  std::shared_ptr<SpotColorLibrary> library;
  try {
    if (file.empty() || !files::IsReadable(file)) return nullptr;
    const std::string n = text::Trim(file.filename().string());
    if (!EndsWithIgnoringCase(n, kCxfExtension)) return nullptr;
    CxfReader reader = TheCxfReader();
    std::vector<std::shared_ptr<CMColor>> colors = reader ? reader(file) : CxF3::ImportCxF(file);
    if (colors.empty()) return nullptr;
    const std::filesystem::path folder = LibraryFolder();
    if (folder.empty()) return nullptr;

    // Built under a hidden name in one transaction and moved into place only when complete, so
    // a failure (or a crash) leaves no library with part of the file's colours.
    temp = folder / (".import-" + crypto::NewUuidHex() + ".part");
    library = std::make_shared<SpotColorLibrary>(temp, Opening::kCreate);
    if (!library->Live() || !library->AddImportedColours(colors)) {
      library.reset();  // closes the file before it goes
      files::RemoveFile(Files(), temp);
      return nullptr;
    }
    library->disconnect();

    // No yield between the test for a free name and the rename, which never replaces a file; a
    // name taken meanwhile by another request moves the import on to the next free one.
    std::string name;
    std::filesystem::path placed;
    std::optional<NameReservation> reserved;
    for (int attempt = 0; attempt < 8 && placed.empty(); ++attempt) {
      reserved.reset();
      name = text::ToNfc(FreeLibraryName(n.substr(0, n.size() - kCxfExtension.size()), n));
      if (!IsValidLibraryName(name)) break;
      reserved.emplace(ReserveNames({name}));
      const std::filesystem::path destination = folder / LibraryFileName(name);
      BatonReleaser release;  // the name is held; the file is this request's own
      if (!FindLibraryFile(folder, name) && files::RenameNoReplace(Files(), temp, destination)) {
        placed = destination;
        LibraryList::Global().Refresh(placed);
      }
    }
    if (placed.empty()) {
      library.reset();
      files::RemoveFile(Files(), temp);
      return nullptr;
    }
    temp.clear();
    // The colours are in memory already; only the connection follows the file.
    library->file_ = placed;
    library->name_ = name;
    library->reconnect();
    if (!library->Live() || !library->db_->IsConnected()) {
      library->Delete();
      return nullptr;
    }
    return AddToCache(std::move(library));
  } catch (const Error&) {
    if (!temp.empty()) {
      library.reset();
      files::RemoveFile(Files(), temp);
    }
    return nullptr;
  }
}

bool SpotColorLibrary::AddImportedColours(const std::vector<std::shared_ptr<CMColor>>& colors) {
  // Held throughout, so the set of open files never closes the connection under the writes.
  auto hold = Hold();
  // Names are numbered as addColor numbers them ("name 2", "name 3" ...), through a set of the
  // names taken so far instead of a scan of the colours added.
  std::unordered_set<std::string> taken;
  std::vector<std::shared_ptr<CMColor>> chosen;
  for (const auto& color : colors) {
    Yield();
    if (!color || !IsImportable(*color)) continue;
    // Stored in NFC; a name no client could give is left out, as addColor leaves it.
    const std::string base = text::ToNfc(text::Trim(color->name));
    if (base.empty() || !text::IsValidName(base)) continue;
    std::string candidate = base;
    std::string key = text::NameKey(candidate);
    for (int k = 2; taken.contains(key); ++k) {
      candidate = NumberedName(base, k);
      key = text::NameKey(candidate);
    }
    taken.insert(std::move(key));
    color->name = std::move(candidate);
    if (color->GUID.empty()) color->GUID = NewGUIDText();
    chosen.push_back(color);
  }
  std::vector<const CMColor*> chosen_colours;
  for (const auto& color : chosen) chosen_colours.push_back(color.get());
  RowMaker rows(std::move(chosen_colours));

  std::vector<std::shared_ptr<CMColor>> written;
  std::unordered_map<const CMColor*, int64_t> row_ids;
  bool committed = false;
  {
    // The file has a name no one else knows: its writes and syncs need not hold up other
    // requests.
    BatonReleaser release;
    sqlite::Database& db = Connection();
    if (!db.BeginTransaction()) return false;
    std::unique_ptr<sqlite::Statement> insert =
        db.Prepare("insert into colors (id, name, type, data) values (?, ?, ?, ?)");
    bool failed = insert == nullptr;
    for (size_t n = 0; n < chosen.size() && !failed; ++n) {
      // A colour that cannot be written (a number that is not finite) is left out; the file's
      // other colours are still imported.
      const std::optional<std::string>& row = rows.Row(n);
      if (!row) continue;
      failed = !InsertRow(*insert, *chosen[n], *row);
      if (failed) continue;
      written.push_back(chosen[n]);
      row_ids[chosen[n].get()] = db.LastInsertRowId();
    }
    insert.reset();
    committed = !failed && !written.empty() && db.Commit();
    if (!committed) db.Rollback();
  }
  if (!committed) return false;
  PutColoursInPlace(std::move(written), std::move(row_ids));
  return true;
}

}  // namespace tolvane
