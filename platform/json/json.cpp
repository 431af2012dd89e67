/*
 * Holds a JSON value (null, Boolean, 64-bit integer, Double, string, array or object) and converts
 * it to and from text. Json::Parse first tries QuickReader, a hand-written reader for a strict
 * subset of JSON, and runs nlohmann's SAX parser only when that reader gives up; SaxBuilder turns
 * the SAX events into the same Json tree, under the kMaxDepth nesting limit. Objects are vectors
 * of key/value pairs kept in insertion order and searched linearly. Typed accessors throw
 * TypeMismatchError for the wrong kind, while the As* conversions are lenient across scalars.
 * Json::ToText and JsonObjectWriter share WriteString and the number writers, so a tree and a
 * streamed object come out in the same form.
 */
#include "platform/json/json.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>

#include "platform/errors/errors.h"
#include "platform/text/number_text.h"
#include "platform/text/text.h"

namespace tolvane {

namespace {

const std::string kItemIsAnArray = "Item is an array";

// Arrays get a message of their own, and every other kind gets the generic one. Callers reach this
// only after an IsObject check fails, so it always throws.
[[noreturn]] void ThrowNotAnObject(const Json& j) {
  if (j.IsArray()) throw TypeMismatchError(kItemIsAnArray);
  throw TypeMismatchError("Item is not an object");
}

// Plain ASCII, eight bytes at a time: the common text, valid UTF-8 without a closer look.
bool IsAscii(std::string_view s) {
  // Any byte of 0x80 or above sets its top bit and fails the whole word. memcpy reads the word
  // without alignment or aliasing concerns, and the tail loop checks the last 0 to 7 bytes one at
  // a time.
  size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    uint64_t word;
    std::memcpy(&word, s.data() + i, 8);
    if ((word & 0x8080808080808080ull) != 0) return false;
  }
  for (; i < s.size(); ++i) {
    if (static_cast<unsigned char>(s[i]) >= 0x80) return false;
  }
  return true;
}

void WriteString(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  const std::string_view valid_text = s;
  std::string repaired;
  std::string_view t = valid_text;
  // Only text that is neither ASCII nor valid UTF-8 is re-encoded through text::DecodeUtf8 and
  // EncodeUtf8. The ASCII test comes first because it is cheaper than full validation. After this,
  // t points either at the caller's text or at repaired.
  if (!IsAscii(s) && !text::IsValidUtf8(s)) {
    repaired = text::EncodeUtf8(text::DecodeUtf8(s));
    t = repaired;
  }
  // Answers carry enciphered texts of many kilobytes: copy the runs between escapes whole.
  out.reserve(out.size() + t.size() + 2);
  size_t copied = 0;
  for (size_t i = 0; i < t.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(t[i]);
    // Bytes of 0x20 and above other than quote and backslash, UTF-8 bytes of 0x80 and up included,
    // stay in the pending run that starts at copied. Only an escape flushes that run.
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(t.substr(copied, i - copied));
    copied = i + 1;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
    }
  }
  // Flushes the run after the last escape, or the whole text when nothing needed escaping.
  out.append(t.substr(copied));
  out += '"';
}

// Builds a Json from nlohmann's SAX events, refusing nesting past the limit.
class SaxBuilder : public nlohmann::json_sax<nlohmann::json> {
 public:
  // root_ is the caller's Json and is written in place. stack_ holds pointers to the containers
  // still open, innermost last.
  explicit SaxBuilder(Json& root) : root_(root) {}

  bool null() override { return Put(Json()); }
  bool boolean(bool v) override { return Put(Json(v)); }
  bool number_integer(number_integer_t v) override { return Put(Json(static_cast<long long>(v))); }
  // nlohmann reports non-negative integers as unsigned. Those up to INT64_MAX stay integers;
  // larger ones, such as 9223372036854775808, become Doubles, which cannot hold every integer
  // above 2^53 exactly.
  bool number_unsigned(number_unsigned_t v) override {
    if (v <= static_cast<number_unsigned_t>(std::numeric_limits<int64_t>::max()))
      return Put(Json(static_cast<long long>(v)));
    return Put(Json(static_cast<double>(v)));
  }
  bool number_float(number_float_t v, const string_t&) override { return Put(Json(v)); }
  bool string(string_t& v) override { return Put(Json(std::move(v))); }
  // Returning false stops the parse, and FullParse then throws with this message.
  bool binary(binary_t&) override { return Fail("binary values are not JSON"); }
  bool start_object(std::size_t) override { return Open(Json::Object()); }
  bool key(string_t& k) override {
    // Held until the next value event, which Place files under this key in the innermost open
    // object.
    key_ = std::move(k);
    return true;
  }
  bool end_object() override {
    // The container was filled in place, so dropping its pointer is all that closing needs.
    stack_.pop_back();
    return true;
  }
  bool start_array(std::size_t) override { return Open(Json::Array()); }
  bool end_array() override {
    stack_.pop_back();
    return true;
  }
  bool parse_error(std::size_t position, const std::string&,
                   const nlohmann::detail::exception& e) override {
    (void)position;
    // Returning false ends parsing, and FullParse throws with this recorded message.
    error_ = e.what();
    return false;
  }

  const std::string& error() const { return error_; }

 private:
  // Places a value into the open container (or as the root) and returns where it now lives.
  Json* Place(Json v) {
    // With no open container, the value is the whole document and replaces root_.
    if (stack_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    Json* parent = stack_.back();
    // Values are only ever added to the innermost open container, so the vectors of outer
    // containers never grow while pointers into them sit on stack_, and those pointers stay valid.
    // In an object, Set replaces the value of a repeated key and keeps its position.
    if (parent->IsArray()) return &parent->Append(std::move(v));
    return &parent->Set(key_, std::move(v));
  }
  bool Put(Json v) {
    Place(std::move(v));
    return true;
  }
  bool Open(Json container) {
    // The stack counts open containers, so a document may nest at most kMaxDepth of them. The next
    // opening bracket fails before anything is placed.
    if (static_cast<int>(stack_.size()) >= Json::kMaxDepth)
      return Fail("JSON nesting is deeper than " + std::to_string(Json::kMaxDepth));
    // The container is placed first and its new address is pushed, so its members are built
    // directly inside the tree.
    stack_.push_back(Place(std::move(container)));
    return true;
  }
  bool Fail(std::string message) {
    error_ = std::move(message);
    return false;
  }

  Json& root_;
  std::vector<Json*> stack_;
  std::string key_;
  std::string error_;
};

// Reads the JSON that the server meets nearly always (colours from clients and library files)
// without the general parser: a document of at most kQuickDepth nested containers, strings
// without \u escapes, integers that fit 64 bits and Doubles in range. Anything else, malformed
// text included, makes it give up, and the general parser decides; so what it does read is
// exactly the value the general parser would make of it.
class QuickReader {
 public:
  // p_ is the next unread character and end_ is one past the last, so the text must outlive the
  // reader.
  explicit QuickReader(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

  bool ReadDocument(Json& out) {
    SkipBlanks();
    // Blanks around the value are allowed, but anything left after it, as in "1 2", makes this
    // reader give up.
    if (!ReadValue(out, 0)) return false;
    SkipBlanks();
    return p_ == end_;
  }

 private:
  static constexpr int kQuickDepth = 16;

  static bool IsDigit(char c) { return c >= '0' && c <= '9'; }

  void SkipBlanks() {
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }

  // depth counts the containers already open around this value. ReadObject and ReadArray receive
  // it plus one, so a top-level container is depth 1 and depth 17 is refused.
  bool ReadValue(Json& out, int depth) {
    if (p_ == end_) return false;
    switch (*p_) {
      case '{':
        return ReadObject(out, depth + 1);
      case '[':
        return ReadArray(out, depth + 1);
      case '"': {
        std::string text;
        if (!ReadString(text)) return false;
        out = Json(std::move(text));
        return true;
      }
      case 't':
        return ReadWord("true", Json(true), out);
      case 'f':
        return ReadWord("false", Json(false), out);
      case 'n':
        return ReadWord("null", Json(), out);
      // Anything else, an invalid first character included, is tried as a number, which fails
      // unless it starts with '-' or a digit.
      default:
        return ReadNumber(out);
    }
  }

  bool ReadWord(std::string_view word, Json value, Json& out) {
    // Only the exact lowercase word is accepted. Text glued after it, as in "truex", is rejected
    // later by the separator check or the end-of-document check.
    if (static_cast<size_t>(end_ - p_) < word.size() || std::string_view(p_, word.size()) != word)
      return false;
    p_ += word.size();
    out = std::move(value);
    return true;
  }

  bool ReadObject(Json& out, int depth) {
    if (depth > kQuickDepth) return false;
    out = Json::Object();
    // For a non-empty object, ClosesAtOnce leaves p_ on the first non-blank character after the
    // brace.
    if (ClosesAtOnce('}')) return true;
    std::string key;
    while (true) {
      SkipBlanks();
      // A comma must be followed by another key, so a trailing comma, as in {"a":1,}, fails here.
      if (p_ == end_ || *p_ != '"') return false;
      key.clear();
      if (!ReadString(key)) return false;
      SkipBlanks();
      if (p_ == end_ || *p_ != ':') return false;
      ++p_;
      SkipBlanks();
      Json value;
      if (!ReadValue(value, depth)) return false;
      out.Set(key, std::move(value));  // a repeated key replaces in place, as when parsing
      // A result of 1 ends the object successfully, -1 fails, and 0 loops to the next member.
      if (const int end = ReadSeparator('}'); end != 0) return end > 0;
    }
  }

  bool ReadArray(Json& out, int depth) {
    if (depth > kQuickDepth) return false;
    out = Json::Array();
    if (ClosesAtOnce(']')) return true;
    while (true) {
      SkipBlanks();
      Json value;
      // A trailing comma reaches ReadValue at ']', which ReadNumber refuses.
      if (!ReadValue(value, depth)) return false;
      out.Append(std::move(value));
      if (const int end = ReadSeparator(']'); end != 0) return end > 0;
    }
  }

  // Past the opening bracket; true, past `close`, for an empty container.
  bool ClosesAtOnce(char close) {
    // p_ starts on the opening bracket, and this step passes it.
    ++p_;
    SkipBlanks();
    if (p_ == end_ || *p_ != close) return false;
    ++p_;
    return true;
  }

  // After a member or an element: 1 past `close`, 0 past a comma, -1 for anything else.
  int ReadSeparator(char close) {
    SkipBlanks();
    if (p_ == end_) return -1;
    const char c = *p_++;
    return c == close ? 1 : c == ',' ? 0 : -1;
  }

  // After the opening quote: the text up to the closing one, escapes resolved.
  bool ReadString(std::string& out) {
    // run marks the first character not yet appended, so plain stretches are copied whole and only
    // escapes are handled one by one.
    ++p_;
    bool ascii = true;
    const char* run = p_;
    while (p_ < end_) {
      const unsigned char c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        out.append(run, p_);
        ++p_;
        // Bytes of 0x80 and up are taken raw, and the finished string is checked as UTF-8 once.
        // Invalid bytes make the reader give up.
        return ascii || text::IsValidUtf8(out);
      }
      // Raw control characters are not allowed inside JSON strings, so such text is left to the
      // general parser.
      if (c < 0x20) return false;
      if (c >= 0x80) {
        ascii = false;
      } else if (c == '\\') {
        out.append(run, p_);
        if (++p_ == end_) return false;
        switch (*p_) {
          case '"':
          case '\\':
          case '/':
            out += *p_;
            break;
          case 'b':
            out += '\b';
            break;
          case 'f':
            out += '\f';
            break;
          case 'n':
            out += '\n';
            break;
          case 'r':
            out += '\r';
            break;
          case 't':
            out += '\t';
            break;
          default:  // \u and anything malformed
            return false;
        }
        // The escape letter is skipped here; the ++p_ below moves past it.
        run = p_ + 1;
      }
      ++p_;
    }
    return false;
  }

  bool ReadNumber(Json& out) {
    const char* start = p_;
    // Follows the JSON number grammar: an optional minus, then a lone 0 or a digit run without a
    // leading zero, then an optional fraction and an optional exponent. "01" stops after the 0 and
    // leaves "1" unread, which fails the document.
    if (*p_ == '-') ++p_;
    if (p_ == end_ || !IsDigit(*p_)) return false;
    if (*p_ == '0') {
      ++p_;
    } else {
      while (p_ < end_ && IsDigit(*p_)) ++p_;
    }
    bool integer = true;
    if (p_ < end_ && *p_ == '.') {
      integer = false;
      if (++p_ == end_ || !IsDigit(*p_)) return false;
      while (p_ < end_ && IsDigit(*p_)) ++p_;
    }
    if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
      integer = false;
      if (++p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (p_ == end_ || !IsDigit(*p_)) return false;
      while (p_ < end_ && IsDigit(*p_)) ++p_;
    }
    // Text with neither a point nor an exponent becomes an integer. from_chars fails on values
    // past the int64 range, such as 9223372036854775808, and the general parser takes over.
    if (integer) {
      long long value = 0;
      const std::from_chars_result read = std::from_chars(start, p_, value);
      if (read.ec != std::errc() || read.ptr != p_) return false;
      out = Json(value);
    } else {
      double value = 0;
      // A Double out of range, such as 1e400, is likewise refused here.
      const std::from_chars_result read = std::from_chars(start, p_, value);
      if (read.ec != std::errc() || read.ptr != p_) return false;
      out = Json(value);
    }
    return true;
  }

  const char* p_;
  const char* end_;
};

}  // namespace

namespace internal {

std::optional<Json> QuickParse(std::string_view text) {
  Json value;
  // nullopt means only that the quick reader gave up, not that the text is invalid.
  if (!QuickReader(text).ReadDocument(value)) return std::nullopt;
  return value;
}

Json FullParse(std::string_view text) {
  Json root;
  SaxBuilder builder(root);
  bool ok = false;
  try {
    // The last argument makes the parse strict, so text after the value is an error. Exceptions
    // thrown while parsing or building become InvalidJsonError.
    ok = nlohmann::json::sax_parse(text.begin(), text.end(), &builder,
                                   nlohmann::json::input_format_t::json, true);
  } catch (const std::exception& e) {
    throw InvalidJsonError(e.what());
  }
  // An empty builder message means nlohmann stopped without reporting through parse_error.
  if (!ok) throw InvalidJsonError(builder.error().empty() ? "invalid JSON" : builder.error());
  return root;
}

}  // namespace internal

namespace {

// to_chars with a precision writes exactly what printf writes with it in the C locale, without
// printf's cost or any locale.
void AppendJsonNumber(std::string& out, double value, JsonNumberStyle style) {
  // 512 bytes hold the longest fixed output: the largest finite Double has 309 integer digits, to
  // which come a sign, a point and fifteen decimals.
  char buf[512];
  const std::to_chars_result written =
      style == JsonNumberStyle::kG20
          ? std::to_chars(buf, buf + sizeof buf, value, std::chars_format::general, 20)
          : std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, 15);
  std::string_view s(buf, static_cast<size_t>(written.ptr - buf));
  if (style == JsonNumberStyle::kG20) {
    out += s;
    // Output made only of sign and digits would read back as an integer, so ".0" is added; 2.0
    // gives "2.0". Output with a point or an exponent, such as "1e+21", is left alone.
    if (s.find_first_not_of("-0123456789") == std::string_view::npos) out += ".0";
  } else {
    // Fifteen decimals, trailing zeros dropped but one digit kept after the point.
    while (s.size() > 2 && s.back() == '0' && s[s.size() - 2] != '.') s.remove_suffix(1);
    out += s;
  }
}

}  // namespace

std::string FormatJsonNumber(double value, JsonNumberStyle style) {
  std::string s;
  AppendJsonNumber(s, value, style);
  return s;
}

Json Json::Object() {
  Json j;
  j.value_ = ObjectType();
  return j;
}

Json Json::Array() {
  Json j;
  j.value_ = ArrayType();
  return j;
}

Json Json::Parse(std::string_view text) {
  // Both paths make the same value for any text the quick reader accepts, so the quick path is
  // only a shortcut.
  if (std::optional<Json> value = internal::QuickParse(text)) return std::move(*value);
  return internal::FullParse(text);
}

bool Json::HasKey(std::string_view key) const { return Find(key) != nullptr; }

const Json* Json::Find(std::string_view key) const {
  // Throws for every non-object, null included; Set and AddNew turn null into an object before
  // looking.
  if (!IsObject()) ThrowNotAnObject(*this);
  // Colour objects are looked up twenty times each, among keys of similar lengths: the first
  // character settles most comparisons before a memcmp.
  for (const auto& m : std::get<ObjectType>(value_)) {
    // The empty-key check keeps m.first[0] from being read past an empty key. When keys repeat,
    // the first match wins.
    if (m.first.size() == key.size() && (key.empty() || m.first[0] == key[0]) && m.first == key)
      return &m.second;
  }
  return nullptr;
}

Json* Json::Find(std::string_view key) {
  // Shares the const lookup. Casting away const is sound because this object is itself non-const.
  return const_cast<Json*>(static_cast<const Json*>(this)->Find(key));
}

const Json& Json::Get(std::string_view key) const {
  const Json* j = Find(key);
  if (j == nullptr) throw KeyNotFoundError(std::string(key));
  return *j;
}

Json& Json::Get(std::string_view key) {
  return const_cast<Json&>(static_cast<const Json*>(this)->Get(key));
}

Json& Json::Set(std::string_view key, Json value) {
  // A null value becomes an empty object, and any other non-object makes Find throw. The returned
  // reference stays valid only until this object's members next grow.
  if (IsNull()) value_ = ObjectType();
  if (Json* existing = Find(key)) return *existing = std::move(value);
  auto& members = std::get<ObjectType>(value_);
  members.emplace_back(std::string(key), std::move(value));
  return members.back().second;
}

Json& Json::AddNew(std::string_view key, Json value) {
  // Appends without searching for the key. A repeated key leaves two members, and Find and Set
  // then see only the first.
  if (IsNull()) value_ = ObjectType();
  if (!IsObject()) ThrowNotAnObject(*this);
  auto& members = std::get<ObjectType>(value_);
  members.emplace_back(std::string(key), std::move(value));
  return members.back().second;
}

bool Json::Remove(std::string_view key) {
  if (!IsObject()) ThrowNotAnObject(*this);
  auto& members = std::get<ObjectType>(value_);
  // Erases only the first member with this key.
  for (auto it = members.begin(); it != members.end(); ++it) {
    if (it->first == key) {
      members.erase(it);
      return true;
    }
  }
  return false;
}

const std::vector<Json::Member>& Json::Members() const {
  if (!IsObject()) ThrowNotAnObject(*this);
  return std::get<ObjectType>(value_);
}

size_t Json::Size() const {
  if (IsArray()) return std::get<ArrayType>(value_).size();
  if (IsObject()) return std::get<ObjectType>(value_).size();
  // Scalars, null included, have size zero.
  return 0;
}

const Json& Json::At(size_t index) const {
  if (!IsArray()) throw TypeMismatchError("Item is not an array");
  const auto& a = std::get<ArrayType>(value_);
  if (index >= a.size())
    throw OutOfBoundsError("index " + std::to_string(index) + " is past the end of the array");
  return a[index];
}

Json& Json::At(size_t index) {
  return const_cast<Json&>(static_cast<const Json*>(this)->At(index));
}

Json& Json::Append(Json value) {
  // Null becomes an empty array, as Set makes null an empty object.
  if (IsNull()) value_ = ArrayType();
  if (!IsArray()) throw TypeMismatchError("Item is not an array");
  auto& a = std::get<ArrayType>(value_);
  a.push_back(std::move(value));
  return a.back();
}

const std::vector<Json>& Json::Elements() const {
  if (!IsArray()) throw TypeMismatchError("Item is not an array");
  return std::get<ArrayType>(value_);
}

const std::string& Json::String() const {
  if (!IsString()) throw TypeMismatchError("Item is not a string");
  return std::get<std::string>(value_);
}

std::string Json::AsText() const {
  switch (type()) {
    case Type::kNull:
      return std::string();
    case Type::kBoolean:
      // Booleans read "True" and "False" with capitals, unlike the lowercase JSON words that Write
      // produces.
      return std::get<bool>(value_) ? "True" : "False";
    case Type::kInteger:
      return std::to_string(std::get<int64_t>(value_));
    case Type::kDouble: {
      // Shortest text that reads back as the same Double.
      double d = std::get<double>(value_);
      char buf[64];
      text::ScopedCNumericLocale c_locale;
      // Tries 15, 16 and 17 significant digits and keeps the first text that strtod reads back
      // exactly; 0.1 stops at 15 with "0.1". If none matches, as for NaN, the 17-digit text is
      // kept.
      for (int precision = 15; precision <= 17; ++precision) {
        std::snprintf(buf, sizeof buf, "%.*g", precision, d);
        if (std::strtod(buf, nullptr) == d) break;
      }
      return buf;
    }
    case Type::kString:
      return std::get<std::string>(value_);
    default:
      throw TypeMismatchError("Item is not a value that converts to text");
  }
}

double Json::AsDouble() const {
  switch (type()) {
    case Type::kNull:
      return 0;
    case Type::kBoolean:
      return std::get<bool>(value_) ? 1 : 0;
    case Type::kInteger:
      return static_cast<double>(std::get<int64_t>(value_));
    case Type::kDouble:
      return std::get<double>(value_);
    case Type::kString:
      // Strings are converted by text::ReadDecimal.
      return text::ReadDecimal(std::get<std::string>(value_));
    default:
      throw TypeMismatchError("Item is not a value that converts to a number");
  }
}

namespace {
int64_t CutTowardZero(double d) {
  // Casting a NaN or out-of-range Double to int64_t is undefined behaviour, so NaN gives 0 and
  // values at or past 2^63 (9.2233720368547758e18) in either direction saturate. Other values drop
  // their fraction: -2.7 gives -2.
  if (std::isnan(d)) return 0;
  if (d >= 9.2233720368547758e18) return std::numeric_limits<int64_t>::max();
  if (d <= -9.2233720368547758e18) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(d);
}
}  // namespace

int64_t Json::AsInteger() const {
  switch (type()) {
    case Type::kInteger:
      return std::get<int64_t>(value_);
    case Type::kDouble:
      return CutTowardZero(std::get<double>(value_));
    case Type::kObject:
    case Type::kArray:
      throw TypeMismatchError("Item is not a value that converts to an integer");
    default:
      // Null, Booleans and strings go through AsDouble, so null gives 0 and true gives 1.
      return CutTowardZero(AsDouble());
  }
}

bool Json::AsBoolean() const {
  switch (type()) {
    case Type::kNull:
      return false;
    case Type::kBoolean:
      return std::get<bool>(value_);
    case Type::kInteger:
      return std::get<int64_t>(value_) != 0;
    case Type::kDouble:
      return std::get<double>(value_) != 0;
    case Type::kString: {
      const auto& s = std::get<std::string>(value_);
      // Only "true" in any letter case, or "1", counts as true, so "yes" and "0" are false.
      return text::EqualsIgnoreCase(s, "true") || s == "1";
    }
    default:
      throw TypeMismatchError("Item is not a value that converts to a Boolean");
  }
}

std::string Json::TextOr(std::string_view key, std::string_view fallback) const {
  // The fallback is used only when the key is absent. A present null still converts, so TextOr
  // gives "" rather than the fallback. These lookups throw on a non-object, as Find does.
  const Json* j = Find(key);
  return j ? j->AsText() : std::string(fallback);
}

double Json::DoubleOr(std::string_view key, double fallback) const {
  const Json* j = Find(key);
  return j ? j->AsDouble() : fallback;
}

int64_t Json::IntegerOr(std::string_view key, int64_t fallback) const {
  const Json* j = Find(key);
  return j ? j->AsInteger() : fallback;
}

bool Json::BooleanOr(std::string_view key, bool fallback) const {
  const Json* j = Find(key);
  return j ? j->AsBoolean() : fallback;
}

namespace {

void WriteDouble(std::string& out, double d, JsonNumberStyle style) {
  // JSON has no NaN or infinity, so either one raises InvalidArgumentError before anything is
  // appended.
  if (std::isnan(d)) throw InvalidArgumentError("Floating point NaN is not a valid JSON value");
  if (std::isinf(d))
    throw InvalidArgumentError("Floating point infinity is not a valid JSON value");
  AppendJsonNumber(out, d, style);
}

void WriteInteger(std::string& out, int64_t i) {
  // 24 bytes cover the longest int64 text, "-9223372036854775808", which is 20 characters.
  char buf[24];
  const std::to_chars_result written = std::to_chars(buf, buf + sizeof buf, i);
  out.append(buf, written.ptr);
}

// Recurses into arrays and objects and writes members in their stored order, repeated keys
// included, with no spaces.
void Write(const Json& j, JsonNumberStyle style, std::string& out) {
  switch (j.type()) {
    case Json::Type::kNull:
      out += "null";
      break;
    case Json::Type::kBoolean:
      out += j.AsBoolean() ? "true" : "false";
      break;
    case Json::Type::kInteger:
      WriteInteger(out, j.AsInteger());
      break;
    case Json::Type::kDouble:
      WriteDouble(out, j.AsDouble(), style);
      break;
    case Json::Type::kString:
      WriteString(out, j.String());
      break;
    case Json::Type::kArray: {
      out += '[';
      bool first = true;
      for (const Json& e : j.Elements()) {
        if (!first) out += ',';
        first = false;
        Write(e, style, out);
      }
      out += ']';
      break;
    }
    case Json::Type::kObject: {
      out += '{';
      bool first = true;
      for (const auto& [key, value] : j.Members()) {
        if (!first) out += ',';
        first = false;
        WriteString(out, key);
        out += ':';
        Write(value, style, out);
      }
      out += '}';
      break;
    }
  }
}

}  // namespace

// Gives the quoted and escaped form of s, the same output that keys and string values get.
std::string JsonStringText(std::string_view s) {
  std::string out;
  WriteString(out, s);
  return out;
}

std::string Json::ToText(JsonNumberStyle style) const {
  std::string out;
  Write(*this, style, out);
  return out;
}

JsonObjectWriter::JsonObjectWriter(std::string& out, JsonNumberStyle style)
    : out_(out), style_(style) {
  // Streams straight into the caller's string. Close must be called once after the last Add to
  // write the closing brace.
  out_ += '{';
}

void JsonObjectWriter::Close() { out_ += '}'; }

void JsonObjectWriter::Key(std::string_view key) {
  // first_ decides the comma, so every Add* method separates members the same way. Keys are not
  // checked for repeats.
  if (!first_) out_ += ',';
  first_ = false;
  WriteString(out_, key);
  out_ += ':';
}

void JsonObjectWriter::AddString(std::string_view key, std::string_view value) {
  Key(key);
  WriteString(out_, value);
}

void JsonObjectWriter::AddInteger(std::string_view key, int64_t value) {
  Key(key);
  WriteInteger(out_, value);
}

void JsonObjectWriter::AddDouble(std::string_view key, double value) {
  Key(key);
  WriteDouble(out_, value, style_);
}

void JsonObjectWriter::AddBoolean(std::string_view key, bool value) {
  Key(key);
  out_ += value ? "true" : "false";
}

}  // namespace tolvane
