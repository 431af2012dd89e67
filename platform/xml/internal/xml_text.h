// The checks and decoding that make a document's text fit for the XML parser: the encoding read
// from a byte-order mark or the XML declaration and turned into UTF-8, then the rules of
// well-formed XML 1.0 that the parser does not check itself. For platform/xml only.
//
// Safe from any thread.
#ifndef TOLVANE_PLATFORM_XML_INTERNAL_XML_TEXT_H_
#define TOLVANE_PLATFORM_XML_INTERNAL_XML_TEXT_H_

#include <string>
#include <string_view>

namespace tolvane::xml::internal {

// Turns `text` (the document's bytes) into UTF-8 in place, without a byte-order mark. UTF-8
// (the default), UTF-16 (by its byte-order mark or the first characters "<?") and ISO-8859-1
// are decoded; US-ASCII is taken when every byte is ASCII. Raises ParseError for any other
// declared encoding, a declaration that contradicts the byte-order mark, or bytes that are not
// valid in the encoding.
void DecodeToUtf8(std::string& text);
// True when DecodeToUtf8 would leave `text` as it is: no byte-order mark, no sign of UTF-16, and
// no declared encoding other than UTF-8.
bool IsUndecoratedUtf8(std::string_view text);

// Raises ParseError when the UTF-8 `text` breaks a rule of well-formed XML 1.0 that the parser
// lets pass: a character XML does not allow (most C0 controls, U+FFFE, U+FFFF, ill-formed UTF-8),
// an "&" that does not begin a predefined entity or a character reference (no entity is
// declared, as no document type is accepted), a character reference to a character XML does
// not allow, a "<" inside an attribute value, "]]>" in character data, "--" inside a comment, a
// character a name may not hold, a processing instruction whose target is not a name followed by
// a blank or "?>", one named "xml" in any letter case other than the XML declaration at the
// start, a malformed XML declaration, or a byte-order mark at the start of the text (which has
// lost its own already).
void CheckWellFormed(std::string_view text);

}  // namespace tolvane::xml::internal

#endif  // TOLVANE_PLATFORM_XML_INTERNAL_XML_TEXT_H_
