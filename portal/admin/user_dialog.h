// AddUserDialog: the modal dialog in which an administrator enters one account (login name,
// password, administrator and disabled flags). One class serves for adding and for editing; the
// users page holds one instance of each and does the database work after a dismissal.
//
// The dialog keeps its confirm button disabled while the entries break the rule of
// EntriesAcceptable and records in `ok` whether the latest showing ended with that button. It
// reads and writes no database and shows no message.
//
// Runs under the baton, inside the event handling of its browser session.
#ifndef TOLVANE_PORTAL_ADMIN_USER_DIALOG_H_
#define TOLVANE_PORTAL_ADMIN_USER_DIALOG_H_

#include <memory>
#include <string>
#include <string_view>

#include "platform/ui/container.h"
#include "platform/ui/control.h"
#include "portal/admin/menu_portal.h"

namespace tolvane::admin {

// Whether a login name and a password may be saved: the login trimmed holds at least 4
// characters (as the login page asks), and the password trimmed holds at least 4, or none at all when editing (an empty
// password then keeps the stored one). Characters are code points; trimming uses the system's
// trim set. The page checks the same rule again before it writes, with the name rule for the login
// and no blanks at either end of login or password (users_page.cpp). Pure: safe from any thread.
bool EntriesAcceptable(std::string_view login, std::string_view password, bool is_edit);

class AddUserDialog : public ui::WebDialog {
 public:
  // The explanation beside the check boxes.
  static constexpr std::string_view kExplanation =
      "Administrators can create and modify users and manage spot color library contents from "
      "Tolvane Pro.\n\nRegular users (not admin) can connect from Tolvane Pro to download and use "
      "spot colors in colorbars, but cannot modify remote content.";

  // Builds the layout with the handlers of the fields and buttons bound. Use Create.
  AddUserDialog();

  // A new dialog named `name`, hidden; the page places it and adds it to itself.
  static std::shared_ptr<AddUserDialog> Create(std::string name);

  // Localisable texts; the dialog asks with an empty language and gets the English text.
  static constexpr LocalText klocalLogin1{"AddUserDialog.klocalLogin1", "Login:"};
  static constexpr LocalText klocalPassword1{"AddUserDialog.klocalPassword1", "Password:"};
  static constexpr LocalText klocalAdmin1{"AddUserDialog.klocalAdmin1", "Admin"};
  static constexpr LocalText klocalAdd1{"AddUserDialog.klocalAdd1", "Add"};
  static constexpr LocalText klocalCancel1{"AddUserDialog.klocalCancel1", "Cancel"};

  // Sets `ok` false and applies the rule before the administrator can press a button.
  void Show() override;

  // Handlers.
  void Login_TextChanged(ui::WebTextField& field);
  void Passwort_TextChanged(ui::WebTextField& field);
  void AddButton_Pressed(ui::WebButton& button);
  void CancelButton_Pressed(ui::WebButton& button);
  // Enables AddButton exactly when the entries pass EntriesAcceptable.
  void TestContinue();

  // Controls, made by the constructor and owned by the dialog.
  ui::WebLabel* Label1;
  ui::WebTextField* Login;
  ui::WebLabel* Label2;
  ui::WebTextField* Passwort;
  ui::WebCheckBox* CheckAdmin;
  ui::WebButton* AddButton;
  ui::WebButton* CancelButton;
  ui::WebCheckBox* CheckDisabled;
  ui::WebLabel* Label4;

  // True exactly when the latest showing ended with AddButton.
  bool ok = false;
  // Set by the page before it shows the dialog: editing accepts an empty password.
  bool isEdit = false;
};

}  // namespace tolvane::admin

#endif  // TOLVANE_PORTAL_ADMIN_USER_DIALOG_H_
