/*
 * Holds a map of JSON values, with keys matched ignoring case, that is filled from one enciphered
 * file and written back to it. The constructor deciphers the file with the key, parses it and
 * copies each member into the map. Typed getters read through one helper that turns absent keys,
 * objects and arrays into a default. Every save overload ends in save(), which serialises the
 * whole map and writes it to the stored location. LoadSettingsFile first clears files left by a
 * crash, then builds the dictionary, and falls back to an empty one that keeps the settings file
 * as its location.
 */
#include "foundation/qel_dictionary.h"

#include "foundation/settings.h"
#include "foundation/text_cipher.h"
#include "platform/errors/errors.h"
#include "platform/files/files.h"
#include "platform/threads/baton.h"

namespace tolvane {
namespace {

bool IsBlank(std::string_view s) { return text::Trim(s).empty(); }

// Scalars convert by the JSON conversion table; objects and arrays give the default.
template <typename T, typename Convert>
T Read(const Json* value, T fallback, Convert convert) {
  // A null pointer means the key is absent. Objects and arrays have no scalar conversion, so they
  // also yield the fallback.
  if (value == nullptr || value->IsObject() || value->IsArray()) return fallback;
  return convert(*value);
}

}  // namespace

QELDictionary::QELDictionary(std::filesystem::path file, std::string key)
    : location_(std::move(file)), solution_key_(std::move(key)) {
  const std::string content = ReadEncryptedTextFile(location_, solution_key_);
  // A file that is missing, deciphers to nothing or holds only white space leaves the dictionary
  // empty without any parsing.
  if (IsBlank(content)) return;
  Json object = Json::Parse(content);
  if (!object.IsObject()) throw InvalidJsonError("The settings text is not a JSON object");
  for (const auto& [name, value] : object.Members()) {
    // Set matches names ignoring case, so for "A":1 followed by "a":2 one entry remains, holding
    // 2.
    entries_.Set(name, value);
    // Yields after each member, so loading a large object does not hold the baton throughout.
    Yield();
  }
}

const Json& QELDictionary::Value(std::string_view key) const {
  const Json* value = entries_.Find(key);
  if (value == nullptr) throw KeyNotFoundError(std::string(key));
  return *value;
}

Json QELDictionary::Lookup(std::string_view key, Json fallback) const {
  const Json* value = entries_.Find(key);
  return value != nullptr ? *value : fallback;
}

std::vector<std::string> QELDictionary::Keys() const {
  std::vector<std::string> keys;
  for (const auto& entry : entries_) keys.push_back(entry.first);
  return keys;
}

bool QELDictionary::BooleanValue(std::string_view key) const {
  return Read(entries_.Find(key), false, [](const Json& j) { return j.AsBoolean(); });
}

double QELDictionary::DoubleValue(std::string_view key) const {
  return Read(entries_.Find(key), 0.0, [](const Json& j) { return j.AsDouble(); });
}

int64_t QELDictionary::integerValue(std::string_view key) const {
  return Read(entries_.Find(key), int64_t{0}, [](const Json& j) { return j.AsInteger(); });
}

std::string QELDictionary::StringValue(std::string_view key) const {
  return Read(entries_.Find(key), std::string(), [](const Json& j) { return j.AsText(); });
}

std::string QELDictionary::ToJsonText() const {
  Json object = Json::Object();
  for (const auto& [key, value] : entries_) object.Set(key, value);
  return object.ToText(JsonNumberStyle::kFixed15);
}

bool QELDictionary::save() {
  if (location_.empty()) return false;
  try {
    return WriteEncryptedTextFile(ToJsonText(), solution_key_, location_);
  } catch (const Error&) {
    return false;  // a value that JSON cannot hold (NaN, infinity)
  }
}

bool QELDictionary::save(const std::filesystem::path& file, bool flag) {
  // With flag true the location stays as it is, so the call writes the current location and `file`
  // goes unused.
  if (!flag) location_ = file;
  return save();
}

bool QELDictionary::Export(const std::filesystem::path& file) {
  if (file.empty()) return false;
  return save(file, true);
}

std::filesystem::path SettingsFile() { return files::SharedDataFolder() / "Tolvane Pro.prefs"; }

QELDictionary LoadSettingsFile(ServerContext& context) {
  AssertBatonHeld();
  const std::filesystem::path file = SettingsFile();
  // save() writes a hidden temporary file and renames it into place.
  if (const int removed = files::RemoveTemporaryFiles(files::FileSystem::Default(),
                                                      file.parent_path(), file.filename().string());
      removed > 0) {
    context.WriteLog("Removed " + std::to_string(removed) +
                         " temporary files of the settings file left by an earlier run",
                     true);
  }
  const std::string key = SettingValue(kSettingsFileKey);
  try {
    return QELDictionary(file, key);
  } catch (const Error&) {
    // The message names the file but never the key.
    context.WriteLog(
        "The settings file \"" + file.string() + "\" is unreadable; going on with empty settings.",
        true);
    QELDictionary empty(key);
    // Friend access sets the location, so a later save() writes the settings file instead of
    // returning false.
    empty.location_ = file;
    return empty;
  }
}

}  // namespace tolvane
