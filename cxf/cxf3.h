// CxF3: reads a CxF3 colour exchange file into colour records, one per object of the file that
// has a usable spectrum (cmSpectral) or CIELAB value (CMLab). ImportCxF is the entry the library
// store's import uses; the rest is the reading it is made of.
//
// Construction reads the whole file: the document is loaded (XMLFILE), then the file information,
// every colour specification and every object are read, in that order, so a colour
// specification that stands after the objects is found too. A file that cannot be read or parsed
// gives an object without colours; a failure while reading a loaded document leaves the
// construction.
//
// Only the elements named below are read, by local name ignoring letter case and without regard
// to the root element, namespace or version: a document without them gives no colours.
//
// Immutable after construction. Made and read on the thread that constructs it; construction
// may yield the baton.
#ifndef TOLVANE_CXF_CXF3_H_
#define TOLVANE_CXF_CXF3_H_

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "colour/cm_color.h"
#include "colour/cm_lab.h"
#include "colour/cm_spectral.h"
#include "cxf/xml_file.h"

namespace tolvane {

class CxF3 : public XMLFILE {
 public:
  // One colour specification of the file: its id and the nested dictionary of the whole
  // "ColorSpecification" element.
  struct Specification {
    std::string id;
    std::shared_ptr<const NestedDictionary> content;
  };
  // One object that gave a colour: its "ObjectType" attribute, trimmed, and its colour record.
  struct ColorDataObject {
    std::string object_type;
    std::shared_ptr<CMColor> color;
  };
  // A measuring device of a colour specification.
  struct Device {
    std::string model;
    std::string serial_number;
  };

  // Reads `file` (see the file comment). Raises what the reading of a loaded document raises.
  // May yield the baton.
  explicit CxF3(const std::filesystem::path& file);

  // The colour records of the objects of `file` in document order: spectral where an object has
  // a usable spectrum, else Lab; each named after its object, with its control characters made
  // blanks ("Untitled" when the name is blank then), with its comment and GUID (a new one when
  // the object has none). A file that cannot be read or parsed gives an empty list; other
  // failures of the reading are raised. May yield the baton.
  static std::vector<std::shared_ptr<CMColor>> ImportCxF(const std::filesystem::path& file);

  // `name` without a final ".cxf" (letter case ignored).
  virtual std::string DisplayName() const;

  // The text of the first child of the first "Creator" and "Description" inside the first
  // "FileInformation"; empty when absent or when that element is empty.
  std::string Creator;
  std::string Description;
  // One entry per object that gave a colour, in document order.
  std::vector<ColorDataObject> ColorDataObjects;

  // --- The reading, in the order Event_Parse runs it. Each may yield the baton.

  // Collects every "ColorSpecification" that has an id into Specifications, in document order.
  void findColorSpecifications();
  // The entry of one "ColorSpecification" element; nullopt for a null node or one without an id
  // (the trimmed "ID", else "Id", else "id" attribute).
  std::optional<Specification> CreateColorSpecificationFromNode(xml::Node node);
  // Fills ColorDataObjects from every "Object" element; false when no document is loaded. An
  // object whose GUID (ignoring letter case) an earlier colour of the file has gets a new one.
  bool FindColorData();
  // The colour record of one "Object" element, or null when it has no "ColorValues" child or no
  // usable colour; sets `guid` to the object's GUID once it has "ColorValues".
  std::shared_ptr<CMColor> FindColorDataInObjectNode(xml::Node object, std::string& guid);

  // The spectral colour of a "ColorValues" element: of all "ReflectanceSpectrum" elements below
  // it, the first whose measurement mode is M0, else the first. Null when there is none, when
  // every one is skipped (empty, or its first child is not text), or when any one is unusable
  // (see ReadValueList and SpectrumOnGrid in cxf/spectrum_grid.h) or gives densities that are
  // not finite numbers (which no library could store).
  std::shared_ptr<cmSpectral> CxF3ObjectNodeToCMSpectral(xml::Node node);
  // Appends the spectral colour of the first "ReflectanceSpectrum" below `node` to `spectra`
  // when it is readable and usable; its measurement mode is that of its colour specification,
  // " m?" without one.
  void CxF3ReflectanceNodeToCSReflectance(xml::Node node,
                                          std::vector<std::shared_ptr<cmSpectral>>& spectra);
  // The Lab colour of the first "ColorCIELab" below a "ColorValues" element, with the
  // illuminant, observer, measurement mode and device of its colour specification; null when
  // there is none, it lacks a non-empty "L", "A" or "B", or one of them is not a finite number.
  std::shared_ptr<CMLab> CxF3ObjectNodeToLab(xml::Node node);

  // --- Colour specification conditions, for a non-empty id. The specification is the first
  // whose id equals `id` exactly, else the first that equals it ignoring letter case. What each
  // specification gives is worked out once, as it is collected.

  // Sets `illuminant` to the specification's "Illuminant" text and `observer` to "10" or "2"
  // from its "Observer" text (the part before "_" is the number 10 or not) where the
  // specification holds them; leaves each as given otherwise.
  void getIlluminnantAndObserverFromColorSpecification(std::string_view id, std::string& illuminant,
                                                       std::string& observer);
  // The measurement condition code of the specification ("M0", "M1", "M2", "SPIN", "SPEX", a
  // text of the file cut before its first "_", or "M?" when undetermined or when no
  // specification has the id). Replaces `device` with the specification's model and serial
  // number ("Unknown" for each that it lacks), or ("Unknown", "n/a") when none has the id.
  std::string GetMConditionFromColorSpecificationWithID(std::string_view id, Device& device);

  const std::vector<Specification>& SpecificationsForTesting() const { return Specifications; }

 protected:
  // Reads the file information, then the colour specifications, then the objects.
  void Event_Parse() override;

 private:
  // What the reading takes from one colour specification.
  struct Conditions {
    std::string code;  // GetMConditionFromColorSpecificationWithID's answer
    Device device;
    std::optional<std::string> illuminant;
    std::optional<std::string> observer;
    std::optional<double> start_nm;  // the non-blank "StartWL"; NaN when unreadable
    double increment_nm = 10;        // the non-blank "Increment"; NaN when unreadable
  };

  // The elements the reading starts from, found by one walk of the document.
  struct ReadNodes {
    xml::Node information;                  // the first "FileInformation"
    std::vector<xml::Node> specifications;  // as findColorSpecifications finds them
    std::vector<xml::Node> objects;         // as FindColorData finds them
    size_t visited = 0;
  };
  // Adds to `found` what lies below `parent`; `in_specification` and `in_object` tell whether
  // `parent` lies inside (or is) one of those, where the search for another stops.
  void CollectReadNodes(xml::Node parent, bool in_specification, bool in_object, ReadNodes& found);
  void AddColorSpecifications(const std::vector<xml::Node>& nodes);
  void AddColorData(const std::vector<xml::Node>& objects);
  // FindColorDataInObjectNode with the object's "Name" and "GUID" attributes already read.
  std::shared_ptr<CMColor> ColorOfObject(xml::Node object, std::string_view name,
                                         std::string_view guid_attribute, std::string& guid);

  // The index in Specifications of the one with `id` (exact match first), or nullopt.
  std::optional<size_t> FindSpecificationIndex(std::string_view id) const;
  // The content of the specification with `id` (exact match first), or null.
  const NestedDictionary* FindSpecification(std::string_view id);
  Conditions ConditionsOf(const NestedDictionary& specification);
  // Places the values of one "ReflectanceSpectrum" element on the 380-730 nm grid in grid_;
  // false when they are unusable. The start wavelength is the element's "StartWL" attribute
  // (`start_attribute`), else the specification's; the increment the specification's, else
  // 10 nm.
  bool SpectrumValues(std::string_view start_attribute, std::string_view text,
                      std::string_view specification_id);

  std::vector<Specification> Specifications;
  // One entry per specification, in the same order.
  std::vector<Conditions> conditions_;
  // The first specification of each id, and of each id upper-cased (text::ToUpper, which
  // matches exactly when text::EqualsIgnoreCase does).
  std::unordered_map<std::string, size_t> by_id_;
  std::unordered_map<std::string, size_t> by_upper_id_;
  // The last id looked up and its answer: the objects of a file mostly name one specification.
  mutable std::optional<std::string> last_id_;
  mutable std::optional<size_t> last_index_;
  // The "ReflectanceSpectrum" elements of the object being read.
  std::vector<xml::Node> spectrum_nodes_;
  // The values of the spectrum being read, as written, and placed on the grid: buffers kept
  // from one spectrum to the next.
  std::vector<double> values_;
  std::vector<double> grid_;
};

}  // namespace tolvane

#endif  // TOLVANE_CXF_CXF3_H_
