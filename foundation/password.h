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

// Whether hashing `password` with `seed` gives `stored` (in either letter case), in time that does
// not depend on where the hashes differ. With `account_found` false (a login name without an
// account) the same work is done on stand-ins and the answer is false, so that a failed login
// takes as long whether or not its account exists.
bool PasswordMatches(std::string_view password, std::string_view seed, std::string_view stored,
                     bool account_found = true);

// A new password of `length` letters and digits from the cryptographic random source, each of
// the 62 equally likely (about 5.95 bits each).
std::string NewRandomPassword(size_t length = 20);

// A new account seed: a random UUID as 32 hexadecimal digits.
std::string NewHashSeed();

}  // namespace tolvane

#endif  // TOLVANE_FOUNDATION_PASSWORD_H_
