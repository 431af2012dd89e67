// Identifier texts: the GUIDs that name colours and the raw material of session tokens.
//
// Safe from any thread. A failure of the random source raises InvalidArgumentError.
#ifndef TOLVANE_FOUNDATION_GUID_H_
#define TOLVANE_FOUNDATION_GUID_H_

#include <string>

namespace tolvane {

// A new identifier: the 16 bytes of a random UUID as 32 upper-case hexadecimal digits. Stored as
// a colour's GUID in library files; keep the form.
std::string NewGUIDText();

}  // namespace tolvane

#endif  // TOLVANE_FOUNDATION_GUID_H_
