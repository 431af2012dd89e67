/*
 * Checks that addresses in one /24 or /64, including mapped IPv4, share a prefix, that adjacent
 * networks differ, and that other text comes back as is.
 */
#include "platform/limits/network_prefix.h"

#include <gtest/gtest.h>

namespace tolvane::limits {
namespace {

TEST(NetworkPrefix, GroupsNeighboursAndKeepsOtherNetworksApart) {
  struct Case {
    const char* address;
    const char* prefix;
  };
  const Case cases[] = {
      {"192.0.2.17", "192.0.2.0/24"},
      {"192.0.2.255", "192.0.2.0/24"},
      {"192.0.3.1", "192.0.3.0/24"},
      {"127.0.0.1", "127.0.0.0/24"},
      {"::ffff:192.0.2.9", "192.0.2.0/24"},
      {"2001:db8:1:2:aaaa:bbbb:cccc:dddd", "2001:db8:1:2::/64"},
      {"2001:db8:1:2::1", "2001:db8:1:2::/64"},
      {"2001:db8:1:3::1", "2001:db8:1:3::/64"},
      {"::1", "::/64"},
      {"not an address", "not an address"},
      {"", ""},
  };
  // ::1 has zero first 64 bits, so its prefix is ::/64; the empty string is no address and comes
  // back empty.
  for (const Case& c : cases) EXPECT_EQ(NetworkPrefix(c.address), c.prefix) << c.address;
}

}  // namespace
}  // namespace tolvane::limits
