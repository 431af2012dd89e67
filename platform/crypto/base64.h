// Base64 (RFC 4648 standard alphabet, "=" padding) with optional line breaking.
//
// Safe from any thread.
#ifndef TOLVANE_PLATFORM_CRYPTO_BASE64_H_
#define TOLVANE_PLATFORM_CRYPTO_BASE64_H_

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tolvane::crypto {

// Encodes `bytes`; with line_length > 0, CR LF is put after every line_length characters except
// after the last line.
std::string Base64Encode(std::string_view bytes, size_t line_length = 0);

// Decodes, skipping CR, LF, space and tab. nullopt for any other character outside the alphabet,
// misplaced padding or a length that is not a whole number of quads.
std::optional<std::string> Base64Decode(std::string_view text);

}  // namespace tolvane::crypto

#endif  // TOLVANE_PLATFORM_CRYPTO_BASE64_H_
