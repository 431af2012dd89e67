#include "platform/xml/xml.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace tolvane::xml {
namespace {

std::string Nested(int depth) {
  std::string text;
  for (int i = 0; i < depth; ++i) text += "<a>";
  for (int i = 0; i < depth; ++i) text += "</a>";
  return text;
}

class TempDir {
 public:
  TempDir() {
    path_ = std::filesystem::temp_directory_path() /
            ("xml_test_" + std::to_string(::getpid()) + "_" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(path_);
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  std::filesystem::path Write(const std::string& name, const std::string& content) const {
    std::filesystem::path p = path_ / name;
    std::ofstream(p, std::ios::binary) << content;
    return p;
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

TEST(XmlDocument, NamesValuesAndKinds) {
  Document doc = Document::Parse(
      "<?xml version=\"1.0\"?>\n"
      "<cc:Root xmlns:cc=\"urn:x\" xmlns=\"urn:d\" cc:Id=\"7\" plain=\"a &amp; b\">\n"
      "  <cc:Item>  text with blanks \r\n</cc:Item>\n"
      "  <Mixed>t1<!--c--><![CDATA[<raw>]]><?pi data?>t2</Mixed>\n"
      "</cc:Root>");
  Node root = doc.RootElement();
  ASSERT_TRUE(root);
  EXPECT_EQ(root.Parent(), doc.Root());
  EXPECT_EQ(root.Name(), "cc:Root");
  EXPECT_EQ(root.LocalName(), "Root");
  EXPECT_EQ(root.Value(), "");

  std::vector<Attribute> attributes = root.Attributes();
  ASSERT_EQ(attributes.size(), 4u);
  EXPECT_EQ(attributes[0].name, "xmlns:cc");
  EXPECT_EQ(attributes[0].local_name, "cc");
  EXPECT_EQ(attributes[1].local_name, "xmlns");
  EXPECT_EQ(attributes[2].local_name, "Id");
  EXPECT_EQ(attributes[3].value, "a & b");
  EXPECT_EQ(root.AttributeValue("cc:Id"), "7");
  EXPECT_EQ(root.AttributeValue("Id"), "") << "attributes are looked up by qualified name";
  EXPECT_EQ(root.AttributeValue("PLAIN"), "") << "attribute names are exact";
  // Several at once, in any order: names that are prefixes of others, absent, empty or holding
  // a NUL find nothing.
  const std::string_view names[] = {
      "plain", "cc:Id", "cc", "cc:Idx", "", std::string_view("plain\0x", 7), "xmlns"};
  std::string_view values[std::size(names)];
  root.AttributeValues(names, values);
  EXPECT_EQ(std::vector<std::string_view>(std::begin(values), std::end(values)),
            (std::vector<std::string_view>{"a & b", "7", "", "", "", "", "urn:d"}));

  // Whitespace-only text between elements is dropped.
  ASSERT_EQ(root.ChildCount(), 2u);
  Node item = root.FirstChild();
  ASSERT_TRUE(item.FirstChild().IsText());
  EXPECT_EQ(item.FirstChild().Value(), "  text with blanks \n") << "kept, line end normalised";

  Node mixed = item.NextSibling();
  std::vector<Node> children = mixed.Children();
  ASSERT_EQ(children.size(), 5u);
  struct Expected {
    NodeKind kind;
    bool text;
    std::string_view local_name;
    std::string_view value;
  };
  const Expected expected[] = {
      {NodeKind::kText, true, "#text", "t1"},
      {NodeKind::kComment, false, "#comment", "c"},
      {NodeKind::kCData, false, "#cdata-section", "<raw>"},
      {NodeKind::kProcessingInstruction, false, "pi", "data"},
      {NodeKind::kText, true, "#text", "t2"},
  };
  for (size_t i = 0; i < children.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(children[i].kind(), expected[i].kind);
    EXPECT_EQ(children[i].IsText(), expected[i].text);
    EXPECT_EQ(children[i].LocalName(), expected[i].local_name);
    EXPECT_EQ(children[i].Value(), expected[i].value);
  }
  EXPECT_FALSE(children[4].NextSibling());
}

TEST(XmlDocument, NullNodeAnswersEmpty) {
  Node null;
  EXPECT_FALSE(null);
  EXPECT_EQ(null.Name(), "");
  EXPECT_EQ(null.Value(), "");
  EXPECT_EQ(null.ChildCount(), 0u);
  EXPECT_FALSE(null.FirstChild());
  EXPECT_TRUE(null.Attributes().empty());
  EXPECT_EQ(null.AttributeValue("x"), "");
}

TEST(XmlDocument, DeclaredEncodingIsDeliveredAsUtf8) {
  Document doc =
      Document::Parse("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a n=\"\xE9\">\xFC</a>");
  EXPECT_EQ(doc.RootElement().AttributeValue("n"), "\xC3\xA9");
  EXPECT_EQ(doc.RootElement().FirstChild().Value(), "\xC3\xBC");
}

TEST(XmlDocument, RefusesWhatIsNotOneWellFormedDocument) {
  const char* cases[] = {
      "",
      "just text",
      "<a>",
      "<a></b>",
      "<a x=\"1></a>",
      "<a/><b/>",
      // No document type is processed, so none is accepted: its entities would be left
      // unexpanded, or, in other readers, expanded without bound.
      "<!DOCTYPE a [<!ENTITY e \"boom\">]><a>&e;</a>",
      "<!DOCTYPE a [<!ENTITY e SYSTEM \"file:///etc/passwd\">]><a>&e;</a>",
      "<!DOCTYPE a SYSTEM \"a.dtd\"><a/>",
      // Content outside the root element.
      "<a/>text",
      "text<a/>",
      "<a/>&amp;",
      "<a/><![CDATA[x]]>",
      "<a/><?xml version=\"1.0\"?>",
      // Characters and references XML does not allow.
      "<a>\x01</a>",
      "<a>&#0;</a>",
      "<a n=\"x&#0;y\"/>",
      "<a>&#x1;</a>",
      "<a>&#xD800;</a>",
      "<a>&#xFFFE;</a>",
      "<a>&#1114112;</a>",
      "<a>&#99999999999999999999;</a>",
      "<a>&#;</a>",
      "<a>&#x;</a>",
      "<a>&#65</a>",
      // Entities no document declares, and bare ampersands.
      "<a>&foo;</a>",
      "<a n=\"&nbsp;\"/>",
      "<a>a & b</a>",
      "<a>&amp</a>",
      "<a x=\"<\"/>",
      // Bytes that are not UTF-8: a Latin-1 letter, an overlong form, a surrogate, a cut-short
      // sequence, a code point past U+10FFFF, U+FFFF.
      "<a>\xE9</a>",
      "<a>\xC0\xAF</a>",
      "<a>\xED\xA0\x80</a>",
      "<a>\xE2\x82</a>",
      "<a>\xF4\x90\x80\x80</a>",
      "<a>\xEF\xBF\xBF</a>",
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    EXPECT_THROW(Document::Parse(text), ParseError);
  }
}

TEST(XmlDocument, AcceptsWhatWellFormedXmlAllows) {
  struct Case {
    std::string text;
    std::string value;  // of the root element's first child
  };
  const Case cases[] = {
      {"<a>&lt;&gt;&amp;&apos;&quot;&#65;&#x42;&#x10FFFF;</a>", "<>&'\"AB\xF4\x8F\xBF\xBF"},
      {"<a><!-- & < &foo; --></a>", " & < &foo; "},
      {"<a><![CDATA[a & b < c]]></a>", "a & b < c"},
      {"<a><?pi & ?></a>", "& "},
      {"<a x=\">\" y='\"&amp;'>t</a>", "t"},
      {"<a>\x7F\xC2\x85\xEF\xBF\xBD</a>", "\x7F\xC2\x85\xEF\xBF\xBD"},
      {"<?xml version=\"1.0\"?>\n<!--before--><a>x</a> <!--after--> <?pi?>\n", "x"},
      {"\xEF\xBB\xBF<?xml version='1.0' encoding='utf-8'?><a>x</a>", "x"},
      {"<?xml version='1.0' encoding='US-ASCII'?><a>x</a>", "x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Document doc = Document::Parse(c.text);
    EXPECT_EQ(doc.RootElement().FirstChild().Value(), c.value);
  }
}

// Documents at the edges of XML 1.0's rules, most of them ones the underlying parser lets pass.
// The verdicts are XML 1.0's (the productions named beside them); XmllintAgrees checks each
// against xmllint where it is installed.
struct Verdict {
  std::string text;
  bool well_formed;
};

std::string Attributes(int count, const std::string& last) {
  std::string text = "<a";
  for (int i = 0; i < count; ++i)
    text += " n" + std::to_string(i) + "=\"" + std::to_string(i) + "\"";
  return text + " " + last + "=\"x\"/>";
}

const std::vector<Verdict>& Xml10Edges() {
  static const std::vector<Verdict> cases = {
      // document: one element, then only Misc. The last character is the one most easily lost.
      {"<a/>X", false},
      {"<a/> X", false},
      {"<a>x</a>\nX", false},
      {"<a/>\n", true},
      // Attribute names are unique within a tag.
      {"<a x=\"1\" x=\"2\"/>", false},
      {"<r xmlns:cc=\"urn:c\"><cc:Object Name=\"a\" Id=\"1\" Name=\"b\"/></r>", false},
      {Attributes(40, "n39"), false},
      {Attributes(40, "n40"), true},
      {"<r xmlns:p=\"urn:p\"><a x=\"1\" p:x=\"2\"/></r>", true},
      // Comment: no "--" inside, nor a "-" before the closing "-->".
      {"<a><!-- a -- b --></a>", false},
      {"<a><!-- a ---></a>", false},
      {"<!-- -- --><a/>", false},
      {"<a><!----></a>", true},
      {"<a><!-- - a - --></a>", true},
      // CharData holds no "]]>".
      {"<a>]]></a>", false},
      {"<a>x]]]>y</a>", false},
      {"<a>]]</a>", true},
      {"<a>] ]></a>", true},
      {"<a x=\"]]>\"/>", true},
      {"<a><![CDATA[]]]]><![CDATA[>]]></a>", true},
      // NameStartChar and NameChar beyond ASCII: U+00D7, U+200B, U+F0000 are in neither; U+00B7
      // and U+0300 only follow the first character.
      {"<a\xC3\x97/>", false},
      {"<a b\xC3\x97=\"1\"/>", false},
      {"<a\xE2\x80\x8B/>", false},
      {"<\xF3\xB0\x80\x80/>", false},
      {"<\xC2\xB7/>", false},
      {"<a \u0300b=\"1\"/>", false},
      {"<a><?p\xC3\x97 x?></a>", false},
      {"<\xC3\xA9 \xC3\xA9=\"1\"></\xC3\xA9>", true},
      {"<a\xC2\xB7\xCC\x80/>", true},
      {"<\xF0\x90\x80\x80/>", true},
      {"<\xE3\x80\x81/>", true},
      {"<a><?\xC3\xA9 x?></a>", true},
      // PITarget: "xml" in any letter case is reserved for the declaration at the start.
      {"<?XML version=\"1.0\"?><a/>", false},
      {"<?Xml version=\"1.0\"?><a/>", false},
      {"<a><?XML x?></a>", false},
      {"<a/><?xMl?>", false},
      {"<?xmlfoo?><a/>", true},
      {"<a><?xml-stylesheet href=\"s\"?></a>", true},
      // PI ::= '<?' PITarget (S ...)? '?>': the target is a whole Name, then a blank or "?>".
      {"<?xml/?><a/>", false},
      {"<a><?XML=x?></a>", false},
      {"<a><?p=x?></a>", false},
      {"<a><?p/?></a>", false},
      {"<a><?1p x?></a>", false},
      {"<a><?\?></a>", false},  // "\?": no trigraph
      {"<a><?p-1.x_y:z data?></a>", true},
      {"<a><?:p\tx?></a>", true},
      // document ::= prolog element Misc*, after at most one byte-order mark.
      {"\xEF\xBB\xBF\xEF\xBB\xBF<a/>", false},
      {std::string("\xFF\xFE\xFF\xFE<\0a\0/\0>\0", 12), false},
      {"\xEF\xBB\xBF<a/>", true},
      {std::string("\xFF\xFE<\0a\0/\0>\0", 10), true},
      // XMLDecl: version first, then encoding, then standalone, each once.
      {"<?xml?><a/>", false},
      {"<?xml encoding=\"UTF-8\"?><a/>", false},
      {"<?xml version=\"2.0\"?><a/>", false},
      {"<?xml version='1.0\"?><a/>", false},
      {"<?xml version=\"1.0\"encoding=\"UTF-8\"?><a/>", false},
      {"<?xml version=\"1.0\" encoding=\"\"?><a/>", false},
      {"<?xml version=\"1.0\" standalone=\"maybe\"?><a/>", false},
      {"<?xml version=\"1.0\" standalone=\"yes\" encoding=\"UTF-8\"?><a/>", false},
      {"<?xml version=\"1.0\" version=\"1.0\"?><a/>", false},
      {"<?xml version=\"1.0\" foo=\"bar\"?><a/>", false},
      {"<?xml version=\"1.0\"?>", false},
      {"<?xml  version=\"1.0\"?><a/>", true},
      {"<?xml version = '1.1' encoding = \"utf-8\" standalone = 'no' ?>\n<a/>", true},
      {"<?xml version=\"1.0\" standalone=\"yes\"?><a/>", true},
  };
  return cases;
}

// Both ways in: a text is copied, a file of UTF-8 is parsed where it was read.
TEST(XmlDocument, Xml10EdgesFromTextAndFile) {
  TempDir dir;
  for (const Verdict& c : Xml10Edges()) {
    SCOPED_TRACE(c.text);
    const std::filesystem::path file = dir.Write("edge.xml", c.text);
    if (c.well_formed) {
      EXPECT_NO_THROW(Document::Parse(c.text));
      EXPECT_NO_THROW(Document::ParseFile(file));
    } else {
      EXPECT_THROW(Document::Parse(c.text), ParseError);
      EXPECT_THROW(Document::ParseFile(file), ParseError);
    }
  }
}

TEST(XmlDocument, XmllintAgrees) {
  if (std::system("command -v xmllint >/dev/null 2>&1") != 0) GTEST_SKIP() << "no xmllint";
  TempDir dir;
  for (const Verdict& c : Xml10Edges()) {
    SCOPED_TRACE(c.text);
    const std::filesystem::path file = dir.Write("edge.xml", c.text);
    const int status =
        std::system(("xmllint --noout '" + file.string() + "' >/dev/null 2>&1").c_str());
    EXPECT_EQ(status == 0, c.well_formed);
  }
}

// The check looks at text sixteen bytes at a time from wherever its scan starts. Each fault is
// moved through every place of an 80-blank stretch, so that it lies before, across and after
// the first blocks and in the bytes left over, with its harmless twin accepted at each place.
TEST(XmlDocument, FaultsAtEveryPlaceOfTheBlocks) {
  struct Case {
    std::string head;
    std::string fault;
    std::string harmless;
    std::string tail;
  };
  const Case cases[] = {
      // Within one attribute value, and a whole attribute among blanks.
      {"<a x=\"", "<", "&lt;", "\"/>"},
      {"<a", " x=\"<\"", " x=\"&gt;\"", "/>"},
      {"<a", " x='<'", " x='>'", "/>"},
      {"<a x=\"", "&", "&amp;", "\"/>"},
      {"<a x=\"", "\x01", "\t", "\"/>"},
      {"<a x=\"", "\xE9", "\xC3\xA9", "\"/>"},
      // Between attributes, where only names and blanks may stand.
      {"<a", "\x01", "\t", "/>"},
      {"<a", " b\xC3\x97=\"1\"", " b\xC3\xA9=\"1\"", "/>"},
      // Character data, a comment, a CDATA section.
      {"<a>", "\x01", "\x7F", "</a>"},
      {"<a>", "\xE9", "\xC3\xA9", "</a>"},
      {"<a>", "]]>", "]] >", "</a>"},
      {"<a>", "&", "&amp;", "</a>"},
      {"<a><!--", "\x01", "x", "--></a>"},
      {"<a><![CDATA[", "\x01", "<", "]]></a>"},
  };
  constexpr int kBlanks = 80;
  for (const Case& c : cases) {
    for (int before = 0; before <= kBlanks; ++before) {
      SCOPED_TRACE(c.head + c.fault + c.tail + " after " + std::to_string(before) + " blanks");
      const std::string left = c.head + std::string(before, ' ');
      const std::string right = std::string(kBlanks - before, ' ') + c.tail;
      EXPECT_THROW(Document::Parse(left + c.fault + right), ParseError);
      EXPECT_NO_THROW(Document::Parse(left + c.harmless + right));
    }
  }
}

// "<a n="é">€</a>" in UTF-16, with and without a byte-order mark.
std::string Utf16(bool big_endian, bool bom, const std::string& declaration = "") {
  std::u16string text = u"<a n=\"\u00E9\">\u20AC\U0001F600</a>";
  std::u16string all =
      (bom ? u"\uFEFF" : u"") + std::u16string(declaration.begin(), declaration.end()) + text;
  std::string bytes;
  for (char16_t c : all) {
    const char hi = static_cast<char>(c >> 8), lo = static_cast<char>(c & 0xFF);
    bytes += big_endian ? std::string{hi, lo} : std::string{lo, hi};
  }
  return bytes;
}

TEST(XmlDocument, EncodingsAreDecodedOrRefused) {
  const std::string decl = "<?xml version=\"1.0\" encoding=\"UTF-16\"?>";
  for (const std::string& text : {Utf16(true, true), Utf16(false, true), Utf16(true, false, decl),
                                  Utf16(false, false, decl), Utf16(false, true, decl)}) {
    Document doc = Document::Parse(text);
    EXPECT_EQ(doc.RootElement().AttributeValue("n"), "\xC3\xA9");
    EXPECT_EQ(doc.RootElement().FirstChild().Value(), "\xE2\x82\xAC\xF0\x9F\x98\x80");
  }
  std::string lone_surrogate = Utf16(false, true);
  lone_surrogate.replace(lone_surrogate.size() - 10, 2, "\x00\xD8");
  const std::string refused[] = {
      // Decoding as UTF-8 or Latin-1 would give other characters.
      "<?xml version=\"1.0\" encoding=\"windows-1252\"?><a>\x80</a>",
      "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?><a/>",
      "<?xml version='1.0' encoding='US-ASCII'?><a>\xC3\xA9</a>",
      // Declarations that contradict the bytes.
      "<?xml version=\"1.0\" encoding=\"UTF-16\"?><a/>",
      "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a/>",
      Utf16(false, true, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"),
      lone_surrogate,
      Utf16(false, true).substr(1),
      // UTF-32 is not read.
      std::string("\xFF\xFE\0\0<\0\0\0a\0\0\0/\0\0\0>\0\0\0", 20),
  };
  for (const std::string& text : refused) {
    SCOPED_TRACE(text);
    EXPECT_THROW(Document::Parse(text), ParseError);
  }
}

// A file is read as its text is: bytes that need no decoding are parsed where they were read,
// the others decoded first, and what the text refuses the file refuses.
TEST(XmlDocument, FilesAreReadAsTheirTexts) {
  TempDir dir;
  const std::string accepted[] = {
      "<a n=\"\xC3\xA9\">\xE2\x82\xAC</a>",
      "\xEF\xBB\xBF<a n=\"\xC3\xA9\">\xE2\x82\xAC</a>",
      "<?xml version=\"1.0\" encoding=\"utf-8\"?><a n=\"\xC3\xA9\">\xE2\x82\xAC</a>",
      "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a n=\"\xE9\">\x80</a>",
      Utf16(true, true),
      Utf16(false, false, "<?xml version=\"1.0\" encoding=\"UTF-16\"?>"),
  };
  for (const std::string& text : accepted) {
    SCOPED_TRACE(text);
    Document from_text = Document::Parse(text);
    Document from_file = Document::ParseFile(dir.Write("accepted.xml", text));
    EXPECT_EQ(from_file.RootElement().AttributeValue("n"),
              from_text.RootElement().AttributeValue("n"));
    EXPECT_EQ(from_file.RootElement().FirstChild().Value(),
              from_text.RootElement().FirstChild().Value());
  }
  const std::string refused[] = {
      "<a>\xC3</a>",
      "<a>&unknown;</a>",
      "<a/>text",
      "\xEF\xBB\xBF<a>\xFF</a>",
      "<?xml version=\"1.0\" encoding=\"windows-1252\"?><a>\x80</a>",
      "<?xml version=\"1.0\" encoding=\"UTF-16\"?><a/>",
  };
  for (const std::string& text : refused) {
    SCOPED_TRACE(text);
    EXPECT_THROW(Document::ParseFile(dir.Write("refused.xml", text)), ParseError);
  }
}

TEST(XmlDocument, DepthLimit) {
  Limits limits;
  limits.max_depth = 10;
  // The root element is level 0; ten levels below it are allowed.
  EXPECT_NO_THROW(Document::Parse(Nested(11), limits));
  EXPECT_THROW(Document::Parse(Nested(12), limits), ParseError);
  // Far too deep for any recursive walk, with the default limit.
  EXPECT_THROW(Document::Parse(Nested(200000)), ParseError);
  // Deep on one branch only, after a shallow sibling.
  EXPECT_THROW(Document::Parse("<r><b/>" + Nested(300) + "</r>"), ParseError);
}

TEST(XmlDocument, SizeLimit) {
  Limits limits;
  limits.max_bytes = 8;
  EXPECT_NO_THROW(Document::Parse("<a>1</a>", limits));
  EXPECT_THROW(Document::Parse("<a>12</a>", limits), ParseError);

  TempDir dir;
  EXPECT_NO_THROW(Document::ParseFile(dir.Write("small.xml", "<a>1</a>"), limits));
  EXPECT_THROW(Document::ParseFile(dir.Write("big.xml", "<a>12</a>"), limits), ParseError);

  // The default cap, on a sparse file that is refused before it is read.
  std::filesystem::path huge = dir.Write("huge.xml", "<a>");
  std::filesystem::resize_file(huge, Limits().max_bytes + 1);
  EXPECT_THROW(Document::ParseFile(huge), ParseError);
}

TEST(XmlDocument, UnreadableFiles) {
  TempDir dir;
  EXPECT_THROW(Document::ParseFile(dir.path() / "missing.xml"), ReadError);
  EXPECT_THROW(Document::ParseFile(dir.path()), ReadError);
  EXPECT_THROW(Document::ParseFile(""), ReadError);
  Document doc = Document::ParseFile(dir.Write("ok.xml", "<a>x</a>"));
  EXPECT_EQ(doc.RootElement().FirstChild().Value(), "x");
}

}  // namespace
}  // namespace tolvane::xml
