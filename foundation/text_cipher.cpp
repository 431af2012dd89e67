#include "foundation/text_cipher.h"

#include <optional>

#include "platform/crypto/base64.h"
#include "platform/crypto/blowfish.h"
#include "platform/files/files.h"
#include "platform/text/text.h"

namespace tolvane {
namespace {

constexpr std::string_view kTag = "qel";
constexpr size_t kLineLength = 76;

}  // namespace

std::string EncryptText(std::string_view text, std::string_view key) {
  if (key.empty()) return std::string(text);
  std::optional<std::string> cipher =
      crypto::BlowfishCbcEncrypt(key, crypto::Base64Encode(text, kLineLength));
  if (!cipher) return std::string();
  return std::string(kTag) + crypto::Base64Encode(*cipher, kLineLength);
}

std::string DecryptText(std::string_view text, std::string_view key) {
  if (key.empty()) return std::string(text);
  if (text.size() < kTag.size() || !text::EqualsIgnoreCase(text.substr(0, kTag.size()), kTag))
    return std::string(text);
  std::optional<std::string> cipher = crypto::Base64Decode(text.substr(kTag.size()));
  if (!cipher) return std::string();
  std::optional<std::string> inner = crypto::BlowfishCbcDecrypt(key, *cipher);
  if (!inner) return std::string();
  return crypto::Base64Decode(*inner).value_or(std::string());
}

std::string ReadEncryptedTextFile(const std::filesystem::path& file, std::string_view key,
                                  files::FileSystem& fs) {
  if (file.empty()) return std::string();
  std::optional<std::string> content = files::ReadFile(fs, file);
  if (!content) return std::string();
  return DecryptText(*content, key);
}

bool WriteEncryptedTextFile(std::string_view text, std::string_view key,
                            const std::filesystem::path& file, files::FileSystem& fs) {
  if (file.empty()) return false;
  const std::string content = EncryptText(text, key);
  // With a key, the form is never empty (the tag alone is three characters), so an empty result
  // is a failure, and the old file must stay.
  if (!key.empty() && content.empty()) return false;
  return files::ReplaceFile(fs, file, content);
}

}  // namespace tolvane
