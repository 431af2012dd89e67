#include "platform/crypto/base64.h"

#include <array>
#include <cstdint>

namespace tolvane::crypto {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<int8_t, 256> MakeDecodeTable() {
  std::array<int8_t, 256> t{};
  for (auto& v : t) v = -1;
  for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int8_t>(i);
  return t;
}
constexpr std::array<int8_t, 256> kDecode = MakeDecodeTable();

}  // namespace

std::string Base64Encode(std::string_view bytes, size_t line_length) {
  std::string plain;
  plain.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    uint32_t v = static_cast<uint32_t>(static_cast<unsigned char>(bytes[i])) << 16 |
                 static_cast<uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8 |
                 static_cast<unsigned char>(bytes[i + 2]);
    plain += kAlphabet[v >> 18];
    plain += kAlphabet[(v >> 12) & 63];
    plain += kAlphabet[(v >> 6) & 63];
    plain += kAlphabet[v & 63];
  }
  if (size_t rest = bytes.size() - i; rest > 0) {
    uint32_t v = static_cast<uint32_t>(static_cast<unsigned char>(bytes[i])) << 16;
    if (rest == 2) v |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8;
    plain += kAlphabet[v >> 18];
    plain += kAlphabet[(v >> 12) & 63];
    plain += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    plain += '=';
  }
  if (line_length == 0 || plain.size() <= line_length) return plain;
  std::string out;
  out.reserve(plain.size() + plain.size() / line_length * 2);
  for (size_t pos = 0; pos < plain.size(); pos += line_length) {
    if (pos > 0) out += "\r\n";
    out.append(plain, pos, line_length);
  }
  return out;
}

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
      quad <<= 6;
    } else {
      int8_t v = kDecode[static_cast<unsigned char>(c)];
      if (v < 0 || padding > 0) return std::nullopt;
      quad = quad << 6 | static_cast<uint32_t>(v);
    }
    if (++count == 4) {
      out += static_cast<char>(quad >> 16);
      if (padding < 2) out += static_cast<char>((quad >> 8) & 0xFF);
      if (padding < 1) out += static_cast<char>(quad & 0xFF);
      quad = 0;
      count = 0;
      if (padding > 0) padding = 3;  // the quad that holds padding ends the text
    }
  }
  if (count != 0) return std::nullopt;
  return out;
}

}  // namespace tolvane::crypto
