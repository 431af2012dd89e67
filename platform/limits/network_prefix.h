// The network an address belongs to, for limits that count what "one machine" holds: one
// machine can take every address of its subnet (a /24 of IPv4, a /64 of IPv6), so rules that
// pick the address holding the most count by that prefix as well, and a thousand neighbours
// weigh as a few.
//
// Free functions: safe from any thread.
#ifndef TOLVANE_PLATFORM_LIMITS_NETWORK_PREFIX_H_
#define TOLVANE_PLATFORM_LIMITS_NETWORK_PREFIX_H_

#include <arpa/inet.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace tolvane::limits {

// "192.0.2.0/24" for "192.0.2.17"; "2001:db8:1:2::/64" for any address of that /64 (in the
// form inet_ntop writes). An IPv4 address mapped into IPv6 ("::ffff:192.0.2.17") gives its
// IPv4 network. Text that is no address gives itself, so that it still counts as one.
inline std::string NetworkPrefix(std::string_view address) {
  const std::string text(address);
  in_addr v4{};
  if (inet_pton(AF_INET, text.c_str(), &v4) == 1) {
    const auto* b = reinterpret_cast<const unsigned char*>(&v4.s_addr);
    char out[24];
    std::snprintf(out, sizeof out, "%u.%u.%u.0/24", b[0], b[1], b[2]);
    return out;
  }
  in6_addr v6{};
  if (inet_pton(AF_INET6, text.c_str(), &v6) != 1) return text;
  const unsigned char* b = v6.s6_addr;
  static constexpr unsigned char kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  if (std::equal(b, b + 12, kMapped)) {
    char out[24];
    std::snprintf(out, sizeof out, "%u.%u.%u.0/24", b[12], b[13], b[14]);
    return out;
  }
  for (int i = 8; i < 16; ++i) v6.s6_addr[i] = 0;
  char out[INET6_ADDRSTRLEN];
  if (inet_ntop(AF_INET6, &v6, out, sizeof out) == nullptr) return text;
  return std::string(out) + "/64";
}

}  // namespace tolvane::limits

#endif  // TOLVANE_PLATFORM_LIMITS_NETWORK_PREFIX_H_
