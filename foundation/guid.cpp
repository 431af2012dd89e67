/*
 * Hands identifier creation to the platform's crypto::NewUuidHex.
 */
#include "foundation/guid.h"

#include "platform/crypto/crypto.h"

namespace tolvane {

std::string NewGUIDText() { return crypto::NewUuidHex(); }

}  // namespace tolvane
