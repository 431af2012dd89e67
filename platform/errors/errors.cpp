/*
 * Maps error kinds and arbitrary exceptions to the class names shown in logs.
 */
#include "platform/errors/errors.h"

#include <typeinfo>

namespace tolvane {

std::string_view KindName(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::kNilObject:
      return "NilObjectException";
    case ErrorKind::kOutOfBounds:
      return "OutOfBoundsException";
    case ErrorKind::kInvalidArgument:
      return "InvalidArgumentException";
    case ErrorKind::kKeyNotFound:
      return "KeyNotFoundException";
    case ErrorKind::kTypeMismatch:
      return "TypeMismatchException";
    case ErrorKind::kDatabase:
      return "DatabaseException";
    case ErrorKind::kInvalidJson:
      return "JSONException";
  }
  // Reached only for a value outside the enumerators, since the switch returns for each of them.
  return "RuntimeException";
}

std::string ExceptionClassName(const std::exception& e) {
  // Any Error subclass reports its kind's name. std::bad_alloc is checked next, and anything else
  // falls back to RuntimeException.
  if (auto* error = dynamic_cast<const Error*>(&e)) return std::string(KindName(error->kind()));
  if (dynamic_cast<const std::bad_alloc*>(&e)) return "OutOfMemoryException";
  return "RuntimeException";
}

}  // namespace tolvane
