#include "foundation/text_cipher.h"

#include <optional>

#include "platform/crypto/base64.h"
#include "platform/crypto/blowfish.h"
#include "platform/files/files.h"
#include "platform/json/json.h"
#include "platform/text/text.h"

namespace tolvane {
namespace {

constexpr std::string_view kTag = "qel";
constexpr size_t kLineLength = 76;
// The bytes one Base64 line holds.
constexpr size_t kLineBytes = kLineLength / 4 * 3;
// The text is enciphered a slice at a time, each whole lines of the inner Base64, so that no
// copy of the whole text is made in between (summaries run to a hundred megabytes).
constexpr size_t kSliceBytes = kLineBytes * 1024;
constexpr size_t kBlock = crypto::BlowfishCbcEncryptor::kBlockBytes;

// The length of the Base64 lines of `bytes` bytes.
size_t LinesSize(size_t bytes, size_t line_end_length) {
  return crypto::Base64LineWriter::EncodedSize(bytes, kLineLength, line_end_length);
}

// Appends the tagged form of `text` under `key` (not empty) to `out`, its lines ended by
// `line_end`; false for a key that Blowfish refuses.
bool AppendEncrypted(std::string& out, std::string_view text, std::string_view key,
                     std::string_view line_end) {
  crypto::BlowfishCbcEncryptor cipher(key);
  if (!cipher.ok()) return false;
  const size_t inner_size = LinesSize(text.size(), 2);
  const size_t cipher_size = inner_size / kBlock * kBlock + kBlock;  // PKCS#5 adds 1 to 8
  out.reserve(out.size() + kTag.size() + LinesSize(cipher_size, line_end.size()) + 1);
  out += kTag;
  crypto::Base64LineWriter outer(out, kLineLength, line_end);
  // One slice's inner lines; its whole blocks go on enciphered, the rest waits for the next.
  std::string inner;
  inner.reserve(LinesSize(kSliceBytes, 2) + 2 + kBlock);
  crypto::Base64LineWriter inner_lines(inner, kLineLength, "\r\n");
  auto pass_on = [&](size_t size) {
    cipher.EncipherBlocks(inner.data(), size);
    outer.Add(std::string_view(inner).substr(0, size));
    inner.erase(0, size);
  };
  for (size_t at = 0; at < text.size(); at += kSliceBytes) {
    inner_lines.Add(text.substr(at, kSliceBytes));
    pass_on(inner.size() / kBlock * kBlock);
  }
  inner_lines.Finish();
  const size_t pad = kBlock - inner.size() % kBlock;
  inner.append(pad, static_cast<char>(pad));
  pass_on(inner.size());
  outer.Finish();
  return true;
}

}  // namespace

std::string EncryptText(std::string_view text, std::string_view key) {
  if (key.empty()) return std::string(text);
  std::string out;
  if (!AppendEncrypted(out, text, key, "\r\n")) return std::string();
  return out;
}

std::string EncryptTextAsJsonString(std::string_view text, std::string_view key) {
  if (key.empty()) return JsonStringText(text);
  std::string out = "\"";
  // The form holds no character JSON escapes but its line ends.
  if (!AppendEncrypted(out, text, key, "\\r\\n")) return JsonStringText("");
  out += '"';
  return out;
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
