// QELDictionary: a settings dictionary (text keys matching ignoring letter case, JSON values)
// whose whole content lives in one file as a JSON object in the enciphered text form
// (foundation/text_cipher.h).
//
// The application loads "Tolvane Pro.prefs" from the shared application-data folder with the
// SettingsFileKey setting at opening (LoadSettingsFile) and keeps it; nothing reads or saves it
// afterwards.
//
// Distinct objects: safe. Shared objects: unsafe. Loading may yield the baton.
#ifndef TOLVANE_FOUNDATION_QEL_DICTIONARY_H_
#define TOLVANE_FOUNDATION_QEL_DICTIONARY_H_

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/server_log.h"
#include "platform/json/json.h"
#include "platform/text/text.h"

namespace tolvane {

class QELDictionary {
 public:
  // Empty, no location, no key.
  QELDictionary() = default;
  // Empty, no location, with the key of the enciphered form.
  explicit QELDictionary(std::string key) : solution_key_(std::move(key)) {}
  // Loads `file` with `key`. A missing or unreadable file, or one that deciphers to nothing or
  // to white space, gives an empty dictionary. Raises InvalidJsonError when the text is not a
  // JSON object. Members whose names differ only in letter case end as one entry holding the
  // later value. May yield the baton (after each member).
  QELDictionary(std::filesystem::path file, std::string key);

  // The file that save() writes; empty for none.
  const std::filesystem::path& location() const { return location_; }
  const std::string& SolutionKey() const { return solution_key_; }

  // --- Dictionary.
  bool HasKey(std::string_view key) const { return entries_.Contains(key); }
  // Raises KeyNotFoundError when absent.
  const Json& Value(std::string_view key) const;
  // Stores under `key`, replacing a value stored under the key in any letter case.
  void Value(std::string_view key, Json value) { entries_.Set(key, std::move(value)); }
  Json Lookup(std::string_view key, Json fallback) const;
  bool Remove(std::string_view key) { return entries_.Remove(key); }
  void RemoveAll() { entries_.Clear(); }
  size_t Count() const { return entries_.size(); }
  std::vector<std::string> Keys() const;

  // --- Typed values. Getters convert by the JSON conversion table (a text read as a number
  // uses the decimal text reading; an object or array reads as the default) and give false,
  // 0.0, 0 or "" for an absent key.
  bool BooleanValue(std::string_view key) const;
  void BooleanValue(std::string_view key, bool value) { Value(key, Json(value)); }
  double DoubleValue(std::string_view key) const;
  void DoubleValue(std::string_view key, double value) { Value(key, Json(value)); }
  int64_t integerValue(std::string_view key) const;
  void IntegerValue(std::string_view key, int64_t value) {
    Value(key, Json(static_cast<long long>(value)));
  }
  std::string StringValue(std::string_view key) const;
  void StringValue(std::string_view key, std::string value) { Value(key, Json(std::move(value))); }

  // Writes the whole dictionary to location() (WriteEncryptedTextFile); false without a
  // location or when the file could not be written.
  bool save();
  // flag false: `file` becomes the location (an empty path clears it), then save(). flag true:
  // saves to the current location and leaves it as it is; `file` is not written.
  bool save(const std::filesystem::path& file, bool flag);
  // False for an empty path; otherwise save(file, true).
  bool Export(const std::filesystem::path& file);

  // The compact JSON text of the whole dictionary.
  std::string ToJsonText() const;

 private:
  friend QELDictionary LoadSettingsFile(ServerContext& context);

  std::filesystem::path location_;
  std::string solution_key_;
  text::CaseInsensitiveMap<Json> entries_;
};

// "Tolvane Pro.prefs" in the shared application-data folder.
std::filesystem::path SettingsFile();

// Loads SettingsFile() with the SettingsFileKey setting. A file that exists but is not an
// enciphered JSON object is logged as unreadable and gives empty settings, so opening goes on.
// First removes the hidden temporary files of the settings file that a crash while saving it
// left (logged in one line). REQUIRES: baton held. May yield the baton.
QELDictionary LoadSettingsFile(ServerContext& context) REQUIRES(baton);

}  // namespace tolvane

#endif  // TOLVANE_FOUNDATION_QEL_DICTIONARY_H_
