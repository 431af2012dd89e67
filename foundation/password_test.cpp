#include "foundation/password.h"

#include <gtest/gtest.h>

namespace tolvane {
namespace {

// Expected digests from an independent SHA-512 (Python hashlib) of the joined UTF-8 bytes.
TEST(HashPassword, IsUpperCaseSha512OfSeedThenSecret) {
  const struct {
    const char* secret;
    const char* seed;
    const char* hash;
  } cases[] = {
      {"", "",
       "CF83E1357EEFB8BDF1542850D66D8007D620E4050B5715DC83F4A921D36CE9CE47D0D13C5D85F2B0FF8318D28"
       "77EEC2F63B931BD47417A81A538327AF927DA3E"},
      {"pass", "seed",
       "9307628CAFAEE83B5CCA65C41DA51C6A8AFCC85B6BC45F31F89BBC1C0C05B7F6CA6DF1FE2FEF7F48A002A6BAC"
       "913BFA28B4755DA469F253E3AAA192A54ED4C62"},
      // Only the joined text counts.
      {"seedpass", "",
       "9307628CAFAEE83B5CCA65C41DA51C6A8AFCC85B6BC45F31F89BBC1C0C05B7F6CA6DF1FE2FEF7F48A002A6BAC"
       "913BFA28B4755DA469F253E3AAA192A54ED4C62"},
      // U+00E9 contributes C3 A9, also when it arrives as ISO 8859-1.
      {"\xC3\xA9", "SEED",
       "4B5348266710A19620669D58D2D24A5A5E4210E9AB2D78F2137F303FC22D0D546C2956D708AB80C0C05220659"
       "53667858FACFE12D181023A7AA35395F4316C14"},
      {"\xE9", "SEED",
       "4B5348266710A19620669D58D2D24A5A5E4210E9AB2D78F2137F303FC22D0D546C2956D708AB80C0C05220659"
       "53667858FACFE12D181023A7AA35395F4316C14"},
  };
  for (const auto& c : cases) EXPECT_EQ(HashPassword(c.secret, c.seed), c.hash) << c.secret;
  EXPECT_NE(HashPassword("a", "b"), HashPassword("b", "a"));
}

}  // namespace
}  // namespace tolvane
