// XMLFILE: one XML file loaded into a document, with the node searches, text reading and nested
// dictionaries that its subclasses read the document with. CxF3 (cxf3.h) is the one subclass.
//
// A subclass does all of its reading in Event_Parse, which its own constructor raises last by
// calling RaiseParse(): a base-class constructor cannot reach a subclass's override.
//
// Every name comparison ignores letter case (text::EqualsIgnoreCase) and uses local names, the
// element's name without its namespace prefix; attributes are looked up by their exact name.
//
// Immutable after construction. Made and read on the one thread that constructs it, under the
// baton when the caller holds it; the loops below may yield the baton.
#ifndef TOLVANE_CXF_XML_FILE_H_
#define TOLVANE_CXF_XML_FILE_H_

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/text/text.h"
#include "platform/xml/xml.h"

namespace tolvane {

// The nested dictionary of an element (nodeToDictionary): its attributes as texts, its children
// that are not text nodes as nested dictionaries, and its text under "Text". Keys match ignoring
// letter case and keep the place where they were first entered.
struct NestedDictionary;
using NestedValue = std::variant<std::string, std::shared_ptr<const NestedDictionary>>;
struct NestedDictionary : text::CaseInsensitiveMap<NestedValue> {};

class XMLFILE {
 public:
  // Reads and parses `file` (an empty path stands for no file). A file that is missing,
  // unreadable, larger than the reader's cap, nested too deeply or not well-formed XML is dropped
  // without a word: `data` stays empty, `name` stays empty and Ready() answers false.
  explicit XMLFILE(const std::filesystem::path& file);
  virtual ~XMLFILE();

  XMLFILE(const XMLFILE&) = delete;
  XMLFILE& operator=(const XMLFILE&) = delete;

  // True when the file was loaded.
  virtual bool Ready() const;

  // The file's display name (its last path component), set when the load succeeded.
  std::string name;

 protected:
  // Raises the Parse event: calls Event_Parse when the file was loaded. Subclass constructors
  // call it as their last step; its failures leave the constructor. May yield the baton.
  void RaiseParse();
  // The handler of the Parse event; does nothing here.
  virtual void Event_Parse();

  // Appends to `result` the descendants of `start` whose local name equals `name`, in document
  // order, without looking inside a match. With `first_only`, each level's scan of its children
  // stops at its first direct match while the levels above go on, so the first node appended is
  // always the first match in document order. `start` itself is never a candidate. Raises
  // NilObjectError for a null `start`. May yield the baton.
  virtual void findAllNodesWithName(std::string_view name, xml::Node start,
                                    std::vector<xml::Node>& result, bool first_only);
  // The first descendant of `start` in document order with that local name, or the null node.
  // Raises NilObjectError for a null `start`. May yield the baton.
  virtual xml::Node FindNodeWithName(std::string_view name, xml::Node start);
  // The first direct child of `parent` with that local name, or the null node. Raises
  // NilObjectError for a null `parent`. May yield the baton.
  virtual xml::Node GetChildWithName(std::string_view name, xml::Node parent);
  // The value of the node's first child when that is a text node; empty text for a null node, a
  // node without children or one whose first child is of another kind.
  virtual std::string getNodeTextValue(xml::Node node);
  // Looks `key` up depth first: the dictionary's own keys, then its nested dictionaries in the
  // order their keys were first entered. Sets `found` when the key is somewhere. The answer is
  // the text under the key, or the "Text" entry of the nested dictionary under it, or
  // `default_text` when that has none or the key is nowhere. Raises NilObjectError for a null
  // dictionary, TypeMismatchError (with `found` set) when the "Text" entry is itself a
  // dictionary. May yield the baton.
  virtual std::string LookupNestedTextValue(const NestedDictionary* dictionary,
                                            std::string_view key, std::string_view default_text,
                                            bool& found);
  // The nested dictionary of `node`: attributes whose local name is neither "cc" nor "xml",
  // then the children in document order, skipping those whose qualified name is "xml"; a later
  // entry under a key already there replaces its value in place. Raises NilObjectError for a
  // null node. May yield the baton.
  virtual std::shared_ptr<const NestedDictionary> nodeToDictionary(xml::Node node);
  // getNodeTextValue of FindNodeWithName(name, start). May yield the baton.
  virtual std::string TextValueForNodeWithName(xml::Node start, std::string_view name);

  // True when the local name of `node` equals `name`, ignoring letter case as every search here
  // does (text::EqualsIgnoreCase), without its cost for ASCII names that differ in length.
  static bool HasLocalName(xml::Node node, std::string_view name);
  // The same for a local name already taken from its node.
  static bool IsLocalName(std::string_view local, std::string_view name);

  // The parsed document; empty when the load failed.
  std::optional<xml::Document> data;
};

}  // namespace tolvane

#endif  // TOLVANE_CXF_XML_FILE_H_
