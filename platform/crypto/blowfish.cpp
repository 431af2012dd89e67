#include "platform/crypto/blowfish.h"

// The low-level BF_* calls are the plain route to Blowfish in OpenSSL 3 without loading the
// legacy provider; they are deprecated but kept.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/blowfish.h>

namespace tolvane::crypto {
namespace {

constexpr size_t kBlock = 8;

bool MakeKey(std::string_view key, BF_KEY* schedule) {
  if (key.empty() || key.size() > kBlowfishMaxKeyBytes) return false;
  BF_set_key(schedule, static_cast<int>(key.size()),
             reinterpret_cast<const unsigned char*>(key.data()));
  return true;
}

std::string Run(const BF_KEY& schedule, std::string_view in, int mode) {
  std::string out(in.size(), '\0');
  unsigned char iv[kBlock] = {};
  BF_cbc_encrypt(reinterpret_cast<const unsigned char*>(in.data()),
                 reinterpret_cast<unsigned char*>(out.data()), static_cast<long>(in.size()),
                 &schedule, iv, mode);
  return out;
}

}  // namespace

std::optional<std::string> BlowfishCbcEncrypt(std::string_view key, std::string_view plain) {
  BF_KEY schedule;
  if (!MakeKey(key, &schedule)) return std::nullopt;
  std::string padded(plain);
  const size_t pad = kBlock - plain.size() % kBlock;
  padded.append(pad, static_cast<char>(pad));
  return Run(schedule, padded, BF_ENCRYPT);
}

std::optional<std::string> BlowfishCbcDecrypt(std::string_view key, std::string_view cipher) {
  BF_KEY schedule;
  if (!MakeKey(key, &schedule) || cipher.size() % kBlock != 0) return std::nullopt;
  std::string plain = Run(schedule, cipher, BF_DECRYPT);
  if (plain.empty()) return plain;
  const size_t pad = static_cast<unsigned char>(plain.back());
  bool pkcs5 = pad >= 1 && pad <= kBlock && pad <= plain.size();
  for (size_t i = 0; pkcs5 && i < pad; ++i) {
    pkcs5 = static_cast<unsigned char>(plain[plain.size() - 1 - i]) == pad;
  }
  if (pkcs5) {
    plain.resize(plain.size() - pad);
  } else {
    while (!plain.empty() && plain.back() == '\0') plain.pop_back();
  }
  return plain;
}

struct BlowfishCbcEncryptor::State {
  BF_KEY schedule;
  unsigned char iv[kBlock] = {};
};

BlowfishCbcEncryptor::BlowfishCbcEncryptor(std::string_view key)
    : state_(std::make_unique<State>()) {
  if (!MakeKey(key, &state_->schedule)) state_.reset();
}

BlowfishCbcEncryptor::~BlowfishCbcEncryptor() = default;

void BlowfishCbcEncryptor::EncipherBlocks(char* data, size_t size) {
  auto* bytes = reinterpret_cast<unsigned char*>(data);
  BF_cbc_encrypt(bytes, bytes, static_cast<long>(size), &state_->schedule, state_->iv, BF_ENCRYPT);
}

}  // namespace tolvane::crypto
