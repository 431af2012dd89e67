// The JSON model: objects keep their members in first-added order, setting an existing member
// replaces it in place, member keys match exactly, integers and other numbers stay apart, and a
// null member is present without a value.
//
// Reading a member as another kind follows one conversion table (see the As* methods). Writing
// has two number styles: kG20 ("%.20g", with ".0" added to a text of digits only: 50 -> 50.0,
// 0.1 -> 0.10000000000000000555), used by the colour JSON forms, and kFixed15 (fixed point,
// fifteen decimals, trailing zeros dropped but one kept: 52 -> 52.0, 52.1 -> 52.100000000000001),
// used by every other text the server writes. Output is compact.
//
// Distinct objects: safe. Shared objects: unsafe (const methods may be called concurrently).
#ifndef TOLVANE_PLATFORM_JSON_JSON_H_
#define TOLVANE_PLATFORM_JSON_JSON_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace tolvane {

enum class JsonNumberStyle { kG20, kFixed15 };

class Json {
 public:
  enum class Type { kNull, kBoolean, kInteger, kDouble, kString, kArray, kObject };
  using Member = std::pair<std::string, Json>;

  // Nesting deeper than this is refused by Parse.
  static constexpr int kMaxDepth = 64;

  Json() = default;  // null
  Json(std::nullptr_t) {}
  Json(bool b) : value_(b) {}
  Json(int i) : value_(static_cast<int64_t>(i)) {}
  Json(long i) : value_(static_cast<int64_t>(i)) {}
  Json(long long i) : value_(static_cast<int64_t>(i)) {}
  Json(unsigned i) : value_(static_cast<int64_t>(i)) {}
  Json(double d) : value_(d) {}
  Json(const char* s) : value_(std::string(s)) {}
  Json(std::string s) : value_(std::move(s)) {}
  Json(std::string_view s) : value_(std::string(s)) {}

  static Json Object();
  static Json Array();

  // Parses a complete JSON text. Raises InvalidJsonError for malformed text, ill-formed UTF-8,
  // trailing content or nesting deeper than kMaxDepth. Integer literals that fit in 64 bits
  // become integers, every other number a Double.
  static Json Parse(std::string_view text);

  Type type() const { return static_cast<Type>(value_.index()); }
  bool IsNull() const { return type() == Type::kNull; }
  bool IsInteger() const { return type() == Type::kInteger; }
  bool IsDouble() const { return type() == Type::kDouble; }
  bool IsString() const { return type() == Type::kString; }
  bool IsArray() const { return type() == Type::kArray; }
  bool IsObject() const { return type() == Type::kObject; }

  // --- Objects. A key looked up in an array raises TypeMismatchError "Item is an array"; in any
  // other non-object, TypeMismatchError.
  bool HasKey(std::string_view key) const;
  // Raises KeyNotFoundError when absent.
  const Json& Get(std::string_view key) const;
  Json& Get(std::string_view key);
  const Json* Find(std::string_view key) const;
  Json* Find(std::string_view key);
  // Sets a member, replacing an existing one in place. A null value becomes an object first.
  Json& Set(std::string_view key, Json value);
  // Adds a member whose key the caller knows is not there yet, without looking for it (a second
  // member of the same key would be written twice). A null value becomes an object first.
  Json& AddNew(std::string_view key, Json value);
  bool Remove(std::string_view key);
  const std::vector<Member>& Members() const;

  // --- Arrays. A null value becomes an array on Append.
  size_t Size() const;  // members of an object, entries of an array, else 0
  // Raises OutOfBoundsError past the end, TypeMismatchError on a non-array.
  const Json& At(size_t index) const;
  Json& At(size_t index);
  Json& Append(Json value);
  const std::vector<Json>& Elements() const;

  // The text of a string value without a copy; raises TypeMismatchError for other kinds.
  const std::string& String() const;

  // --- Conversions (the conversion table). Objects and arrays raise TypeMismatchError.
  // null -> "", string -> itself, integer -> digits, Double -> shortest round-trip text,
  // true/false -> "True"/"False".
  std::string AsText() const;
  // null -> 0, string -> decimal text reading, Boolean -> 1/0.
  double AsDouble() const;
  // null -> 0, string -> decimal text reading cut toward zero, Double -> cut toward zero
  // (saturating), Boolean -> 1/0.
  int64_t AsInteger() const;
  // null -> false, string -> "true" or "1" ignoring case, numbers -> not 0.
  bool AsBoolean() const;

  // Member reads with a default for an absent member (a null member is present and converts).
  std::string TextOr(std::string_view key, std::string_view fallback) const;
  double DoubleOr(std::string_view key, double fallback) const;
  int64_t IntegerOr(std::string_view key, int64_t fallback) const;
  bool BooleanOr(std::string_view key, bool fallback) const;

  // Compact JSON text. Raises InvalidArgumentError "Floating point NaN is not a valid JSON value"
  // or "Floating point infinity is not a valid JSON value" for such numbers.
  std::string ToText(JsonNumberStyle style) const;

  friend bool operator==(const Json& a, const Json& b) { return a.value_ == b.value_; }

 private:
  using ArrayType = std::vector<Json>;
  using ObjectType = std::vector<Member>;
  std::variant<std::monostate, bool, int64_t, double, std::string, ArrayType, ObjectType> value_;
};

// Writes one object's members straight to compact JSON text: byte for byte what ToText writes
// for the object that Set would build from the same members in the same order (each key once),
// including its failures for NaN and infinity. A value is written as the Json made from it
// would be: bool a Boolean, an integer type an integer, double a Double, anything else a string.
class JsonObjectWriter {
 public:
  // Appends to `out`, starting with "{"; Close ends the object.
  JsonObjectWriter(std::string& out, JsonNumberStyle style);

  template <typename T>
  void Add(std::string_view key, const T& value) {
    if constexpr (std::is_same_v<T, bool>) {
      AddBoolean(key, value);
    } else if constexpr (std::is_integral_v<T>) {
      AddInteger(key, static_cast<int64_t>(value));
    } else if constexpr (std::is_same_v<T, double>) {
      AddDouble(key, value);
    } else {
      AddString(key, std::string_view(value));
    }
  }
  // A member whose value is an object; `fill` gets that object's writer.
  template <typename Fill>
  void AddObject(std::string_view key, Fill&& fill) {
    Key(key);
    JsonObjectWriter inner(out_, style_);
    fill(inner);
    inner.Close();
  }
  void Close();

 private:
  void Key(std::string_view key);
  void AddString(std::string_view key, std::string_view value);
  void AddInteger(std::string_view key, int64_t value);
  void AddDouble(std::string_view key, double value);
  void AddBoolean(std::string_view key, bool value);

  std::string& out_;
  JsonNumberStyle style_;
  bool first_ = true;
};

// Builds a Json object from members given as to a JsonObjectWriter (each key once), so that
// one list of members can make either form.
class JsonObjectBuilder {
 public:
  template <typename T>
  void Add(std::string_view key, T&& value) {
    object_.AddNew(key, Json(std::forward<T>(value)));
  }
  template <typename Fill>
  void AddObject(std::string_view key, Fill&& fill) {
    JsonObjectBuilder inner;
    fill(inner);
    object_.AddNew(key, inner.Take());
  }
  Json Take() { return std::move(object_); }

 private:
  Json object_ = Json::Object();
};

// One list of members, `add_members(members)`, made into a tree or written as text.
template <typename AddMembers>
Json JsonObjectOf(AddMembers&& add_members) {
  JsonObjectBuilder members;
  add_members(members);
  return members.Take();
}
template <typename AddMembers>
std::string JsonObjectTextOf(JsonNumberStyle style, AddMembers&& add_members) {
  std::string text;
  text.reserve(1024);
  JsonObjectWriter members(text, style);
  add_members(members);
  members.Close();
  return text;
}

namespace internal {
// The two readers behind Json::Parse, for tests: the quick one for the usual text (no value when
// it leaves the text to the other), and the general one.
std::optional<Json> QuickParse(std::string_view text);
Json FullParse(std::string_view text);
}  // namespace internal

// The JSON text of one string value, quoted and escaped, as Json::ToText writes it (text that is
// not valid UTF-8 is repaired first).
std::string JsonStringText(std::string_view s);

// Writes one Double in a style (no NaN or infinity check; see Json::ToText).
std::string FormatJsonNumber(double value, JsonNumberStyle style);

}  // namespace tolvane

#endif  // TOLVANE_PLATFORM_JSON_JSON_H_
