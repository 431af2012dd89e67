// Session tokens and authentication of the client API: "login", the check every other action
// runs (Validate), and forgetting every token when a user changes.
#include "foundation/login_throttle.h"
#include "foundation/password.h"
#include "foundation/server_common.h"
#include "foundation/server_database.h"
#include "foundation/server_log.h"
#include "foundation/server_log_budget.h"
#include "foundation/well_known_password.h"
#include "platform/errors/errors.h"
#include "platform/text/text.h"
#include "server/app.h"
#include "server/client_api.h"

namespace tolvane {
namespace {

struct Credentials {
  std::string user;
  std::string pass;
  std::string token;
};

// "user", "pass" and "token", trimmed; never hexadecimal.
Credentials ReadCredentials(const http::Request& request) {
  return {text::Trim(request.Header("user")), text::Trim(request.Header("pass")),
          text::Trim(request.Header("token"))};
}

// Checks a login name and password against the enabled accounts of `db`, unless the address or
// the name is throttled; sets the account's name and right. Makes no token. Database errors are
// logged with the database's message alone.
bool CheckPassword(sqlite::Database* db, const std::string& user, const std::string& pass,
                   const std::string& address, bool& admin, std::string& account) REQUIRES(baton) {
  if (db == nullptr) return false;
  LoginThrottle& throttle = LoginThrottle::Global();
  const LoginThrottle::Refusal refusal =
      throttle.Check(address, user, LoginThrottle::Now()).refusal;
  if (refusal == LoginThrottle::Refusal::kAddress) return false;
  // A login refused for its name is looked up and its password hashed all the same, so that its
  // time does not set apart a name that others are guessing (an account's name, mostly) from
  // the names around it; the answer is "denied" either way.
  const bool refused = refusal == LoginThrottle::Refusal::kName;
  std::unique_ptr<sqlite::RowSet> rows;
  try {
    auto statement = db->Prepare(kLoginAccountQuery);
    BindText(*statement, 0, user);
    rows = statement->Select();
  } catch (const DatabaseError&) {
    // A query the database refuses (a damaged or missing table) is logged like one that fails
    // when it runs; the error state holds the database's message.
  }
  if (db->Error()) {
    WriteLog(db->ErrorMessage(), true);
    return false;
  }
  if (!rows || rows->AfterLastRow()) return false;
  const bool found = rows->ColumnInteger("Found") != 0;
  const bool matches = PasswordMatches(pass, ColumnText(*rows, "HashSeed"),
                                       ColumnText(*rows, "PasswordHash"), found);
  if (refused) return false;
  if (!matches) {
    throttle.Failed(address, user, LoginThrottle::Now());
    return false;
  }
  throttle.Succeeded(address, user, LoginThrottle::Now());
  ClientLogScope::Authenticated();
  admin = rows->ColumnInteger("Admin") != 0;
  account = ColumnText(*rows, "Login");
  if (WellKnownPasswordAccounts::Global().NoteLogin(account, ColumnText(*rows, "PasswordHash"),
                                                    pass))
    WriteLog(WellKnownPasswordLoginLine(account, "client API", address), true);
  return true;
}

}  // namespace

std::string App::TestLogin(const http::Request& request, bool& is_admin) {
  AssertBatonHeld();
  try {
    is_admin = false;
    Credentials c = ReadCredentials(request);
    double now = clock_();
    if (!c.token.empty() && verified_) {
      bool admin = false;
      switch (verified_->Use(c.token, now, &admin)) {
        case SessionTokenTable::Check::kValid:
          ClientLogScope::Authenticated();
          is_admin = admin;
          return c.token;
        case SessionTokenTable::Check::kExpired:
          return std::string();
        case SessionTokenTable::Check::kUnknown:
          break;
      }
    }
    if (c.user.empty() || c.pass.empty() || !verified_) return std::string();
    // Nothing below yields, so no edit of a user can come between reading the account and
    // storing its token; the generation check keeps that true should that change.
    uint64_t generation = verified_->generation();
    bool admin = false;
    std::string account;
    if (!CheckPassword(db().get(), c.user, c.pass, request.remote_address, admin, account))
      return std::string();
    if (verified_->generation() != generation) return std::string();
    std::string token = SessionTokenTable::NewToken();
    verified_->Add(token, now, admin, account);
    is_admin = admin;
    return token;
  } catch (...) {
    return std::string();
  }
}

std::optional<std::string> App::ValidTokenShared(const http::Request& request) {
  std::string token = ReadCredentials(request).token;
  if (!verified_ || token.empty() || !verified_->RenewIfValid(token, clock_(), nullptr))
    return std::nullopt;
  return token;
}

bool App::Validate(const http::Request& request, Json& answer, bool require_admin) {
  AssertBatonHeld();
  try {
    Credentials c = ReadCredentials(request);
    if (!c.token.empty() && verified_) {
      bool admin = false;
      switch (verified_->Use(c.token, clock_(), &admin)) {
        case SessionTokenTable::Check::kValid:
          ClientLogScope::Authenticated();
          answer.Set("token", c.token);
          return admin || !require_admin;
        case SessionTokenTable::Check::kExpired:
          return false;
        case SessionTokenTable::Check::kUnknown:
          break;
      }
    }
    if (c.user.empty() || c.pass.empty()) {
      answer.Set("result", "invalid_user");
      return false;
    }
    // The name and password pass for this request only: no token is stored, since none is
    // handed out.
    bool admin = false;
    std::string account;
    if (!CheckPassword(db().get(), c.user, c.pass, request.remote_address, admin, account))
      return false;
    return admin || !require_admin;
  } catch (...) {
    return false;
  }
}

void App::login(const http::Request& request, http::Response& response) {
  AssertBatonHeld();
  bool is_admin = false;
  std::string token = TestLogin(request, is_admin);
  Json answer = Json::Object();
  answer.Set("action", "login");
  AnswerFrame("login", response, answer, [&]() REQUIRES(baton) {
    if (text::Trim(token).empty()) {
      answer.Set("result", "denied");
      answer.Set("admin", false);
    } else {
      answer.Set("result", "accepted");
      answer.Set("token", token);
      answer.Set("admin", is_admin);
    }
    WriteAnswer(response, answer);
  });
}

void App::invalidateTokens() {
  AssertBatonHeld();
  if (verified_) {
    verified_->Clear();
  } else {
    verified_ = std::make_unique<SessionTokenTable>();
  }
}

}  // namespace tolvane
