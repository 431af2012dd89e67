#include "platform/xml/xml.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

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
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    EXPECT_THROW(Document::Parse(text), ParseError);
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
