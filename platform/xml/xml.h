// The XML document reader: parses one text or file into a read-only tree of nodes with local and
// qualified names, values, children and attributes.
//
// What callers may rely on:
// - Only well-formed XML 1.0 is accepted: ill-formed UTF-8, characters XML does not allow (also
//   through character references), text or other content outside the root element, an "&"
//   that is not a reference, and a "<" in an attribute value are refused.
// - No DTD is processed and no entity is expanded: a document that carries a document type
//   declaration is refused. The five predefined entities and character references are decoded;
//   a reference to any other entity is refused, as no document declares one.
// - Input above Limits::max_bytes and element nesting deeper than Limits::max_depth are refused,
//   so callers may walk the tree recursively without risking the stack.
// - Whitespace-only text between elements is dropped; other text keeps its whitespace. Line
//   ends are normalised to LF. The encoding comes from a byte-order mark or the XML declaration,
//   UTF-8 by default: UTF-8, UTF-16, ISO-8859-1 and US-ASCII are read, any other is refused
//   rather than decoded wrongly. Names and values are delivered as UTF-8.
// - A comment, a CDATA section and a processing instruction are nodes of their own kinds, never
//   text nodes.
// - The local name is the part of the qualified name after its last ":". Namespace declarations
//   appear among the attributes: xmlns:p="..." under the local name "p", xmlns="..." under
//   "xmlns". Nodes other than elements are named "#text", "#cdata-section", "#comment"; a
//   processing instruction by its target.
//
// Document: distinct objects: safe. Shared objects: unsafe (const methods may be called
// concurrently). Node and Attribute are handles into their document, which must outlive them.
#ifndef TOLVANE_PLATFORM_XML_XML_H_
#define TOLVANE_PLATFORM_XML_XML_H_

#include <cstddef>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/errors/errors.h"

namespace pugi {
class xml_document;
struct xml_node_struct;
}  // namespace pugi

namespace tolvane::xml {

// Raised when a text is not well-formed XML or breaks a Limits rule.
class ParseError : public InvalidArgumentError {
 public:
  using InvalidArgumentError::InvalidArgumentError;
};

// Raised when a file cannot be opened or read.
class ReadError : public InvalidArgumentError {
 public:
  using InvalidArgumentError::InvalidArgumentError;
};

struct Limits {
  // Larger inputs are refused before they are parsed. Exchange files of a few thousand measured
  // colours stay far below this; a tree costs roughly twenty times its text in memory.
  size_t max_bytes = size_t{64} << 20;
  // Deeper element nesting is refused. Real documents nest about ten levels; callers recurse
  // once per level, so this bounds their stack use.
  int max_depth = 256;
};

enum class NodeKind {
  kElement,
  kText,
  kCData,
  kComment,
  kProcessingInstruction,
  kDocument,
};

struct Attribute {
  std::string_view name;        // qualified
  std::string_view local_name;  // after the last ":"
  std::string_view value;
};

// A handle to one node of a Document, or the null node. Cheap to copy.
class Node {
 public:
  Node() = default;

  bool IsNull() const { return node_ == nullptr; }
  explicit operator bool() const { return node_ != nullptr; }
  friend bool operator==(Node a, Node b) { return a.node_ == b.node_; }

  // Every accessor below answers empty text, zero or the null node for the null node.
  NodeKind kind() const;
  bool IsText() const;
  bool IsElement() const;
  std::string_view Name() const;
  std::string_view LocalName() const;
  // The text of a text, CDATA, comment or processing-instruction node; empty for an element.
  std::string_view Value() const;

  Node FirstChild() const;
  Node NextSibling() const;
  Node Parent() const;
  // Children in document order.
  std::vector<Node> Children() const;
  size_t ChildCount() const;

  // Attributes in document order.
  std::vector<Attribute> Attributes() const;
  // The value of the attribute whose qualified name is exactly `name`; empty text when absent.
  std::string_view AttributeValue(std::string_view name) const;
  // The same for each of `names` (at most 64) into `values`, in one pass over the attributes.
  // REQUIRES: values.size() == names.size().
  void AttributeValues(std::span<const std::string_view> names,
                       std::span<std::string_view> values) const;

 private:
  friend class Document;
  explicit Node(pugi::xml_node_struct* node) : node_(node) {}
  pugi::xml_node_struct* node_ = nullptr;
};

class Document {
 public:
  // Parses `text`. Raises ParseError for text that is not well-formed, is in an encoding that is
  // not read, carries a document type declaration, or breaks `limits`.
  static Document Parse(std::string_view text, const Limits& limits = Limits());
  // Reads and parses a file. Raises ReadError when it cannot be opened or read, ParseError as
  // Parse does (also for a file above limits.max_bytes, which is not read).
  static Document ParseFile(const std::filesystem::path& file, const Limits& limits = Limits());

  Document(Document&&) noexcept;
  Document& operator=(Document&&) noexcept;
  ~Document();

  // The document node, whose children are the root element and any comments or processing
  // instructions around it.
  Node Root() const;
  // The root element; the null node when there is none.
  Node RootElement() const;

 private:
  struct Storage;
  Document();
  // Parses `text`, which the document keeps: the tree points into it.
  static Document ParseOwned(std::string text, const Limits& limits);
  // The same for the first `size` bytes of a file, followed by a NUL, kept as they are when no
  // decoding is needed.
  static Document ParseBytes(std::unique_ptr<char[]> bytes, size_t size, const Limits& limits);
  // Parses the text the document keeps, text[size] being a NUL, and checks the tree.
  void ParseInPlace(char* text, size_t size, const Limits& limits);
  std::unique_ptr<Storage> storage_;
};

}  // namespace tolvane::xml

#endif  // TOLVANE_PLATFORM_XML_XML_H_
