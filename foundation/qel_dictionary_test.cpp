/*
 * Tests loading, typed access, saving and the settings loader against real files in a temporary
 * folder. Each input goes through the fixture's Write as "Tolvane Pro.prefs", usually enciphered
 * with EncryptText and the key "key". The two LoadSettingsFile tests set the shared data folder
 * and the context folder to the same place, so the loader reads that file and logs into log.txt
 * beside it.
 */
#include "foundation/qel_dictionary.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "foundation/settings.h"
#include "foundation/text_cipher.h"
#include "platform/errors/errors.h"
#include "platform/files/files.h"
#include "platform/files/temp_folder.h"
#include "platform/threads/baton.h"

namespace tolvane {
namespace {

class QELDictionaryTest : public ::testing::Test {
 protected:
  // Always replaces the same settings-named file, so the location checks can compare against one
  // path.
  std::filesystem::path Write(std::string_view content) {
    const auto file = temp_ / "Tolvane Pro.prefs";
    EXPECT_TRUE(files::ReplaceFile(file, content));
    return file;
  }
  files::TempFolder temp_{"qel_dictionary_test"};
};

TEST_F(QELDictionaryTest, LoadsWhatTheFileHolds) {
  const struct {
    std::string content;
    size_t count;
  } cases[] = {
      {EncryptText("{\"A\":1,\"b\":\"x\",\"a\":2}", "key"), 2},  // later member wins
      {"{\"plain\":true}", 1},                                   // untagged JSON read unchanged
      {"  \r\n\t", 0},
      {EncryptText("", "key"), 0},
      {EncryptText("{}", "key"), 0},
      {EncryptText("{}", "other key"), 0},  // deciphers to nothing
  };
  for (const auto& c : cases) {
    // Every case loads with "key", so the "other key" case shows that a wrong key gives an empty
    // dictionary rather than an error.
    QELDictionary d(Write(c.content), "key");
    EXPECT_EQ(d.Count(), c.count) << c.content;
    EXPECT_EQ(d.location(), temp_ / "Tolvane Pro.prefs");
    EXPECT_EQ(d.SolutionKey(), "key");
  }
  QELDictionary d(Write(EncryptText("{\"A\":1,\"b\":\"x\",\"a\":2}", "key")), "key");
  EXPECT_EQ(d.integerValue("A"), 2);
  // The first-seen spelling "A" stays as the key while the later member's value 2 is kept.
  EXPECT_EQ(d.Keys(), (std::vector<std::string>{"A", "b"}));
  QELDictionary missing(temp_ / "missing", "key");
  EXPECT_EQ(missing.Count(), 0u);
}

TEST_F(QELDictionaryTest, TextThatIsNotAJsonObjectRaises) {
  // Text that is not JSON, a JSON array and truncated text all raise after deciphering.
  for (std::string_view text : {"not json", "[1,2]", "{\"a\":"}) {
    EXPECT_THROW(QELDictionary(Write(EncryptText(text, "key")), "key"), InvalidJsonError) << text;
  }
}

TEST_F(QELDictionaryTest, TypedValuesAndDefaults) {
  QELDictionary d("key");
  EXPECT_FALSE(d.BooleanValue("none"));
  EXPECT_EQ(d.DoubleValue("none"), 0.0);
  EXPECT_EQ(d.integerValue("none"), 0);
  EXPECT_EQ(d.StringValue("none"), "");
  d.BooleanValue("Flag", true);
  d.DoubleValue("Ratio", 0.5);
  d.IntegerValue("Count", 1LL << 40);
  d.StringValue("Name", "T\xC3\xB6");
  // A different letter case replaces the value stored under "Name", so Count stays at 4.
  d.StringValue("name", "replaced");
  EXPECT_TRUE(d.BooleanValue("FLAG"));
  EXPECT_EQ(d.DoubleValue("ratio"), 0.5);
  EXPECT_EQ(d.integerValue("count"), 1LL << 40);
  EXPECT_EQ(d.StringValue("NAME"), "replaced");
  EXPECT_EQ(d.Count(), 4u);
  // Across types, by the JSON conversion table.
  EXPECT_EQ(d.StringValue("Flag"), "True");
  // The decimal reading stops at the first character that is not part of the number: 42.5 as a
  // double, 42 as an integer.
  d.StringValue("Number", "42.5abc");
  EXPECT_EQ(d.DoubleValue("Number"), 42.5);
  EXPECT_EQ(d.integerValue("Number"), 42);
  d.Value("Object", Json::Object());
  EXPECT_EQ(d.StringValue("Object"), "");
}

TEST_F(QELDictionaryTest, SaveExportAndLocation) {
  QELDictionary d("key");
  d.StringValue("Name", "x");
  // No location has been set yet, so nothing is written.
  EXPECT_FALSE(d.save());
  EXPECT_FALSE(QELDictionary().save());
  const auto file = temp_ / "out.prefs";
  EXPECT_TRUE(d.save(file, false));
  EXPECT_EQ(d.location(), file);
  QELDictionary back(file, "key");
  EXPECT_EQ(back.StringValue("name"), "x");

  d.StringValue("Name", "y");
  const auto other = temp_ / "other.prefs";
  // Export succeeds by rewriting the current location `file` with "y", and `other` is never
  // created.
  EXPECT_TRUE(d.Export(other));
  EXPECT_FALSE(files::Exists(other)) << "export writes the current location";
  EXPECT_EQ(QELDictionary(file, "key").StringValue("Name"), "y");
  EXPECT_FALSE(d.Export(""));
  // With flag false, an empty path clears the location, and the save then fails.
  EXPECT_FALSE(d.save("", false));
  EXPECT_TRUE(d.location().empty());
}

TEST_F(QELDictionaryTest, LoadSettingsFileGoesOnAfterAnUnreadableFile) {
  BatonHolder hold;  // opening runs under the baton
  ::setenv("TOLVANE_SHARED_DATA", temp_.path().c_str(), 1);
  ServerContext context;
  context.SetFolder(temp_.path());
  Write(EncryptText("{\"Lang\":\"de\"}", kSettingsFileKey.built_in_default));
  EXPECT_EQ(LoadSettingsFile(context).StringValue("Lang"), "de");
  // This deciphers to text that is not a JSON object, so the loader logs the problem and returns
  // empty settings.
  Write(EncryptText("garbage", kSettingsFileKey.built_in_default));
  QELDictionary empty = LoadSettingsFile(context);
  ::unsetenv("TOLVANE_SHARED_DATA");
  EXPECT_EQ(empty.Count(), 0u);
  // The fallback dictionary keeps the key, so a later save can encipher with it.
  EXPECT_EQ(empty.SolutionKey(), kSettingsFileKey.built_in_default);
  const std::string log = files::ReadFile(temp_ / "log.txt").value_or("");
  EXPECT_NE(log.find("is unreadable"), std::string::npos);
  // The key must never appear in the log.
  EXPECT_EQ(log.find(kSettingsFileKey.built_in_default), std::string::npos);
}

// A crash while saving leaves the settings file's hidden temporary beside it; the next start
// removes those (and only those) and says so once.
TEST_F(QELDictionaryTest, LoadSettingsFileRemovesTheTemporaryFilesACrashLeft) {
  BatonHolder hold;
  ::setenv("TOLVANE_SHARED_DATA", temp_.path().c_str(), 1);
  ServerContext context;
  context.SetFolder(temp_.path());
  Write(EncryptText("{\"Lang\":\"fr\"}", kSettingsFileKey.built_in_default));
  const std::string settings_name = SettingsFile().filename().string();
  // Two distinct temporary names of the settings file stand for leftovers of interrupted saves.
  const std::vector<std::string> leftovers = {files::TemporaryName(settings_name),
                                              files::TemporaryName(settings_name)};
  // A temporary file of another name, and a name that only extends the settings name, must both
  // survive.
  const std::string others[] = {files::TemporaryName("another file"), "Tolvane Pro.prefs.part"};
  for (const auto& name : leftovers) ASSERT_TRUE(files::CreateExclusive(temp_ / name, "{\"Lang"));
  for (const auto& name : others) ASSERT_TRUE(files::CreateExclusive(temp_ / name, "x"));

  EXPECT_EQ(LoadSettingsFile(context).StringValue("Lang"), "fr");
  // The second load finds nothing to remove and logs nothing, so the log holds exactly one line.
  EXPECT_EQ(LoadSettingsFile(context).StringValue("Lang"), "fr");
  ::unsetenv("TOLVANE_SHARED_DATA");

  for (const auto& name : leftovers) EXPECT_FALSE(files::Exists(temp_ / name)) << name;
  for (const auto& name : others) EXPECT_TRUE(files::Exists(temp_ / name)) << name;
  const std::string log = files::ReadFile(temp_ / "log.txt").value_or("");
  EXPECT_EQ(log, "Removed 2 temporary files of the settings file left by an earlier run\r\n");
}

}  // namespace
}  // namespace tolvane
