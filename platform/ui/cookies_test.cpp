/*
 * Checks the cookie store through its public calls. Reading a request's Cookie header decodes
 * percent escapes and drops quotes. Set writes one encoded Set-Cookie line with its attributes and
 * makes the value readable at once. Remove emits an expiring line. Bad names or attributes raise
 * InvalidArgumentError and queue nothing, and Encode followed by Decode gives any text back.
 */
#include "platform/ui/cookies.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/errors/errors.h"

namespace tolvane::ui {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

TEST(WebCookieManager, ReadsTheRequestHeaderDecoded) {
  WebCookieManager cookies;
  // The header mixes a percent-encoded UTF-8 value, a quoted value, a repeated name, an item
  // without '=' and one with an empty name; the checks show the first Login wins and the odd items
  // leave the rest readable.
  cookies.ReadHeader("Login=J%C3%BCrgen%20M; theme=\"dark\"; Login=second; broken; =x");
  EXPECT_EQ(cookies.Value("Login"), "J\xC3\xBCrgen M");
  EXPECT_EQ(cookies.Value("theme"), "dark");
  EXPECT_EQ(cookies.Value("login"), "");  // names are exact
  EXPECT_EQ(cookies.Value("absent"), "");
}

TEST(WebCookieManager, SetEncodesTheValueAndWritesTheAttributes) {
  WebCookieManager cookies;
  CookieOptions options;
  options.expires = DateTime::FromUnix(1'800'000'000);
  options.http_only = true;
  options.secure = true;
  options.same_site = "Lax";
  // The value holds a space, ';', '=' and '"', each of which appears percent-encoded in the line
  // so it cannot end the cookie or start an attribute.
  cookies.Set("Login", "a b;c=d\"", options);
  EXPECT_EQ(cookies.Value("Login"), "a b;c=d\"");  // readable at once in the same session
  auto lines = cookies.TakeSetCookieLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0],
            "Login=a%20b%3Bc%3Dd%22; Path=/; Expires=Fri, 15 Jan 2027 08:00:00 GMT; Secure; "
            "HttpOnly; SameSite=Lax");
  // The lines are handed over once; a second call finds none pending.
  EXPECT_TRUE(cookies.TakeSetCookieLines().empty());
}

TEST(WebCookieManager, RemoveExpiresTheCookie) {
  WebCookieManager cookies;
  cookies.ReadHeader("AutoLogin=x");
  cookies.Remove("AutoLogin");
  EXPECT_EQ(cookies.Value("AutoLogin"), "");
  EXPECT_THAT(cookies.TakeSetCookieLines(),
              ElementsAre("AutoLogin=; Path=/; Max-Age=0; Expires=Thu, 01 Jan 1970 00:00:00 GMT"));
}

TEST(WebCookieManager, RefusesNamesAndAttributesThatCouldSplitTheHeader) {
  WebCookieManager cookies;
  EXPECT_THROW(cookies.Set("a b", "v"), InvalidArgumentError);
  EXPECT_THROW(cookies.Set("a;b", "v"), InvalidArgumentError);
  EXPECT_THROW(cookies.Set("", "v"), InvalidArgumentError);
  CookieOptions bad_path;
  bad_path.path = "/; Domain=evil";
  EXPECT_THROW(cookies.Set("ok", "v", bad_path), InvalidArgumentError);
  CookieOptions bad_site;
  bad_site.same_site = "Lax\r\nX: y";
  EXPECT_THROW(cookies.Set("ok", "v", bad_site), InvalidArgumentError);
  // No refused Set leaves a line behind, so a failed call never half-writes a header.
  EXPECT_TRUE(cookies.TakeSetCookieLines().empty());
}

TEST(WebCookieManager, EncodeDecodeRoundTrip) {
  // A lone "%" and a "%zz" that is no valid escape are included, so Encode must escape '%' itself
  // for Decode to give them back.
  for (std::string value : {"", "plain", "100%", "%zz", "\xE2\x82\xAC =;,\"\\"})
    EXPECT_EQ(WebCookieManager::Decode(WebCookieManager::Encode(value)), value) << value;
}

}  // namespace
}  // namespace tolvane::ui
