// The JSON reader on any bytes: it answers a value or InvalidJsonError, and a value it answers
// survives being written and read again. Its quick reader, when it takes the bytes, makes the
// value the general reader makes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "platform/errors/errors.h"
#include "platform/json/json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using tolvane::Json;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::optional<Json> quick = tolvane::internal::QuickParse(text);
  Json value;
  try {
    value = tolvane::internal::FullParse(text);
  } catch (const tolvane::InvalidJsonError&) {
    if (quick) std::abort();
    return 0;
  }
  if (quick && (!(*quick == value) || quick->ToText(tolvane::JsonNumberStyle::kG20) !=
                                          value.ToText(tolvane::JsonNumberStyle::kG20)))
    std::abort();
  // "%.20g" keeps every double exactly and integers stay integers, so the written text must
  // read back to an equal value; the fixed-point style only has to be readable.
  const Json again = Json::Parse(value.ToText(tolvane::JsonNumberStyle::kG20));
  if (!(again == value)) std::abort();
  Json::Parse(value.ToText(tolvane::JsonNumberStyle::kFixed15));
  return 0;
}
