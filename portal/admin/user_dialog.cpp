/*
 * Builds the account dialog's controls at fixed positions, binds their handlers to the dialog, and
 * decides through EntriesAcceptable whether the confirm button may be pressed. Show and each text
 * change in either field re-run that check through TestContinue. Either button records its choice
 * in ok and hides the dialog, leaving the database work to the page that handles the dismissal.
 */
#include "portal/admin/user_dialog.h"

#include <utility>

#include "platform/text/text.h"

namespace tolvane::admin {

namespace {

// Counts code points after trimming, so "  abc  " counts 3, and five two-byte letters count 5, not
// 10.
size_t TrimmedLength(std::string_view s) { return text::DecodeUtf8(text::Trim(s)).size(); }

// Places a control of the dialog; every one is locked to the left and top edges.
template <typename T>
T* Place(ui::WebDialog& dialog, const char* name, int left, int top, int width, int height,
         bool lock_right, int tab_index) {
  T* control = dialog.Add<T>(name);
  PlaceControl(*control, {left, top, width, height, true, true, lock_right, false, tab_index});
  return control;
}

}  // namespace

bool EntriesAcceptable(std::string_view login, std::string_view password, bool is_edit) {
  size_t p = TrimmedLength(password);
  // With nothing typed, p is 0: that passes only when editing. A p of 1 to 3 never passes,
  // whatever the mode.
  bool password_passes = p >= 4 || (p == 0 && is_edit);
  // The login page takes logins of 4 characters; an account it could log in is saved.
  return TrimmedLength(login) >= 4 && password_passes;
}

AddUserDialog::AddUserDialog() {
  // The same size the users page gives both of its dialogs when it places them.
  SetDesignSize(572, 466);

  Label1 = Place<ui::WebLabel>(*this, "Label1", 20, 20, 100, 38, false, 0);
  Label1->text = klocalLogin1();
  // One line as tall as the field beside it, so the label's text sits level with the field's.
  Label1->style.SetValue("line-height", "38px");

  Login = Place<ui::WebTextField>(*this, "Login", 132, 20, 420, 38, true, 1);
  Login->allow_spellcheck = true;
  Login->allow_autocomplete = true;

  Label2 = Place<ui::WebLabel>(*this, "Label2", 20, 64, 100, 38, false, 2);
  Label2->text = klocalPassword1();
  Label2->style.SetValue("line-height", "38px");

  Passwort = Place<ui::WebTextField>(*this, "Passwort", 132, 64, 420, 38, true, 3);
  Passwort->input_type = ui::WebTextField::InputType::kPassword;
  Passwort->allow_spellcheck = false;
  Passwort->allow_autocomplete = false;

  // The tab indexes run login, password, Admin, disabled, Cancel, then Add (0, 1, 3, 6, 7, 8, 9),
  // with Label4 last at 10.
  CheckAdmin = Place<ui::WebCheckBox>(*this, "CheckAdmin", 132, 110, 136, 38, true, 6);
  CheckAdmin->caption = klocalAdmin1();

  AddButton = Place<ui::WebButton>(*this, "AddButton", 452, 408, 100, 38, false, 9);
  AddButton->caption = klocalAdd1();
  AddButton->indicator = ui::Indicator::kPrimary;
  // Show runs TestContinue before the dialog appears, so this only holds until the first showing.
  AddButton->enabled = false;

  CancelButton = Place<ui::WebButton>(*this, "CancelButton", 340, 408, 100, 38, false, 8);
  CancelButton->caption = klocalCancel1();

  CheckDisabled = Place<ui::WebCheckBox>(*this, "CheckDisabled", 128, 362, 424, 38, true, 7);
  CheckDisabled->caption = "Temporarily disable this user";

  Label4 = Place<ui::WebLabel>(*this, "Label4", 177, 147, 375, 207, false, 10);
  Label4->text = std::string(kExplanation);
  Label4->multiline = true;

  // The handlers capture the dialog, which owns the controls, so they never outlive it.
  Login->text_changed = [this](ui::WebTextField& field) { Login_TextChanged(field); };
  Passwort->text_changed = [this](ui::WebTextField& field) { Passwort_TextChanged(field); };
  AddButton->pressed = [this](ui::WebButton& button) { AddButton_Pressed(button); };
  CancelButton->pressed = [this](ui::WebButton& button) { CancelButton_Pressed(button); };
}

std::shared_ptr<AddUserDialog> AddUserDialog::Create(std::string name) {
  auto dialog = std::make_shared<AddUserDialog>();
  // The constructor leaves the name unset, so only dialogs made here carry one.
  dialog->name = std::move(name);
  return dialog;
}

void AddUserDialog::Show() {
  // A dismissal through neither button, such as Escape, then reads as cancelled.
  ok = false;
  TestContinue();
  ui::WebDialog::Show();
}

void AddUserDialog::Login_TextChanged(ui::WebTextField&) { TestContinue(); }

void AddUserDialog::Passwort_TextChanged(ui::WebTextField&) { TestContinue(); }

void AddUserDialog::AddButton_Pressed(ui::WebButton&) {
  // Set before Hide, so the dismissal the page handles sees the confirmation.
  ok = true;
  Hide();
}

void AddUserDialog::CancelButton_Pressed(ui::WebButton&) {
  ok = false;
  Hide();
}

void AddUserDialog::TestContinue() {
  // isEdit is read at every check, so the page must set it before Show for the empty-password case
  // to apply.
  AddButton->enabled = EntriesAcceptable(Login->text, Passwort->text, isEdit);
}

}  // namespace tolvane::admin
