#include "foundation/text_cipher.h"

#include <gtest/gtest.h>

#include "foundation/settings.h"
#include "platform/crypto/base64.h"
#include "platform/crypto/blowfish.h"
#include "platform/files/fault_injecting_file_system.h"
#include "platform/files/files.h"
#include "platform/files/temp_folder.h"
#include "platform/json/json.h"

namespace tolvane {
namespace {

constexpr std::string_view kText = "{\"library\":\"Bl\xC3\xA5\",\"colors\":[]}";

// Known answers for each of the system's four keys (their built-in defaults), computed with an
// independent implementation of the form (Python: base64 and the cryptography package's
// Blowfish-CBC, zero IV, PKCS#5).
TEST(TextCipher, KnownAnswersForTheFourKeys) {
  const struct {
    Setting key;
    const char* form;
  } cases[] = {
      {kSettingsFileKey, "qel6DMlKhE8qYxsi/otHvWyvgQ14sORGROlAJ7n6nzjHtqFvkppJpjmwdTLbxbYZNeQ"},
      {kAddColorsKey, "qelyqKcgHyGkYFHkgl+CmBnVmsjtlXefATkUcfjqvNCTcvrSG/OqH0dMa62HZAtCjem"},
      {kLibraryColorsKey, "qel99qGwv0+BNLNrAPlrp02l0gFlgMPuwfQ6PiJZGVvT/8vJw7ctUjhYdyfJfxnppua"},
      {kGetColorKey, "qelARLp9HC57VuwpXFpQTLdLIGJXJ0e1kaDADhsmtArqp6HJqD4/16QystwMdIAxo9R"},
  };
  for (const auto& c : cases) {
    const std::string key(c.key.built_in_default);
    EXPECT_EQ(EncryptText(kText, key), c.form) << c.key.name;
    EXPECT_EQ(DecryptText(c.form, key), kText) << c.key.name;
  }
}

TEST(TextCipher, LongTextsBreakLinesWithCrLf) {
  const std::string text = "{\"name\":\"" + std::string(100, 'x') + "\"}";
  const std::string form =
      "qelYtFJhRJnDEHWlE3Z+F62BVmgREeKlvj+DcSyq1iKFyPPQm3GlAl3FaLrWKC6HRyD5l5roGgoAbwS\r\n"
      "o0vpjATsGxQe0S19dB/NT1uPCH4WZ5V1rv4tkXepI/ad9FDdrytISR3GHrycIz1JrycW+p3s1Ktr\r\n"
      "CTfKP2v47DPB2AvfkYiQFcKAVwh6akLU7EX7ehkO+fn6aog+aOk=";
  EXPECT_EQ(EncryptText(text, kGetColorKey.built_in_default), form);
  EXPECT_EQ(DecryptText(form, kGetColorKey.built_in_default), text);
}

// Large texts are enciphered a slice at a time: the form stays the one made of the whole text
// at once (Base64 lines, Blowfish-CBC, Base64 lines), at every boundary of lines, blocks and
// slices; the JSON string form is the same text escaped.
TEST(TextCipher, SlicesOfLargeTextsGiveTheFormOfTheWholeText) {
  constexpr size_t kSlice = 57 * 1024;
  const std::string key(kLibraryColorsKey.built_in_default);
  for (size_t length : {size_t{56}, size_t{57}, size_t{58}, size_t{114}, kSlice - 1, kSlice,
                        kSlice + 1, kSlice + 57, 2 * kSlice + 3, 5 * kSlice + 100}) {
    std::string text(length, '\0');
    for (size_t i = 0; i < length; ++i) text[i] = static_cast<char>("{\"ab\xC3\xA5"[i % 7] + i % 3);
    const std::string whole =
        "qel" +
        crypto::Base64Encode(*crypto::BlowfishCbcEncrypt(key, crypto::Base64Encode(text, 76)), 76);
    const std::string form = EncryptText(text, key);
    ASSERT_EQ(form, whole) << length;
    ASSERT_EQ(EncryptTextAsJsonString(text, key), JsonStringText(whole)) << length;
    ASSERT_EQ(DecryptText(form, key), text) << length;
    // The same text given in pieces of any length, as a summary is while it is written, its
    // outer lines written by the caller or beside it.
    for (auto lines : {TextEncipherer::OuterLines::kCallerThread,
                       TextEncipherer::OuterLines::kOwnThread}) {
      TextEncipherer pieces(key, TextEncipherer::Form::kJsonString, lines);
      const size_t piece_sizes[] = {1, 13, 4096, 70'000};
      for (size_t at = 0, n = 0; at < length; at += piece_sizes[n++ % 4])
        pieces.Add(std::string_view(text).substr(at, piece_sizes[n % 4]));
      ASSERT_EQ(pieces.Finish(), JsonStringText(whole)) << length;
      TextEncipherer whole_text(key, TextEncipherer::Form::kText, lines);
      whole_text.Reserve(length);
      whole_text.Add(text);
      ASSERT_EQ(whole_text.Finish(), whole) << length;
    }
  }
  // An encipherer let go of before its end stops the thread of its outer lines.
  for (size_t length : {kSlice, 40 * kSlice}) {
    TextEncipherer dropped(key, TextEncipherer::Form::kText,
                           TextEncipherer::OuterLines::kOwnThread);
    dropped.Add(std::string(length, 'x'));
  }
  EXPECT_EQ(EncryptTextAsJsonString("{}", ""), "\"{}\"");
  EXPECT_EQ(EncryptTextAsJsonString("{}", std::string(73, 'k')), "\"\"");  // a key Blowfish refuses
}

TEST(TextCipher, ReadsZeroPaddingAsClientsMayWriteIt) {
  // The same text under the add-colours key, zero-padded instead of PKCS#5 (same source).
  EXPECT_EQ(DecryptText("qelyqKcgHyGkYFHkgl+CmBnVmsjtlXefATkUcfjqvNCTcvrSG/OqH0dMQ==",
                        kAddColorsKey.built_in_default),
            kText);
}

TEST(TextCipher, RoundTripsEveryLengthUnderEveryKey) {
  for (const Setting& key : {kSettingsFileKey, kAddColorsKey, kLibraryColorsKey, kGetColorKey}) {
    std::string text;
    for (int length = 0; length <= 200; ++length) {
      const std::string form = EncryptText(text, key.built_in_default);
      ASSERT_EQ(form.substr(0, 3), "qel");
      ASSERT_EQ(DecryptText(form, key.built_in_default), text) << key.name << " " << length;
      text += static_cast<char>(length % 2 ? 'a' + length % 26 : 0x80 + length % 64);
    }
  }
}

TEST(TextCipher, UntaggedAndKeylessTextsPassUnchanged) {
  const std::string key = "some key";
  const struct {
    const char* text;
    const char* key;
    const char* result;
  } cases[] = {
      {"{\"a\":1}", "", "{\"a\":1}"},  // the empty key: no enciphering either way
      {"qelABC", "", "qelABC"},
      {"{\"a\":1}", "k", "{\"a\":1}"},  // plain JSON
      {" qelAAAA", "k", " qelAAAA"},    // the tag must stand first
      {"qe", "k", "qe"},                // shorter than the tag
      {"q", "k", "q"},
      {"qel", "k", ""},          // the tag alone
      {"qel!!!", "k", ""},       // junk after the tag
      {"qelAAAAAAA=", "k", ""},  // not whole cipher blocks
  };
  for (const auto& c : cases) EXPECT_EQ(DecryptText(c.text, c.key), c.result) << c.text;
  EXPECT_EQ(EncryptText("{}", ""), "{}");
  const std::string form = EncryptText("{}", key);
  for (const char* tag : {"QEL", "Qel", "qEl"})
    EXPECT_EQ(DecryptText(tag + form.substr(3), key), "{}") << tag;
  EXPECT_NE(DecryptText(form, "another key"), "{}");
  EXPECT_EQ(EncryptText("x", std::string(100, 'k')), "") << "a key Blowfish cannot take";
}

class TextCipherFileTest : public ::testing::Test {
 protected:
  files::TempFolder temp_{"text_cipher_test"};
};

TEST_F(TextCipherFileTest, WritesAndReadsTaggedFiles) {
  const auto file = temp_ / "settings.prefs";
  ASSERT_TRUE(WriteEncryptedTextFile(std::string(500, 'y'), "k", file));
  ASSERT_TRUE(WriteEncryptedTextFile("{\"b\":2}", "k", file));
  const std::string content = files::ReadFile(file).value();
  EXPECT_EQ(content, EncryptText("{\"b\":2}", "k")) << "replaced, not appended; no line end added";
  EXPECT_EQ(ReadEncryptedTextFile(file, "k"), "{\"b\":2}");

  ASSERT_TRUE(WriteEncryptedTextFile("{\"plain\":1}", "", file));
  EXPECT_EQ(files::ReadFile(file), "{\"plain\":1}");
  EXPECT_EQ(ReadEncryptedTextFile(file, "k"), "{\"plain\":1}");

  EXPECT_EQ(ReadEncryptedTextFile(temp_ / "missing", "k"), "");
  EXPECT_EQ(ReadEncryptedTextFile("", "k"), "");
  EXPECT_FALSE(WriteEncryptedTextFile("x", "k", ""));
}

TEST_F(TextCipherFileTest, AFailedWriteKeepsTheOldFile) {
  const auto file = temp_ / "settings.prefs";
  ASSERT_TRUE(WriteEncryptedTextFile("{\"old\":1}", "k", file));
  EXPECT_FALSE(WriteEncryptedTextFile("{\"new\":1}", std::string(100, 'k'), file));
  using Op = files::FaultInjectingFileSystem::Operation;
  for (Op op : {Op::kWrite, Op::kSync, Op::kRename}) {
    files::FaultInjectingFileSystem fs;
    fs.FailNth(op, ".part", 1);
    EXPECT_FALSE(WriteEncryptedTextFile("{\"new\":1}", "k", file, fs));
  }
  EXPECT_EQ(ReadEncryptedTextFile(file, "k"), "{\"old\":1}");
}

}  // namespace
}  // namespace tolvane
