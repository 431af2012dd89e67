// The document walk of CxF3: file information, measurement conditions, objects, and the import.
#include "cxf/cxf3.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <deque>
#include <iterator>
#include <utility>

#include "foundation/guid.h"
#include "platform/errors/errors.h"
#include "platform/threads/baton.h"

namespace tolvane {
namespace {

// The value of the element's first child; empty when the element is missing or empty, so that
// an empty "Creator" counts as no creator.
std::string FirstChildValue(xml::Node element) { return std::string(element.FirstChild().Value()); }

char AsciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// The GUIDs of one file, matched ignoring letter case (text::ToUpper, which matches when
// text::EqualsIgnoreCase does). Real GUIDs are ASCII: the set holds views of them, upper-cased
// as they are hashed and compared; any other is held as an upper-cased copy, which the same
// folding leaves as it is. Open addressing in one array: no allocation per GUID.
class GuidSet {
 public:
  explicit GuidSet(size_t expected) : slots_(std::bit_ceil(std::max<size_t>(16, 4 * expected))) {}

  // Adds `guid` (which must outlive the set) unless a GUID of the same key is there; answers
  // whether it was added.
  bool Insert(std::string_view guid) {
    std::string_view key = guid;
    for (char c : guid) {
      if (static_cast<unsigned char>(c) >= 0x80) {
        key = copies_.emplace_back(text::ToUpper(guid));
        break;
      }
    }
    if (2 * (size_ + 1) > slots_.size()) Grow();
    if (!Place(key, slots_)) return false;
    ++size_;
    return true;
  }

 private:
  static size_t Hash(std::string_view key) {
    uint64_t hash = 14695981039346656037ull;
    for (char c : key) hash = (hash ^ static_cast<unsigned char>(AsciiUpper(c))) * 1099511628211ull;
    return static_cast<size_t>(hash ^ (hash >> 29));
  }
  static bool Same(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
      if (AsciiUpper(a[i]) != AsciiUpper(b[i])) return false;
    }
    return true;
  }
  // A free slot has no data (a GUID's view always has, even when empty).
  static bool Place(std::string_view key, std::vector<std::string_view>& slots) {
    const size_t mask = slots.size() - 1;
    for (size_t i = Hash(key) & mask;; i = (i + 1) & mask) {
      if (slots[i].data() == nullptr) {
        slots[i] = key;
        return true;
      }
      if (Same(slots[i], key)) return false;
    }
  }
  void Grow() {
    std::vector<std::string_view> larger(2 * slots_.size());
    for (std::string_view key : slots_) {
      if (key.data() != nullptr) Place(key, larger);
    }
    slots_ = std::move(larger);
  }

  std::vector<std::string_view> slots_;
  size_t size_ = 0;
  std::deque<std::string> copies_;
};

// text::Trim(s).empty() without the copy.
bool IsBlank(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    char32_t c;
    const size_t length = text::DecodeUtf8At(s, i, c);
    if (length == 0 || !text::IsTrimSpace(c)) return false;
    i += length;
  }
  return true;
}

// `name` with each control character (C0, DEL, C1) made a blank. A file may name a colour so,
// where no client could: the colour keeps its name readable rather than being left out.
std::string BlankControlCharacters(std::string_view name) {
  std::string blanked;
  blanked.reserve(name.size());
  for (size_t i = 0; i < name.size(); ++i) {
    const auto byte = static_cast<unsigned char>(name[i]);
    if (byte == 0xC2 && i + 1 < name.size() && static_cast<unsigned char>(name[i + 1]) < 0xA0) {
      // U+0080 to U+009F: a lead byte 0xC2 is followed by one from 0x80.
      blanked += ' ';
      ++i;
    } else {
      blanked += byte < 0x20 || byte == 0x7F ? ' ' : name[i];
    }
  }
  return blanked;
}

}  // namespace

CxF3::CxF3(const std::filesystem::path& file) : XMLFILE(file) { RaiseParse(); }

std::vector<std::shared_ptr<CMColor>> CxF3::ImportCxF(const std::filesystem::path& file) {
  CxF3 document(file);
  std::vector<std::shared_ptr<CMColor>> colors;
  colors.reserve(document.ColorDataObjects.size());
  for (ColorDataObject& object : document.ColorDataObjects) {
    if (object.color != nullptr) colors.push_back(std::move(object.color));
  }
  return colors;
}

void CxF3::Event_Parse() {
  // One walk finds what the searches for the file information, the colour specifications and
  // the objects would find one after another.
  ReadNodes found;
  CollectReadNodes(data->Root(), false, false, found);
  if (found.information) {
    Creator = FirstChildValue(FindNodeWithName("Creator", found.information));
    Description = FirstChildValue(FindNodeWithName("Description", found.information));
  }
  AddColorSpecifications(found.specifications);
  AddColorData(found.objects);
}

void CxF3::CollectReadNodes(xml::Node parent, bool in_specification, bool in_object,
                            ReadNodes& found) {
  for (xml::Node child = parent.FirstChild(); child; child = child.NextSibling()) {
    // Only elements have children or a name searched for.
    if (!child.IsElement()) continue;
    if (++found.visited % 1024 == 0) Yield();
    const std::string_view local = child.LocalName();
    const bool specification = !in_specification && IsLocalName(local, "ColorSpecification");
    const bool object = !in_object && IsLocalName(local, "Object");
    if (specification) found.specifications.push_back(child);
    if (object) found.objects.push_back(child);
    if (!found.information && IsLocalName(local, "FileInformation")) found.information = child;
    // A search does not look inside its own matches; below them the others go on.
    if (!(in_specification || specification) || !(in_object || object) || !found.information) {
      CollectReadNodes(child, in_specification || specification, in_object || object, found);
    }
  }
}

std::string CxF3::DisplayName() const {
  // ".cxf" is ASCII, and no other character folds to its letters, so comparing the last four
  // bytes is comparing the last four characters.
  constexpr std::string_view kExtension = ".cxf";
  if (name.size() >= kExtension.size() &&
      text::EqualsIgnoreCase(std::string_view(name).substr(name.size() - kExtension.size()),
                             kExtension)) {
    return name.substr(0, name.size() - kExtension.size());
  }
  return name;
}

void CxF3::findColorSpecifications() {
  if (!Ready()) return;
  std::vector<xml::Node> nodes;
  findAllNodesWithName("ColorSpecification", data->Root(), nodes, false);
  AddColorSpecifications(nodes);
}

void CxF3::AddColorSpecifications(const std::vector<xml::Node>& nodes) {
  for (xml::Node node : nodes) {
    if (std::optional<Specification> specification = CreateColorSpecificationFromNode(node)) {
      const size_t index = Specifications.size();
      by_id_.emplace(specification->id, index);
      by_upper_id_.emplace(text::ToUpper(specification->id), index);
      conditions_.push_back(ConditionsOf(*specification->content));
      Specifications.push_back(std::move(*specification));
      last_id_.reset();
    }
    Yield();
  }
}

std::optional<CxF3::Specification> CxF3::CreateColorSpecificationFromNode(xml::Node node) {
  if (!node) return std::nullopt;
  std::string id;
  for (const char* attribute : {"ID", "Id", "id"}) {
    id = text::Trim(node.AttributeValue(attribute));
    if (!id.empty()) break;
  }
  if (id.empty()) return std::nullopt;
  return Specification{std::move(id), nodeToDictionary(node)};
}

bool CxF3::FindColorData() {
  if (!Ready()) return false;
  std::vector<xml::Node> objects;
  findAllNodesWithName("Object", data->Root(), objects, false);
  AddColorData(objects);
  return true;
}

void CxF3::AddColorData(const std::vector<xml::Node>& objects) {
  const size_t first = ColorDataObjects.size();
  ColorDataObjects.reserve(first + objects.size());
  static constexpr std::string_view kAttributes[] = {"ObjectType", "Name", "GUID"};
  std::string_view attributes[std::size(kAttributes)];
  for (xml::Node object : objects) {
    object.AttributeValues(kAttributes, attributes);
    std::string object_type = text::Trim(attributes[0]);
    std::string guid;
    if (std::shared_ptr<CMColor> color =
            ColorOfObject(object, attributes[1], attributes[2], guid)) {
      color->GUID = std::move(guid);
      ColorDataObjects.push_back({std::move(object_type), std::move(color)});
    }
    Yield();
  }
  // Later changes find a colour by its GUID, so no two colours of one file may share one. In a
  // pass of its own, the set's entries lie together in memory rather than among the colours.
  GuidSet guids(ColorDataObjects.size() - first);
  for (size_t i = first; i < ColorDataObjects.size(); ++i) {
    std::string& guid = ColorDataObjects[i].color->GUID;
    if (!guids.Insert(guid)) {
      guid = NewGUIDText();
      guids.Insert(guid);
    }
  }
}

std::shared_ptr<CMColor> CxF3::FindColorDataInObjectNode(xml::Node object, std::string& guid) {
  static constexpr std::string_view kAttributes[] = {"Name", "GUID"};
  std::string_view attributes[std::size(kAttributes)];
  object.AttributeValues(kAttributes, attributes);
  return ColorOfObject(object, attributes[0], attributes[1], guid);
}

std::shared_ptr<CMColor> CxF3::ColorOfObject(xml::Node object, std::string_view name,
                                             std::string_view guid_attribute, std::string& guid) {
  // The first "ColorValues" and the first "Comment" child, in one pass over the children.
  xml::Node values;
  xml::Node comment_node;
  for (xml::Node child = object.FirstChild(); child && !(values && comment_node);
       child = child.NextSibling()) {
    Yield();
    const std::string_view local = child.LocalName();
    if (!values && IsLocalName(local, "ColorValues")) {
      values = child;
    } else if (!comment_node && IsLocalName(local, "Comment")) {
      comment_node = child;
    }
  }
  if (!values) return nullptr;

  std::string color_name = BlankControlCharacters(name);
  if (IsBlank(color_name)) color_name = "Untitled";

  std::string comment;
  if (comment_node) {
    try {
      comment = getNodeTextValue(comment_node);
    } catch (const Error&) {
      comment.clear();
    }
  }

  guid = guid_attribute;
  if (guid.empty()) guid = NewGUIDText();

  std::shared_ptr<CMColor> color = CxF3ObjectNodeToCMSpectral(values);
  if (color == nullptr) color = CxF3ObjectNodeToLab(values);
  if (color == nullptr) return nullptr;
  color->name = std::move(color_name);
  color->Comment = std::move(comment);
  return color;
}

}  // namespace tolvane
