/*
 * Tracks the enabled accounts that still have the earlier versions' built-in password, as a map
 * from login to the digest seen when each was found. Scan rebuilds the map by hashing that
 * password once per account. NoteLogin adds or drops one account after a login. Current drops the
 * accounts whose stored digest changed or that can no longer log in. mu_ guards only the map, and
 * database reads happen outside it.
 */
#include "foundation/well_known_password.h"

#include <optional>

#include "foundation/password.h"
#include "foundation/server_common.h"
#include "foundation/server_log.h"
#include "platform/errors/errors.h"
#include "platform/text/text.h"

namespace tolvane {
namespace {

// The first administrator's password of earlier versions: databases they made may still hold it.
constexpr std::string_view kWellKnownPassword = "Kelpy";

// The stored digest of the account `login` while it can log in.
std::optional<std::string> LoginDigest(sqlite::Database& db, const std::string& login)
    REQUIRES(baton) {
  // Only enabled, undeleted accounts match, so an account that can no longer log in yields nullopt
  // and leaves the set in Current.
  auto query = db.Prepare(
      "SELECT `PasswordHash` FROM `Users` WHERE `Deleted` = 0 AND `Disabled` = 0 AND `Login` = ?");
  BindText(*query, 0, login);
  std::unique_ptr<sqlite::RowSet> rows = query->Select();
  if (!rows || rows->AfterLastRow()) return std::nullopt;
  return ColumnText(*rows, 0);
}

}  // namespace

bool IsWellKnownPassword(std::string_view password) { return password == kWellKnownPassword; }

WellKnownPasswordAccounts& WellKnownPasswordAccounts::Global() {
  static WellKnownPasswordAccounts* const accounts = new WellKnownPasswordAccounts();  // until exit
  return *accounts;
}

std::vector<std::string> WellKnownPasswordAccounts::Scan(sqlite::Database& db) {
  AssertBatonHeld();
  // A map keeps the logins sorted, so the returned list is in name order.
  std::map<std::string, std::string> found;
  try {
    std::unique_ptr<sqlite::RowSet> rows = db.SelectSQL(
        "SELECT `Login`, `HashSeed`, `PasswordHash` FROM `Users` WHERE `Deleted` = 0 AND "
        "`Disabled` = 0");
    for (; rows && !rows->AfterLastRow(); rows->MoveNext()) {
      const std::string digest = ColumnText(*rows, 2);
      if (PasswordMatches(kWellKnownPassword, ColumnText(*rows, 1), digest))
        found[ColumnText(*rows, 0)] = digest;
    }
  } catch (const Error&) {
    return {};  // a database that cannot say gives no warning; its errors are logged elsewhere
  }
  std::vector<std::string> logins;
  for (const auto& [login, unused] : found) logins.push_back(login);
  // The map is replaced whole, so accounts noted earlier that no longer match are dropped; the
  // lock is taken only after the slow hashing loop.
  MutexLock lock(&mu_);
  digests_ = std::move(found);
  return logins;
}

bool WellKnownPasswordAccounts::NoteLogin(std::string_view login, std::string_view digest,
                                          std::string_view password) {
  const bool well_known = IsWellKnownPassword(password);
  MutexLock lock(&mu_);
  // A successful login with any other password shows the account's password is no longer the
  // built-in one, so the account leaves the set even if Scan found it.
  if (well_known) {
    digests_[std::string(login)] = std::string(digest);
  } else {
    digests_.erase(std::string(login));
  }
  return well_known;
}

std::vector<std::string> WellKnownPasswordAccounts::Current(sqlite::Database& db) {
  AssertBatonHeld();
  std::map<std::string, std::string> noted;
  {
    MutexLock lock(&mu_);
    if (digests_.empty()) return {};
    // The map is copied so that the database is read without holding mu_, and NoteLogin can
    // proceed meanwhile.
    noted = digests_;
  }
  std::vector<std::string> logins, gone;
  for (const auto& [login, digest] : noted) {
    std::optional<std::string> now;
    try {
      now = LoginDigest(db, login);
    } catch (const Error&) {
      logins.push_back(login);  // unknown: keep warning
      continue;
    }
    // Digests are compared ignoring case, so the same hash stored in a different letter case still
    // counts as unchanged.
    if (now && text::EqualsIgnoreCase(*now, digest)) {
      logins.push_back(login);
    } else {
      gone.push_back(login);
    }
  }
  MutexLock lock(&mu_);
  for (const std::string& login : gone) {
    // A login in between may have noted the account again with its new digest.
    if (auto it = digests_.find(login); it != digests_.end() && it->second == noted[login])
      digests_.erase(it);
  }
  return logins;
}

void WellKnownPasswordAccounts::ResetForTesting() {
  MutexLock lock(&mu_);
  digests_.clear();
}

std::string WellKnownPasswordWarning(const std::vector<std::string>& logins) {
  std::string names;
  for (size_t i = 0; i < logins.size(); ++i) {
    // Joins the logins with commas and a final "and": three logins a, b and c give "a, b and c".
    if (i > 0) names += i + 1 == logins.size() ? " and " : ", ";
    names += text::EscapeControlCharacters(logins[i]);
  }
  const bool one = logins.size() == 1;
  return std::string(one ? "The account " : "The accounts ") + names + (one ? " has" : " have") +
         " the built-in password of earlier versions, known to anyone: change it on the Users "
         "page (select it, Edit).";
}

std::string WellKnownPasswordLoginLine(std::string_view login, std::string_view where,
                                       std::string_view address) {
  // Only the login goes through ForLog; the address and `where` are inserted as given.
  return "Login of " + ForLog(login) + " from " + std::string(address) + " (" + std::string(where) +
         ") with the built-in password of earlier versions; change it on the portal's Users page";
}

}  // namespace tolvane
