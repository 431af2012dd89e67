// Small writers shared by the controls' rendering.
#ifndef TOLVANE_PLATFORM_UI_INTERNAL_HTML_H_
#define TOLVANE_PLATFORM_UI_INTERNAL_HTML_H_

#include <string>
#include <string_view>

namespace tolvane::ui::internal {

// Appends `s` (made valid UTF-8) with & < > " ' escaped, for text and attribute values alike.
void AppendEscaped(std::string& out, std::string_view s);
// "12px" style lengths.
std::string Px(double value);
// A new random identifier of `bytes` random bytes as hexadecimal digits (getrandom).
std::string RandomHex(size_t bytes);

}  // namespace tolvane::ui::internal

#endif  // TOLVANE_PLATFORM_UI_INTERNAL_HTML_H_
