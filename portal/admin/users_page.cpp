#include "portal/admin/users_page.h"

#include <optional>
#include <string_view>
#include <utility>

#include "foundation/password.h"
#include "foundation/server_common.h"
#include "foundation/server_database.h"
#include "foundation/server_log.h"
#include "foundation/well_known_password.h"
#include "platform/errors/errors.h"
#include "platform/text/names.h"
#include "platform/text/text.h"
#include "platform/threads/baton.h"
#include "portal/admin/user_accounts.h"
#include "portal/session/show_message.h"

namespace tolvane::admin {

namespace {

// Set at start-up; guarded by the baton.
std::function<void()> g_invalidate_tokens GUARDED_BY(baton);

// The session's database connection; raises NilObjectError without one.
sqlite::Database& RequireDatabase(portal::Session& session) {
  if (!session.db) throw NilObjectError("The browser session has no database");
  return *session.db;
}

void InvalidateTokens() {
  AssertBatonHeld();  // called by page events, which run holding it
  if (g_invalidate_tokens) g_invalidate_tokens();
}

// The message that refuses the dialog's entries, or nullopt when they may be saved: the
// dialog's length rule, then the name rule for the login, then blanks at either end, which the
// clients would cut off (an empty password when editing keeps the stored one).
std::optional<std::string_view> RefusalOfEntries(std::string_view login, std::string_view password,
                                                 bool is_edit) {
  if (!EntriesAcceptable(login, password, is_edit)) return kEntriesRefusedMessage;
  if (!text::IsValidName(login)) return kLoginCharactersMessage;
  if (text::Trim(login) != login) return kLoginBlanksMessage;
  if (text::Trim(password) != password) return kPasswordBlanksMessage;
  return std::nullopt;
}

std::string FlagsText(bool admin, bool disabled) {
  return std::string(admin ? "Admin" : "User") + ", " + (disabled ? "Disabled" : "Enabled");
}

// Logs a failed write as the system does and returns the database's message. The message is
// taken before logging, which runs its own statement on the same connection.
std::string LogWriteError(sqlite::Database& db) REQUIRES(baton) {
  std::string message = db.ErrorMessage();
  WriteLog("Database Error: " + message, true);
  return message;
}

void ShowFailure(std::string_view sentence, const std::string& message) {
  ShowMessage(std::string(sentence) + "\r\n" + message);
}

// Commits and applies the system's rule: statements run in autocommit mode, so "no transaction
// is active" is the usual answer and is ignored; any other error is logged and, with
// `tell`, shown.
void CommitChanges(sqlite::Database& db, bool tell) REQUIRES(baton) {
  if (db.Commit() || NoTransactionIsActive(db)) return;
  std::string message = LogWriteError(db);
  if (tell) ShowFailure(kCommitFailedMessage, message);
}

// Prepares `sql`, or gives null when the database refuses it; the connection's error state then
// holds the message, which the caller reports like a failed run.
std::unique_ptr<sqlite::Statement> PrepareOrNull(sqlite::Database& db, std::string_view sql) {
  try {
    return db.Prepare(sql);
  } catch (const DatabaseError&) {
    return nullptr;
  }
}

// The RowID of the list's selected row, or nullopt without a valid selection.
std::optional<int64_t> SelectedRow(const ui::WebListBox& list) {
  int64_t index = list.SelectedRowIndex();
  if (index < 0 || index >= list.RowCount()) return std::nullopt;
  return RowIdFromTag(list.RowTagAt(index));
}

}  // namespace

void SetInvalidateTokens(std::function<void()> invalidate) {
  AssertBatonHeld();
  g_invalidate_tokens = std::move(invalidate);
}

UsersPage::UsersPage() {
  title = "Tolvane Server User Administration";
  SetDesignSize(554, 574);
  minimum_width = 300;
  minimum_height = 400;
  allow_tab_order_wrap = true;

  List = Add<ui::WebListBox>("List");
  PlaceControl(*List, {20, 84, 514, 424, true, true, true, true, 0});
  List->column_count = 2;
  // The flags column holds its longest text, "Admin, Disabled", whole.
  List->column_widths = "*,140";
  List->has_header = true;
  List->SetHeaderAt(0, "User Name");
  List->SetHeaderAt(1, "");
  List->selection_type = ui::WebListBox::SelectionType::kSingle;
  List->selected_row_color = ui::Color::Rgb(0x0272D3);
  List->default_row_height = 49;
  List->grid_lines = ui::WebListBox::GridLines::kBoth;
  List->has_border = true;
  List->highlight_sorted_column = true;
  List->no_rows_message = "No users";
  List->processing_message = "working...";

  AddButton = Add<ui::WebButton>("AddButton");
  PlaceControl(*AddButton, {20, 516, 68, 38, true, false, false, true, 2});
  AddButton->caption = "Add";
  AddButton->indicator = ui::Indicator::kPrimary;

  EditButton = Add<ui::WebButton>("EditButton");
  PlaceControl(*EditButton, {96, 516, 68, 38, true, false, false, true, 3});
  EditButton->caption = "Edit";
  EditButton->enabled = false;

  DeleteButton = Add<ui::WebButton>("DeleteButton");
  PlaceControl(*DeleteButton, {172, 516, 68, 38, true, false, false, true, 4});
  DeleteButton->caption = "Delete";
  DeleteButton->indicator = ui::Indicator::kWarning;
  DeleteButton->enabled = false;

  std::shared_ptr<AddUserDialog> add_dialog = AddUserDialog::Create("AddUserDialog1");
  PlaceControl(*add_dialog, {120, 120, 572, 466, true, true, false, false, 5});
  AddUserDialog1 = add_dialog.get();
  AddControl(std::move(add_dialog));

  std::shared_ptr<AddUserDialog> edit_dialog = AddUserDialog::Create("EditUserDialog1");
  PlaceControl(*edit_dialog, {140, 140, 572, 466, true, true, false, false, 6});
  EditUserDialog1 = edit_dialog.get();
  AddControl(std::move(edit_dialog));

  UpdateButton = Add<ui::WebButton>("UpdateButton");
  PlaceControl(*UpdateButton, {459, 516, 75, 38, false, false, true, true, 8});
  UpdateButton->caption = klocalUpdateb();

  std::shared_ptr<portal::Navigation> bar = portal::Navigation::Create("Navigation1");
  PlaceControl(*bar, {0, 0, 554, 76, true, true, true, false, 9});
  Navigation1 = bar.get();
  AddControl(std::move(bar));

  // The handlers capture the page, which owns every control they are bound to.
  List->selection_changed = [this](ui::WebListBox& list, const std::vector<int64_t>& rows) {
    List_SelectionChanged(list, rows);
  };
  List->double_pressed = [this](ui::WebListBox& list, int64_t row, int64_t column) {
    List_DoublePressed(list, row, column);
  };
  auto opening = [](ui::WebControl& control) { portal::Button2_Opening(control); };
  List->opening = opening;
  List->Open();
  AddButton->pressed = [this](ui::WebButton& b) { AddButton_Pressed(b); };
  AddButton->opening = opening;
  AddButton->Open();
  EditButton->pressed = [this](ui::WebButton& b) { EditButton_Pressed(b); };
  EditButton->opening = opening;
  EditButton->Open();
  DeleteButton->pressed = [this](ui::WebButton& b) { DeleteButton_Pressed(b); };
  DeleteButton->opening = opening;
  DeleteButton->Open();
  AddUserDialog1->dismissed = [this](ui::WebDialog&) { AddUserDialog1_Dismissed(*AddUserDialog1); };
  AddUserDialog1->Open();
  EditUserDialog1->dismissed = [this](ui::WebDialog&) {
    EditUserDialog1_Dismissed(*EditUserDialog1);
  };
  EditUserDialog1->Open();
  UpdateButton->pressed = [this](ui::WebButton& b) { UpdateButton_Pressed(b); };
  UpdateButton->opening = opening;
  UpdateButton->Open();
  Navigation1->Open();
  Open();
}

std::shared_ptr<UsersPage> UsersPage::Create(const std::string& name) {
  auto page = std::make_shared<UsersPage>();
  page->name = name;
  if (ui::WebSession* session = ui::CurrentWebSession()) {
    AssertBatonHeld();  // the session's event runs holding it
    session->AddPage(page);
  }
  return page;
}

void UsersPage::Event_Shown() {
  AssertBatonHeld();
  update();
}

void UsersPage::UpdateButton_Pressed(ui::WebButton&) {
  AssertBatonHeld();
  update();
}

void UsersPage::update() {
  AssertBatonHeld();
  portal::Session& session = portal::RequireCurrentSession();
  List->RemoveAllRows();
  sqlite::Database& db = RequireDatabase(session);
  // Listing the accounts is administration too: a session whose account lost its rights sees
  // none.
  if (!SessionIsAdministratorNow()) return;

  std::unique_ptr<sqlite::RowSet> rows = db.SelectSQL(
      "SELECT `RowID`, `Login`, `Admin`, `Disabled`, `Deleted` FROM `Users` WHERE `Deleted` = 0");
  if (db.Error()) WriteLog(db.ErrorMessage(), true);
  if (!rows) return;
  while (!rows->AfterLastRow()) {
    int64_t row = List->AddRow({ColumnText(*rows, "Login")});
    List->SetCellTextAt(
        row, 1, FlagsText(rows->ColumnInteger("Admin") != 0, rows->ColumnInteger("Disabled") != 0));
    List->SetRowTagAt(row, ColumnText(*rows, "RowID"));
    rows->MoveNext();
    Yield();
  }
}

void UsersPage::List_SelectionChanged(ui::WebListBox&, const std::vector<int64_t>&) {
  AssertBatonHeld();
  int64_t index = List->SelectedRowIndex();
  EditButton->enabled = index >= 0;
  if (index < 0) {
    DeleteButton->enabled = false;
    return;
  }
  // The account, not the login shown: a renamed own account is still one's own.
  std::optional<int64_t> row = RowIdFromTag(List->RowTagAt(index));
  std::optional<int64_t> own = SessionAccountRow();
  DeleteButton->enabled = !(row && own && *row == *own);
}

// --- Adding and deleting

void UsersPage::AddButton_Pressed(ui::WebButton&) {
  AssertBatonHeld();
  AddUserDialog1->isEdit = false;
  AddUserDialog1->Show();
}

namespace {

// Shows `dialog` again, as it was typed, with `refusal` over it.
void ShowRefused(AddUserDialog& dialog, std::string_view refusal) {
  dialog.Show();
  ShowMessage(refusal);
}

// After an account's password was set to `password` with the digest `digest`: a password that
// earlier versions gave every server is named in the top bar and in a message.
void WarnOfWellKnownPassword(portal::Navigation& navigation, std::string_view login,
                             std::string_view password, std::string_view digest) {
  AssertBatonHeld();
  if (!IsWellKnownPassword(password)) return;
  WellKnownPasswordAccounts::Global().NoteLogin(login, digest, password);
  navigation.RefreshPasswordWarning();
  ShowMessage(kWellKnownPasswordSetMessage);
}

}  // namespace

void UsersPage::AddUserDialog1_Dismissed(AddUserDialog& dialog) {
  AssertBatonHeld();
  if (dialog.ok) {
    if (const auto refusal = AddUser(dialog)) return ShowRefused(dialog, *refusal);
  }
  // The typed password lives no longer than its dialog's showing.
  dialog.Passwort->text.clear();
}

std::optional<std::string_view> UsersPage::AddUser(AddUserDialog& dialog) {
  AssertBatonHeld();
  portal::Session& session = portal::RequireCurrentSession();
  sqlite::Database& db = RequireDatabase(session);
  if (!CheckAdministratorRights()) return std::nullopt;
  // The disabled button is the browser's check; a forged event reaches this one.
  if (auto refusal = RefusalOfEntries(dialog.Login->text, dialog.Passwort->text, false))
    return refusal;
  const std::string login = text::Trim(dialog.Login->text);
  // Deleted accounts keep their logins, so the check counts them too.
  if (LoginTakenByOther(db, login, std::nullopt)) return kLoginTakenMessage;
  std::string seed = NewHashSeed();
  std::unique_ptr<sqlite::Statement> statement =
      PrepareOrNull(db,
                    "INSERT INTO `Users` (`HashSeed`, `Login`, `PasswordHash`, `Admin`, `Deleted`, "
                    "`Disabled`) VALUES (?, ?, ?, ?, ?, ?)");
  bool added = false;
  const std::string digest = HashPassword(dialog.Passwort->text, seed);
  if (statement) {
    BindText(*statement, 0, seed);
    BindText(*statement, 1, login);
    BindText(*statement, 2, digest);
    BindBoolean(*statement, 3, dialog.CheckAdmin->value);
    BindBoolean(*statement, 4, false);
    BindBoolean(*statement, 5, dialog.CheckDisabled->value);
    added = statement->Execute();
  }
  if (!added) ShowFailure(kAddFailedMessage, LogWriteError(db));
  CommitChanges(db, true);
  if (added) WarnOfWellKnownPassword(*Navigation1, login, dialog.Passwort->text, digest);
  update();
  dialog.Login->text.clear();
  dialog.Passwort->text.clear();
  dialog.CheckAdmin->value = false;
  dialog.CheckDisabled->value = false;
  return std::nullopt;
}

void UsersPage::DeleteButton_Pressed(ui::WebButton&) {
  AssertBatonHeld();
  doDelete();
}

void UsersPage::doDelete() {
  AssertBatonHeld();
  std::optional<int64_t> row = SelectedRow(*List);
  if (!row) return;
  portal::Session& session = portal::RequireCurrentSession();
  sqlite::Database& db = RequireDatabase(session);
  if (!CheckAdministratorRights()) return;
  if (row == SessionAccountRow()) {
    ShowMessage(kOwnAccountMessage);
    return;
  }
  if (LosesLastAdministrator(db, *row, false)) {
    ShowMessage(kLastAdministratorMessage);
    return;
  }
  auto statement = db.Prepare("UPDATE `Users` SET `Deleted` = 1 WHERE `RowID` = ?");
  BindInteger(*statement, 0, *row);
  if (!statement->Execute()) LogWriteError(db);
  CommitChanges(db, false);
  InvalidateTokens();
  update();
}

// --- Editing

void UsersPage::List_DoublePressed(ui::WebListBox&, int64_t, int64_t) {
  AssertBatonHeld();
  doEdit();
}

void UsersPage::EditButton_Pressed(ui::WebButton&) {
  AssertBatonHeld();
  doEdit();
}

void UsersPage::doEdit() {
  AssertBatonHeld();
  std::optional<int64_t> row = SelectedRow(*List);
  if (!row) return;
  portal::Session& session = portal::RequireCurrentSession();
  sqlite::Database& db = RequireDatabase(session);
  if (!CheckAdministratorRights()) return;
  std::optional<UserAccount> account = FindUser(db, *row);
  if (!account) return;
  editing_row_ = *row;
  AddUserDialog& dialog = *EditUserDialog1;
  dialog.isEdit = true;
  dialog.AddButton->caption = "Save";
  dialog.Login->text = account->login;
  dialog.Passwort->text.clear();
  dialog.CheckAdmin->value = account->admin;
  dialog.CheckDisabled->value = account->disabled;
  dialog.Show();
}

void UsersPage::EditUserDialog1_Dismissed(AddUserDialog& dialog) {
  AssertBatonHeld();
  if (dialog.ok) {
    // Still the same account's dialog: editing_row_ stays.
    if (const auto refusal = EditUser(dialog)) return ShowRefused(dialog, *refusal);
  }
  editing_row_.reset();
  dialog.Passwort->text.clear();
}

std::optional<std::string_view> UsersPage::EditUser(AddUserDialog& dialog) {
  AssertBatonHeld();
  if (!editing_row_) return std::nullopt;
  const int64_t row = *editing_row_;
  portal::Session& session = portal::RequireCurrentSession();
  sqlite::Database& db = RequireDatabase(session);
  if (!CheckAdministratorRights()) return std::nullopt;
  const std::string& login = dialog.Login->text;
  const std::string& password = dialog.Passwort->text;
  const bool admin = dialog.CheckAdmin->value;
  const bool disabled = dialog.CheckDisabled->value;
  if (auto refusal = RefusalOfEntries(login, password, true)) return refusal;
  if (LosesLastAdministrator(db, row, admin && !disabled)) return kLastAdministratorMessage;
  if (LoginTakenByOther(db, login, row)) return kLoginTakenMessage;

  std::unique_ptr<sqlite::Statement> statement;
  std::string digest;
  if (password.empty()) {
    statement = PrepareOrNull(db,
                              "UPDATE `Users` SET `Login` = ?, `Admin` = ?, `Disabled` = ? "
                              "WHERE `RowID` = ?");
    if (statement) BindInteger(*statement, 3, row);
  } else {
    // The seed is read at save time: another session may have changed the account meanwhile.
    // A disabled account is found too, so its new password is saved with the rest.
    std::optional<UserAccount> current = FindUser(db, row);
    if (!current) return std::nullopt;
    statement = PrepareOrNull(
        db,
        "UPDATE `Users` SET `Login` = ?, `Admin` = ?, `Disabled` = ?, `PasswordHash` = ? "
        "WHERE `RowID` = ?");
    if (statement) {
      digest = HashPassword(password, current->hash_seed);
      BindText(*statement, 3, digest);
      BindInteger(*statement, 4, row);
    }
  }
  bool saved = false;
  if (statement) {
    BindText(*statement, 0, login);
    BindBoolean(*statement, 1, admin);
    BindBoolean(*statement, 2, disabled);
    saved = statement->Execute();
  }
  if (!saved) ShowFailure(kSaveFailedMessage, LogWriteError(db));
  CommitChanges(db, true);
  if (saved && !password.empty()) {
    (void)CheckInitialPasswordFile(ServerContext::Global(), db);
    Navigation1->RefreshPasswordWarning();
    WarnOfWellKnownPassword(*Navigation1, login, password, digest);
  }
  InvalidateTokens();
  update();
  return std::nullopt;
}

}  // namespace tolvane::admin
