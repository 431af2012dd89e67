#include "server/password_watch.h"

#include <algorithm>

#include "foundation/login_throttle.h"
#include "foundation/server_common.h"
#include "foundation/server_log.h"
#include "platform/errors/errors.h"
#include "platform/text/text.h"
#include "portal/session/session.h"

namespace tolvane {

std::optional<PasswordChanges::Digests> PasswordChanges::ReadDigests(sqlite::Database& db) {
  AssertBatonHeld();
  std::unique_ptr<sqlite::RowSet> rows = db.SelectSQL(
      // Enabled as the login query has it.
      "SELECT `RowID`, `Login`, `PasswordHash`, (`Deleted` = 0 AND `Disabled` = 0) IS 1, "
      "IFNULL(`Deleted`, 0), IFNULL(`Admin`, 0) FROM `Users`");
  if (!rows) return std::nullopt;
  Digests digests;
  for (; !rows->AfterLastRow(); rows->MoveNext()) {
    digests[rows->ColumnInteger(0)] = {ColumnText(*rows, 1), ColumnText(*rows, 2),
                                       rows->ColumnInteger(3) != 0, rows->ColumnInteger(4) != 0,
                                       rows->ColumnInteger(5) != 0};
  }
  return digests;
}

std::vector<PasswordChanges::Account> PasswordChanges::Poll(sqlite::Database& db,
                                                            bool changed_here) {
  AssertBatonHeld();
  std::unique_ptr<sqlite::RowSet> version = db.SelectSQL("PRAGMA data_version");
  if (!version || version->AfterLastRow()) return {};
  const int64_t data_version = version->ColumnInteger(0);
  const bool first = db_ != &db;
  const bool changed_elsewhere = !first && data_version != data_version_;
  if (!first && !changed_elsewhere && !changed_here) return {};
  std::optional<Digests> digests = ReadDigests(db);
  if (!digests) return {};  // the next poll tries again
  std::vector<Account> changed;
  if (changed_elsewhere) {
    for (const auto& [row, before] : digests_) {
      auto it = digests->find(row);
      const Digest now = it != digests->end() ? it->second : Digest{before.login, {}, false, true};
      if (before.enabled == now.enabled && before.digest == now.digest &&
          before.admin == now.admin)
        continue;
      // What takes credentials away; an account enabled or given the right again ends nothing.
      std::optional<Change> change;
      if (before.enabled && !now.enabled)
        change = now.deleted ? Change::kDeleted : Change::kDisabled;
      else if (before.digest != now.digest)
        change = Change::kPassword;
      else if (before.admin && !now.admin)
        change = Change::kNotAdmin;
      changed.push_back({row, now.login, change, now});
    }
    std::ranges::sort(changed, {}, &Account::row);
  }
  db_ = &db;
  data_version_ = data_version;
  digests_ = std::move(*digests);
  return changed;
}

PasswordWatch::PasswordWatch(App& app, ui::WebApp& web, std::chrono::milliseconds period)
    : app_(app), web_(web), period_(period), thread_([this] { Run(); }) {}

PasswordWatch::~PasswordWatch() {
  {
    MutexLock lock(&mu_);
    stop_ = true;
    wake_.Signal();
  }
  thread_.join();
}

void PasswordWatch::Run() {
  const auto start = std::chrono::steady_clock::now();
  for (bool noted = false;;) {
    {
      MutexLock lock(&mu_);
      // Until the server database is open, look often: the digests must be noted before the
      // first login, or a reset right after the start would go unnoticed. Opening holds the
      // baton, and this thread waits in line for it with the first requests. A server that
      // never gets its database is not worth the baton 200 times a second for long.
      const auto now = std::chrono::steady_clock::now();
      noted = noted || now - start > kStartLimit;
      const auto deadline = now + (noted ? period_ : kStartPeriod);
      while (!stop_ && wake_.WaitUntil(deadline)) {
      }
      if (stop_) return;
    }
    if (noted) {
      Step();
      continue;
    }
    BatonHolder hold;
    try {
      PollNow();
      noted = ServerContext::Global().db() != nullptr;
    } catch (const std::exception& e) {
      WriteLog(std::string("Watching passwords failed: ") + e.what(), true);
    }
  }
}

void PasswordWatch::Step() {
  // Taking the baton whole holds up every reader for a moment; most seconds nothing changed.
  if (++quiet_polls_ % kFullPollEvery != 0 && !MayHaveChanged()) return;
  BatonHolder hold;
  try {
    PollNow();
  } catch (const std::exception& e) {
    WriteLog(std::string("Watching passwords failed: ") + e.what(), true);
  }
}

void PasswordWatch::PollNow() {
  AssertBatonHeld();
  // The throttle's report of failed logins is due every few minutes, logins or not.
  LoginThrottle::Global().WriteDueLines(LoginThrottle::Now());
  std::erase_if(busy_, [this](const auto& account) REQUIRES(baton) { return End(account, false); });
  const std::shared_ptr<sqlite::Database>& db = ServerContext::Global().db();
  SessionTokenTable* tokens = app_.verified();
  if (!db || !tokens) return;
  const bool changed_here = tokens->generation() != token_generation_;
  for (const PasswordChanges::Account& account : changes_.Poll(*db, changed_here)) {
    if (!account.change) {
      // Given back what it had: logins that follow may get tokens again.
      const PasswordChanges::Digest& now = account.now;
      tokens->EndOutdated(account.login, {now.enabled, now.admin, now.digest});
    } else if (!End(account, true)) {
      busy_.push_back(account);
    }
  }
  token_generation_ = tokens->generation();  // ending tokens changes it too
  sessions_pending_ = !busy_.empty();
}

bool PasswordWatch::MayHaveChanged() {
  if (sessions_pending_) return true;
  SessionTokenTable* tokens = app_.TokensWithoutBaton();
  std::optional<std::string> digests = app_.AccountsWithoutBaton().PasswordDigests();
  if (tokens == nullptr || !digests) return true;
  const uint64_t generation = tokens->generation();
  const bool changed = *digests != seen_digests_ || generation != seen_generation_;
  seen_digests_ = std::move(*digests);
  seen_generation_ = generation;
  return changed;
}

namespace {

std::string ChangeText(PasswordChanges::Change change, const std::string& login) {
  switch (change) {
    case PasswordChanges::Change::kPassword:
      return "The password of the account " + login + " was changed";
    case PasswordChanges::Change::kDisabled:
      return "The account " + login + " was disabled";
    case PasswordChanges::Change::kDeleted:
      return "The account " + login + " was deleted";
    case PasswordChanges::Change::kNotAdmin:
      return "The account " + login + " lost the administrator right";
  }
  return "The account " + login + " was changed";
}

}  // namespace

bool PasswordWatch::End(const PasswordChanges::Account& account, bool first_time) {
  AssertBatonHeld();
  size_t tokens = 0;
  if (first_time && app_.verified()) {
    const PasswordChanges::Digest& now = account.now;
    tokens = app_.verified()->EndOutdated(account.login, {now.enabled, now.admin, now.digest});
  }
  size_t sessions = 0;
  const size_t busy = web_.EndSessions([&](ui::WebSession& session) {
    auto* portal_session = dynamic_cast<portal::Session*>(&session);
    const bool match =
        portal_session && !portal_session->Login.empty() &&
        (text::EqualsIgnoreCase(portal_session->Login, account.login) ||
         (portal_session->account_row && *portal_session->account_row == account.row));
    sessions += match;
    return match;
  });
  sessions -= busy;
  const std::string login = text::EscapeControlCharacters(account.login);
  if (first_time) {
    WriteLog(ChangeText(*account.change, login) + " outside the server; ended its " +
                 std::to_string(tokens) +
                 " client tokens and " + std::to_string(sessions) + " portal sessions" +
                 (busy > 0 ? ", " + std::to_string(busy) + " more once their events end" : ""),
             true);
  } else if (sessions > 0) {
    WriteLog("Ended " + std::to_string(sessions) + " more portal sessions of the account " + login,
             true);
  }
  return busy == 0;
}

}  // namespace tolvane
