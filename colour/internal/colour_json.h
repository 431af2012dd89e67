// Helpers shared by the colour kinds' JSON forms and their coordinate accessors.
//
// Free functions: safe from any thread on distinct objects.
#ifndef TOLVANE_COLOUR_INTERNAL_COLOUR_JSON_H_
#define TOLVANE_COLOUR_INTERNAL_COLOUR_JSON_H_

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/datetime/datetime.h"
#include "platform/errors/errors.h"
#include "platform/json/json.h"
#include "platform/text/text.h"

namespace tolvane::internal {

// Coordinate `index` of a kind's coordinates; OutOfBoundsError for a record whose constructor
// set fewer (one that read nothing).
inline double CoordinateValue(const std::vector<double>& coordinates, size_t index) {
  if (index >= coordinates.size()) {
    throw OutOfBoundsError("Coordinate " + std::to_string(index) + " is out of bounds.");
  }
  return coordinates[index];
}
inline double& CoordinateRef(std::vector<double>& coordinates, size_t index) {
  CoordinateValue(coordinates, index);  // the bounds check
  return coordinates[index];
}

// True when `json`'s "type" member (empty when absent) names `kind`, ignoring letter case.
// Raises the JSON failures of a member lookup (an array: "Item is an array").
inline bool HasType(const Json& json, std::string_view kind) {
  return text::EqualsIgnoreCase(json.TextOr("type", ""), kind);
}

// "comment", written only when the comment is not blank; kept untrimmed. `members` is a
// JsonObjectWriter or a JsonObjectBuilder.
template <typename Members>
void AddCommentIfAny(Members& members, const std::string& comment) {
  if (!text::Trim(comment).empty()) members.Add("comment", comment);
}

// "created" as "yyyy-MM-dd HH:mm:ss", written only when a creation time is set.
template <typename Members>
void AddCreatedIfAny(Members& members, const std::optional<DateTime>& created) {
  if (created) members.Add("created", created->ToText());
}

// The class-level fromJSON of a kind: a new colour built by its JSON constructor from the
// object under `key` of `json` when that member is an object whose "type" names `kind`; no
// object otherwise, and none on any failure (which is absorbed).
template <typename Kind>
std::shared_ptr<Kind> KindFromJsonMember(const Json* json, std::string_view key,
                                         std::string_view kind) {
  if (json == nullptr) return nullptr;
  try {
    const Json* member = json->Find(key);
    if (member == nullptr || !member->IsObject() || !HasType(*member, kind)) return nullptr;
    auto colour = std::make_shared<Kind>();
    colour->Constructor(member);
    return colour;
  } catch (const Error&) {
    return nullptr;
  }
}

}  // namespace tolvane::internal

#endif  // TOLVANE_COLOUR_INTERNAL_COLOUR_JSON_H_
