#include "server/password_watch.h"

#include <algorithm>
#include <map>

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

std::vector<PasswordChanges::Account> PasswordChanges::Poll(sqlite::Database& db, bool changed_here,
                                                            std::optional<Digests>* rows) {
  AssertBatonHeld();
  if (rows) rows->reset();
  const auto read_version = [&db]() -> std::optional<int64_t> {
    std::unique_ptr<sqlite::RowSet> version = db.SelectSQL("PRAGMA data_version");
    if (!version || version->AfterLastRow()) return std::nullopt;
    return version->ColumnInteger(0);
  };
  const std::optional<int64_t> data_version = read_version();
  if (!data_version) return {};
  const bool first = db_ != &db;
  if (!rows && !first && *data_version == data_version_ && !changed_here) return {};
  std::optional<Digests> digests = ReadDigests(db);
  if (rows) *rows = digests;
  if (!digests) return {};  // the next poll tries again
  // Another program may commit between the version's read and the rows': such a change is
  // compared now, and the version kept is the one from before the rows, so that one committed
  // later still is compared at the next poll.
  const std::optional<int64_t> read_after = read_version();
  const bool changed_elsewhere =
      !first && (*data_version != data_version_ || read_after != data_version);
  if (!first && !changed_elsewhere && !changed_here) {
    // Only the server's own connection wrote since (an account added on the users page, which
    // leaves the tokens be): taken as it is, so that a later change from outside is seen.
    digests_ = std::move(*digests);
    return {};
  }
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
  data_version_ = *data_version;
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
  std::erase_if(busy_,
                [this](const auto& account) REQUIRES(baton) { return End(account, std::nullopt); });
  const std::shared_ptr<sqlite::Database>& db = ServerContext::Global().db();
  SessionTokenTable* tokens = app_.verified();
  if (!db || !tokens) return;
  const bool changed_here = tokens->generation() != token_generation_;
  std::optional<PasswordChanges::Digests> rows;
  const std::vector<PasswordChanges::Account> changed = changes_.Poll(*db, changed_here, &rows);
  // Every token against its row as it is now: what the tokens were made with is the baseline,
  // not the last look.
  std::map<int64_t, SessionTokenTable::Ended> ended;
  if (rows) {
    std::unordered_map<int64_t, SessionTokenTable::Standing> standing;
    for (const auto& [row, now] : *rows) standing[row] = {now.enabled, now.admin, now.digest};
    ended = tokens->EndOutdated(standing);
  }
  const auto end = [&](const PasswordChanges::Account& account, size_t count) REQUIRES(baton) {
    if (!End(account, count)) busy_.push_back(account);
  };
  for (const PasswordChanges::Account& account : changed) {
    // One given back what it had ends nothing.
    if (!account.change) continue;
    auto it = ended.find(account.row);
    const size_t count = it == ended.end() ? 0 : it->second.tokens;
    if (it != ended.end()) ended.erase(it);
    end(account, count);
  }
  // Rows whose tokens ended though the comparison with the last look saw no change of them.
  for (const auto& [row, what] : ended) {
    using Change = PasswordChanges::Change;
    PasswordChanges::Account account{
        row, what.login, Change::kDeleted, {what.login, {}, false, true, false}};
    if (auto it = rows->find(row); it != rows->end()) {
      account.now = it->second;
      account.login = it->second.login;
      if (!account.now.deleted) {
        account.change = !account.now.enabled ? Change::kDisabled
                         : what.other_digest  ? Change::kPassword
                                              : Change::kNotAdmin;
      }
    }
    end(account, what.tokens);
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

bool PasswordWatch::End(const PasswordChanges::Account& account, std::optional<size_t> tokens) {
  AssertBatonHeld();
  size_t sessions = 0;
  const size_t busy = web_.EndSessions([&](ui::WebSession& session) {
    auto* portal_session = dynamic_cast<portal::Session*>(&session);
    // By the row its login found: a rename since does not hide it, nor hand it another's.
    const bool match = portal_session && !portal_session->Login.empty() &&
                       (portal_session->account_row
                            ? *portal_session->account_row == account.row
                            : text::EqualsIgnoreCase(portal_session->Login, account.login));
    sessions += match;
    return match;
  });
  sessions -= busy;
  const std::string login = ForLog(account.login);
  if (tokens) {
    WriteLog(ChangeText(*account.change, login) + " outside the server; ended its " +
                 std::to_string(*tokens) + " client tokens and " + std::to_string(sessions) +
                 " portal sessions" +
                 (busy > 0 ? ", " + std::to_string(busy) + " more once their events end" : ""),
             true);
  } else if (sessions > 0) {
    WriteLog("Ended " + std::to_string(sessions) + " more portal sessions of the account " + login,
             true);
  }
  return busy == 0;
}

}  // namespace tolvane
