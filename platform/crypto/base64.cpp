/*
 * Encodes bytes to standard base64 with padding, optionally broken into lines, and decodes such
 * text back. Base64LineWriter takes input in pieces through Add. It keeps any partial line in
 * carry_, so line breaks fall every line_bytes_ input bytes however the input was split. Finish
 * must be called to write the last partial line. Decoding skips white space and rejects anything
 * else outside the alphabet, as well as misplaced padding and an unfinished quad.
 */
#include "platform/crypto/base64.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>

namespace tolvane::crypto {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Built at compile time: the index of each alphabet character, and −1 for every other byte value.
constexpr std::array<int8_t, 256> MakeDecodeTable() {
  std::array<int8_t, 256> t{};
  for (auto& v : t) v = -1;
  for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int8_t>(i);
  return t;
}
constexpr std::array<int8_t, 256> kDecode = MakeDecodeTable();

}  // namespace

// Input bytes per line: 76 characters give 57 bytes. A length of 0 means one unbroken line.
Base64LineWriter::Base64LineWriter(std::string& out, size_t line_length, std::string_view line_end)
    : out_(out),
      line_bytes_(line_length > 0 ? line_length / 4 * 3 : std::numeric_limits<size_t>::max()),
      line_end_(line_end) {}

// For 100 bytes with line length 76 and "\r\n": 136 characters, plus (135 / 76) = 1 line end,
// giving 138.
size_t Base64LineWriter::EncodedSize(size_t bytes, size_t line_length, size_t line_end_length) {
  const size_t chars = (bytes + 2) / 3 * 4;
  if (line_length == 0 || chars == 0) return chars;
  return chars + (chars - 1) / line_length * line_end_length;
}

void Base64LineWriter::Add(std::string_view bytes) {
  // First fill the carried partial line; if this input does not complete it, everything stays in
  // carry_.
  if (!carry_.empty()) {
    const size_t take = std::min(line_bytes_ - carry_.size(), bytes.size());
    carry_.append(bytes.substr(0, take));
    bytes.remove_prefix(take);
    if (carry_.size() < line_bytes_) return;
    Line(carry_);
    carry_.clear();
  }
  // Line encodes only the first line_bytes_ of the view it is given, so each pass writes one full
  // line.
  for (; bytes.size() >= line_bytes_; bytes.remove_prefix(line_bytes_)) Line(bytes);
  carry_.assign(bytes);
}

void Base64LineWriter::Finish() {
  if (!carry_.empty()) Line(carry_);
  carry_.clear();
}

void Base64LineWriter::Line(std::string_view bytes) {
  const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
  const size_t n = std::min(bytes.size(), line_bytes_);
  // Written through a buffer on the stack and appended: out_ is never filled with zeros first
  // (a resize for every line was a sixth of a large summary's time), and a line and its line end
  // take one append.
  std::array<char, 1024> buffer;
  char* p = buffer.data();
  // Every line but the first is preceded by the line end.
  if (lines_++ > 0) p = std::copy(line_end_.begin(), line_end_.end(), p);
  char* const end = buffer.data() + buffer.size();
  for (size_t i = 0; i < n;) {
    // Encodes only as many whole triples as fit in the buffer's room. After a 2-character line
    // end, 1022 characters remain: 255 quads, 765 bytes. Then it flushes and continues.
    const size_t whole = i + std::min((n - i) / 3, static_cast<size_t>(end - p) / 4) * 3;
    for (; i < whole; i += 3, p += 4) {
      const uint32_t v = uint32_t{in[i]} << 16 | uint32_t{in[i + 1]} << 8 | in[i + 2];
      p[0] = kAlphabet[v >> 18];
      p[1] = kAlphabet[(v >> 12) & 63];
      p[2] = kAlphabet[(v >> 6) & 63];
      p[3] = kAlphabet[v & 63];
    }
    // A last 1 or 2 bytes become one quad padded with "=", taken only when 4 characters of room
    // remain; otherwise the next pass takes it from an empty buffer.
    if (const size_t rest = n - i; rest > 0 && rest < 3 && end - p >= 4) {
      const uint32_t v = uint32_t{in[i]} << 16 | (rest == 2 ? uint32_t{in[i + 1]} << 8 : 0);
      p[0] = kAlphabet[v >> 18];
      p[1] = kAlphabet[(v >> 12) & 63];
      p[2] = rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
      p[3] = '=';
      p += 4;
      i = n;
    }
    out_.append(buffer.data(), p);
    p = buffer.data();
  }
  if (p != buffer.data()) out_.append(buffer.data(), p);  // a line end before nothing
}

std::string Base64Encode(std::string_view bytes, size_t line_length) {
  std::string out;
  // Reserving the exact size lets the writer's appends avoid reallocation.
  out.reserve(Base64LineWriter::EncodedSize(bytes.size(), line_length, 2));
  Base64LineWriter writer(out, line_length, "\r\n");
  writer.Add(bytes);
  writer.Finish();
  return out;
}

// Returns nullopt for a character outside the alphabet, for "=" among the first two of a quad, for
// a character after padding, or for a trailing partial quad. For example, "TQ==" decodes to the
// single byte 0x4D.
std::optional<std::string> Base64Decode(std::string_view text) {
  std::string out;
  out.reserve(text.size() / 4 * 3);
  uint32_t quad = 0;
  int count = 0;    // characters in the current quad
  int padding = 0;  // "=" seen; only more "=" may follow
  for (char c : text) {
    if (c == '\r' || c == '\n' || c == ' ' || c == '\t') continue;
    if (c == '=') {
      if (count < 2) return std::nullopt;
      ++padding;
      // A "=" adds six zero bits, so the quad keeps its 24-bit alignment.
      quad <<= 6;
    } else {
      int8_t v = kDecode[static_cast<unsigned char>(c)];
      if (v < 0 || padding > 0) return std::nullopt;
      quad = quad << 6 | static_cast<uint32_t>(v);
    }
    if (++count == 4) {
      out += static_cast<char>(quad >> 16);
      // Two "=" leave one byte and one "=" leaves two, so the bits padding filled are never
      // output.
      if (padding < 2) out += static_cast<char>((quad >> 8) & 0xFF);
      if (padding < 1) out += static_cast<char>(quad & 0xFF);
      quad = 0;
      count = 0;
      // Setting padding to 3 makes any later alphabet character fail. A later "=" fails because
      // count is then below 2.
      if (padding > 0) padding = 3;  // the quad that holds padding ends the text
    }
  }
  // Input whose length, without white space, is no multiple of 4 is refused rather than guessed
  // at.
  if (count != 0) return std::nullopt;
  return out;
}

}  // namespace tolvane::crypto
