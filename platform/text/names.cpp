/*
 * Applies the name rule. A name is valid when its bytes are well-formed UTF-8 and no decoded code
 * point is forbidden. NFC and the match key come from utf8proc. ASCII input skips the library, and
 * ill-formed UTF-8 never reaches it, so such input keeps its bytes; NameKey only trims it.
 */
#include "platform/text/names.h"

#include <utf8proc.h>

#include <cstdlib>
#include <memory>

#include "platform/text/text.h"

namespace tolvane::text {
namespace {

// utf8proc_map over well-formed `s`; `s` itself when the library refuses it (it cannot hold
// the result).
std::string Map(std::string_view s, int options) {
  utf8proc_uint8_t* out = nullptr;
  const utf8proc_ssize_t n = utf8proc_map(
      reinterpret_cast<const utf8proc_uint8_t*>(s.data()), static_cast<utf8proc_ssize_t>(s.size()),
      &out, static_cast<utf8proc_option_t>(options | UTF8PROC_STABLE));
  // The library's buffer is freed on every return, including the error path.
  const std::unique_ptr<utf8proc_uint8_t, decltype(&std::free)> owned(out, &std::free);
  // A negative count is a library error, and the input is answered as it came.
  if (n < 0) return std::string(s);
  return std::string(reinterpret_cast<const char*>(out), static_cast<size_t>(n));
}

bool IsAscii(std::string_view s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

}  // namespace

bool IsForbiddenInName(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x061C || c == 0x200E || c == 0x200F ||
         (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

bool IsValidName(std::string_view name) {
  if (!IsValidUtf8(name)) return false;
  for (char32_t c : DecodeUtf8(name))
    if (IsForbiddenInName(c)) return false;
  return true;
}

std::string ToNfc(std::string_view s) {
  // ASCII is its own NFC form; most names are ASCII.
  if (IsAscii(s) || !IsValidUtf8(s)) return std::string(s);
  return Map(s, UTF8PROC_COMPOSE);
}

std::string NameKey(std::string_view name) {
  std::string trimmed = Trim(name);
  if (IsAscii(trimmed)) {
    for (char& c : trimmed)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return trimmed;
  }
  // Ill-formed text keeps its bytes, so it matches only itself.
  if (!IsValidUtf8(trimmed)) return trimmed;
  // One utf8proc pass folds case and composes, giving the NFC form of the folded text.
  return Map(trimmed, UTF8PROC_COMPOSE | UTF8PROC_CASEFOLD);
}

}  // namespace tolvane::text
