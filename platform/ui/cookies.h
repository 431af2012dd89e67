// The cookie store of a browser session: the values the browser sent, and Set-Cookie lines for
// the next answer.
//
// Values are percent-encoded when set and decoded when read, so any text survives the trip.
// Distinct objects: safe. Shared objects: unsafe (a session uses its own under the baton).
#ifndef TOLVANE_PLATFORM_UI_COOKIES_H_
#define TOLVANE_PLATFORM_UI_COOKIES_H_

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/datetime/datetime.h"

namespace tolvane::ui {

struct CookieOptions {
  std::optional<DateTime> expires;  // local time; none: ends with the browser
  std::string path = "/";
  std::string domain;  // none: this host only
  bool secure = false;
  bool http_only = false;
  std::string same_site;  // "", "Lax", "Strict" or "None"
};

class WebCookieManager {
 public:
  // The value of the cookie, or "" when the browser sent none.
  std::string Value(std::string_view name) const;
  // Sets a cookie for this session and the browser. Raises InvalidArgumentError for a name that
  // is no cookie token, or a path, domain or SameSite value that could break the header.
  void Set(std::string_view name, std::string_view value, const CookieOptions& options = {});
  // Makes the browser forget the cookie (an empty path means "/").
  void Remove(std::string_view name, std::string_view path = "", std::string_view domain = "");

  // Replaces the values with those of a request's Cookie header.
  void ReadHeader(std::string_view cookie_header);
  // The Set-Cookie lines made since the last call.
  std::vector<std::string> TakeSetCookieLines();

  static std::string Encode(std::string_view value);
  static std::string Decode(std::string_view value);

 private:
  std::map<std::string, std::string, std::less<>> values_;
  std::vector<std::string> pending_;
};

}  // namespace tolvane::ui

#endif  // TOLVANE_PLATFORM_UI_COOKIES_H_
