/*
 * Loads one XML file into an optional document and gives subclasses case-insensitive local-name
 * searches over it, text reading, and conversion of an element into a nested dictionary of texts.
 * A failed load only leaves the document empty, and RaiseParse then skips Event_Parse, so a
 * subclass's reading never runs without a document. The searches walk FirstChild/NextSibling
 * chains. Every loop calls Yield at each step.
 */
#include "cxf/xml_file.h"

#include <utility>

#include "platform/errors/errors.h"
#include "platform/threads/baton.h"

namespace tolvane {
namespace {

// Turns a null node into NilObjectError naming the operation, for the searches that need a start
// or a parent.
void RequireNode(xml::Node node, const char* operation) {
  if (!node) throw NilObjectError(std::string(operation) + ": no node");
}

// ORs every byte together: the result stays below 0x80 only when no byte has its high bit set, so
// one comparison at the end decides.
bool IsAscii(std::string_view s) {
  // No early exit: the loop runs many bytes at a time.
  unsigned char any = 0;
  for (char c : s) any |= static_cast<unsigned char>(c);
  return any < 0x80;
}

}  // namespace

XMLFILE::XMLFILE(const std::filesystem::path& file) {
  // An empty path leaves both data and name empty, so the object is simply not Ready.
  if (file.empty()) return;
  try {
    data = xml::Document::ParseFile(file);
  } catch (const Error&) {
    // A file that cannot be read or parsed leaves an object that is not Ready; the callers
    // (ImportCxF) answer it with no colours.
    return;
  }
  // Set only after a successful parse, so a non-empty name always goes with a Ready object.
  name = file.filename().string();
}

XMLFILE::~XMLFILE() = default;

bool XMLFILE::Ready() const { return data.has_value(); }

void XMLFILE::RaiseParse() {
  // Without a document there is nothing to read, so Event_Parse is skipped rather than handed an
  // empty optional.
  if (Ready()) Event_Parse();
}

void XMLFILE::Event_Parse() {}

bool XMLFILE::HasLocalName(xml::Node node, std::string_view name) {
  return IsLocalName(node.LocalName(), name);
}

bool XMLFILE::IsLocalName(std::string_view local, std::string_view name) {
  // Equal lengths take a byte-by-byte path first and need the full comparison only if a non-ASCII
  // byte turns up.
  if (local.size() == name.size()) {
    // Both ASCII up to a difference: ASCII letters fold to each other only, so that difference
    // decides; a character beyond ASCII goes the long way.
    size_t i = 0;
    for (; i < local.size(); ++i) {
      const auto a = static_cast<unsigned char>(local[i]);
      const auto b = static_cast<unsigned char>(name[i]);
      // A byte with its high bit set, in either string, belongs to a multi-byte UTF-8 character,
      // which this loop cannot fold.
      if ((a | b) >= 0x80) break;
      // Bytes that differ only in bit 0x20 are one letter in two cases only when the folded byte
      // lies in a to z. 'O' (0x4F) and 'o' (0x6F) match, while '@' (0x40) and '`' (0x60) differ in
      // that bit but are not letters.
      if (a != b && !((a | 0x20) == (b | 0x20) && (a | 0x20) >= 'a' && (a | 0x20) <= 'z'))
        return false;
    }
    // Every byte pair matched as ASCII.
    if (i == local.size()) return true;
  } else if (IsAscii(local) && IsAscii(name)) {
    // Only characters beyond ASCII (such as a dotless i) fold to an ASCII letter of another
    // length.
    return false;
  }
  // Reached for a non-ASCII byte at equal length, or for different lengths with a non-ASCII byte
  // in either string.
  return text::EqualsIgnoreCase(local, name);
}

void XMLFILE::findAllNodesWithName(std::string_view name, xml::Node start,
                                   std::vector<xml::Node>& result, bool first_only) {
  RequireNode(start, "findAllNodesWithName");
  // A match is appended and not descended into; only non-matching children are searched
  // recursively, which keeps the results in document order.
  for (xml::Node child = start.FirstChild(); child; child = child.NextSibling()) {
    Yield();
    if (HasLocalName(child, name)) {
      result.push_back(child);
      // Returns from this level only; the caller's loop goes on with its next sibling, so a
      // first_only search can still append more than one node.
      if (first_only) return;
    } else {
      findAllNodesWithName(name, child, result, first_only);
    }
  }
}

xml::Node XMLFILE::FindNodeWithName(std::string_view name, xml::Node start) {
  std::vector<xml::Node> found;
  // found.front() is the first match in document order, which is all this needs.
  findAllNodesWithName(name, start, found, true);
  return found.empty() ? xml::Node() : found.front();
}

xml::Node XMLFILE::GetChildWithName(std::string_view name, xml::Node parent) {
  RequireNode(parent, "GetChildWithName");
  for (xml::Node child = parent.FirstChild(); child; child = child.NextSibling()) {
    Yield();
    if (HasLocalName(child, name)) return child;
  }
  return xml::Node();
}

std::string XMLFILE::getNodeTextValue(xml::Node node) {
  // Only the first child counts: an element, comment or CDATA first child gives empty text even
  // when text follows it, as the tests show.
  xml::Node first = node.FirstChild();
  return first.IsText() ? std::string(first.Value()) : std::string();
}

std::string XMLFILE::LookupNestedTextValue(const NestedDictionary* dictionary, std::string_view key,
                                           std::string_view default_text, bool& found) {
  if (dictionary == nullptr) throw NilObjectError("LookupNestedTextValue: no dictionary");
  // The dictionary's own key is tried before any nested dictionary, so a shallow key wins over a
  // deeper one.
  if (const NestedValue* value = dictionary->Find(key)) {
    found = true;
    if (const auto* text = std::get_if<std::string>(value)) return *text;
    // Not a string, so the variant holds a nested dictionary.
    const auto& nested = std::get<std::shared_ptr<const NestedDictionary>>(*value);
    const NestedValue* text = nested->Find("Text");
    // An element without text: found stays true, yet the default is returned.
    if (text == nullptr) return std::string(default_text);
    if (const auto* s = std::get_if<std::string>(text)) return *s;
    throw TypeMismatchError("LookupNestedTextValue: the text of \"" + std::string(key) +
                            "\" is an element");
  }
  // Iteration follows first-entry order, so the earliest nested dictionary that holds the key
  // anywhere answers.
  for (const auto& [entry_key, value] : *dictionary) {
    Yield();
    if (const auto* nested = std::get_if<std::shared_ptr<const NestedDictionary>>(&value)) {
      std::string answer = LookupNestedTextValue(nested->get(), key, default_text, found);
      // A miss in the recursive call set found to false, so the next nested dictionary is tried
      // with a clean flag.
      if (found) return answer;
    }
  }
  found = false;
  return std::string(default_text);
}

std::shared_ptr<const NestedDictionary> XMLFILE::nodeToDictionary(xml::Node node) {
  RequireNode(node, "nodeToDictionary");
  auto dictionary = std::make_shared<NestedDictionary>();
  // Attributes go in first and children after, so a child whose local name equals an attribute's,
  // ignoring case, replaces that attribute's value.
  for (const xml::Attribute& attribute : node.Attributes()) {
    Yield();
    if (text::EqualsIgnoreCase(attribute.local_name, "cc") ||
        text::EqualsIgnoreCase(attribute.local_name, "xml")) {
      continue;
    }
    dictionary->Set(attribute.local_name, std::string(attribute.value));
  }
  for (xml::Node child = node.FirstChild(); child; child = child.NextSibling()) {
    Yield();
    // Compares the qualified name, not the local name as the attributes above do.
    if (text::EqualsIgnoreCase(child.Name(), "xml")) continue;
    if (child.IsText()) {
      // Each text child replaces the one before, so the last text node wins: "<e><T>a</T>z</e>"
      // gives "z". A child element named "text" shares this key too.
      dictionary->Set("Text", std::string(child.Value()));
    } else {
      dictionary->Set(child.LocalName(), nodeToDictionary(child));
    }
  }
  return dictionary;
}

std::string XMLFILE::TextValueForNodeWithName(xml::Node start, std::string_view name) {
  return getNodeTextValue(FindNodeWithName(name, start));
}

}  // namespace tolvane
