#include "platform/crypto/blowfish.h"

// The low-level BF_* calls are the plain route to Blowfish in OpenSSL 3 without loading the
// legacy provider; they are deprecated but kept.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/blowfish.h>
#include <openssl/crypto.h>

#include <string>

namespace tolvane::crypto {
namespace {

constexpr size_t kBlock = 8;

// The schedule of `key`, or null for a key Blowfish does not take. Making one costs 521 block
// encryptions, more than enciphering a colour; a thread keeps the last one it made, since the
// server uses a handful of fixed keys.
const BF_KEY* ScheduleOf(std::string_view key) {
  if (key.empty() || key.size() > kBlowfishMaxKeyBytes) return nullptr;
  struct Last {
    bool made = false;
    std::string key;
    BF_KEY schedule;
    ~Last() {
      OPENSSL_cleanse(&schedule, sizeof schedule);
      OPENSSL_cleanse(key.data(), key.size());
    }
  };
  thread_local Last last;
  if (!last.made || last.key != key) {
    BF_set_key(&last.schedule, static_cast<int>(key.size()),
               reinterpret_cast<const unsigned char*>(key.data()));
    last.key.assign(key);
    last.made = true;
  }
  return &last.schedule;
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
  const BF_KEY* schedule = ScheduleOf(key);
  if (schedule == nullptr) return std::nullopt;
  std::string padded(plain);
  const size_t pad = kBlock - plain.size() % kBlock;
  padded.append(pad, static_cast<char>(pad));
  return Run(*schedule, padded, BF_ENCRYPT);
}

std::optional<std::string> BlowfishCbcDecrypt(std::string_view key, std::string_view cipher) {
  const BF_KEY* schedule = ScheduleOf(key);
  if (schedule == nullptr || cipher.size() % kBlock != 0) return std::nullopt;
  std::string plain = Run(*schedule, cipher, BF_DECRYPT);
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
  const BF_KEY* schedule = ScheduleOf(key);
  if (schedule == nullptr) {
    state_.reset();
  } else {
    state_->schedule = *schedule;
  }
}

BlowfishCbcEncryptor::~BlowfishCbcEncryptor() = default;

void BlowfishCbcEncryptor::EncipherBlocks(char* data, size_t size) {
  auto* bytes = reinterpret_cast<unsigned char*>(data);
  BF_cbc_encrypt(bytes, bytes, static_cast<long>(size), &state_->schedule, state_->iv, BF_ENCRYPT);
}

}  // namespace tolvane::crypto
