#include "portal/admin/user_dialog.h"

#include <gtest/gtest.h>

#include <string>

namespace tolvane::admin {
namespace {

TEST(EntriesAcceptable, CountsTrimmedCodePoints) {
  // Each case: login, password, edit mode, accepted. The limits (login of 4 or more, as the
  // login page takes, password of 4 or more or, when editing, none) and the trim set come from
  // the dialog's rule.
  struct Case {
    const char* what;
    std::string login, password;
    bool is_edit, accepted;
  };
  const std::string five_two_byte = "\xC3\xA4\xC3\xB6\xC3\xBC\xC3\x9F\xC3\xA9";  // äöüßé
  const Case cases[] = {
      {"login of 3", "abc", "pass", false, false},
      {"login of 4", "abcd", "pass", false, true},
      {"login of 3 inside blanks", "  abc  ", "pass", false, false},
      {"login of 3 inside no-break spaces",
       "\xC2\xA0"
       "abc\xC2\xA0",
       "pass", false, false},
      {"five 2-byte letters", five_two_byte, "pass", false, true},
      {"password of 3", "abcde", "abc", false, false},
      {"empty password when adding", "abcde", "", false, false},
      {"blank password when adding", "abcde", "      ", false, false},
      {"password of 4 inside blanks", "abcde", " abcd ", false, true},
      {"empty password when editing", "abcde", "", true, true},
      {"blank password when editing", "abcde", "   ", true, true},
      {"password of 2 when editing", "abcde", "ab", true, false},
      {"short login when editing", "abc", "", true, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EntriesAcceptable(c.login, c.password, c.is_edit), c.accepted) << c.what;
  }
}

TEST(AddUserDialog, NewInstanceIsEmptyWithAddDisabled) {
  std::shared_ptr<AddUserDialog> dialog = AddUserDialog::Create("AddUserDialog1");
  EXPECT_EQ(dialog->name, "AddUserDialog1");
  EXPECT_FALSE(dialog->ok);
  EXPECT_FALSE(dialog->isEdit);
  EXPECT_FALSE(dialog->is_open());
  EXPECT_EQ(dialog->Login->text, "");
  EXPECT_EQ(dialog->Passwort->text, "");
  EXPECT_EQ(dialog->Passwort->input_type, ui::WebTextField::InputType::kPassword);
  EXPECT_FALSE(dialog->CheckAdmin->value);
  EXPECT_FALSE(dialog->CheckDisabled->value);
  EXPECT_FALSE(dialog->AddButton->enabled);
  EXPECT_EQ(dialog->AddButton->caption, "Add");
  // Neither button answers Enter or Escape: Escape closes the dialog without confirming.
  EXPECT_FALSE(dialog->AddButton->is_default || dialog->AddButton->is_cancel);
  EXPECT_FALSE(dialog->CancelButton->is_default || dialog->CancelButton->is_cancel);
}

}  // namespace
}  // namespace tolvane::admin
