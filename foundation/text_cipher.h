// The enciphered text form, used for the settings file and for the texts that three client
// actions exchange ("qel", then Blowfish-CBC of Base64, as Base64 lines); its grammar is in
// doc/enciphered_text.md. Clients hold the same keys and rules, so none of it may change.
//
// Nothing here raises: failures give the empty text or false. The text functions are pure and
// safe from any thread (run them outside the baton); the file functions touch only the file
// they are given.
#ifndef TOLVANE_FOUNDATION_TEXT_CIPHER_H_
#define TOLVANE_FOUNDATION_TEXT_CIPHER_H_

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/files/file_system.h"

namespace tolvane {

// The tagged form of `text` under `key`; `text` itself for the empty key; "" on failure.
std::string EncryptText(std::string_view text, std::string_view key);

// The JSON string text (platform/json: JsonStringText) of EncryptText(text, key), written in
// one pass: answers carry enciphered texts of up to a hundred megabytes.
std::string EncryptTextAsJsonString(std::string_view text, std::string_view key);

// The text a tagged form was made from; `text` itself for the empty key or an untagged text;
// "" when deciphering fails (a wrong key usually fails here).
std::string DecryptText(std::string_view text, std::string_view key);

// DecryptText of the whole file; "" when no file is given (empty path) or it cannot be read.
std::string ReadEncryptedTextFile(const std::filesystem::path& file, std::string_view key,
                                  files::FileSystem& fs = files::FileSystem::Default());

// Replaces `file` by one holding EncryptText(text, key), with no line end added. False when no
// file is given, enciphering fails or the file cannot be written; the old file is then kept
// unchanged (the new content goes through a temporary file in the same folder, files::ReplaceFile).
bool WriteEncryptedTextFile(std::string_view text, std::string_view key,
                            const std::filesystem::path& file,
                            files::FileSystem& fs = files::FileSystem::Default());

}  // namespace tolvane

#endif  // TOLVANE_FOUNDATION_TEXT_CIPHER_H_
