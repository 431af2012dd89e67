// The closed set of failure kinds raised by the platform layers.
//
// Platform services raise these as exceptions; the system's own operations catch them at their
// public entry and report by return value (no object, false, an empty text, a result word).
// Third-party failures (SQLite, OpenSSL, nlohmann, pugixml, lcms, Asio) are turned into these
// kinds inside platform/ only.
//
// Distinct objects: safe. Shared objects: unsafe.
#ifndef TOLVANE_PLATFORM_ERRORS_ERRORS_H_
#define TOLVANE_PLATFORM_ERRORS_ERRORS_H_

#include <stdexcept>
#include <string>
#include <string_view>

namespace tolvane {

// Stored nowhere; the names reach logs through KindName.
enum class ErrorKind {
  kNilObject,
  kOutOfBounds,
  kInvalidArgument,
  kKeyNotFound,
  kTypeMismatch,
  kDatabase,
  kInvalidJson,
};

// The class name a log line or the unhandled-exception message shows for a kind
// ("NilObjectException", ...).
std::string_view KindName(ErrorKind kind);

class Error : public std::runtime_error {
 public:
  Error(ErrorKind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}
  ErrorKind kind() const { return kind_; }

 private:
  ErrorKind kind_;
};

#define TOLVANE_DEFINE_ERROR(Name, Kind)                                                \
  class Name : public Error {                                                           \
   public:                                                                              \
    explicit Name(const std::string& message = std::string()) : Error(Kind, message) {} \
  };

TOLVANE_DEFINE_ERROR(NilObjectError, ErrorKind::kNilObject)
TOLVANE_DEFINE_ERROR(OutOfBoundsError, ErrorKind::kOutOfBounds)
TOLVANE_DEFINE_ERROR(InvalidArgumentError, ErrorKind::kInvalidArgument)
TOLVANE_DEFINE_ERROR(KeyNotFoundError, ErrorKind::kKeyNotFound)
TOLVANE_DEFINE_ERROR(TypeMismatchError, ErrorKind::kTypeMismatch)
TOLVANE_DEFINE_ERROR(DatabaseError, ErrorKind::kDatabase)
TOLVANE_DEFINE_ERROR(InvalidJsonError, ErrorKind::kInvalidJson)

#undef TOLVANE_DEFINE_ERROR

// The class name of any exception, for log lines: a kind's name for our failures,
// "std::exception" style names otherwise.
std::string ExceptionClassName(const std::exception& e);

}  // namespace tolvane

#endif  // TOLVANE_PLATFORM_ERRORS_ERRORS_H_
