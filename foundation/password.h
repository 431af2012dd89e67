// Password hashes and account seeds.
//
// Safe from any thread. Failures of the random source or the digest raise InvalidArgumentError.
#ifndef TOLVANE_FOUNDATION_PASSWORD_H_
#define TOLVANE_FOUNDATION_PASSWORD_H_

#include <string>
#include <string_view>

namespace tolvane {

// The upper-case hexadecimal SHA-512 (128 digits) of the UTF-8 bytes of `seed` followed
// directly by `secret`. Stored in Users.PasswordHash and Users.LoginSecret; changing it locks
// out every account.
std::string HashPassword(std::string_view secret, std::string_view seed);

// A new account seed: a random UUID as 32 hexadecimal digits.
std::string NewHashSeed();

}  // namespace tolvane

#endif  // TOLVANE_FOUNDATION_PASSWORD_H_
