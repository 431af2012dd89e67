/*
 * Builds the login form and handles its events. Typing in either field reruns TestButtons,
 * pressing the button runs RunLogin and then clears the password, and opening looks for a
 * password-reset token in the URL. RunLogin consults the login throttle before the database, looks
 * the account up, checks the password and reports the outcome to the throttle. For an
 * administrator it then marks the session logged in, remembers the login name in a cookie and
 * stores a digest of a fresh secret.
 */
#include "portal/session/login_container.h"

#include "foundation/login_throttle.h"
#include "foundation/password.h"
#include "foundation/server_common.h"
#include "foundation/server_database.h"
#include "foundation/server_log.h"
#include "foundation/well_known_password.h"
#include "platform/crypto/crypto.h"
#include "platform/errors/errors.h"
#include "platform/text/text.h"
#include "portal/session/internal/query.h"
#include "portal/session/session.h"
#include "portal/session/show_message.h"

namespace tolvane::portal {
namespace {

// Counts decoded characters after trimming, not bytes, so four two-byte characters count as 4.
size_t TrimmedLength(std::string_view s) { return text::DecodeUtf8(text::Trim(s)).size(); }

ui::WebTextField* AddField(ui::WebContainer& form, const char* name, int top, int tab_index) {
  auto* field = form.Add<ui::WebTextField>(name);
  field->left = 20, field->top = top, field->width = 220, field->height = 40;
  field->allow_autocomplete = false;
  field->allow_spellcheck = false;
  field->tab_index = tab_index;
  return field;
}

ui::WebLabel* AddCaption(ui::WebContainer& form, const char* name, int top, std::string caption,
                         uint32_t colour, int tab_index) {
  auto* label = form.Add<ui::WebLabel>(name);
  label->left = 20, label->top = top, label->width = 100, label->height = 22;
  label->text = std::move(caption);
  label->font_size = 14;
  label->text_color = ui::Color::Rgb(colour);
  label->tab_index = tab_index;
  return label;
}

// Now with the year increased by one; 29 February becomes 28 February.
DateTime OneYearFromNow() {
  DateTime t = DateTime::Now();
  t.year += 1;
  // A year after a leap year is never one, so the 29th would not exist in it.
  if (t.month == 2 && t.day == 29) t.day = 28;
  return t;
}

}  // namespace

std::shared_ptr<LoginContainer> LoginContainer::Create(const std::string& name) {
  auto form = std::make_shared<LoginContainer>();
  form->name = name;
  return form;
}

LoginContainer::LoginContainer() {
  SetDesignSize(260, 270);
  Rectangle1 = Add<ui::WebRectangle>("Rectangle1");
  Rectangle1->left = 0, Rectangle1->top = 0, Rectangle1->width = 260, Rectangle1->height = 270;
  Rectangle1->has_background_color = true;
  Rectangle1->background_color = ui::Color::Rgb(0x000000);
  Rectangle1->tab_index = 6;
  Label1 = AddCaption(*this, "Label1", 14, klocalLogin(), 0xFBFFFF, 0);
  Login = AddField(*this, "Login", 44, 1);
  Label2 = AddCaption(*this, "Label2", 92, klocalPassword(), 0xFFFFFF, 2);
  Passwort = AddField(*this, "Passwort", 122, 3);
  Passwort->input_type = ui::WebTextField::InputType::kPassword;
  LoginButton = Add<ui::WebButton>("LoginButton");
  LoginButton->left = 20, LoginButton->top = 212, LoginButton->width = 220,
  LoginButton->height = 38;
  LoginButton->caption = klocalLoginb();
  // Starts disabled; TestButtons enables it once both fields are long enough.
  LoginButton->enabled = false;
  LoginButton->is_default = true;
  LoginButton->indicator = ui::Indicator::kPrimary;
  LoginButton->tab_index = 5;

  // Handlers are attached before each Open so that the opening handlers run during it.
  Rectangle1->opening = [this](ui::WebControl& c) { Rectangle1_Opening(c); };
  Rectangle1->Open();
  Label1->Open();
  Login->opening = [this](ui::WebControl& c) { Login_Opening(c); };
  Login->text_changed = [this](ui::WebTextField& f) { Login_TextChanged(f); };
  Login->Open();
  Label2->Open();
  Passwort->text_changed = [this](ui::WebTextField& f) { Passwort_TextChanged(f); };
  Passwort->Open();
  LoginButton->pressed = [this](ui::WebButton& b) { LoginButton_Pressed(b); };
  LoginButton->Open();
}

void LoginContainer::Rectangle1_Opening(ui::WebControl& rectangle) {
  ui::WebStyle style;
  style.background_color = ui::Color::Rgb(0x000000);
  style.border_color = ui::Color::Rgb(0x000000);
  rectangle.style = style;
}

void LoginContainer::Login_Opening(ui::WebControl& field) {
  AssertBatonHeld();  // events run holding it
  // Pre-fills the name that RunLogin stores in the "Login" cookie after a successful login.
  static_cast<ui::WebTextField&>(field).text = RequireCurrentSession().Cookies().Value("Login");
}

void LoginContainer::Event_Shown() { Login->SetFocus(); }

void LoginContainer::Login_TextChanged(ui::WebTextField&) { TestButtons(); }
void LoginContainer::Passwort_TextChanged(ui::WebTextField&) { TestButtons(); }
void LoginContainer::LoginButton_Pressed(ui::WebButton&) {
  // The typed password leaves the server and the page as soon as the attempt ends, whatever
  // its outcome, so an unattended browser does not keep it.
  struct ClearPassword {
    LoginContainer& form;
    ~ClearPassword() {
      form.Passwort->text.clear();
      // The emptied password has length 0, so this disables the button again.
      form.TestButtons();
    }
  } clear{*this};
  RunLogin();
}

void LoginContainer::TestButtons() {
  // "abc " trims to 3 characters and disables; "abcd" with a password "abcd" enables, since the
  // password needs more than 3.
  if (TrimmedLength(Login->text) < 4) {
    LoginButton->enabled = false;
    return;
  }
  LoginButton->enabled = TrimmedLength(Passwort->text) > 3;
}

void LoginContainer::RunLogin() {
  AssertBatonHeld();
  portal::Session& session = RequireCurrentSession();
  const std::string login = Login->text;
  // The name is not trimmed here; an empty one returns with no message.
  if (login.empty()) return;
  if (!session.db) {
    ShowMessage("No open database.");
    return;
  }
  // A throttled address or name is told so and when to try again, without the password
  // checked: the owner of a guessed account must not take it for a wrong password.
  LoginThrottle& throttle = LoginThrottle::Global();
  const std::string address = session.RemoteAddress();
  LoginThrottle::Pending check(address, login,
                               throttle.Begin(address, login, LoginThrottle::Now()));
  if (check.refusal() != LoginThrottle::Refusal::kNone) {
    const std::string reason = LoginThrottle::Explain(check.verdict());
    WriteLog("Portal login of " + QuotedForLog(login) + " from " + address + " refused: " + reason,
             true);
    ShowMessage(reason);
    return;
  }
  sqlite::Database& db = *session.db;
  std::unique_ptr<sqlite::RowSet> rows = internal::RunQuery(
      db, kLoginAccountQuery, [&](sqlite::Statement& s) { BindText(s, 0, login); });
  if (db.Error()) WriteLog(db.ErrorMessage(), true);
  // Unknown names are told apart by the Found column, not by a missing row, so an empty result is
  // reported as a database error.
  if (!rows || rows->AfterLastRow()) {
    ShowMessage("Database error. Please try again later.");
    return;
  }
  const bool found = rows->ColumnInteger("Found") != 0;
  const std::string seed = ColumnText(*rows, "HashSeed");
  const std::string stored = ColumnText(*rows, "PasswordHash");
  // An unknown name still goes through the check and reaches the throttle as a wrong attempt.
  const bool matched = PasswordMatches(Passwort->text, seed, stored, found);
  check.End(matched ? LoginThrottle::Outcome::kRight : LoginThrottle::Outcome::kWrong);
  throttle.WriteDueLines(LoginThrottle::Now());  // the lines a failure made
  if (!matched) {
    ShowMessage("Invalid login or password!");
    return;
  }
  if (WellKnownPasswordAccounts::Global().NoteLogin(ColumnText(*rows, "Login"), stored,
                                                    Passwort->text))
    WriteLog(WellKnownPasswordLoginLine(ColumnText(*rows, "Login"), "portal", address), true);
  // A non-administrator with the right password has already counted as a right attempt and been
  // noted above, but the session stays logged out.
  if (rows->ColumnInteger("Admin") == 0) {
    session.MessageBox("Only administrators can log into the web portal");
    return;
  }
  session.Admin = true;
  session.Login = ColumnText(*rows, "Login");
  // The session is the row's, whatever the row is called later.
  session.account_row = rows->ColumnInteger("Row");
  session.account_row_login = session.Login;

  ui::CookieOptions cookie;
  cookie.expires = OneYearFromNow();
  cookie.http_only = true;
  cookie.same_site = "Lax";
  cookie.secure = session.secure();
  // The cookie holds the name as typed, not the row's Login column, for a year, HTTP-only,
  // SameSite Lax, and secure only on a secure session.
  session.Cookies().Set("Login", login, cookie);

  // The secret never leaves the server; only its digest is stored.
  std::string secret =
      HashPassword(stored + login + text::HexEncode(crypto::RandomBytes(32)), seed);
  try {
    auto update = db.Prepare("UPDATE Users SET LoginSecret=? WHERE Login=?");
    BindText(*update, 0, HashPassword(secret, ""));
    BindText(*update, 1, login);
    update->Execute();
  } catch (const DatabaseError&) {
  }
  if (db.Error()) WriteLog(db.ErrorMessage(), true);
  WriteLog("Login of " + ForLog(session.Login) + " from " + session.RemoteAddress(), true);
  session.GoHome();
}

void LoginContainer::Event_Opening() {
  AssertBatonHeld();
  portal::Session& session = RequireCurrentSession();
  const std::string token = session.URLParameter("PW");
  if (token.empty()) return;
  if (!session.db) {
    // Leave the browser on the login page with a reason, not an empty page.
    ShowMessage("No open database.");
    return;
  }
  sqlite::Database& db = *session.db;
  std::unique_ptr<sqlite::RowSet> rows =
      internal::RunQuery(db,
                         "SELECT `Login` FROM `Users` WHERE `Deleted` = 0 AND `Disabled` = 0 AND "
                         "`PasswordResetToken` = ? AND `PasswordResetTime` >= ?",
                         [&](sqlite::Statement& s) {
                           BindText(s, 0, token);
                           // Only a token set within the last 5 minutes matches: 5 × 60 = 300
                           // seconds before now.
                           BindDate(s, 1, DateTime::FromUnix(DateTime::Now().ToUnix() - 5 * 60));
                         });
  if (db.Error()) {
    WriteLog(db.ErrorMessage(), true);
    return;
  }
  // No matching token leaves the form as it is, silently.
  if (!rows || rows->AfterLastRow()) return;
  ResetLogin = NormalizeToUTF8(ColumnText(*rows, "Login"));
  Passwort->text = "";
  Login->text = ResetLogin;
  // The form is pre-filled with the account's name and an empty password for the new one.
  LoginButton->caption = "Save";
  ShowMessage("Please enter new password and click save.");
}

// These ignore the language and return fixed English text.
std::string LoginContainer::klocalLogin(std::string_view) { return "Login:"; }
std::string LoginContainer::klocalPassword(std::string_view) { return "Password:"; }
std::string LoginContainer::klocalLoginb(std::string_view) { return "Login"; }
std::string LoginContainer::klocalRememberMe(std::string_view) { return "Remember me"; }

}  // namespace tolvane::portal
