// Text services: UTF-8, letter case, the trim set, hexadecimal, and a dictionary whose text keys
// match ignoring letter case.
//
// Texts are std::string holding UTF-8. Letter case follows Unicode's simple case mapping, one
// code point at a time, independent of the host's locale.
//
// Free functions: safe from any thread. CaseInsensitiveMap: distinct objects: safe; shared
// objects: unsafe.
#ifndef TOLVANE_PLATFORM_TEXT_TEXT_H_
#define TOLVANE_PLATFORM_TEXT_TEXT_H_

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tolvane::text {

// True when `s` is well-formed UTF-8 (no overlong forms, surrogates or code points past U+10FFFF).
bool IsValidUtf8(std::string_view s);

// Each byte as the code point of the same value (ISO 8859-1 to UTF-8).
std::string Latin1ToUtf8(std::string_view s);

// `s` itself when it is valid UTF-8, else `s` read as ISO 8859-1.
std::string NormalizeToUtf8(std::string_view s);

// Decodes the code point that starts at s[i] (i < s.size()); answers its length in bytes, or 0
// when it is ill-formed (overlong, a surrogate, past U+10FFFF, cut short).
size_t DecodeUtf8At(std::string_view s, size_t i, char32_t& out);

// Code points of `s`; an ill-formed byte reads as U+FFFD.
std::u32string DecodeUtf8(std::string_view s);
std::string EncodeUtf8(std::u32string_view s);
void AppendUtf8(std::string& out, char32_t c);

// Unicode simple case mapping of one code point.
char32_t SimpleUpper(char32_t c);
char32_t SimpleLower(char32_t c);
std::string ToUpper(std::string_view s);
std::string ToLower(std::string_view s);

// Compares code point by code point after simple upper-case mapping; the first pair that differs
// decides by code point, and a prefix sorts first. Returns <0, 0 or >0.
int CompareIgnoreCase(std::string_view a, std::string_view b);
inline bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  return CompareIgnoreCase(a, b) == 0;
}

// The trim set: U+0009-U+000D, U+0020, U+0085, U+00A0, U+1680, U+180E, U+2000-U+200A, U+2028,
// U+2029, U+202F, U+205F and U+3000.
bool IsTrimSpace(char32_t c);
std::string Trim(std::string_view s);

// Control characters (C0, DEL, C1) written as \xNN (\n, \r and \t by name), the invisible
// format characters (IsInvisibleFormat) as \uXXXX (\UXXXXXXXX beyond U+FFFF) and backslashes
// doubled, so that outside text cannot forge log lines nor reorder or hide what they show.
// Ill-formed UTF-8 bytes become \xNN too.
std::string EscapeControlCharacters(std::string_view s);
// Only the invisible format characters, as EscapeControlCharacters writes them; the rest as it is.
std::string EscapeFormatCharacters(std::string_view s);
// Characters that change how the text around them shows without showing themselves: the format
// characters of Unicode (bidirectional controls and isolates, zero-width characters, the soft
// hyphen, the byte order mark, tags and the like).
bool IsInvisibleFormat(char32_t c);

// `s` when it has at most `max_chars` characters; else its first `max_chars` characters (an
// ill-formed byte counts as one, and none is split) followed by the visible marker
// "...[cut from N bytes]", so that outside text written to a log or a row stays bounded.
std::string CutText(std::string_view s, size_t max_chars);

// Two hexadecimal digits per byte.
std::string HexEncode(std::string_view bytes, bool upper_case = true);
// The bytes of a text of hexadecimal digit pairs (either case); nullopt for an odd length or a
// character that is no hexadecimal digit.
std::optional<std::string> HexDecode(std::string_view hex);

// A map from text keys to values whose keys match ignoring letter case; keeps the key as first
// given and the order of first insertion.
template <typename V>
class CaseInsensitiveMap {
 public:
  using Entry = std::pair<std::string, V>;

  V* Find(std::string_view key) {
    for (auto& e : entries_)
      if (EqualsIgnoreCase(e.first, key)) return &e.second;
    return nullptr;
  }
  const V* Find(std::string_view key) const {
    return const_cast<CaseInsensitiveMap*>(this)->Find(key);
  }
  bool Contains(std::string_view key) const { return Find(key) != nullptr; }
  // Sets the value of `key`, replacing the value of a matching key in place.
  V& Set(std::string_view key, V value) {
    if (V* v = Find(key)) return *v = std::move(value);
    entries_.emplace_back(std::string(key), std::move(value));
    return entries_.back().second;
  }
  bool Remove(std::string_view key) {
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if (EqualsIgnoreCase(it->first, key)) {
        entries_.erase(it);
        return true;
      }
    }
    return false;
  }
  void Clear() { entries_.clear(); }
  size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  auto begin() const { return entries_.begin(); }
  auto end() const { return entries_.end(); }
  auto begin() { return entries_.begin(); }
  auto end() { return entries_.end(); }

 private:
  std::vector<Entry> entries_;
};

}  // namespace tolvane::text

#endif  // TOLVANE_PLATFORM_TEXT_TEXT_H_
