/*
 * Keeps the cookies of a request and the Set-Cookie lines for its response. ReadHeader replaces
 * the known values with those of a Cookie header. Set and Remove validate their input, queue a
 * header line and update the known values at once, so Value sees the change within the same
 * request. TakeSetCookieLines hands the queued lines over and empties the queue. Values are
 * percent-encoded on the way out and decoded on the way in.
 */
#include "platform/ui/cookies.h"

#include <ctime>

#include "platform/errors/errors.h"
#include "platform/text/text.h"

namespace tolvane::ui {
namespace {

// The HTTP token characters, the only ones a cookie name may hold.
bool IsTokenChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool IsToken(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!IsTokenChar(c)) return false;
  return true;
}

// Path and domain must not end the attribute or the header.
bool IsAttributeValue(std::string_view s) {
  // Refuses spaces, control bytes, DEL, ';' and ','; an empty value passes and means the default
  // path or no domain.
  for (unsigned char c : s)
    if (c < 0x21 || c == ';' || c == ',' || c == 0x7f) return false;
  return true;
}

std::string HttpDate(const DateTime& local) {
  // gmtime_r breaks the Unix time into UTC fields, since HTTP dates are given in GMT.
  std::time_t t = std::time_t(local.ToUnix());
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return buf;
}

}  // namespace

std::string WebCookieManager::Encode(std::string_view value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : value) {
    // Every byte but letters, digits and -._~!*'() becomes %XX in upper-case hex, each byte of a
    // multi-byte UTF-8 character separately; a space becomes %20 and ';' becomes %3B.
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                 std::string_view("-._~!*'()").find(char(c)) != std::string_view::npos;
    if (plain) {
      out += char(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string WebCookieManager::Decode(std::string_view value) {
  std::string out;
  for (size_t i = 0; i < value.size(); ++i) {
    // A '%' needs two following characters that decode as hex, otherwise it is copied as it
    // stands: "a%2Cb" gives "a,b" while "%zz" stays "%zz".
    if (value[i] == '%' && i + 2 < value.size()) {
      auto bytes = text::HexDecode(value.substr(i + 1, 2));
      if (bytes) {
        out += *bytes;
        i += 2;
        continue;
      }
    }
    out += value[i];
  }
  return text::NormalizeToUtf8(out);
}

std::string WebCookieManager::Value(std::string_view name) const {
  auto it = values_.find(name);
  // An absent cookie and an empty one both give an empty string.
  return it == values_.end() ? std::string() : it->second;
}

void WebCookieManager::Set(std::string_view name, std::string_view value,
                           const CookieOptions& options) {
  // Each check throws before anything is queued or stored.
  if (!IsToken(name)) throw InvalidArgumentError("Cookie name");
  if (!IsAttributeValue(options.path) || !IsAttributeValue(options.domain))
    throw InvalidArgumentError("Cookie path or domain");
  if (!options.same_site.empty() && options.same_site != "Lax" && options.same_site != "Strict" &&
      options.same_site != "None")
    throw InvalidArgumentError("Cookie SameSite");
  std::string line = std::string(name) + "=" + Encode(value);
  line += "; Path=" + (options.path.empty() ? std::string("/") : options.path);
  if (!options.domain.empty()) line += "; Domain=" + options.domain;
  if (options.expires) line += "; Expires=" + HttpDate(*options.expires);
  if (options.secure) line += "; Secure";
  if (options.http_only) line += "; HttpOnly";
  if (!options.same_site.empty()) line += "; SameSite=" + options.same_site;
  pending_.push_back(std::move(line));
  // The map keeps the raw value, not the encoded one; setting a name twice queues two lines, and
  // the later value wins here.
  values_[std::string(name)] = std::string(value);
}

void WebCookieManager::Remove(std::string_view name, std::string_view path,
                              std::string_view domain) {
  if (!IsToken(name)) throw InvalidArgumentError("Cookie name");
  if (!IsAttributeValue(path) || !IsAttributeValue(domain))
    throw InvalidArgumentError("Cookie path or domain");
  std::string line = std::string(name) + "=; Path=" + (path.empty() ? "/" : std::string(path));
  if (!domain.empty()) line += "; Domain=" + std::string(domain);
  // Both Max-Age=0 and a past Expires are sent; the browser drops the cookie only when path and
  // domain match those it was set with.
  line += "; Max-Age=0; Expires=Thu, 01 Jan 1970 00:00:00 GMT";
  pending_.push_back(std::move(line));
  values_.erase(std::string(name));
}

void WebCookieManager::ReadHeader(std::string_view header) {
  // Values set or removed earlier are forgotten too.
  values_.clear();
  while (!header.empty()) {
    size_t semi = header.find(';');
    std::string_view pair = header.substr(0, semi);
    header = semi == std::string_view::npos ? std::string_view() : header.substr(semi + 1);
    while (!pair.empty() && pair.front() == ' ') pair.remove_prefix(1);
    while (!pair.empty() && pair.back() == ' ') pair.remove_suffix(1);
    size_t eq = pair.find('=');
    // Pairs without '=' or with an empty name are skipped.
    if (eq == std::string_view::npos || eq == 0) continue;
    std::string name(pair.substr(0, eq));
    std::string_view value = pair.substr(eq + 1);
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
      value = value.substr(1, value.size() - 2);
    // The first of duplicate names is the most specific path; keep it.
    values_.emplace(std::move(name), Decode(value));
  }
}

std::vector<std::string> WebCookieManager::TakeSetCookieLines() {
  std::vector<std::string> lines;
  // Swapping leaves the queue empty, so each line is handed out once.
  lines.swap(pending_);
  return lines;
}

}  // namespace tolvane::ui
