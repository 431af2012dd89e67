#include "foundation/password.h"

#include "foundation/server_common.h"
#include "platform/crypto/crypto.h"
#include "platform/text/text.h"

namespace tolvane {

std::string HashPassword(std::string_view secret, std::string_view seed) {
  return text::HexEncode(crypto::Sha512(NormalizeToUTF8(seed) + NormalizeToUTF8(secret)),
                         /*upper_case=*/true);
}

bool PasswordMatches(std::string_view password, std::string_view seed, std::string_view stored,
                     bool account_found) {
  // Stand-ins of the stored values' sizes: a seed of 32 digits, a hash of 128.
  static constexpr std::string_view kNoSeed = "00000000000000000000000000000000";
  static const std::string kNoHash(128, '0');
  const bool same = crypto::ConstantTimeEquals(
      text::ToUpper(HashPassword(password, account_found ? seed : kNoSeed)),
      text::ToUpper(account_found ? stored : kNoHash));
  return same && account_found;
}

std::string NewRandomPassword(size_t length) {
  static constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  // Bytes from 248 up are drawn again, so that every character is as likely (248 = 4 * 62).
  constexpr unsigned kUnbiased = 256 - 256 % kAlphabet.size();
  std::string password;
  while (password.size() < length) {
    for (unsigned char byte : crypto::RandomBytes(length)) {
      if (byte < kUnbiased && password.size() < length)
        password += kAlphabet[byte % kAlphabet.size()];
    }
  }
  return password;
}

std::string NewHashSeed() { return crypto::NewUuidHex(); }

}  // namespace tolvane
