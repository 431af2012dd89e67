/*
 * Converts between UTF-8, Latin-1 and code points, and on top of that maps letter case, compares
 * ignoring case, trims, cuts, escapes for logs and hex-codes bytes. DecodeUtf8At is the one
 * decoder that every reader of UTF-8 here goes through, and each caller chooses what an ill-formed
 * byte becomes: U+FFFD, an escape, a raw byte or one counted character. AppendUtf8 is the one
 * encoder. Non-ASCII case mapping shares a single lazily created C.UTF-8 locale.
 */
#include "platform/text/text.h"

#include <algorithm>
#include <clocale>
#include <cwctype>

namespace tolvane::text {
namespace {

// Written wherever a byte is ill-formed or a code point cannot be encoded, so that the output is
// always well-formed UTF-8.
constexpr char32_t kReplacement = 0xFFFD;

// Case mapping through the C.UTF-8 locale, which carries Unicode's simple mappings whatever the
// process locale is.
locale_t Utf8Locale() {
  // Built once on first use, for the life of the process. If newlocale fails the result is
  // (locale_t)0, and SimpleUpper and SimpleLower then leave non-ASCII code points unchanged.
  static const locale_t kLocale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  return kLocale;
}

}  // namespace

// Precondition i < s.size(), since s[i] is read unchecked. Lead bytes C0, C1 and F5 to FF are
// rejected outright. Example: "\xC3\xA4" gives n = 2 and cp = 0x03, then (0x03 << 6) | 0x24 = 0xE4
// (ä), and the function returns 2.
size_t DecodeUtf8At(std::string_view s, size_t i, char32_t& out) {
  const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  if (c < 0x80) {
    out = c;
    return 1;
  }
  size_t n;
  char32_t cp;
  char32_t min;
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2, cp = c & 0x1F, min = 0x80;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3, cp = c & 0x0F, min = 0x800;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4, cp = c & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text is ill-formed, not partial.
  if (i + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k) {
    unsigned char cc = b(i + k);
    if ((cc & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (cc & 0x3F);
  }
  // The min check rejects overlong forms: E0 80 80 builds 0, which is below 0x800. F4 90 80 80
  // builds 0x110000, which is past the range.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  out = cp;
  return n;
}

bool IsValidUtf8(std::string_view s) {
  char32_t cp;
  for (size_t i = 0; i < s.size();) {
    size_t n = DecodeUtf8At(s, i, cp);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

void AppendUtf8(std::string& out, char32_t c) {
  // Surrogates and values past U+10FFFF become U+FFFD, so the bytes written always decode again.
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = kReplacement;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::string Latin1ToUtf8(std::string_view s) {
  std::string out;
  // Reserves a guess: every byte of 0x80 or above grows to two bytes, so text with many of them
  // still reallocates.
  out.reserve(s.size() + s.size() / 4);
  for (unsigned char c : s) AppendUtf8(out, c);
  return out;
}

std::string NormalizeToUtf8(std::string_view s) {
  // Valid UTF-8 wins, so Latin-1 text whose bytes happen to form valid UTF-8 is kept as it is.
  return IsValidUtf8(s) ? std::string(s) : Latin1ToUtf8(s);
}

std::u32string DecodeUtf8(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    char32_t cp;
    size_t n = DecodeUtf8At(s, i, cp);
    // One U+FFFD per bad byte; stepping a single byte lets the next byte be tried as a lead byte.
    if (n == 0) {
      out += kReplacement;
      ++i;
    } else {
      out += cp;
      i += n;
    }
  }
  return out;
}

std::string EncodeUtf8(std::u32string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char32_t c : s) AppendUtf8(out, c);
  return out;
}

char32_t SimpleUpper(char32_t c) {
  // ASCII is mapped inline without the locale; 'a' (0x61) - 32 = 'A' (0x41).
  if (c < 0x80) return (c >= 'a' && c <= 'z') ? c - 32 : c;
  locale_t loc = Utf8Locale();
  if (loc == static_cast<locale_t>(0)) return c;
  return static_cast<char32_t>(towupper_l(static_cast<wint_t>(c), loc));
}

char32_t SimpleLower(char32_t c) {
  if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + 32 : c;
  locale_t loc = Utf8Locale();
  if (loc == static_cast<locale_t>(0)) return c;
  return static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), loc));
}

std::string ToUpper(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  // Ill-formed input comes out as U+FFFD, so the result is valid UTF-8 even when `s` is not.
  for (char32_t c : DecodeUtf8(s)) AppendUtf8(out, SimpleUpper(c));
  return out;
}

std::string ToLower(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char32_t c : DecodeUtf8(s)) AppendUtf8(out, SimpleLower(c));
  return out;
}

int CompareIgnoreCase(std::string_view a, std::string_view b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    char32_t ca, cb;
    // ASCII fast path: most names and keys are plain ASCII.
    unsigned char ba = static_cast<unsigned char>(a[i]), bb = static_cast<unsigned char>(b[j]);
    // When only one side is ASCII, both sides are decoded; DecodeUtf8At reads an ASCII byte as
    // length 1 anyway.
    if (ba < 0x80 && bb < 0x80) {
      ca = ba, cb = bb;
      ++i, ++j;
    } else {
      size_t n = DecodeUtf8At(a, i, ca);
      if (n == 0) ca = kReplacement, n = 1;
      i += n;
      n = DecodeUtf8At(b, j, cb);
      if (n == 0) cb = kReplacement, n = 1;
      j += n;
    }
    // Mapping to upper, not lower, decides the order: '_' (0x5F) sorts after 'Z' (0x5A), so "a_" >
    // "aZ".
    ca = SimpleUpper(ca);
    cb = SimpleUpper(cb);
    if (ca != cb) return ca < cb ? -1 : 1;
  }
  // Every pair compared equal, so the longer text sorts after its prefix.
  if (i < a.size()) return 1;
  if (j < b.size()) return -1;
  return 0;
}

bool IsTrimSpace(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         c == 0x180E || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

std::string Trim(std::string_view s) {
  size_t begin = 0;
  // Trimming from the front stops at the first ill-formed byte, which is kept.
  while (begin < s.size()) {
    char32_t cp;
    size_t n = DecodeUtf8At(s, begin, cp);
    if (n == 0 || !IsTrimSpace(cp)) break;
    begin += n;
  }
  size_t end = s.size();
  while (end > begin) {
    // Step back to the start of the last code point.
    size_t start = end - 1;
    // Steps back over at most three continuation bytes and never before `begin`. Example: a
    // trailing U+3000 (E3 80 80) moves start back two bytes to E3.
    while (start > begin && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80 &&
           end - start < 4)
      --start;
    char32_t cp;
    size_t n = DecodeUtf8At(s, start, cp);
    // The decoded length must reach exactly to `end`; otherwise a stray continuation byte or a
    // broken tail ends the trim.
    if (n != end - start || !IsTrimSpace(cp)) break;
    end = start;
  }
  return std::string(s.substr(begin, end - begin));
}

std::string CutText(std::string_view s, size_t max_chars) {
  size_t end = 0;
  // Each pass counts one character, and an ill-formed byte advances one byte, so no well-formed
  // sequence is split.
  for (size_t chars = 0; end < s.size() && chars < max_chars; ++chars) {
    char32_t cp;
    size_t n = DecodeUtf8At(s, end, cp);
    end += n == 0 ? 1 : n;
  }
  // The whole text fitted, so no marker is added.
  if (end >= s.size()) return std::string(s);
  // The marker reports the original size in bytes, not in characters.
  return std::string(s.substr(0, end)) + "...[cut from " + std::to_string(s.size()) + " bytes]";
}

bool IsInvisibleFormat(char32_t c) {
  // Unicode's general category Cf.
  static constexpr std::pair<char32_t, char32_t> kRanges[] = {
      {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},
      {0x070F, 0x070F},   {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x180E, 0x180E},
      {0x200B, 0x200F},   {0x202A, 0x202E},   {0x2060, 0x2064},   {0x2066, 0x206F},
      {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD}, {0x110CD, 0x110CD},
      {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001},
      {0xE0020, 0xE007F},
  };
  // Everything below the first range, U+00AD, is rejected without scanning.
  if (c < 0xAD) return false;
  for (const auto& [first, last] : kRanges)
    if (c >= first && c <= last) return true;
  return false;
}

namespace {

// EscapeControlCharacters, or with `controls` false EscapeFormatCharacters.
std::string Escape(std::string_view s, bool controls) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  const auto hex = [&](uint32_t v, int digits) {
    for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) out += kHex[(v >> shift) & 0xF];
  };
  for (size_t i = 0; i < s.size();) {
    char32_t cp;
    size_t n = DecodeUtf8At(s, i, cp);
    // Only the control mode escapes an ill-formed byte; the format mode copies it unchanged.
    if (n == 0) {
      if (controls) {
        out += "\\x";
        hex(static_cast<unsigned char>(s[i]), 2);
      } else {
        out += s[i];
      }
      ++i;
      continue;
    }
    // Tested before any control-mode branch, so both modes escape format characters in the same
    // way.
    if (IsInvisibleFormat(cp)) {
      out += cp > 0xFFFF ? "\\U" : "\\u";
      hex(cp, cp > 0xFFFF ? 8 : 4);
    } else if (!controls) {
      out.append(s.substr(i, n));
    } else if (cp == '\\') {
      out += "\\\\";
    } else if (cp == '\n') {
      out += "\\n";
    } else if (cp == '\r') {
      out += "\\r";
    } else if (cp == '\t') {
      out += "\\t";
    } else if (cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp <= 0x9F) || cp == 0x2028 ||
               cp == 0x2029 || cp == 0x85) {
      if (cp > 0xFF) {
        out += cp == 0x2028 ? "\\u2028" : "\\u2029";
      } else {
        out += "\\x";
        hex(cp, 2);
      }
    } else {
      out.append(s.substr(i, n));
    }
    i += n;
  }
  return out;
}

}  // namespace

std::string EscapeControlCharacters(std::string_view s) { return Escape(s, true); }

std::string EscapeFormatCharacters(std::string_view s) {
  // Every format character is beyond ASCII: most lines are returned as they are.
  if (std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
    return std::string(s);
  return Escape(s, false);
}

std::string HexEncode(std::string_view bytes, bool upper_case) {
  const char* digits = upper_case ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string out;
  // Sized once, then filled by index: two digits per byte, high nibble first.
  out.resize(bytes.size() * 2);
  for (size_t i = 0; i < bytes.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(bytes[i]);
    out[2 * i] = digits[c >> 4];
    out[2 * i + 1] = digits[c & 0xF];
  }
  return out;
}

std::optional<std::string> HexDecode(std::string_view hex) {
  // An odd length is rejected before any byte is decoded.
  if (hex.size() % 2 != 0) return std::nullopt;
  const auto value = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.resize(hex.size() / 2);
  // Any non-hex character gives nullopt and discards the partial output. Example: "52" gives (5 <<
  // 4) | 2 = 0x52, 'R'.
  for (size_t i = 0; i < out.size(); ++i) {
    int hi = value(hex[2 * i]), lo = value(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out[i] = static_cast<char>((hi << 4) | lo);
  }
  return out;
}

}  // namespace tolvane::text
