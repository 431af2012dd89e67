/*
 * Checks the JSON model against the rules its header states, mostly by comparing two paths that
 * must agree. The number styles are compared with printf over sample doubles. The direct object
 * writer is compared with the tree's ToText, and the quick reader with the general one. Each test
 * builds its own values, so no state is shared and the tests can run in any order.
 */
#include "platform/json/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "platform/errors/errors.h"
#include "platform/text/internal/double_samples.h"

namespace tolvane {
namespace {

TEST(Json, MembersKeepFirstAddedOrderAndReplaceInPlace) {
  Json j = Json::Object();
  j.Set("action", "login");
  j.Set("token", "T");
  j.Set("result", "ok");
  // Setting action again keeps its first position, so library_list is written first, not after
  // result.
  j.Set("action", "library_list");
  EXPECT_EQ(j.ToText(JsonNumberStyle::kFixed15),
            R"({"action":"library_list","token":"T","result":"ok"})");
  // Keys match exactly.
  EXPECT_FALSE(j.HasKey("Action"));
  // The keys differ only in case, and case counts.
  EXPECT_THROW(j.Get("RESULT"), KeyNotFoundError);
}

TEST(Json, NumberStyles) {
  // "%.20g" style of the colour forms and the fixed-point style of the server's own texts.
  struct Case {
    double value;
    const char* g20;
    const char* fixed15;
  } cases[] = {
      {50, "50.0", "50.0"},
      {0.5, "0.5", "0.5"},
      {0.1, "0.10000000000000000555", "0.1"},
      {52.1, "52.100000000000001421", "52.100000000000001"},
      {-3.25, "-3.25", "-3.25"},
      {0, "0.0", "0.0"},
      {1e21, "1e+21", "1000000000000000000000.0"},
      {1.7e308, "1.6999999999999999388e+308", nullptr},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatJsonNumber(c.value, JsonNumberStyle::kG20), c.g20);
    // A null fixed15 entry, as for 1.7e308, whose fixed text runs past three hundred digits,
    // checks only the g20 form.
    if (c.fixed15) {
      EXPECT_EQ(FormatJsonNumber(c.value, JsonNumberStyle::kFixed15), c.fixed15);
    }
  }
  Json j = Json::Object();
  j.Set("i", 50);
  j.Set("d", 50.0);
  // The integer 50 writes without a point and the Double 50.0 gets the added .0, so the two kinds
  // stay apart in output.
  EXPECT_EQ(j.ToText(JsonNumberStyle::kG20), R"({"i":50,"d":50.0})");
}

// The styles are defined by printf's "%.20g" and "%.15f" in the C locale (the tests run in it);
// the writer must give the same text for every finite Double.
TEST(Json, NumberStylesWriteWhatPrintfWrites) {
  for (double value : text_testing::FiniteDoubleSamples(20000)) {
    // 512 bytes hold the longest %.15f text of a finite double: sign, 309 integer digits, point,
    // 15 decimals and the terminator make 327.
    char buf[512];
    std::snprintf(buf, sizeof buf, "%.20g", value);
    std::string g20 = buf;
    // Only sign and digits get .0, so texts such as 0.5 or 1e+21 stay exactly as printf wrote
    // them.
    if (g20.find_first_not_of("-0123456789") == std::string::npos) g20 += ".0";
    std::snprintf(buf, sizeof buf, "%.15f", value);
    // Below, trailing zeros are cut only while the character before the last is not the point, so
    // 50.000000000000000 becomes 50.0, never 50.
    std::string fixed15 = buf;
    while (fixed15.back() == '0' && fixed15[fixed15.size() - 2] != '.') fixed15.pop_back();
    // ASSERT stops at the first differing sample, so one mismatch does not add thousands of
    // further failures.
    ASSERT_EQ(FormatJsonNumber(value, JsonNumberStyle::kG20), g20);
    ASSERT_EQ(FormatJsonNumber(value, JsonNumberStyle::kFixed15), fixed15);
  }
}

TEST(Json, NanAndInfinityCannotBeWritten) {
  Json j = Json::Object();
  j.Set("x", std::nan(""));
  try {
    j.ToText(JsonNumberStyle::kG20);
    // FAIL is reached only if ToText returned, that is, if NaN was written instead of refused.
    FAIL();
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "Floating point NaN is not a valid JSON value");
  }
  j.Set("x", -std::numeric_limits<double>::infinity());
  try {
    j.ToText(JsonNumberStyle::kFixed15);
    FAIL();
  } catch (const Error& e) {
    // The message has no sign even for negative infinity, and it is the same in the fixed15 style.
    EXPECT_STREQ(e.what(), "Floating point infinity is not a valid JSON value");
  }
}

TEST(Json, ParseKeepsIntegersAndDoublesApartAndNullPresent) {
  Json j = Json::Parse(R"({"a":1,"b":1.0,"c":null,"d":[1,2],"e":"x","f":1e2})");
  EXPECT_TRUE(j.Get("a").IsInteger());
  // 1.0 and 1e2 are Doubles although their values are whole: the literal's form decides, not its
  // value.
  EXPECT_TRUE(j.Get("b").IsDouble());
  EXPECT_TRUE(j.Get("f").IsDouble());
  EXPECT_TRUE(j.HasKey("c"));
  // A null member is present: the default does not apply, the table converts it.
  EXPECT_EQ(j.TextOr("c", "dflt"), "");
  // The null member c converts to 0 and ignores the fallback 7; only the absent key zz below gets
  // its fallback.
  EXPECT_EQ(j.DoubleOr("c", 7), 0);
  EXPECT_EQ(j.TextOr("zz", "dflt"), "dflt");
  // A key looked up in an array.
  try {
    j.Get("d").HasKey("x");
    FAIL();
  } catch (const TypeMismatchError& e) {
    // The array message is distinct from the one for other non-objects.
    EXPECT_STREQ(e.what(), "Item is an array");
  }
  // d holds two entries, so index 2 is one past the end.
  EXPECT_THROW(j.Get("d").At(2), OutOfBoundsError);
}

TEST(Json, ConversionTable) {
  // Rows of the conversion table: text, number, integer, Boolean.
  struct Case {
    const char* json;
    const char* text;
    double number;
    int64_t integer;
    bool boolean;
  } cases[] = {
      {"null", "", 0, 0, false},         {R"("12.7abc")", "12.7abc", 12.7, 12, false},
      {R"("TRUE")", "TRUE", 0, 0, true}, {R"("1")", "1", 1, 1, true},
      {R"("yes")", "yes", 0, 0, false},  {"42", "42", 42, 42, true},
      {"0", "0", 0, 0, false},           {"1.9", "1.9", 1.9, 1, true},
      {"-1.9", "-1.9", -1.9, -1, true},  {"true", "True", 1, 1, true},
      {"false", "False", 0, 0, false},
  };
  for (const auto& c : cases) {
    Json j = Json::Parse(std::string("{\"k\":") + c.json + "}").Get("k");
    // Row 12.7abc shows that string reading takes the leading number and ignores the rest, and
    // that such text is neither true nor 1, so it reads false.
    EXPECT_EQ(j.AsText(), c.text) << c.json;
    EXPECT_EQ(j.AsDouble(), c.number) << c.json;
    // -1.9 gives -1, not -2, because Double and string readings cut toward zero.
    EXPECT_EQ(j.AsInteger(), c.integer) << c.json;
    // TRUE reads true because case is ignored; yes reads false since only true and 1 count.
    EXPECT_EQ(j.AsBoolean(), c.boolean) << c.json;
  }
  // Containers have no row: all four conversions raise, for an empty object and an empty array
  // alike.
  for (const char* container : {"{}", "[]"}) {
    Json j = Json::Parse(container);
    EXPECT_THROW(j.AsText(), TypeMismatchError);
    EXPECT_THROW(j.AsDouble(), TypeMismatchError);
    EXPECT_THROW(j.AsInteger(), TypeMismatchError);
    EXPECT_THROW(j.AsBoolean(), TypeMismatchError);
  }
}

TEST(Json, ParseRefusesBadInput) {
  const std::string deep_ok = std::string(64, '[') + std::string(64, ']');
  // Exactly kMaxDepth nested arrays parse; too_deep adds one level and must fail.
  EXPECT_NO_THROW(Json::Parse(deep_ok));
  const std::string too_deep = std::string(65, '[') + std::string(65, ']');
  const std::string cases[] = {
      "", "{", R"({"a":1,})", "[1] x", "\"\xff\"", "\"\xc0\xaf\"", too_deep, "NaN", "{'a':1}",
  };
  for (const auto& text : cases) EXPECT_THROW(Json::Parse(text), InvalidJsonError) << text;
}

TEST(Json, StringsRoundTrip) {
  Json j = Json::Object();
  j.Set("s", "quote\" back\\ nl\n ctl\x01 ä €");
  std::string text = j.ToText(JsonNumberStyle::kG20);
  EXPECT_EQ(text, "{\"s\":\"quote\\\" back\\\\ nl\\n ctl\\u0001 ä €\"}");
  // Parsing the written text gives back an equal tree, so writing and reading are inverse for this
  // value.
  EXPECT_EQ(Json::Parse(text), j);
}

// The direct writer must give what the tree would, value kind by value kind.
TEST(Json, ObjectWriterWritesWhatTheTreeWrites) {
  // These strings test the escapers: the empty string, every escaped character, an embedded NUL
  // that the length-7 constructor keeps, multi-byte text, and bytes that are not valid UTF-8,
  // which both paths must repair alike.
  const std::string odd_strings[] = {
      "",
      "plain",
      "quote\" back\\ /",
      "nl\n cr\r tab\t bs\b ff\f ctl\x01\x1f del\x7f",
      std::string("nul\0in", 7),
      "ä € 東京 \xF0\x9F\x8E\xA8",
      "bad \xFF\xC3 \xED\xA0\x80",
  };
  for (JsonNumberStyle style : {JsonNumberStyle::kG20, JsonNumberStyle::kFixed15}) {
    Json tree = Json::Object();
    std::string text;
    JsonObjectWriter writer(text, style);
    // Every value goes to the tree and to the writer under the same key and in the same order, so
    // the final texts must match byte for byte.
    auto add = [&](const std::string& key, auto value) {
      tree.Set(key, Json(value));
      writer.Add(key, value);
    };
    for (size_t i = 0; i < std::size(odd_strings); ++i) {
      add(std::to_string(i) + " s", odd_strings[i]);
      // The odd strings serve as keys too, with the index appended so that no key repeats.
      add(odd_strings[i] + std::to_string(i), static_cast<int>(i));  // odd keys too
    }
    add("literal", "text");
    add("view", std::string_view("view"));
    add("true", true);
    add("false", false);
    add("int", -7);
    add("int64 min", std::numeric_limits<int64_t>::min());
    add("int64 max", std::numeric_limits<int64_t>::max());
    // 4000000000u does not fit in 32 bits; both paths widen it to int64.
    add("unsigned", 4000000000u);
    for (double d : {0.0, -0.0, 50.0, 0.1, -3.25, 1e21, 1.7e308, 5e-324, 123456.789}) {
      // Keys come from the tree's size, so each Double gets its own key: 14 members from the loop
      // plus 8 named ones make the first 22 d.
      add(std::to_string(tree.Size()) + " d", d);
    }
    Json inner = Json::Object();
    inner.Set("x", 1.5);
    inner.Set("y", "z");
    tree.Set("object", inner);
    writer.AddObject("object", [](JsonObjectWriter& members) {
      members.Add("x", 1.5);
      members.Add("y", "z");
    });
    tree.Set("empty", Json::Object());
    writer.AddObject("empty", [](JsonObjectWriter&) {});
    writer.Close();
    EXPECT_EQ(text, tree.ToText(style));
  }

  std::string empty;
  // A writer closed with no members writes just the braces.
  JsonObjectWriter(empty, JsonNumberStyle::kG20).Close();
  EXPECT_EQ(empty, "{}");

  for (double bad : {std::nan(""), std::numeric_limits<double>::infinity(),
                     -std::numeric_limits<double>::infinity()}) {
    Json tree = Json::Object();
    tree.Set("x", bad);
    std::string text, tree_failure, direct_failure;
    try {
      tree.ToText(JsonNumberStyle::kG20);
    } catch (const Error& e) {
      tree_failure = e.what();
    }
    try {
      // Only the messages are compared; what the writer left in text before throwing is not
      // checked.
      JsonObjectWriter(text, JsonNumberStyle::kG20).Add("x", bad);
    } catch (const Error& e) {
      direct_failure = e.what();
    }
    // An empty tree_failure would mean the tree wrote the value, and the equality below would then
    // prove nothing.
    EXPECT_FALSE(tree_failure.empty());
    EXPECT_EQ(direct_failure, tree_failure);
  }
}

TEST(Json, BuilderAddsMembersInOrderWithoutReplacing) {
  JsonObjectBuilder builder;
  builder.Add("a", 1);
  builder.Add("b", "two");
  builder.AddObject("c", [](JsonObjectBuilder& inner) { inner.Add("d", true); });
  Json built = builder.Take();
  EXPECT_EQ(built.ToText(JsonNumberStyle::kG20), R"({"a":1,"b":"two","c":{"d":true}})");
  // AddNew does not look for the key: the caller promises it is new.
  built.AddNew("a", 2);
  // The second a goes to the end rather than replacing the first, so both are written.
  EXPECT_EQ(built.ToText(JsonNumberStyle::kG20), R"({"a":1,"b":"two","c":{"d":true},"a":2})");
  // On an array AddNew raises; only a null value is turned into an object.
  EXPECT_THROW(Json::Array().AddNew("a", 1), TypeMismatchError);
}

// The quick reader takes the usual text and leaves everything else to the general one; what it
// reads must be exactly what the general reader makes of the same text.
TEST(Json, QuickReaderReadsWhatTheFullReaderReads) {
  // The sample holds quoted text, a negative integer, Doubles in plain and exponent form, false, a
  // nested object with a null member and empty containers.
  const std::string colour =
      R"({"type":"spectral","name":"Colour 1","refl":"0.05 0.3171429 0.5842857","filter":"M0",)"
      R"("aperture":-1,"temp":-2048.0,"drm":false,"density_e":{"type":"density","c":1.25e-3,)"
      R"("channel":"C","comment":null},"list":[],"o":{}})";
  struct Case {
    std::string text;
    bool quick;  // the quick reader takes it
  } cases[] = {
      {colour, true},
      {" [" + colour + " ,\n\t" + colour + "\r] ", true},
      {R"({"a":1,"b":2,"a":[3]})", true},  // a repeated key replaces in place
      {R"(["q\"b\\s\/\b\f\n\r\t", "ä € 東京 \u007f", "\u00e4"])", false},
      {R"(["q\"b\\s\/\b\f\n\r\t", "ä € 東京 )" "\x7f" R"("])", true},
      {"[0, -0, 12, -7, 9223372036854775807, -9223372036854775808]", true},
      {"[9223372036854775808]", false},
      {"[-0.0, 0.5, 1e5, 1E-5, 2.5e+3, 1.7976931348623157e308, 4.9e-324, 0.1e1]", true},
      {"[1e400]", false},
      {"[1e-400]", false},
      {"[true, false, null]", true},
      {"5", true},
      {"\"x\"", true},
      {std::string(16, '[') + std::string(16, ']'), true},
      {std::string(17, '[') + std::string(17, ']'), false},
      {std::string(65, '[') + std::string(65, ']'), false},
      // Malformed: the general reader refuses them.
      {"", false},
      {"  ", false},
      {"{", false},
      {"[1,]", false},
      {R"({"a":1,})", false},
      {"[01]", false},
      {"[1.]", false},
      {"[.5]", false},
      {"[-]", false},
      {"[1e]", false},
      {"[+1]", false},
      {"[1 2]", false},
      {"[tru]", false},
      {"[nulll]", false},
      {"{'a':1}", false},
      {R"({"a" 1})", false},
      {R"({a:1})", false},
      {"[1] x", false},
      {"\"\xff\"", false},
      {"\"\xc0\xaf\"", false},
      {"\"\xed\xa0\x80\"", false},
      {"\"\xf4\x90\x80\x80\"", false},
      {"\"\xe2\x82\"", false},
      {"\"a\nb\"", false},
      {R"(["\x"])", false},
      {"\xEF\xBB\xBF[1]", false},
      {"NaN", false},
      {"[Infinity]", false},
  };
  for (const Case& c : cases) {
    const std::optional<Json> quick = internal::QuickParse(c.text);
    EXPECT_EQ(quick.has_value(), c.quick) << c.text;
    if (!quick) continue;
    const Json full = internal::FullParse(c.text);
    EXPECT_EQ(*quick, full) << c.text;
    // Text is compared as well, because == holds -0.0 and 0.0 equal while their texts differ.
    EXPECT_EQ(quick->ToText(JsonNumberStyle::kG20), full.ToText(JsonNumberStyle::kG20)) << c.text;
  }
}

TEST(Json, LargeUnsignedBecomesDouble) {
  Json j = Json::Parse("[18446744073709551615, 9223372036854775807]");
  // 18446744073709551615 is the largest unsigned 64-bit value, beyond int64, so it becomes a
  // Double; int64 max stays an integer.
  EXPECT_TRUE(j.At(0).IsDouble());
  EXPECT_TRUE(j.At(1).IsInteger());
}

}  // namespace
}  // namespace tolvane
