#include "platform/xml/xml.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <pugixml.hpp>
#include <system_error>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/xml/internal/xml_text.h"

namespace tolvane::xml {
namespace {

// Comments and processing instructions stay in the tree as nodes of their own kinds; the
// document type declaration is kept only so that it can be refused, and so is text outside the
// root element (which only a fragment keeps).
constexpr unsigned kParseOptions = pugi::parse_default | pugi::parse_comments | pugi::parse_pi |
                                   pugi::parse_doctype | pugi::parse_fragment;

// The parser's handles are one pointer each. Made from and turned into that pointer here
// without the library's out-of-line constructors, accessors and tests, which cost a call each on
// every step of a walk.
static_assert(std::is_trivially_copyable_v<pugi::xml_node> &&
              sizeof(pugi::xml_node) == sizeof(pugi::xml_node_struct*));
static_assert(std::is_trivially_copyable_v<pugi::xml_attribute> &&
              sizeof(pugi::xml_attribute) == sizeof(void*));

pugi::xml_node Handle(pugi::xml_node_struct* node) { return std::bit_cast<pugi::xml_node>(node); }
pugi::xml_node_struct* Raw(pugi::xml_node node) {
  return std::bit_cast<pugi::xml_node_struct*>(node);
}
bool Exists(pugi::xml_node node) { return Raw(node) != nullptr; }
bool Exists(pugi::xml_attribute attribute) { return std::bit_cast<void*>(attribute) != nullptr; }

std::string_view AfterLastColon(std::string_view name) {
  size_t colon = name.rfind(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// Refuses a node that carries two attributes of one name.
void CheckAttributesDistinct(pugi::xml_node node) {
  // Elements carry a few attributes, compared pairwise as they come; only a hostile one carries
  // so many that sorting them pays.
  constexpr size_t kPairwise = 16;
  const char* few[kPairwise];
  size_t count = 0;
  std::vector<std::string_view> many;
  bool repeated = false;
  for (pugi::xml_attribute a = node.first_attribute(); Exists(a) && !repeated;
       a = a.next_attribute()) {
    const char* name = a.name();
    if (count < kPairwise) {
      for (size_t i = 0; i < count && !repeated; ++i)
        repeated = few[i][0] == name[0] && std::strcmp(few[i], name) == 0;
      few[count++] = name;
    } else {
      if (many.empty()) many.assign(few, few + count);
      many.emplace_back(name);
    }
  }
  if (!many.empty()) {
    std::sort(many.begin(), many.end());
    repeated = std::adjacent_find(many.begin(), many.end()) != many.end();
  }
  if (repeated) {
    throw ParseError("XML is not well-formed: an attribute given twice in <" +
                     std::string(node.name()) + ">");
  }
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
  pugi::xml_node_struct* const top = doc.internal_object();
  pugi::xml_node node = doc.first_child();
  while (Exists(node)) {
    CheckAttributesDistinct(node);
    if (pugi::xml_node child = node.first_child(); Exists(child)) {
      if (++depth > limits.max_depth) throw ParseError("XML nesting is too deep");
      node = child;
      continue;
    }
    pugi::xml_node next = node.next_sibling();
    while (Exists(node) && !Exists(next)) {
      node = node.parent();
      --depth;
      if (Raw(node) == top) return;
      next = node.next_sibling();
    }
    node = next;
  }
}

}  // namespace

// --- Node

NodeKind Node::kind() const {
  switch (Handle(node_).type()) {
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

bool Node::IsText() const { return Handle(node_).type() == pugi::node_pcdata; }

bool Node::IsElement() const { return Handle(node_).type() == pugi::node_element; }

std::string_view Node::Name() const {
  pugi::xml_node n = Handle(node_);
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
  pugi::xml_node n = Handle(node_);
  return n.type() == pugi::node_element ? AfterLastColon(n.name()) : Name();
}

std::string_view Node::Value() const { return Handle(node_).value(); }

Node Node::FirstChild() const { return Node(Raw(Handle(node_).first_child())); }

Node Node::NextSibling() const { return Node(Raw(Handle(node_).next_sibling())); }

Node Node::Parent() const { return Node(Raw(Handle(node_).parent())); }

std::vector<Node> Node::Children() const {
  std::vector<Node> children;
  for (pugi::xml_node c = Handle(node_).first_child(); Exists(c); c = c.next_sibling())
    children.push_back(Node(Raw(c)));
  return children;
}

size_t Node::ChildCount() const {
  size_t count = 0;
  for (pugi::xml_node c = Handle(node_).first_child(); Exists(c); c = c.next_sibling()) ++count;
  return count;
}

std::vector<Attribute> Node::Attributes() const {
  std::vector<Attribute> attributes;
  for (pugi::xml_attribute a = Handle(node_).first_attribute(); Exists(a); a = a.next_attribute()) {
    std::string_view name = a.name();
    attributes.push_back({name, AfterLastColon(name), a.value()});
  }
  return attributes;
}

std::string_view Node::AttributeValue(std::string_view name) const {
  std::string_view value;
  AttributeValues({&name, 1}, {&value, 1});
  return value;
}

void Node::AttributeValues(std::span<const std::string_view> names,
                           std::span<std::string_view> values) const {
  // One bit per name still looked for. No name holds a NUL (nor is empty); the others are
  // compared where they lie, without measuring each attribute's name first.
  uint64_t wanted = 0;
  for (size_t i = 0; i < names.size() && i < 64; ++i) {
    values[i] = {};
    const std::string_view name = names[i];
    if (!name.empty() && std::memchr(name.data(), '\0', name.size()) == nullptr)
      wanted |= uint64_t{1} << i;
  }
  for (pugi::xml_attribute a = Handle(node_).first_attribute(); wanted != 0 && Exists(a);
       a = a.next_attribute()) {
    const char* candidate = a.name();
    for (uint64_t left = wanted; left != 0; left &= left - 1) {
      const auto i = static_cast<size_t>(__builtin_ctzll(left));
      const std::string_view name = names[i];
      // The candidate ends at its NUL, which no name holds: the loop stops there at the latest.
      size_t j = 0;
      while (j < name.size() && candidate[j] == name[j]) ++j;
      if (j == name.size() && candidate[j] == '\0') {
        values[i] = a.value();
        wanted &= ~(uint64_t{1} << i);
      }
    }
  }
}

// --- Document

struct Document::Storage {
  // The text the tree points into: decoded text, or a file's bytes as read.
  std::string text;
  std::unique_ptr<char[]> bytes;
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
  document.ParseInPlace(storage.text.data(), storage.text.size(), limits);
  return document;
}

Document Document::ParseBytes(std::unique_ptr<char[]> bytes, size_t size, const Limits& limits) {
  if (size > limits.max_bytes) throw ParseError("XML input is too large");
  const std::string_view text(bytes.get(), size);
  if (!internal::IsUndecoratedUtf8(text)) return ParseOwned(std::string(text), limits);
  internal::CheckWellFormed(text);
  Document document;
  document.storage_->bytes = std::move(bytes);
  document.ParseInPlace(document.storage_->bytes.get(), size, limits);
  return document;
}

void Document::ParseInPlace(char* text, size_t size, const Limits& limits) {
  // Parsed where it lies: the tree's names and values point into the kept text. The parser
  // takes the last byte it is given for its terminator, so it is given the NUL after the text:
  // given the text alone, it would never see the text's last character.
  pugi::xml_parse_result result =
      storage_->doc.load_buffer_inplace(text, size + 1, kParseOptions, pugi::encoding_utf8);
  if (!result) {
    throw ParseError(std::string("XML is not well-formed: ") + result.description() +
                     " at offset " + std::to_string(result.offset));
  }
  CheckTree(storage_->doc, limits);
}

Document Document::ParseFile(const std::filesystem::path& file, const Limits& limits) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(file, ec)) {
    throw ReadError("not a readable file: " + file.string());
  }
  uintmax_t size = std::filesystem::file_size(file, ec);
  if (ec) throw ReadError("cannot read " + file.string() + ": " + ec.message());
  if (size > limits.max_bytes) throw ParseError("XML input is too large: " + file.string());

  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw ReadError("cannot open " + file.string());
  // One byte more than the size taken, so that a file grown meanwhile past the cap is refused
  // rather than read whole, and room for the NUL that ends the text. Read straight into a
  // buffer that is not filled first.
  const size_t capacity = static_cast<size_t>(size) + 1;
  std::unique_ptr<char[]> bytes = std::make_unique_for_overwrite<char[]>(capacity + 1);
  size_t length = 0;
  while (length < capacity) {
    const ssize_t got = ::read(fd, bytes.get() + length, capacity - length);
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      throw ReadError("cannot read " + file.string());
    }
    length += static_cast<size_t>(got);
  }
  ::close(fd);
  bytes[length] = '\0';
  return ParseBytes(std::move(bytes), length, limits);
}

Node Document::Root() const { return Node(storage_->doc.internal_object()); }

Node Document::RootElement() const { return Node(Raw(storage_->doc.document_element())); }

}  // namespace tolvane::xml
