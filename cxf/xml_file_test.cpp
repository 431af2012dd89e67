/*
 * Tests XMLFILE through Probe, a subclass that raises Parse from its constructor as real
 * subclasses do, counts the Parse events and opens the protected searches. Each test writes small
 * XML texts into a TempFolder and checks one area: loading and its failures, case-insensitive
 * local-name search, first-only search, text reading, dictionary building or nested lookup. The
 * null-input errors are checked alongside.
 */
#include "cxf/xml_file.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "cxf/internal/test_files.h"
#include "platform/errors/errors.h"

namespace tolvane {
namespace {

using cxf_testing::TempFolder;

// Opens the protected operations and counts the Parse events.
class Probe : public XMLFILE {
 public:
  // fail_in_parse_ is initialised before the body runs, so Event_Parse already sees it when
  // RaiseParse calls it.
  explicit Probe(const std::filesystem::path& file, bool fail_in_parse = false)
      : XMLFILE(file), fail_in_parse_(fail_in_parse) {
    // Raised last, as in a real subclass, so the override sees parse_events and fail_in_parse_
    // initialised.
    RaiseParse();
  }
  using XMLFILE::data;
  using XMLFILE::FindNodeWithName;
  using XMLFILE::GetChildWithName;
  using XMLFILE::getNodeTextValue;
  using XMLFILE::LookupNestedTextValue;
  using XMLFILE::nodeToDictionary;
  using XMLFILE::TextValueForNodeWithName;

  // Counts calls of Event_Parse; a failed load must leave it at 0.
  int parse_events = 0;

  // Dereferences data without a check, so use it only on a Ready probe.
  xml::Node Root() const { return data->RootElement(); }
  // The local names (with the first attribute's value, when any) of what the search appends.
  std::vector<std::string> FindAll(std::string_view name, xml::Node start, bool first_only) {
    std::vector<xml::Node> found;
    findAllNodesWithName(name, start, found, first_only);
    std::vector<std::string> labels;
    for (xml::Node n : found) {
      std::string label(n.LocalName());
      std::vector<xml::Attribute> a = n.Attributes();
      // A label such as "Object#1" tells apart elements that share a local name by the value of
      // their first attribute.
      if (!a.empty()) label.append("#").append(a[0].value);
      labels.push_back(label);
    }
    return labels;
  }

 protected:
  void Event_Parse() override {
    ++parse_events;
    // Thrown inside the constructor, so the probe never finishes constructing and the exception
    // reaches the test.
    if (fail_in_parse_) throw std::runtime_error("from Parse");
  }

 private:
  bool fail_in_parse_;
};

// Text and Dict unwrap a NestedValue; std::get throws std::bad_variant_access when the value holds
// the other alternative, which fails the test.
std::string Text(const NestedValue& value) { return std::get<std::string>(value); }
const NestedDictionary& Dict(const NestedValue& value) {
  return *std::get<std::shared_ptr<const NestedDictionary>>(value);
}
// Keys in iteration order, which is first-entry order with each key spelt as it was first entered.
std::vector<std::string> Keys(const NestedDictionary& d) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : d) keys.push_back(key);
  return keys;
}

TEST(XmlFile, FilesThatCannotBeLoadedGiveAnObjectThatIsNotReady) {
  TempFolder folder;
  std::string deep;
  // 5000 nested elements, deeper than the reader accepts.
  for (int i = 0; i < 5000; ++i) deep += "<a>";
  for (int i = 0; i < 5000; ++i) deep += "</a>";
  std::filesystem::path huge = folder.Write("huge.xml", "<a>");
  // Grows the file to 64 MiB plus one byte; resize_file fills the space after "<a>" with zero
  // bytes.
  std::filesystem::resize_file(huge, (size_t{64} << 20) + 1);

  // Cases in order: no path, a missing file, a directory, an empty file, plain text, mismatched
  // tags, a DOCTYPE declaring an entity, too deep, and too large.
  const std::filesystem::path cases[] = {
      "",
      folder.path() / "missing.xml",
      folder.path(),
      folder.Write("empty.xml", ""),
      folder.Write("text.xml", "not xml at all"),
      folder.Write("unclosed.xml", "<a><b></a>"),
      folder.Write("entities.xml", "<!DOCTYPE a [<!ENTITY e \"x\">]><a>&e;</a>"),
      folder.Write("deep.xml", deep),
      huge,
  };
  for (const auto& file : cases) {
    SCOPED_TRACE(file);
    Probe probe(file);
    EXPECT_FALSE(probe.Ready());
    EXPECT_EQ(probe.name, "");
    // No Parse event for any of them, because RaiseParse skips Event_Parse when not Ready.
    EXPECT_EQ(probe.parse_events, 0);
  }
}

TEST(XmlFile, LoadSetsNameAndRaisesParseOnce) {
  TempFolder folder;
  // name keeps only the last path component, with its case.
  Probe probe(folder.Write("Swatches.cxf", "<a/>"));
  EXPECT_TRUE(probe.Ready());
  EXPECT_EQ(probe.name, "Swatches.cxf");
  EXPECT_EQ(probe.parse_events, 1);

  // A failure of the subclass's reading leaves the construction.
  EXPECT_THROW(Probe(folder.Write("b.xml", "<a/>"), true), std::runtime_error);
}

TEST(XmlFile, SearchMatchesLocalNamesIgnoringCase) {
  TempFolder folder;
  Probe probe(folder.Write("s.xml",
                           "<r xmlns:cc='urn:c'>"
                           "<cc:Object id='1'><OBJECT id='inner'/></cc:Object>"
                           "<wrap><object id='2'/></wrap>"
                           "<deep><mid><leaf/></mid></deep>"
                           "</r>"));
  xml::Node root = probe.Root();
  // A nested match lies inside another match and is not listed.
  EXPECT_EQ(probe.FindAll("Object", root, false),
            (std::vector<std::string>{"Object#1", "object#2"}));
  EXPECT_TRUE(probe.FindAll("cc:Object", root, false).empty()) << "a prefix never matches";
  // Whole names only: a prefix of a local name does not match.
  EXPECT_TRUE(probe.FindAll("Obj", root, false).empty());

  // The start node is not a candidate, only its descendants.
  xml::Node outer = probe.FindNodeWithName("object", root);
  EXPECT_EQ(outer.AttributeValue("id"), "1");
  // The search from outer finds outer's child but never outer itself.
  EXPECT_EQ(probe.FindNodeWithName("object", outer).AttributeValue("id"), "inner");
  xml::Node inner = outer.FirstChild();
  // inner has no children, so the search finds nothing.
  EXPECT_FALSE(probe.FindNodeWithName("object", inner));

  // Direct children only.
  EXPECT_EQ(probe.GetChildWithName("object", root).AttributeValue("id"), "1");
  xml::Node wrap = probe.GetChildWithName("wrap", root);
  EXPECT_EQ(probe.GetChildWithName("OBJECT", wrap).AttributeValue("id"), "2");
  // leaf is a grandchild of deep, so a search of direct children misses it.
  EXPECT_FALSE(probe.GetChildWithName("leaf", probe.GetChildWithName("deep", root)));

  // Letters beyond ASCII that fold to ASCII ones match too, though their UTF-8 is longer.
  const std::string long_s_dotless_i =
      "\xC5\xBFpec\xC4\xB1"
      "al";
  // The element's name has more bytes than "SPECIAL", so IsLocalName cannot answer false on length
  // and defers to text::EqualsIgnoreCase.
  Probe folded(folder.Write("f.xml", "<r><" + long_s_dotless_i + " id='s'/></r>"));
  ASSERT_TRUE(folded.Ready());
  EXPECT_EQ(folded.FindAll("SPECIAL", folded.Root(), false),
            (std::vector<std::string>{long_s_dotless_i + "#s"}));

  EXPECT_THROW(probe.FindNodeWithName("x", xml::Node()), NilObjectError);
  EXPECT_THROW(probe.GetChildWithName("x", xml::Node()), NilObjectError);
  EXPECT_THROW(probe.TextValueForNodeWithName(xml::Node(), "x"), NilObjectError);
}

TEST(XmlFile, FirstOnlySearchStopsEachLevelAtItsFirstMatch) {
  TempFolder folder;
  Probe probe(folder.Write("f.xml", "<r><y><x id='inner'/></y><x id='2'/><x id='3'/></r>"));
  // With first_only, the scan inside y stops at x#inner and the root's scan stops at x#2, so x#3
  // is skipped while two nodes are still appended.
  EXPECT_EQ(probe.FindAll("x", probe.Root(), true), (std::vector<std::string>{"x#inner", "x#2"}));
  EXPECT_EQ(probe.FindAll("x", probe.Root(), false),
            (std::vector<std::string>{"x#inner", "x#2", "x#3"}));
}

TEST(XmlFile, TextOfANodeIsItsFirstChildWhenThatIsText) {
  TempFolder folder;
  Probe probe(folder.Write("t.xml",
                           "<r>"
                           "<a> lead <b>x</b> tail</a>"
                           "<b><c>x</c>after</b>"
                           "<c><![CDATA[cdata]]></c>"
                           "<d><!--note-->after</d>"
                           "<e/>"
                           "</r>"));
  struct Case {
    const char* element;
    const char* text;
  };
  // a's first child is text, and its spaces are kept; b's is an element, c's is CDATA and d's is a
  // comment, so each of these gives empty text, and e has no child.
  const Case cases[] = {{"a", " lead "}, {"b", ""}, {"c", ""}, {"d", ""}, {"e", ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.element);
    EXPECT_EQ(probe.getNodeTextValue(probe.GetChildWithName(c.element, probe.Root())), c.text);
  }
  EXPECT_EQ(probe.getNodeTextValue(xml::Node()), "");
  // The first b in document order is the one inside a, whose text is "x"; the root's own b child
  // comes later.
  EXPECT_EQ(probe.TextValueForNodeWithName(probe.Root(), "B"), "x") << "first b is inside a";
  EXPECT_EQ(probe.TextValueForNodeWithName(probe.Root(), "missing"), "");
}

TEST(XmlFile, NestedDictionaryOfAnElement) {
  TempFolder folder;
  Probe probe(folder.Write("d.xml",
                           "<r><e id='7' xmlns:cc='urn:c' xml:lang='en'>"
                           "<T>a</T><T>b</T>z</e>"
                           "<s ID='attr'><id>child</id><text>t</text></s></r>"));
  auto e = probe.nodeToDictionary(probe.GetChildWithName("e", probe.Root()));
  // The namespace declaration (local name "cc") and xml:lang's local name "lang" differ: only
  // the former is left out.
  EXPECT_EQ(Keys(*e), (std::vector<std::string>{"id", "lang", "T", "Text"}));
  // id comes from the attribute, entered first.
  EXPECT_EQ(Text(*e->Find("id")), "7");
  // Of the two T children, the second replaces the first's value but keeps its place and spelling;
  // the lookups with "t" and "text" ignore case.
  EXPECT_EQ(Text(*Dict(*e->Find("t")).Find("text")), "b") << "the last T at the first's place";
  // The text z that follows the T children fills the Text key.
  EXPECT_EQ(Text(*e->Find("Text")), "z");

  // A child element replaces an attribute of the same name ignoring case, and an element
  // named "text" takes the place of the text.
  auto s = probe.nodeToDictionary(probe.GetChildWithName("s", probe.Root()));
  // The key keeps the attribute's spelling "ID" while its value is now the child's dictionary;
  // "text" is the child element, and s has no text node of its own.
  EXPECT_EQ(Keys(*s), (std::vector<std::string>{"ID", "text"}));
  // The value under id is now a dictionary whose Text is the child's text.
  EXPECT_EQ(Text(*Dict(*s->Find("id")).Find("Text")), "child");
  EXPECT_THROW(probe.nodeToDictionary(xml::Node()), NilObjectError);
}

TEST(XmlFile, LookupIsDepthFirstOwnKeysBeforeNestedOnes) {
  TempFolder folder;
  Probe probe(folder.Write("l.xml",
                           "<r><spec Mode='attr'>"
                           "<inner><Key>deep</Key></inner>"
                           "<Key>shallow</Key>"
                           "<Empty/>"
                           "<Odd><text>element</text></Odd>"
                           "<later><Mode>never</Mode></later>"
                           "</spec></r>"));
  auto spec = probe.nodeToDictionary(probe.GetChildWithName("spec", probe.Root()));
  struct Case {
    const char* key;
    const char* answer;
    bool found;
  };
  // "inner" holds a dictionary with a Key child but no Text entry, so it is found and answers the
  // default.
  const Case cases[] = {
      {"key", "shallow", true},    // the dictionary's own key before the nested one
      {"MODE", "attr", true},      // an attribute answers its value
      {"empty", "default", true},  // an element without text
      {"missing", "default", false},
      {"inner", "default", true},  // an element whose only child is an element
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    // Starting found at the opposite value proves that each call sets it, in either direction.
    bool found = !c.found;
    EXPECT_EQ(probe.LookupNestedTextValue(spec.get(), c.key, "default", found), c.answer);
    EXPECT_EQ(found, c.found);
  }

  auto inner = Dict(*spec->Find("inner"));
  bool found = false;
  // Searched from inner's own dictionary, the deep Key is the shallowest one.
  EXPECT_EQ(probe.LookupNestedTextValue(&inner, "key", "", found), "deep");

  found = false;
  // Odd's dictionary has a "text" element, so its Text entry is a dictionary; found is set before
  // the throw.
  EXPECT_THROW(probe.LookupNestedTextValue(spec.get(), "odd", "", found), TypeMismatchError);
  EXPECT_TRUE(found);
  EXPECT_THROW(probe.LookupNestedTextValue(nullptr, "k", "", found), NilObjectError);
}

}  // namespace
}  // namespace tolvane
