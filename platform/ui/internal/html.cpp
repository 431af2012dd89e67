/*
 * Small text writers for rendering: HTML escaping that first turns invalid UTF-8 into valid text
 * by reading it as Latin-1, pixel lengths without needless decimals, and random hex identifiers
 * filled from getrandom.
 */
#include "platform/ui/internal/html.h"

#include <sys/random.h>

#include <cerrno>
#include <cmath>
#include <cstdio>

#include "platform/errors/errors.h"
#include "platform/text/text.h"

namespace tolvane::ui::internal {

void AppendEscaped(std::string& out, std::string_view s) {
  std::string valid;
  if (!text::IsValidUtf8(s)) {
    valid = text::Latin1ToUtf8(s);
    s = valid;
  }
  for (char c : s) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
}

std::string Px(double value) {
  char buf[32];
  // Whole numbers print as "12px"; others keep two decimals, so 12.5 gives "12.50px".
  if (value == std::floor(value)) {
    std::snprintf(buf, sizeof buf, "%.0fpx", value);
  } else {
    std::snprintf(buf, sizeof buf, "%.2fpx", value);
  }
  return buf;
}

std::string RandomHex(size_t bytes) {
  std::string raw(bytes, '\0');
  size_t got = 0;
  while (got < bytes) {
    ssize_t n = getrandom(raw.data() + got, bytes - got, 0);
    if (n < 0) {
      // An interrupted call is retried, and the loop also goes on after a short read until every
      // byte is filled.
      if (errno == EINTR) continue;
      throw InvalidArgumentError("No random source");
    }
    got += size_t(n);
  }
  return text::HexEncode(raw, false);
}

}  // namespace tolvane::ui::internal
