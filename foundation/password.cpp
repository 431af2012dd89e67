#include "foundation/password.h"

#include "foundation/server_common.h"
#include "platform/crypto/crypto.h"
#include "platform/text/text.h"

namespace tolvane {

std::string HashPassword(std::string_view secret, std::string_view seed) {
  return text::HexEncode(crypto::Sha512(NormalizeToUTF8(seed) + NormalizeToUTF8(secret)),
                         /*upper_case=*/true);
}

std::string NewHashSeed() { return crypto::NewUuidHex(); }

}  // namespace tolvane
