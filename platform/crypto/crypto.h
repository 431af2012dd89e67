// Digests, the cryptographic random source, identifiers and key derivation, over OpenSSL.
//
// Safe from any thread. Failures of the underlying library raise InvalidArgumentError.
#ifndef TOLVANE_PLATFORM_CRYPTO_CRYPTO_H_
#define TOLVANE_PLATFORM_CRYPTO_CRYPTO_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace tolvane::crypto {

// The 64-byte SHA-512 digest (FIPS 180-4) of `bytes`.
std::string Sha512(std::string_view bytes);

// `count` bytes from the operating system's cryptographic random source.
std::string RandomBytes(size_t count);

// The 16 bytes of a new random UUID (RFC 4122 version 4: version and variant bits set).
std::string NewUuidBytes();
// A new version 4 UUID as 32 upper-case hexadecimal digits, no dashes or braces.
std::string NewUuidHex();

// PBKDF2 with HMAC-SHA-256 (RFC 8018), `length` bytes of output.
std::string Pbkdf2HmacSha256(std::string_view password, std::string_view salt, int rounds,
                             size_t length);

// Compares two secrets in time that depends only on their lengths.
bool ConstantTimeEquals(std::string_view a, std::string_view b);

}  // namespace tolvane::crypto

#endif  // TOLVANE_PLATFORM_CRYPTO_CRYPTO_H_
