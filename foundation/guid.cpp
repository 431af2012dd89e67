#include "foundation/guid.h"

#include "platform/crypto/crypto.h"
#include "platform/text/text.h"

namespace tolvane {

std::string NewGUIDText() { return text::HexEncode(crypto::NewUuidBytes(), /*upper_case=*/true); }

}  // namespace tolvane
