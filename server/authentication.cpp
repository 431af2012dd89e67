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
#include "server/account_reader.h"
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
// the name is throttled; sets the account's right and its row as the login read it. Makes no
// token. Database errors are logged with the database's message alone; a login with the earlier
// versions' published password is logged unless `logged` says its line was written already.
bool CheckPassword(sqlite::Database* db, const std::string& user, const std::string& pass,
                   const std::string& address, bool& admin, AccountRow& account,
                   bool logged = false) REQUIRES(baton) {
  if (db == nullptr) return false;
  LoginThrottle& throttle = LoginThrottle::Global();
  LoginThrottle::Pending check(address, user, throttle.Begin(address, user, LoginThrottle::Now()));
  if (check.refusal() == LoginThrottle::Refusal::kAddress) return false;
  // A login refused for its name is looked up and its password hashed all the same, so that its
  // time does not set apart a name that others are guessing (an account's name, mostly) from
  // the names around it; the answer is "denied" either way.
  const bool refused = check.refusal() == LoginThrottle::Refusal::kName;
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
  const AccountRow row = AccountReader::RowOf(*rows);
  rows.reset();
  bool matched;
  {
    BatonReleaser release;  // hashing holds no baton
    matched = PasswordMatches(pass, row.seed, row.hash, found);
    // Ended before the baton is taken again: a Begin waiting for it holds the baton.
    check.End(matched ? LoginThrottle::Outcome::kRight : LoginThrottle::Outcome::kWrong);
  }
  throttle.WriteDueLines(LoginThrottle::Now());  // the lines a failure made
  if (refused || !matched) return false;
  ClientLogScope::Authenticated();
  admin = row.admin;
  if (WellKnownPasswordAccounts::Global().NoteLogin(row.login, row.hash, pass) && !logged)
    WriteLog(WellKnownPasswordLoginLine(row.login, "client API", address), true);
  account = row;
  return true;
}

// CheckPassword without the baton, for callers that pass: the account when the address and name
// are not throttled and the password matches, with the line that CheckPassword would log for it
// in `login_line` (a login with the earlier versions' published password) or ""; nullopt
// otherwise (a wrong password, an unknown name, a refusal, a query that failed), leaving the
// answer and any log line to CheckPassword. A wrong password is counted here, and the whole
// path's check of the same request takes that count over. An unknown name costs the
// same hashing as a known one.
std::optional<AccountRow> CheckPasswordWithoutBaton(AccountReader& accounts,
                                                    const std::string& user,
                                                    const std::string& pass,
                                                    const std::string& address,
                                                    std::string& login_line) {
  LoginThrottle& throttle = LoginThrottle::Global();
  LoginThrottle::Pending check(address, user,
                               throttle.BeginWithoutBaton(address, user, LoginThrottle::Now()));
  if (check.refusal() == LoginThrottle::Refusal::kAddress) return std::nullopt;
  std::optional<AccountReader::Answer> account = accounts.Find(user);
  if (!account) return std::nullopt;
  // A name's refusal costs the lookup and the hash as any failed login does (CheckPassword).
  if (!PasswordMatches(pass, account->row.seed, account->row.hash, account->found)) {
    // Counted here, once: the whole path checks the request again without counting it again.
    check.End(LoginThrottle::Outcome::kWrong, /*again=*/true);
    return std::nullopt;
  }
  if (check.refusal() != LoginThrottle::Refusal::kNone) return std::nullopt;
  check.End(LoginThrottle::Outcome::kRight);
  login_line.clear();
  // Ordinary logins leave the set to the whole path's logins and its periodic check: the
  // password in hand is compared only when it may be the published one.
  if (IsWellKnownPassword(pass) &&
      WellKnownPasswordAccounts::Global().NoteLogin(account->row.login, account->row.hash, pass))
    login_line = WellKnownPasswordLoginLine(account->row.login, "client API", address);
  return std::move(account->row);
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
    // The password is hashed with the baton released: an edit of a user that comes between
    // reading the account and storing its token clears the table, and the generation check
    // then stores none.
    uint64_t generation = verified_->generation();
    bool admin = false;
    AccountRow account;
    if (!CheckPassword(db().get(), c.user, c.pass, request.remote_address, admin, account))
      return std::string();
    std::string token = SessionTokenTable::NewToken();
    if (!verified_->AddUnlessCleared(
            token, now, admin, {account.login, account.row, request.remote_address, account.hash},
            generation))
      return std::string();
    is_admin = admin;
    return token;
  } catch (...) {
    return std::string();
  }
}

// The table and the clock are set while the application opens, before the web host takes a
// request, and never replaced while it runs (tests set the clock before their requests).
SessionTokenTable* App::TokensWithoutBaton() const NO_THREAD_SAFETY_ANALYSIS {
  return verified_.get();
}
double App::NowWithoutBaton() const NO_THREAD_SAFETY_ANALYSIS { return clock_(); }

std::optional<App::Caller> App::CallerWithoutBaton(const http::Request& request) {
  SessionTokenTable* tokens = TokensWithoutBaton();
  if (tokens == nullptr) return std::nullopt;
  Credentials c = ReadCredentials(request);
  Caller caller;
  if (!c.token.empty()) {
    // An unknown token may come with a name and password, an expired one leaves the table: both
    // are the whole path's.
    if (!tokens->RenewIfValid(c.token, NowWithoutBaton(), &caller.admin)) return std::nullopt;
    caller.token = std::move(c.token);
    return caller;
  }
  if (c.user.empty() || c.pass.empty()) return std::nullopt;
  std::optional<AccountRow> account = CheckPasswordWithoutBaton(
      accounts_, c.user, c.pass, request.remote_address, caller.login_line);
  if (!account) return std::nullopt;
  caller.admin = account->admin;
  caller.account = std::move(account->login);
  return caller;
}

std::optional<http::HeadCredentials> App::HeadCredentialsWithoutBaton(
    const http::Request& head) {
  // A login with the published password has a line to log, which the request's own check
  // writes: its body stays a stranger's rather than this thread waiting for the log.
  const Credentials c = ReadCredentials(head);
  if (c.token.empty() && IsWellKnownPassword(c.pass)) return std::nullopt;
  std::optional<Caller> caller = CallerWithoutBaton(head);
  if (!caller || !caller->login_line.empty()) return std::nullopt;
  http::HeadCredentials shown{std::move(caller->account), caller->admin};
  if (!caller->token.empty() &&
      !TokensWithoutBaton()->Identify(caller->token, &shown.account, &shown.administrator))
    return std::nullopt;
  shown.account = text::ToUpper(shown.account);
  return shown;
}

bool App::LoginWithoutBaton(const http::Request& request, http::Response& response,
                            std::vector<std::string>& lines) {
  SessionTokenTable* tokens = TokensWithoutBaton();
  // Its line is queued with the answer; without the writer the whole path logs it.
  if (tokens == nullptr || !ServerContext::Global().QueuesClientLines()) return false;
  const uint64_t generation = tokens->generation();
  Credentials c = ReadCredentials(request);
  std::string token, login_line;
  bool admin = false;
  if (!c.token.empty()) {
    std::optional<Caller> caller = CallerWithoutBaton(request);
    if (!caller) return false;
    token = std::move(caller->token);
    admin = caller->admin;
    NameCaller(*this, request, response.account, response.administrator);
  } else {
    if (c.user.empty() || c.pass.empty()) return false;
    std::optional<AccountRow> account =
        CheckPasswordWithoutBaton(accounts_, c.user, c.pass, request.remote_address, login_line);
    if (!account) return false;
    token = SessionTokenTable::NewToken();
    admin = account->admin;
    if (!tokens->AddUnlessCleared(
            token, NowWithoutBaton(), admin,
            {account->login, account->row, request.remote_address, account->hash}, generation))
      return false;
    // The account just read names the caller: no second lookup.
    response.account = text::ToUpper(account->login);
    response.administrator = admin;
  }
  response.authenticated = true;  // the password or the token was right
  if (!login_line.empty()) lines.push_back(std::move(login_line));
  Json answer = Json::Object();
  answer.Set("action", "login");
  answer.Set("result", "accepted");
  answer.Set("token", token);
  answer.Set("admin", admin);
  WriteAnswer(response, answer);
  return true;
}

bool App::Validate(const http::Request& request, Json& answer, bool require_admin,
                   bool head_checked) {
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
    AccountRow account;
    if (!CheckPassword(db().get(), c.user, c.pass, request.remote_address, admin, account,
                       head_checked))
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
