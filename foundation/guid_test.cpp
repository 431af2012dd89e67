#include "foundation/guid.h"

#include <gtest/gtest.h>

#include "foundation/password.h"

namespace tolvane {
namespace {

// Colour GUIDs and account seeds are both random identifier texts of one form.
TEST(Identifiers, AreNewHexTextsOf32Digits) {
  for (auto make : {&NewHashSeed, &NewGUIDText}) {
    std::string a = make(), b = make();
    EXPECT_NE(a, b);
    for (const std::string& s : {a, b}) {
      EXPECT_EQ(s.size(), 32u);
      EXPECT_EQ(s.find_first_not_of("0123456789ABCDEF"), std::string::npos) << s;
    }
  }
}

}  // namespace
}  // namespace tolvane
