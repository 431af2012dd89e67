// The name rule: what text may be a name (of a library, a colour, an account), and the key by
// which two names match. Library store, client API, CxF3 import and the users dialog all use
// it, so that a name refused in one place is refused in all and two names that match in one place
// match in all.
//
// Safe from any thread.
#ifndef TOLVANE_PLATFORM_TEXT_NAMES_H_
#define TOLVANE_PLATFORM_TEXT_NAMES_H_

#include <string>
#include <string_view>

namespace tolvane::text {

// Whether no name may hold `c`: the control characters (C0 including NUL, DEL, C1) and the
// bidirectional controls (U+061C, U+200E, U+200F, U+202A-U+202E, U+2066-U+2069), which would let
// a name show as another.
bool IsForbiddenInName(char32_t c);

// Whether `name` is well-formed UTF-8 holding no character IsForbiddenInName refuses. Says
// nothing of length or emptiness, which each kind of name rules on itself.
bool IsValidName(std::string_view name);

// The canonical composition (NFC) of `s`, the form in which new names are stored; ill-formed
// UTF-8 is answered unchanged.
std::string ToNfc(std::string_view s);

// The key by which names match: `name` trimmed (the trim set of text.h), case-folded (Unicode
// full case folding) and in NFC. Two valid names have the same key exactly when they differ only
// in letter case, canonical equivalence or surrounding blanks. Ill-formed UTF-8 (a name stored
// before the rule) is answered trimmed and otherwise unchanged: it matches itself byte for byte
// and nothing else.
std::string NameKey(std::string_view name);

inline bool NamesMatch(std::string_view a, std::string_view b) { return NameKey(a) == NameKey(b); }

}  // namespace tolvane::text

#endif  // TOLVANE_PLATFORM_TEXT_NAMES_H_
