#include "foundation/text_cipher.h"

#include <optional>

#include "platform/crypto/base64.h"
#include "platform/crypto/blowfish.h"
#include "platform/files/files.h"
#include "platform/json/json.h"
#include "platform/text/text.h"
#include "platform/threads/ordered_worker.h"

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

// Enciphered slices waiting for their outer lines, at most: the caller waits beyond.
constexpr size_t kSlicesAhead = 16;

}  // namespace

TextEncipherer::TextEncipherer(std::string_view key, Form form, OuterLines outer_lines)
    : cipher_(key),
      form_(form),
      outer_lines_(outer_lines),
      outer_(out_, kLineLength, form == Form::kJsonString ? "\\r\\n" : "\r\n"),
      inner_lines_(inner_, kLineLength, "\r\n") {
  if (form_ == Form::kJsonString) out_ += '"';
  out_ += kTag;
  inner_.reserve(LinesSize(kSliceBytes, 2) + 2 + kBlock);
}

TextEncipherer::~TextEncipherer() = default;

void TextEncipherer::Reserve(size_t text_size) {
  const size_t inner_size = LinesSize(text_size, 2);
  const size_t cipher_size = inner_size / kBlock * kBlock + kBlock;  // PKCS#5 adds 1 to 8
  out_.reserve(LinesSize(cipher_size, form_ == Form::kJsonString ? 4 : 2) + kTag.size() + 2);
}

void TextEncipherer::Add(std::string_view text) {
  if (!cipher_.ok()) return;
  // A slice at a time, so that the inner lines stay small.
  for (size_t at = 0; at < text.size(); at += kSliceBytes) {
    inner_lines_.Add(text.substr(at, kSliceBytes));
    PassOn(inner_.size() / kBlock * kBlock, true);
  }
}

void TextEncipherer::PassOn(size_t size, bool may_start) {
  cipher_.EncipherBlocks(inner_.data(), size);
  const std::string_view cipher = std::string_view(inner_).substr(0, size);
  // A text shorter than a slice is written by the caller: a thread costs more than its lines.
  if (!aside_ && may_start && outer_lines_ == OuterLines::kOwnThread && size >= kSliceBytes) {
    // outer_ and out_ are the thread's alone until Finish joins it.
    aside_ = std::make_unique<OrderedWorker>([this](std::string& slice) { outer_.Add(slice); },
                                             kSlicesAhead);
  }
  if (aside_) {
    std::string slice = aside_->Spare();
    slice.assign(cipher);
    aside_->Add(std::move(slice));
  } else {
    outer_.Add(cipher);
  }
  inner_.erase(0, size);
}

std::string TextEncipherer::Finish() {
  const bool json = form_ == Form::kJsonString;
  if (!cipher_.ok()) return json ? JsonStringText("") : std::string();
  inner_lines_.Finish();
  const size_t pad = kBlock - inner_.size() % kBlock;
  inner_.append(pad, static_cast<char>(pad));
  PassOn(inner_.size(), false);
  if (aside_) {
    aside_->Finish();
    aside_.reset();
  }
  outer_.Finish();
  // The form holds no character JSON escapes but its line ends.
  if (json) out_ += '"';
  return std::move(out_);
}

std::string EncryptText(std::string_view text, std::string_view key) {
  if (key.empty()) return std::string(text);
  TextEncipherer encipherer(key, TextEncipherer::Form::kText);
  encipherer.Reserve(text.size());
  encipherer.Add(text);
  return encipherer.Finish();
}

std::string EncryptTextAsJsonString(std::string_view text, std::string_view key) {
  if (key.empty()) return JsonStringText(text);
  TextEncipherer encipherer(key, TextEncipherer::Form::kJsonString);
  encipherer.Reserve(text.size());
  encipherer.Add(text);
  return encipherer.Finish();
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
