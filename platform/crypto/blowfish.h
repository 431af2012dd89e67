// Blowfish in CBC mode with an all-zero IV, for the enciphered text form (see
// foundation/text_cipher.h for the format).
//
// Safe from any thread.
#ifndef TOLVANE_PLATFORM_CRYPTO_BLOWFISH_H_
#define TOLVANE_PLATFORM_CRYPTO_BLOWFISH_H_

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tolvane::crypto {

// Blowfish accepts keys of 1 to 72 bytes (the cipher uses at most 72).
inline constexpr size_t kBlowfishMaxKeyBytes = 72;

// Enciphers `plain` under the raw key bytes, PKCS#5-padded. nullopt for an empty key or one
// longer than kBlowfishMaxKeyBytes.
std::optional<std::string> BlowfishCbcEncrypt(std::string_view key, std::string_view plain);

// Deciphers; strips PKCS#5 padding when the last block carries it, else trailing zero bytes
// (zero padding). nullopt for a bad key or a length that is not a whole number of blocks.
std::optional<std::string> BlowfishCbcDecrypt(std::string_view key, std::string_view cipher);

// Blowfish-CBC with an all-zero IV over a text given a run of whole blocks at a time, for texts
// too large to copy whole: the blocks come out as BlowfishCbcEncrypt enciphers the same text
// (whose PKCS#5 padding is then the caller's).
class BlowfishCbcEncryptor {
 public:
  // ok() is false for a key that BlowfishCbcEncrypt refuses.
  explicit BlowfishCbcEncryptor(std::string_view key);
  ~BlowfishCbcEncryptor();
  BlowfishCbcEncryptor(const BlowfishCbcEncryptor&) = delete;
  BlowfishCbcEncryptor& operator=(const BlowfishCbcEncryptor&) = delete;

  bool ok() const { return state_ != nullptr; }
  // Enciphers `size` bytes, a whole number of blocks, in place, after those given before.
  void EncipherBlocks(char* data, size_t size);

  static constexpr size_t kBlockBytes = 8;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace tolvane::crypto

#endif  // TOLVANE_PLATFORM_CRYPTO_BLOWFISH_H_
