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

// Encodes `bytes`; with line_length > 0 (a multiple of 4), CR LF is put after every line_length
// characters except after the last line.
std::string Base64Encode(std::string_view bytes, size_t line_length = 0);

// Appends what Base64Encode(all bytes, line_length) gives, with `line_end` in place of CR LF,
// from bytes given a piece at a time: texts of a hundred megabytes are encoded without a copy.
class Base64LineWriter {
 public:
  // line_length: a multiple of 4, or 0 for one line.
  Base64LineWriter(std::string& out, size_t line_length, std::string_view line_end);

  void Add(std::string_view bytes);
  // Writes the last line; Add may not follow.
  void Finish();

  // The length of what `bytes` bytes become.
  static size_t EncodedSize(size_t bytes, size_t line_length, size_t line_end_length);

 private:
  // One line of the first line_bytes_ bytes, or of all when fewer.
  void Line(std::string_view bytes);

  std::string& out_;
  const size_t line_bytes_;
  const std::string line_end_;
  std::string carry_;  // less than a line
  size_t lines_ = 0;
};

// Decodes, skipping CR, LF, space and tab. nullopt for any other character outside the alphabet,
// misplaced padding or a length that is not a whole number of quads.
std::optional<std::string> Base64Decode(std::string_view text);

}  // namespace tolvane::crypto

#endif  // TOLVANE_PLATFORM_CRYPTO_BASE64_H_
