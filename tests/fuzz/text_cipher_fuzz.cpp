// The enciphered text reader on any text, under each client-action key: it never fails, and a
// text it enciphers reads back unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "foundation/settings.h"
#include "foundation/text_cipher.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  constexpr std::string_view kKeys[] = {tolvane::kLibraryColorsKey.built_in_default,
                                        tolvane::kGetColorKey.built_in_default,
                                        tolvane::kAddColorsKey.built_in_default, "k"};
  // The first byte picks the key, so inputs found under one key mutate into the others.
  const std::string_view key = kKeys[data[0] % std::size(kKeys)];
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  tolvane::DecryptText(text, key);
  const std::string form = tolvane::EncryptText(text, key);
  if (form.empty() || tolvane::DecryptText(form, key) != text) std::abort();
  return 0;
}
