#include "library/library_files.h"

#include "foundation/settings.h"
#include "platform/crypto/crypto.h"
#include "platform/errors/errors.h"
#include "platform/files/files.h"
#include "platform/sqlite/sqlite.h"
#include "platform/text/text.h"

namespace tolvane {
namespace {

constexpr size_t kMaxFileNameBytes = 255;
constexpr std::string_view kKeySalt = "TolvaneLibrary";
constexpr int kKeyRounds = 100000;
constexpr size_t kKeyBytes = 32;

bool IsControl(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

}  // namespace

bool IsValidLibraryName(std::string_view name) {
  if (name.size() + kLibraryExtension.size() > kMaxFileNameBytes) return false;
  for (char32_t c : text::DecodeUtf8(name)) {
    if (IsControl(c) || c == U'/' || c == U'\\') return false;
  }
  return true;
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

std::optional<std::filesystem::path> FindChildIgnoringCase(const std::filesystem::path& folder,
                                                           std::string_view file_name) {
  if (files::Exists(folder / file_name)) return folder / file_name;
  try {
    for (const std::string& child : files::ListFolder(folder)) {
      if (text::EqualsIgnoreCase(child, file_name)) return folder / child;
    }
  } catch (const Error&) {
  }
  return std::nullopt;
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
