// UsersPage: the portal's user administration page and home page. It lists the accounts of
// `Users` that are not marked deleted and lets an administrator add, edit, disable and delete
// them through its two AddUserDialog instances.
//
// Every handler that changes an account, and every reload of the list, first checks in `Users`
// that the session's account is an enabled administrator now, so rights lost in another
// session end here at the next action. Accounts are addressed by RowID throughout: the
// own-account guard compares rows, and a save writes to the account that was loaded into the
// edit dialog. The last enabled administrator cannot be deleted, disabled or demoted.
//
// The page works in the portal's browser session (portal::CurrentSession) and is registered
// with it as the users page class. It reaches the application only through the token hook
// below, so this folder does not depend on server/.
//
// Runs under the baton, inside the event handling of the browser session that holds the page.
#ifndef TOLVANE_PORTAL_ADMIN_USERS_PAGE_H_
#define TOLVANE_PORTAL_ADMIN_USERS_PAGE_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/sqlite/sqlite.h"
#include "platform/threads/baton.h"
#include "platform/ui/container.h"
#include "platform/ui/control.h"
#include "platform/ui/list_box.h"
#include "portal/admin/admin_rights.h"
#include "portal/admin/menu_portal.h"
#include "portal/admin/user_dialog.h"
#include "portal/session/navigation.h"
#include "portal/session/session.h"

namespace tolvane::admin {

// Registers the emptying of the client API's session-token table (App.invalidateTokens), run
// after every deletion and every edit that reaches its commit. REQUIRES: baton held; call at
// start-up.
void SetInvalidateTokens(std::function<void()> invalidate) REQUIRES(baton);

// Texts the page shows.
inline constexpr std::string_view kOwnAccountMessage = "Please don't delete your own account.";
inline constexpr std::string_view kAddFailedMessage = "Failed to add to the database.";
inline constexpr std::string_view kSaveFailedMessage = "Failed to save to the database.";
inline constexpr std::string_view kCommitFailedMessage = "Failed to commit to the database.";
inline constexpr std::string_view kLastAdministratorMessage =
    "This is the last enabled administrator account. It cannot be deleted, disabled or lose its "
    "administrator rights, or no one could administer the server any more.";
inline constexpr std::string_view kLoginTakenMessage =
    "This login name is already in use. Please choose another one.";
inline constexpr std::string_view kEntriesRefusedMessage =
    "A login name needs at least 4 characters and a password at least 4.";
inline constexpr std::string_view kWellKnownPasswordSetMessage =
    "Saved, but this is the built-in password of earlier versions, the same on every server and "
    "known to anyone who knows the program. Choose another one soon: edit the account again.";
inline constexpr std::string_view kLoginCharactersMessage =
    "A login name cannot hold control characters, text direction marks or malformed text.";
inline constexpr std::string_view kLoginBlanksMessage =
    "A login name cannot begin or end with a blank: the clients remove such blanks, so the "
    "account could not log in from them.";
inline constexpr std::string_view kPasswordBlanksMessage =
    "A password cannot begin or end with a blank: the clients remove such blanks, so the "
    "account could not log in from them.";

class UsersPage : public ui::WebPage {
 public:
  // Builds the layout, binds the handlers and raises every control's opening event, then the
  // page's own. An exception of an opening handler goes to the session's handling; any other
  // leaves the constructor. Use Create.
  UsersPage();

  // A new page named `name`, added to the current browser session when there is one. Its caller
  // is the session's page accessor, which passes "UsersPage".
  static std::shared_ptr<UsersPage> Create(const std::string& name);

  // The Update button's localisable caption, asked for with an empty language.
  static constexpr LocalText klocalUpdateb{"UsersPage.klocalUpdateb", "Update"};

  // Controls, in the order the constructor makes them; owned by the page.
  ui::WebListBox* List;
  ui::WebButton* AddButton;
  ui::WebButton* EditButton;
  ui::WebButton* DeleteButton;
  AddUserDialog* AddUserDialog1;
  AddUserDialog* EditUserDialog1;
  ui::WebButton* UpdateButton;
  portal::Navigation* Navigation1;

  // Handlers. They may yield the baton (through update).
  void List_SelectionChanged(ui::WebListBox& list, const std::vector<int64_t>& rows);
  void List_DoublePressed(ui::WebListBox& list, int64_t row, int64_t column);
  void AddButton_Pressed(ui::WebButton& button);
  void EditButton_Pressed(ui::WebButton& button);
  void DeleteButton_Pressed(ui::WebButton& button);
  void AddUserDialog1_Dismissed(AddUserDialog& dialog);
  void EditUserDialog1_Dismissed(AddUserDialog& dialog);
  void UpdateButton_Pressed(ui::WebButton& button);
  // The page being shown: reloads the list.
  void Event_Shown() override;

  // Empties List and fills it with the accounts not marked deleted, in the database's order,
  // when the session's account is an administrator now. Raises NilObjectError outside a browser
  // session (before touching the list) or without a database (after emptying it). A failing
  // query is logged with the database's message alone. May yield the baton (once per row).
  void update();
  // Loads the selected account into EditUserDialog1 and shows it; nothing without a selection
  // or when the account is gone.
  void doEdit();
  // Marks the selected account deleted, empties the token table and reloads the list.
  void doDelete();
  // Inserts the account entered in `dialog`, reloads the list and empties the dialog. Entries
  // it refuses (their rule, a login in use) are left as typed and the refusal answered: the
  // dialog is shown again with it, so nothing typed is lost.
  std::optional<std::string_view> AddUser(AddUserDialog& dialog);
  // Saves `dialog` into the account that doEdit loaded, empties the token table and reloads;
  // refusals as AddUser's.
  std::optional<std::string_view> EditUser(AddUserDialog& dialog);

 private:
  // Guarded by the baton
  std::optional<int64_t> editing_row_ GUARDED_BY(baton);  // the account EditUserDialog1 holds
};

}  // namespace tolvane::admin

#endif  // TOLVANE_PORTAL_ADMIN_USERS_PAGE_H_
