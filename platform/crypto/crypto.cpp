/*
 * Wraps OpenSSL for SHA-512 digests, random bytes, version 4 UUIDs, PBKDF2 and comparison of
 * secrets, and turns each library failure into InvalidArgumentError. UUIDs draw on a per-thread
 * batch of 1024 random bytes filled by one RAND_bytes call. Each stretch handed out is wiped from
 * the batch. A fork handler, registered on first use, empties the forking thread's batch in the
 * child, so the child refills from RAND_bytes instead of reusing what the parent had left. The
 * other functions call OpenSSL directly and keep no state.
 */
#include "platform/crypto/crypto.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <pthread.h>

#include <cstring>

#include "platform/errors/errors.h"
#include "platform/text/text.h"

namespace tolvane::crypto {

std::string Sha512(std::string_view bytes) {
  std::string digest(64, '\0');
  unsigned int size = 0;
  // EVP_Digest reports the length it wrote in size; a return other than 1, or a length other than
  // 64, counts as failure.
  if (EVP_Digest(bytes.data(), bytes.size(), reinterpret_cast<unsigned char*>(digest.data()), &size,
                 EVP_sha512(), nullptr) != 1 ||
      size != digest.size()) {
    throw InvalidArgumentError("SHA-512 failed");
  }
  return digest;
}

std::string RandomBytes(size_t count) {
  std::string out(count, '\0');
  // RAND_bytes is skipped for zero bytes, so RandomBytes(0) returns an empty string without
  // touching the generator.
  if (count > 0 &&
      RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(count)) != 1) {
    throw InvalidArgumentError("The random source failed");
  }
  return out;
}

namespace {

// Identifiers are made by the thousand (a colour each): one call to the generator serves many.
// Each thread keeps its own batch; bytes handed out are wiped, and a forked child starts a batch
// of its own rather than repeat its parent's.
struct RandomBatch {
  static constexpr size_t kBytes = 1024;
  unsigned char bytes[kBytes];
  // used starts at kBytes, marking the batch empty so that the first take fills it.
  size_t used = kBytes;
};
thread_local RandomBatch batch;

// Runs only in a forked child, as pthread_atfork's child handler: it wipes the inherited bytes and
// marks the batch empty, so the child's next take calls RAND_bytes.
void ForgetBatchInChild() {
  OPENSSL_cleanse(batch.bytes, sizeof batch.bytes);
  batch.used = RandomBatch::kBytes;
}

void TakeBatchedRandomBytes(unsigned char* out, size_t count) {
  // A function-local static runs pthread_atfork once per process, on the first take from any
  // thread.
  static const int registered = pthread_atfork(nullptr, nullptr, &ForgetBatchInChild);
  (void)registered;
  // Refills when fewer than count bytes remain, overwriting the leftover. For example, with used
  // at 1016 and count 16 only 8 bytes remain, so a fresh 1024 bytes are drawn and used restarts at
  // 0.
  if (RandomBatch::kBytes - batch.used < count) {
    if (RAND_bytes(batch.bytes, static_cast<int>(sizeof batch.bytes)) != 1)
      throw InvalidArgumentError("The random source failed");
    batch.used = 0;
  }
  std::memcpy(out, batch.bytes + batch.used, count);
  // Wiping the bytes after copying them means the batch keeps no copy of an identifier already
  // handed out.
  OPENSSL_cleanse(batch.bytes + batch.used, count);
  batch.used += count;
}

}  // namespace

std::string NewUuidBytes() {
  std::string b(16, '\0');
  TakeBatchedRandomBytes(reinterpret_cast<unsigned char*>(b.data()), b.size());
  // The high nibble of byte 6 becomes 4 (the version) and the top two bits of byte 8 become 10
  // (the variant); for example, 0xFF becomes 0x4F in byte 6 and 0xBF in byte 8.
  b[6] = static_cast<char>((static_cast<unsigned char>(b[6]) & 0x0F) | 0x40);
  b[8] = static_cast<char>((static_cast<unsigned char>(b[8]) & 0x3F) | 0x80);
  return b;
}

std::string NewUuidHex() { return text::HexEncode(NewUuidBytes()); }

std::string Pbkdf2HmacSha256(std::string_view password, std::string_view salt, int rounds,
                             size_t length) {
  std::string out(length, '\0');
  if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                        reinterpret_cast<const unsigned char*>(salt.data()),
                        static_cast<int>(salt.size()), rounds, EVP_sha256(),
                        static_cast<int>(length),
                        reinterpret_cast<unsigned char*>(out.data())) != 1) {
    throw InvalidArgumentError("Key derivation failed");
  }
  return out;
}

bool ConstantTimeEquals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // Different lengths return early. CRYPTO_memcmp then takes the same time wherever the bytes
  // differ, and two empty strings are equal without calling it.
  return a.empty() || CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace tolvane::crypto
