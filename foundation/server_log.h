// The server's logging facility and the context it writes to.
//
// A ServerContext holds the data folder, the shared server database connection and the log
// stream. The application sets up the process-wide one (ServerContext::Global()) while opening:
// SetFolder first, then SetDatabase once the server database is open. Until then log lines reach
// only "log.txt" (or nothing, while no folder is set).
//
// Log file: "log.txt" in the data folder, UTF-8, one line per message ended by CR LF, no time
// stamp; opened on first use and kept open; only ever appended to.
//
// ServerContext and the functions here run under the baton: the log stream and the connection
// are shared by every request and session, and a log call completes without yielding, so lines
// and inserts never interleave. Once StartLogWriter has run, a log call only queues its line (in
// the order of the calls) and one writer thread writes the queue a few milliseconds later, in
// one transaction per batch; whoever reads the log flushes it first (FlushLog).
#ifndef TOLVANE_FOUNDATION_SERVER_LOG_H_
#define TOLVANE_FOUNDATION_SERVER_LOG_H_

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/datetime/datetime.h"
#include "platform/files/files.h"
#include "platform/sqlite/sqlite.h"
#include "platform/threads/baton.h"
#include "platform/threads/mutex.h"

namespace tolvane {

// What LogException records of an exception.
struct ExceptionReport {
  std::string type_name;  // the full class name
  std::string message;
  int64_t error_number = 0;
  std::vector<std::string> stack;  // one entry per frame; may be empty

  // The class name (ExceptionClassName) and message of `e`; error number 0, no stack.
  static ExceptionReport Of(const std::exception& e);
};

// What LogException records of the browser session in which an exception arose.
struct SessionReport {
  std::string login;                        // "" while nobody is signed in
  std::string remote_address;               // the browser's address
  std::optional<std::string> current_page;  // the name of the page shown, if any
};

class ClientLogScope;

// Whether a line logged while a client without valid credentials is answered counts against
// that client's budget (server_log_budget.h). kKept: lines the server keeps whatever a client
// does, such as the start of login throttling.
enum class ClientCharge { kCharged, kKept };

class ServerContext {
 public:
  // "log.txt" is opened and appended to through `fs`.
  explicit ServerContext(files::FileSystem& fs = files::FileSystem::Default()) : fs_(fs) {}
  // Stops the writer (REQUIRES: baton not held, since the writer may be waiting for it) and
  // writes what is still queued.
  ~ServerContext();
  ServerContext(const ServerContext&) = delete;
  ServerContext& operator=(const ServerContext&) = delete;

  // The process-wide context of the application.
  static ServerContext& Global();

  // The data folder ("Tolvane Server" in the shared application-data folder). REQUIRES: baton
  // held.
  void SetFolder(std::filesystem::path folder) REQUIRES(baton);
  const std::filesystem::path& folder() const { return folder_; }

  // The shared server database connection; nullptr while there is none. REQUIRES: baton held.
  void SetDatabase(std::shared_ptr<sqlite::Database> db) REQUIRES(baton);
  const std::shared_ptr<sqlite::Database>& db() const { return db_; }

  // Appends `message` (made UTF-8, any invisible format character escaped as ForLog escapes it,
  // whatever a caller forgot) as one line to "log.txt"; with `to_database` and a
  // connection, also inserts it into `LogMessages` with the current local time. Never raises and
  // never logs its own failures: a lost line or a rolled-back row is not reported. Lines that
  // carry outside text must have passed ForLog (or QuotedForLog) so that no one can forge log
  // lines. While a ClientLogScope of this thread holds lines, the line waits there.
  // REQUIRES: baton held.
  void WriteLog(std::string_view message, bool to_database,
                ClientCharge charge = ClientCharge::kCharged) noexcept REQUIRES(baton);

  // WriteLog's lines for `messages`, all to the database too, queued together for a client that
  // showed valid credentials, from any thread, with the baton held shared or not at all. False,
  // with nothing queued, while no writer thread runs (StartLogWriter): the caller logs under the
  // whole baton then. Never raises.
  bool QueueClientLines(const std::vector<std::string>& messages) noexcept;
  // Whether QueueClientLines queues now (the writer runs and is not stopping); from any thread.
  bool QueuesClientLines() noexcept;

  // Hands writing to a thread of its own: WriteLog queues, and the thread writes each batch of
  // lines and rows kBatchDelay after its first, holding the baton shared. After a kill, at most the
  // lines of the last moments are lost. Idempotent.
  void StartLogWriter();
  static constexpr std::chrono::milliseconds kBatchDelay{5};

  // Stops the writer thread, if any, and writes what it left queued: from now on WriteLog
  // writes at once. REQUIRES: baton not held (the writer may be waiting for it).
  void StopLogWriter();

  // Opens "log.txt" now, where it would otherwise open on first use: "" when it is open, else
  // why not (the file system's message). REQUIRES: baton held, a folder set.
  std::string OpenLogFile() REQUIRES(baton);

  // Writes every line queued so far, now. Call it before reading "log.txt" or `LogMessages`.
  // Never raises. REQUIRES: baton held, or no one else logging (tests).
  void FlushLog() noexcept;

  // Records an unhandled exception: five log lines ("UnhandledException: ", "ErrorMessage: ",
  // "ErrorNumber: ", "Stack: ", "Timestamp: ") and one `Exceptions` row with the session's
  // login, address and page (empty texts without a session). Never raises. REQUIRES: baton
  // held.
  void LogException(const ExceptionReport& exception, const SessionReport* session) noexcept
      REQUIRES(baton);

 private:
  friend class ClientLogScope;
  struct Line {
    std::string text;                  // UTF-8, without the line end
    std::optional<DateTime> row_time;  // set when the line also becomes a LogMessages row
    bool charged = true;               // ClientCharge::kCharged
  };
  Line MakeLine(std::string_view message, bool to_database, ClientCharge charge) const;
  // Hands lines to the writer, or writes them now while there is none.
  void Queue(std::vector<Line> lines);
  void WriteLines(const std::vector<Line>& lines) REQUIRES(baton, write_mu_);
  void WriterLoop();

  // Guarded by the baton.
  std::filesystem::path folder_ GUARDED_BY(baton);
  std::shared_ptr<sqlite::Database> db_ GUARDED_BY(baton);
  // Whether db_ is set: lines queued without the whole baton read it instead of db_.
  std::atomic<bool> has_database_{false};
  files::FileSystem& fs_ GUARDED_BY(baton);
  std::unique_ptr<files::File> log_stream_ GUARDED_BY(baton);

  // Lines are taken from the queue and written under write_mu_ (inside the baton, when held), so
  // that they are written in the order they were queued.
  Mutex write_mu_;
  Mutex queue_mu_;
  CondVar queue_cv_{&queue_mu_};
  std::vector<Line> queue_ GUARDED_BY(queue_mu_);
  bool stopping_ GUARDED_BY(queue_mu_) = false;
  std::thread writer_;
};

// The same on ServerContext::Global(). REQUIRES: baton held.
void WriteLog(std::string_view message, bool to_database,
              ClientCharge charge = ClientCharge::kCharged) noexcept REQUIRES(baton);
// WriteLog (kept, to the database too) from a thread that may or may not hold the baton: it is
// taken for the line when not held. Never while holding a lock that comes after the baton.
void WriteLogFromAnyThread(std::string_view message) noexcept;
void FlushLog() noexcept;
void LogException(const ExceptionReport& exception, const SessionReport* session) noexcept
    REQUIRES(baton);
void LogException(const std::exception& exception, const SessionReport* session) noexcept
    REQUIRES(baton);

// The text standing for the browser and its platform in `Exceptions` and `JavaScriptErrors`
// rows: "?".
std::string UnknownBrowserInfo();

// Characters of one client text that a log line keeps.
inline constexpr size_t kLogTextChars = 256;
// Outside text (a client's headers and names, an account's login name, anything not the
// server's own) made safe for a log line: cut to kLogTextChars characters with a visible marker,
// control and invisible format characters escaped (text::EscapeControlCharacters).
std::string ForLog(std::string_view client_text);
// ForLog between double quotes, its own double quotes escaped (\"), so that it cannot close
// them.
std::string QuotedForLog(std::string_view client_text);

}  // namespace tolvane

#endif  // TOLVANE_FOUNDATION_SERVER_LOG_H_
