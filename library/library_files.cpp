/*
 * Validates library names, maps them to and from ".tolva" file names, and finds a library file in
 * a folder by exact spelling first and then by name key. It also records a file's device, inode,
 * size and modification time to tell one file from another, removes or inspects SQLite rollback
 * journals, and derives the database key from a setting with PBKDF2, caching it for the process.
 */
#include "library/library_files.h"

#include <sys/stat.h>

#include <algorithm>
#include <fstream>

#include "foundation/settings.h"
#include "platform/crypto/crypto.h"
#include "platform/errors/errors.h"
#include "platform/files/files.h"
#include "platform/sqlite/sqlite.h"
#include "platform/text/names.h"
#include "platform/text/text.h"

namespace tolvane {
namespace {

// Salt, round count and length for PBKDF2-HMAC-SHA256; changing any of them derives a different
// key from the same setting.
constexpr std::string_view kKeySalt = "TolvaneLibrary";
constexpr int kKeyRounds = 100000;
constexpr size_t kKeyBytes = 32;

}  // namespace

bool HasLibraryExtension(std::string_view file_name) {
  return file_name.size() >= kLibraryExtension.size() &&
         text::EqualsIgnoreCase(file_name.substr(file_name.size() - kLibraryExtension.size()),
                                kLibraryExtension);
}

bool IsValidLibraryName(std::string_view name) {
  if (!text::IsValidName(name) || text::Trim(name).empty()) return false;
  if (name.find_first_of("/\\") != std::string_view::npos) return false;
  return text::ToNfc(name).size() <= kMaxLibraryNameBytes;
}

std::string LibraryFileName(std::string_view name) {
  std::string file_name(name);
  file_name += kLibraryExtension;
  return file_name;
}

std::string NumberedName(std::string_view base, int number) {
  std::string name(base);
  name += ' ';
  name += std::to_string(number);
  return name;
}

std::string LibraryNameOfFile(const std::filesystem::path& file) {
  std::string file_name = file.filename().string();
  // std::min keeps a name shorter than the extension from underflowing, so it gives "".
  // "Red.tolva" (9 bytes) loses 6 and gives "Red". The extension itself is not checked.
  file_name.resize(file_name.size() - std::min(file_name.size(), kLibraryExtension.size()));
  return file_name;
}

std::optional<std::filesystem::path> FindLibraryFile(const std::filesystem::path& folder,
                                                     std::string_view name) {
  // Only a valid name is put into a path, even to look.
  if (!IsValidLibraryName(name)) return std::nullopt;
  // The spelling as given is tried before its NFC form; when both are equal, the same path is
  // checked twice.
  for (const std::string& spelling : {std::string(name), text::ToNfc(name)}) {
    const std::filesystem::path exact = folder / LibraryFileName(spelling);
    if (files::Exists(exact)) return exact;
  }
  // The scan is the fallback for case or blank differences. A folder that cannot be listed throws
  // Error, which is swallowed into nullopt.
  const std::string key = text::NameKey(name);
  try {
    for (const std::string& child : files::ListFolder(folder)) {
      if (HasLibraryExtension(child) && text::NameKey(LibraryNameOfFile(child)) == key)
        return folder / child;
    }
  } catch (const Error&) {
  }
  return std::nullopt;
}

std::optional<FileIdentity> IdentityOf(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  // Seconds 2 and nanoseconds 5 give modified_ns 2000000005.
  return FileIdentity{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino),
                      static_cast<int64_t>(st.st_size),
                      static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

std::filesystem::path JournalOf(const std::filesystem::path& file) {
  return file.string() + std::string(kJournalSuffix);
}

bool RemoveLeftoverJournal(files::FileSystem& fs, const std::filesystem::path& file) {
  const std::filesystem::path journal = JournalOf(file);
  // True when there is no journal or it was removed.
  return !files::Exists(journal) || files::RemoveFile(fs, journal);
}

bool IsHotJournal(const std::filesystem::path& journal) {
  std::ifstream in(journal, std::ios::binary);
  // A journal that cannot be opened counts as hot.
  if (!in) return true;
  char first = 0;
  // A failed first read at end of file means the journal is empty and not hot; any other read
  // failure counts as hot.
  if (!in.get(first)) return !in.eof();  // empty: not hot
  return first != 0;
}

std::string LibraryKeyFor(std::string_view key_setting) {
  return sqlite::Database::RawKey(
      crypto::Pbkdf2HmacSha256(key_setting, kKeySalt, kKeyRounds, kKeyBytes));
}

const std::string& LibraryKey() {
  // Constant once made: the setting is read once per process.
  static const std::string key = LibraryKeyFor(SettingValue(kLibraryFileKey));
  return key;
}

}  // namespace tolvane
