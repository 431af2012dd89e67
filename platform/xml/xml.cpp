#include "platform/xml/xml.h"

#include <cstring>
#include <fstream>
#include <pugixml.hpp>
#include <system_error>
#include <utility>

#include "platform/xml/internal/xml_text.h"

namespace tolvane::xml {
namespace {

// Comments and processing instructions stay in the tree as nodes of their own kinds; the
// document type declaration is kept only so that it can be refused, and so is text outside the
// root element (which only a fragment keeps).
constexpr unsigned kParseOptions = pugi::parse_default | pugi::parse_comments | pugi::parse_pi |
                                   pugi::parse_doctype | pugi::parse_fragment;

std::string_view AfterLastColon(std::string_view name) {
  size_t colon = name.rfind(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// Walks the tree without recursion, so that a hostile document cannot exhaust the stack here
// either, and refuses what Parse promises its callers never to deliver.
void CheckTree(const pugi::xml_document& doc, const Limits& limits) {
  int elements_at_top = 0;
  for (pugi::xml_node child = doc.first_child(); child; child = child.next_sibling()) {
    switch (child.type()) {
      case pugi::node_doctype:
        throw ParseError("XML document type declarations are not accepted");
      case pugi::node_element:
        ++elements_at_top;
        break;
      case pugi::node_pcdata:
      case pugi::node_cdata:
        throw ParseError("XML text outside the root element is not accepted");
      default:
        break;
    }
  }
  if (elements_at_top != 1) throw ParseError("XML document must have exactly one root element");

  int depth = 0;
  pugi::xml_node node = doc.first_child();
  while (node) {
    if (pugi::xml_node child = node.first_child()) {
      if (++depth > limits.max_depth) throw ParseError("XML nesting is too deep");
      node = child;
      continue;
    }
    while (node && !node.next_sibling()) {
      node = node.parent();
      --depth;
      if (node == doc) return;
    }
    if (node) node = node.next_sibling();
  }
}

}  // namespace

// --- Node

NodeKind Node::kind() const {
  switch (pugi::xml_node(node_).type()) {
    case pugi::node_element:
      return NodeKind::kElement;
    case pugi::node_pcdata:
      return NodeKind::kText;
    case pugi::node_cdata:
      return NodeKind::kCData;
    case pugi::node_comment:
      return NodeKind::kComment;
    case pugi::node_pi:
      return NodeKind::kProcessingInstruction;
    default:
      return NodeKind::kDocument;
  }
}

bool Node::IsText() const { return pugi::xml_node(node_).type() == pugi::node_pcdata; }

bool Node::IsElement() const { return pugi::xml_node(node_).type() == pugi::node_element; }

std::string_view Node::Name() const {
  pugi::xml_node n(node_);
  switch (n.type()) {
    case pugi::node_element:
    case pugi::node_pi:
      return n.name();
    case pugi::node_pcdata:
      return "#text";
    case pugi::node_cdata:
      return "#cdata-section";
    case pugi::node_comment:
      return "#comment";
    case pugi::node_document:
      return "#document";
    default:
      return {};
  }
}

std::string_view Node::LocalName() const {
  pugi::xml_node n(node_);
  return n.type() == pugi::node_element ? AfterLastColon(n.name()) : Name();
}

std::string_view Node::Value() const { return pugi::xml_node(node_).value(); }

Node Node::FirstChild() const {
  return Node(pugi::xml_node(node_).first_child().internal_object());
}

Node Node::NextSibling() const {
  return Node(pugi::xml_node(node_).next_sibling().internal_object());
}

Node Node::Parent() const { return Node(pugi::xml_node(node_).parent().internal_object()); }

std::vector<Node> Node::Children() const {
  std::vector<Node> children;
  for (pugi::xml_node c = pugi::xml_node(node_).first_child(); c; c = c.next_sibling())
    children.push_back(Node(c.internal_object()));
  return children;
}

size_t Node::ChildCount() const {
  size_t count = 0;
  for (pugi::xml_node c = pugi::xml_node(node_).first_child(); c; c = c.next_sibling()) ++count;
  return count;
}

std::vector<Attribute> Node::Attributes() const {
  std::vector<Attribute> attributes;
  for (pugi::xml_attribute a = pugi::xml_node(node_).first_attribute(); a; a = a.next_attribute()) {
    std::string_view name = a.name();
    attributes.push_back({name, AfterLastColon(name), a.value()});
  }
  return attributes;
}

std::string_view Node::AttributeValue(std::string_view name) const {
  // No name holds a NUL; the others are compared where they lie, without measuring each first.
  if (!name.empty() && std::memchr(name.data(), '\0', name.size()) != nullptr) return {};
  for (pugi::xml_attribute a = pugi::xml_node(node_).first_attribute(); a; a = a.next_attribute()) {
    const char* candidate = a.name();
    if (std::strncmp(candidate, name.data(), name.size()) == 0 && candidate[name.size()] == '\0') {
      return a.value();
    }
  }
  return {};
}

// --- Document

struct Document::Storage {
  std::string text;
  pugi::xml_document doc;
};

Document::Document() : storage_(std::make_unique<Storage>()) {}
Document::Document(Document&&) noexcept = default;
Document& Document::operator=(Document&&) noexcept = default;
Document::~Document() = default;

Document Document::Parse(std::string_view text, const Limits& limits) {
  if (text.size() > limits.max_bytes) throw ParseError("XML input is too large");
  return ParseOwned(std::string(text), limits);
}

Document Document::ParseOwned(std::string text, const Limits& limits) {
  if (text.size() > limits.max_bytes) throw ParseError("XML input is too large");
  internal::DecodeToUtf8(text);
  internal::CheckWellFormed(text);
  Document document;
  Storage& storage = *document.storage_;
  storage.text = std::move(text);
  // Parsed where it lies: the tree's names and values point into the kept text.
  pugi::xml_parse_result result = storage.doc.load_buffer_inplace(
      storage.text.data(), storage.text.size(), kParseOptions, pugi::encoding_utf8);
  if (!result) {
    throw ParseError(std::string("XML is not well-formed: ") + result.description() +
                     " at offset " + std::to_string(result.offset));
  }
  CheckTree(storage.doc, limits);
  return document;
}

Document Document::ParseFile(const std::filesystem::path& file, const Limits& limits) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(file, ec)) {
    throw ReadError("not a readable file: " + file.string());
  }
  uintmax_t size = std::filesystem::file_size(file, ec);
  if (ec) throw ReadError("cannot read " + file.string() + ": " + ec.message());
  if (size > limits.max_bytes) throw ParseError("XML input is too large: " + file.string());

  std::ifstream in(file, std::ios::binary);
  if (!in) throw ReadError("cannot open " + file.string());
  // One byte more than the size taken, so that a file grown meanwhile past the cap is refused
  // by Parse rather than read whole.
  std::string text(static_cast<size_t>(size) + 1, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  if (in.bad()) throw ReadError("cannot read " + file.string());
  text.resize(static_cast<size_t>(in.gcount()));
  return ParseOwned(std::move(text), limits);
}

Node Document::Root() const { return Node(storage_->doc.internal_object()); }

Node Document::RootElement() const {
  return Node(storage_->doc.document_element().internal_object());
}

}  // namespace tolvane::xml
