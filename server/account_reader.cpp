#include "server/account_reader.h"

#include <algorithm>
#include <thread>

#include "foundation/server_common.h"
#include "foundation/server_database.h"
#include "platform/errors/errors.h"
#include "platform/files/files.h"
#include "platform/threads/blocking_wait.h"

namespace tolvane {
namespace {

constexpr int kBusyTimeoutMs = 1000;

}  // namespace

struct AccountReader::Reader {
  std::filesystem::path file;
  uint64_t generation = 0;
  std::unique_ptr<sqlite::Database> db;
  // Prepared on first use; destroyed before the connection (declared after it).
  std::unique_ptr<sqlite::Statement> find;
};

size_t AccountReader::MaxConnections() {
  return std::max<size_t>(4, std::thread::hardware_concurrency());
}

AccountReader::AccountReader() = default;
AccountReader::~AccountReader() = default;

void AccountReader::Open(const std::filesystem::path& file) {
  std::vector<std::unique_ptr<Reader>> closing;
  MutexLock lock(&mu_);
  file_ = file;
  ++generation_;
  open_ -= idle_.size();
  closing.swap(idle_);
  // Closed as the lock is let go (destroyed after it, declared before).
}

AccountRow AccountReader::RowOf(const sqlite::RowSet& rows) {
  return {rows.ColumnInteger("Row"), ColumnText(rows, "Login"), rows.ColumnInteger("Admin") != 0,
          ColumnText(rows, "HashSeed"), ColumnText(rows, "PasswordHash")};
}

std::unique_ptr<AccountReader::Reader> AccountReader::Take() {
  std::unique_ptr<Reader> reader;
  {
    MutexLock lock(&mu_);
    if (file_.empty()) return nullptr;
    if (idle_.empty() && open_ >= MaxConnections()) {
      // Every connection is another login's: the pool may run other work meanwhile.
      ScopedBlockingWait told;
      while (idle_.empty() && open_ >= MaxConnections()) returned_.Wait();
    }
    if (!idle_.empty()) {
      reader = std::move(idle_.back());
      idle_.pop_back();
      return reader;
    }
    ++open_;
    reader = std::make_unique<Reader>();
    reader->file = file_;
    reader->generation = generation_;
  }
  // Opened without the lock: other queries go on meanwhile. Made by the opening of the shared
  // connection; never created here.
  auto db = std::make_unique<sqlite::Database>(reader->file);
  // Connections opening and closing beside the writer's can find the shared memory of the
  // write-ahead log being set up for a moment: the opening waits rather than fails.
  db->SetBusyTimeout(kBusyTimeoutMs);
  if (files::Exists(reader->file) && db->Connect()) {
    reader->db = std::move(db);
    return reader;
  }
  Give(std::move(reader), false);
  return nullptr;
}

void AccountReader::Give(std::unique_ptr<Reader> reader, bool healthy) {
  MutexLock lock(&mu_);
  if (healthy && reader->generation == generation_) {
    idle_.push_back(std::move(reader));
  } else {
    --open_;  // Open stopped counting only the idle ones
  }
  returned_.Signal();
  // A reader not kept closes as the lock is let go: reader is destroyed after it.
}

std::optional<AccountReader::Answer> AccountReader::Find(const std::string& user) {
  std::unique_ptr<Reader> reader = Take();
  if (!reader) return std::nullopt;
  std::optional<Answer> answer;
  try {
    if (!reader->find) reader->find = reader->db->Prepare(kLoginAccountQuery);
    BindText(*reader->find, 0, user);
    std::unique_ptr<sqlite::RowSet> rows = reader->find->Select();
    if (!reader->db->Error() && rows && !rows->AfterLastRow()) {
      answer.emplace();
      answer->found = rows->ColumnInteger("Found") != 0;
      answer->row = RowOf(*rows);
    }
  } catch (const std::exception&) {
  }
  // A failed connection is closed; the next query opens another.
  const bool healthy = answer.has_value();
  Give(std::move(reader), healthy);
  return answer;
}

std::optional<std::string> AccountReader::PasswordDigests() {
  std::unique_ptr<Reader> reader = Take();
  if (!reader) return std::nullopt;
  std::optional<std::string> digests;
  try {
    std::unique_ptr<sqlite::RowSet> rows = reader->db->SelectSQL(
        "SELECT `RowID`, `PasswordHash`, `Disabled`, `Deleted`, `Admin` FROM `Users`");
    if (rows && !reader->db->Error()) {
      digests.emplace();
      for (; !rows->AfterLastRow(); rows->MoveNext()) {
        *digests += std::to_string(rows->ColumnInteger(0));
        for (int column = 1; column <= 4; ++column) {
          *digests += ':';
          *digests += ColumnText(*rows, column);
        }
        *digests += '\n';
      }
    }
  } catch (const std::exception&) {
  }
  const bool healthy = digests.has_value();
  Give(std::move(reader), healthy);
  return digests;
}

size_t AccountReader::OpenConnectionsForTesting() {
  MutexLock lock(&mu_);
  return open_;
}

}  // namespace tolvane
