#include "foundation/guid.h"

#include <gtest/gtest.h>

namespace tolvane {
namespace {

TEST(NewGUIDText, IsANewHexTextOf32UpperCaseDigits) {
  const std::string a = NewGUIDText(), b = NewGUIDText();
  EXPECT_NE(a, b);
  for (const std::string& s : {a, b}) {
    EXPECT_EQ(s.size(), 32u);
    EXPECT_EQ(s.find_first_not_of("0123456789ABCDEF"), std::string::npos) << s;
  }
}

}  // namespace
}  // namespace tolvane
