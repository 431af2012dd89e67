#include "platform/xml/internal/xml_text.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/text/text.h"
#include "platform/xml/xml.h"

namespace tolvane::xml::internal {
namespace {

[[noreturn]] void Refuse(const std::string& what, size_t offset) {
  throw ParseError("XML is not well-formed: " + what + " at offset " + std::to_string(offset));
}

bool IsXmlSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Encoding names are ASCII and match ignoring letter case.
bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
    if (x != y) return false;
  }
  return true;
}

bool IsOneOf(std::string_view name, std::initializer_list<std::string_view> names) {
  for (std::string_view n : names) {
    if (SameName(name, n)) return true;
  }
  return false;
}

// XML 1.0's Char production.
bool IsXmlChar(uint32_t c) {
  if (c < 0x20) return c == 0x9 || c == 0xA || c == 0xD;
  if (c < 0xD800) return true;
  if (c < 0xE000) return false;
  if (c < 0xFFFE) return true;
  return c >= 0x10000 && c <= 0x10FFFF;
}

// XML 1.0's NameStartChar and NameChar productions beyond ASCII, whose names the parser checks
// itself.
bool IsNameStartChar(char32_t c) {
  return (c >= 0xC0 && c <= 0xD6) || (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) ||
         (c >= 0x370 && c <= 0x37D) || (c >= 0x37F && c <= 0x1FFF) || c == 0x200C || c == 0x200D ||
         (c >= 0x2070 && c <= 0x218F) || (c >= 0x2C00 && c <= 0x2FEF) ||
         (c >= 0x3001 && c <= 0xD7FF) || (c >= 0xF900 && c <= 0xFDCF) ||
         (c >= 0xFDF0 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0xEFFFF);
}

bool IsNameChar(char32_t c) {
  return IsNameStartChar(c) || c == 0xB7 || (c >= 0x300 && c <= 0x36F) || c == 0x203F ||
         c == 0x2040;
}

std::string Utf16ToUtf8(std::string_view bytes, bool big_endian) {
  if (bytes.size() % 2 != 0) Refuse("UTF-16 text of an odd number of bytes", bytes.size());
  auto unit = [&](size_t i) -> uint32_t {
    const auto hi = static_cast<unsigned char>(bytes[big_endian ? i : i + 1]);
    const auto lo = static_cast<unsigned char>(bytes[big_endian ? i + 1 : i]);
    return (uint32_t{hi} << 8) | lo;
  };
  std::string out;
  out.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size(); i += 2) {
    uint32_t c = unit(i);
    if (c >= 0xD800 && c < 0xDC00) {
      const uint32_t low = i + 2 < bytes.size() ? unit(i + 2) : 0;
      if (low < 0xDC00 || low >= 0xE000) Refuse("an unpaired UTF-16 surrogate", i);
      c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
      i += 2;
    } else if (c >= 0xDC00 && c < 0xE000) {
      Refuse("an unpaired UTF-16 surrogate", i);
    }
    text::AppendUtf8(out, c);
  }
  return out;
}

// The encoding named by the XML declaration at the start of `text`, if any.
std::optional<std::string_view> DeclaredEncoding(std::string_view text) {
  if (text.size() < 6 || text.substr(0, 5) != "<?xml" || !IsXmlSpace(text[5])) return std::nullopt;
  const size_t end = text.find("?>");
  if (end == std::string_view::npos) return std::nullopt;
  std::string_view declaration = text.substr(0, end);
  const size_t key = declaration.find("encoding");
  if (key == std::string_view::npos) return std::nullopt;
  size_t i = key + 8;
  while (i < declaration.size() && IsXmlSpace(declaration[i])) ++i;
  if (i >= declaration.size() || declaration[i] != '=') return std::nullopt;
  ++i;
  while (i < declaration.size() && IsXmlSpace(declaration[i])) ++i;
  if (i >= declaration.size() || (declaration[i] != '"' && declaration[i] != '\'')) {
    return std::nullopt;
  }
  const size_t close = declaration.find(declaration[i], i + 1);
  if (close == std::string_view::npos) return std::nullopt;
  return declaration.substr(i + 1, close - i - 1);
}

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// Checks the reference that starts with the "&" at `amp`; answers the offset after it.
size_t CheckReference(std::string_view text, size_t amp) {
  size_t i = amp + 1;
  if (i < text.size() && text[i] == '#') {
    ++i;
    const bool hex = i < text.size() && text[i] == 'x';
    if (hex) ++i;
    uint32_t value = 0;
    size_t digits = 0;
    for (; i < text.size(); ++i, ++digits) {
      const char c = text[i];
      uint32_t d;
      if (c >= '0' && c <= '9') {
        d = static_cast<uint32_t>(c - '0');
      } else if (hex && c >= 'a' && c <= 'f') {
        d = static_cast<uint32_t>(c - 'a' + 10);
      } else if (hex && c >= 'A' && c <= 'F') {
        d = static_cast<uint32_t>(c - 'A' + 10);
      } else {
        break;
      }
      // Past the last code point the value only has to stay out of range.
      value = std::min<uint32_t>(value * (hex ? 16 : 10) + d, 0x110000);
    }
    if (digits == 0 || i >= text.size() || text[i] != ';')
      Refuse("a broken character reference", amp);
    if (!IsXmlChar(value)) Refuse("a reference to a character XML does not allow", amp);
    return i + 1;
  }
  std::string_view rest = text.substr(i);
  for (std::string_view name : {"lt;", "gt;", "amp;", "apos;", "quot;"}) {
    if (StartsWith(rest, name)) return i + name.size();
  }
  Refuse("an \"&\" that is neither a character reference nor a predefined entity", amp);
}

// The offset of the first byte from `i` on that is neither printable ASCII nor a tab, line feed
// or carriage return (so a control character or part of a multi-byte character), or is one of
// `a`, `b`, `c`; text.size() when there is none. Sixteen bytes at a time where the processor
// allows: this is the one pass over the whole text.
inline size_t NextNotable(std::string_view text, size_t i, char a, char b, char c) {
  const char* const p = text.data();
  const size_t n = text.size();
#if defined(__SSE2__)
  const __m128i below_space = _mm_set1_epi8(0x20);
  const __m128i tab = _mm_set1_epi8('\t'), lf = _mm_set1_epi8('\n'), cr = _mm_set1_epi8('\r');
  const __m128i va = _mm_set1_epi8(a), vb = _mm_set1_epi8(b), vc = _mm_set1_epi8(c);
  for (; i + 16 <= n; i += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    // Compared as signed bytes, those from 0x80 up are below 0x20 as well.
    const __m128i white = _mm_or_si128(_mm_cmpeq_epi8(x, tab),
                                       _mm_or_si128(_mm_cmpeq_epi8(x, lf), _mm_cmpeq_epi8(x, cr)));
    const __m128i odd = _mm_andnot_si128(white, _mm_cmplt_epi8(x, below_space));
    const __m128i hit = _mm_or_si128(_mm_or_si128(odd, _mm_cmpeq_epi8(x, va)),
                                     _mm_or_si128(_mm_cmpeq_epi8(x, vb), _mm_cmpeq_epi8(x, vc)));
    if (const int mask = _mm_movemask_epi8(hit))
      return i + static_cast<size_t>(__builtin_ctz(mask));
  }
#endif
  for (; i < n; ++i) {
    const auto byte = static_cast<unsigned char>(p[i]);
    const bool odd = byte >= 0x80 || (byte < 0x20 && byte != '\t' && byte != '\n' && byte != '\r');
    if (odd || p[i] == a || p[i] == b || p[i] == c) return i;
  }
  return n;
}

// Checks the character at `i`, a control character or the start of a multi-byte one (or any
// other); answers the offset after it.
size_t CheckCharacterAt(std::string_view text, size_t i) {
  const auto b = static_cast<unsigned char>(text[i]);
  if (b < 0x80) {
    if (b < 0x20 && b != '\t' && b != '\n' && b != '\r') Refuse("a control character", i);
    return i + 1;
  }
  char32_t c;
  const size_t length = text::DecodeUtf8At(text, i, c);
  if (length == 0) Refuse("a byte that is not UTF-8", i);
  if (!IsXmlChar(c)) Refuse("a character XML does not allow", i);
  return i + length;
}

// Checks the character at `i`, which lies in a name (or, where it is ASCII, where the parser
// checks it); answers the offset after it. A name starts after "<", "</", "<?" or a blank.
size_t CheckNameCharacterAt(std::string_view text, size_t i) {
  if (static_cast<unsigned char>(text[i]) < 0x80) return CheckCharacterAt(text, i);
  char32_t c;
  const size_t length = text::DecodeUtf8At(text, i, c);
  if (length == 0) Refuse("a byte that is not UTF-8", i);
  const char before = text[i - 1];
  const bool first = before == '<' || before == '/' || before == '?' || IsXmlSpace(before);
  if (!(first ? IsNameStartChar(c) : IsNameChar(c)))
    Refuse("a character XML does not allow in a name", i);
  return i + length;
}

// Checks every character of text[from, to).
void CheckCharacters(std::string_view text, size_t from, size_t to) {
  text = text.substr(0, to);
  // Only the bytes that need a look are notable: '\0' is a control character anyway.
  for (size_t i = NextNotable(text, from, '\0', '\0', '\0'); i < to;
       i = NextNotable(text, i, '\0', '\0', '\0')) {
    i = CheckCharacterAt(text, i);
  }
}

// Checks the comment, CDATA section or processing instruction at `lt`, which opens with `open`
// and ends with `close`; answers the offset after it, or npos when it is not closed.
size_t CheckEnclosed(std::string_view text, size_t lt, std::string_view open,
                     std::string_view close) {
  const size_t end = text.find(close, lt + open.size());
  if (end == std::string_view::npos) return end;
  CheckCharacters(text, lt + open.size(), end);
  return end + close.size();
}

// Checks the tag at `lt`: its characters, and in its attribute values the references and that
// no "<" occurs (a ">" may). Answers the offset after the tag, or npos when it is not closed.
// A path that took a tag's first 64 bytes at once, one step per quote, measured no faster
// (cxf_import_bench, alternating runs: the reader 27.1-29.2 ms without it, 27.5-29.7 ms with
// it; the XML parse alone 8.4-9.6 ms without, 8.8-10.2 ms with) and made the parse run a fifth
// more instructions than these 16-byte steps.
size_t CheckTag(std::string_view text, size_t lt) {
  const size_t n = text.size();
  size_t k = lt + 1;
  while (true) {
    k = NextNotable(text, k, '"', '\'', '>');
    if (k == n) return std::string_view::npos;
    const char c = text[k];
    if (c == '>') return k + 1;
    if (c != '"' && c != '\'') {
      // Outside its values a tag holds names, blanks, "=" and "/".
      k = CheckNameCharacterAt(text, k);
      continue;
    }
    const size_t open = k;
    for (k = open + 1;;) {
      k = NextNotable(text, k, c, '<', '&');
      if (k == n) return std::string_view::npos;
      if (text[k] == c) break;
      if (text[k] == '<') Refuse("a \"<\" in an attribute value", open);
      k = text[k] == '&' ? CheckReference(text, k) : CheckCharacterAt(text, k);
    }
    ++k;
  }
}

// Checks the XML declaration `declaration`, from "<?xml" to the "?>" that ends it:
//   XMLDecl ::= '<?xml' VersionInfo EncodingDecl? SDDecl? S? '?>'
// with version "1." and digits, an encoding name of a letter then letters, digits, ".", "_" and
// "-", and standalone "yes" or "no", each quoted and after "=" with optional blanks around it.
void CheckDeclaration(std::string_view declaration) {
  struct Pseudo {
    std::string_view name;
    bool required;
    bool (*valid)(std::string_view value);
  };
  static constexpr Pseudo kPseudos[] = {
      {"version", true,
       [](std::string_view v) {
         return v.size() > 2 && StartsWith(v, "1.") &&
                std::all_of(v.begin() + 2, v.end(), [](char c) { return c >= '0' && c <= '9'; });
       }},
      {"encoding", false,
       [](std::string_view v) {
         auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
         return !v.empty() && letter(v[0]) && std::all_of(v.begin() + 1, v.end(), [&](char c) {
           return letter(c) || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
         });
       }},
      {"standalone", false, [](std::string_view v) { return v == "yes" || v == "no"; }},
  };
  const std::string_view body = declaration.substr(0, declaration.size() - 2);
  auto skip_blanks = [&](size_t k) {
    while (k < body.size() && IsXmlSpace(body[k])) ++k;
    return k;
  };
  size_t i = 5;  // after "<?xml"
  for (const Pseudo& pseudo : kPseudos) {
    const size_t name = skip_blanks(i);
    if (name == i || !StartsWith(body.substr(name), pseudo.name)) {
      if (pseudo.required) Refuse("an XML declaration without its version", 0);
      continue;
    }
    size_t k = skip_blanks(name + pseudo.name.size());
    if (k == body.size() || body[k] != '=') Refuse("a malformed XML declaration", name);
    k = skip_blanks(k + 1);
    if (k == body.size() || (body[k] != '"' && body[k] != '\'')) {
      Refuse("a malformed XML declaration", name);
    }
    const size_t close = body.find(body[k], k + 1);
    if (close == std::string_view::npos || !pseudo.valid(body.substr(k + 1, close - k - 1))) {
      Refuse("a malformed XML declaration", name);
    }
    i = close + 1;
  }
  if (skip_blanks(i) != body.size()) Refuse("a malformed XML declaration", i);
}

// Whether the ASCII character `c` may stand in a name, as its first character or after it.
bool IsAsciiNameChar(char c, bool first) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ':') return true;
  return !first && ((c >= '0' && c <= '9') || c == '.' || c == '-');
}

// Checks the processing instruction text.substr(pi), which ends the text: that its target is a
// name followed by a blank or the closing "?>", and that a target that is "xml" in any letter
// case is the XML declaration, at the start of the document and well-formed.
void CheckProcessingInstruction(std::string_view text, size_t pi) {
  const size_t close = text.size() - 2;
  size_t end = pi + 2;
  while (end < close && !IsXmlSpace(text[end])) {
    if (static_cast<unsigned char>(text[end]) < 0x80 && !IsAsciiNameChar(text[end], end == pi + 2))
      Refuse("a processing instruction whose target is not a name", pi);
    end = CheckNameCharacterAt(text, end);
  }
  if (end == pi + 2) Refuse("a processing instruction without a target", pi);
  if (!SameName(text.substr(pi + 2, end - pi - 2), "xml")) return;
  if (pi != 0) Refuse("an XML declaration that is not at the start", pi);
  if (text.substr(2, 3) != "xml") Refuse("a processing instruction named \"xml\"", pi);
  CheckDeclaration(text);
}

}  // namespace

namespace {

// The byte-order mark or UTF-16 signature that `bytes` start with.
struct Signature {
  size_t bom = 0;
  std::optional<bool> utf16_big_endian;
};

Signature SignatureOf(std::string_view bytes) {
  if (StartsWith(bytes, "\xEF\xBB\xBF")) return {3, std::nullopt};
  if (StartsWith(bytes, "\xFE\xFF")) return {2, true};
  if (StartsWith(bytes, "\xFF\xFE")) return {2, false};
  if (StartsWith(bytes, std::string_view("\0<\0?", 4))) return {0, true};
  if (StartsWith(bytes, std::string_view("<\0?\0", 4))) return {0, false};
  return {};
}

}  // namespace

bool IsUndecoratedUtf8(std::string_view text) {
  const Signature signature = SignatureOf(text);
  if (signature.bom != 0 || signature.utf16_big_endian) return false;
  std::optional<std::string_view> declared = DeclaredEncoding(text);
  return !declared || SameName(*declared, "UTF-8");
}

void DecodeToUtf8(std::string& text) {
  std::string_view bytes = text;
  const auto [bom, utf16_big_endian] = SignatureOf(bytes);

  if (utf16_big_endian) {
    text = Utf16ToUtf8(bytes.substr(bom), *utf16_big_endian);
    std::optional<std::string_view> declared = DeclaredEncoding(text);
    if (declared && !IsOneOf(*declared, {"UTF-16", "UTF-16LE", "UTF-16BE"})) {
      throw ParseError("XML declares the encoding \"" + std::string(*declared) +
                       "\" but is written in UTF-16");
    }
    return;
  }
  text.erase(0, bom);
  std::optional<std::string_view> declared = DeclaredEncoding(text);
  if (!declared || SameName(*declared, "UTF-8")) return;
  if (bom == 0 && IsOneOf(*declared, {"ISO-8859-1", "ISO_8859-1", "latin1"})) {
    text = text::Latin1ToUtf8(text);
    return;
  }
  if (bom == 0 && IsOneOf(*declared, {"US-ASCII", "ASCII"})) {
    for (size_t i = 0; i < text.size(); ++i) {
      if (static_cast<unsigned char>(text[i]) >= 0x80) Refuse("a byte that is not ASCII", i);
    }
    return;
  }
  // Other encodings (windows-1252 among them) would be decoded wrongly: refused, not guessed.
  throw ParseError("XML encoding \"" + std::string(*declared) + "\" is not supported");
}

void CheckWellFormed(std::string_view text) {
  // The byte-order mark, if any, is gone; the parser would skip another in its place.
  if (StartsWith(text, "\xEF\xBB\xBF")) Refuse("a second byte-order mark", 0);
  const size_t n = text.size();
  size_t i = 0;
  while (i < n) {
    // Character data up to the next markup.
    i = NextNotable(text, i, '<', '&', ']');
    if (i == n) return;
    if (text[i] == '&') {
      i = CheckReference(text, i);
      continue;
    }
    if (text[i] == ']') {
      if (StartsWith(text.substr(i), "]]>")) Refuse("\"]]>\" in character data", i);
      ++i;
      continue;
    }
    if (text[i] != '<') {
      i = CheckCharacterAt(text, i);
      continue;
    }
    const std::string_view rest = text.substr(i);
    size_t after;
    if (rest.size() > 1 && rest[1] != '!' && rest[1] != '?') {
      after = CheckTag(text, i);
    } else if (StartsWith(rest, "<!--")) {
      after = CheckEnclosed(text, i, "<!--", "-->");
      if (after != std::string_view::npos && text.find("--", i + 4) != after - 3)
        Refuse("\"--\" inside a comment", i);
    } else if (StartsWith(rest, "<![CDATA[")) {
      after = CheckEnclosed(text, i, "<![CDATA[", "]]>");
    } else if (StartsWith(rest, "<?")) {
      after = CheckEnclosed(text, i, "<?", "?>");
      if (after != std::string_view::npos) CheckProcessingInstruction(text.substr(0, after), i);
    } else if (StartsWith(rest, "<!")) {
      // A document type declaration: refused by the caller whatever it holds.
      after = std::string_view::npos;
    } else {
      after = CheckTag(text, i);
    }
    // What is not closed, the parser refuses; only the characters of the rest are checked.
    if (after == std::string_view::npos) break;
    i = after;
  }
  CheckCharacters(text, i, n);
}

}  // namespace tolvane::xml::internal
