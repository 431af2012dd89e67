#include "foundation/server_log.h"

#include <cerrno>
#include <cstring>

#include "foundation/server_common.h"
#include "foundation/server_log_budget.h"
#include "platform/datetime/datetime.h"
#include "platform/errors/errors.h"
#include "platform/text/text.h"
#include "platform/threads/baton.h"

namespace tolvane {
ExceptionReport ExceptionReport::Of(const std::exception& e) {
  ExceptionReport report;
  report.type_name = ExceptionClassName(e);
  report.message = e.what();
  return report;
}

ServerContext& ServerContext::Global() {
  static ServerContext* const context =
      new ServerContext();  // never destroyed: logs run until exit
  return *context;
}

ServerContext::~ServerContext() { StopLogWriter(); }

void ServerContext::StopLogWriter() {
  {
    MutexLock lock(&queue_mu_);
    stopping_ = true;
  }
  queue_cv_.SignalAll();
  if (writer_.joinable()) writer_.join();
  FlushLog();
}

std::string ServerContext::OpenLogFile() {
  AssertBatonHeld();
  MutexLock write(&write_mu_);
  if (!log_stream_) {
    errno = 0;
    log_stream_ = fs_.Open(folder_ / "log.txt", files::OpenMode::kCreateOrOpen);
    if (!log_stream_) return errno != 0 ? std::strerror(errno) : "it cannot be opened";
  }
  return "";
}

void ServerContext::SetFolder(std::filesystem::path folder) {
  AssertBatonHeld();
  FlushLog();  // queued lines belong to the folder they were written for
  if (folder != folder_) log_stream_.reset();
  folder_ = std::move(folder);
}

void ServerContext::SetDatabase(std::shared_ptr<sqlite::Database> db) {
  AssertBatonHeld();
  FlushLog();
  db_ = std::move(db);
  has_database_.store(db_ != nullptr);
}

ServerContext::Line ServerContext::MakeLine(std::string_view message, bool to_database,
                                            ClientCharge charge) const {
  Line line{text::EscapeFormatCharacters(NormalizeToUTF8(message)), std::nullopt,
            charge == ClientCharge::kCharged};
  if (to_database && has_database_.load(std::memory_order_relaxed)) line.row_time = DateTime::Now();
  return line;
}

void ServerContext::WriteLog(std::string_view message, bool to_database,
                             ClientCharge charge) noexcept {
  AssertBatonHeld();
  try {
    Line line = MakeLine(message, to_database, charge);
    if (ClientLogScope* scope = ClientLogScope::Holding(*this)) {
      scope->held_.push_back(std::move(line));
      return;
    }
    std::vector<Line> lines;
    lines.push_back(std::move(line));
    Queue(std::move(lines));
  } catch (...) {
    // The logger reports nothing about itself: logging a failure here would recurse.
  }
}

bool ServerContext::QueueClientLines(const std::vector<std::string>& messages) noexcept {
  try {
    std::vector<Line> lines;
    lines.reserve(messages.size());
    for (const std::string& message : messages)
      lines.push_back(MakeLine(message, true, ClientCharge::kCharged));
    {
      MutexLock lock(&queue_mu_);
      if (!writer_.joinable() || stopping_) return false;
      queue_.insert(queue_.end(), std::make_move_iterator(lines.begin()),
                    std::make_move_iterator(lines.end()));
    }
    queue_cv_.Signal();
    return true;
  } catch (...) {
    return false;
  }
}

bool ServerContext::QueuesClientLines() noexcept {
  MutexLock lock(&queue_mu_);
  return writer_.joinable() && !stopping_;
}

void ServerContext::Queue(std::vector<Line> lines) {
  if (lines.empty()) return;
  bool queued;
  {
    MutexLock lock(&queue_mu_);
    queue_.insert(queue_.end(), std::make_move_iterator(lines.begin()),
                  std::make_move_iterator(lines.end()));
    queued = writer_.joinable();
  }
  if (queued) {
    queue_cv_.Signal();
  } else {
    FlushLog();
  }
}

void ServerContext::StartLogWriter() {
  MutexLock lock(&queue_mu_);
  if (!writer_.joinable() && !stopping_) writer_ = std::thread([this] { WriterLoop(); });
}

void ServerContext::WriterLoop() {
  queue_mu_.Lock();
  while (true) {
    while (!stopping_ && queue_.empty()) queue_cv_.Wait();
    if (stopping_) break;
    queue_mu_.Unlock();
    // A batch gathers what is logged meanwhile; requests go on without waiting for it.
    std::this_thread::sleep_for(kBatchDelay);
    {
      // Every other user of the connection and the log stream holds the baton whole; readers
      // that hold it shared only queue lines, so they go on beside the batch.
      SharedBatonHolder hold;
      FlushLog();
    }
    queue_mu_.Lock();
  }
  queue_mu_.Unlock();
}

// The baton held, or no one else logging (tests, the end of the process): the analysis cannot
// tell the second from the first.
void ServerContext::FlushLog() noexcept NO_THREAD_SAFETY_ANALYSIS {
  try {
    MutexLock write(&write_mu_);
    std::vector<Line> lines;
    {
      MutexLock lock(&queue_mu_);
      lines.swap(queue_);
    }
    if (!lines.empty()) WriteLines(lines);
  } catch (...) {
    // As WriteLog: the lines are lost, silently.
  }
}

void ServerContext::WriteLines(const std::vector<Line>& lines) {
  std::string text;
  bool rows = false;
  for (const Line& line : lines) {
    text += line.text;
    text += "\r\n";
    rows = rows || line.row_time.has_value();
  }
  if (!log_stream_ && !folder_.empty())
    log_stream_ = fs_.Open(folder_ / "log.txt", files::OpenMode::kCreateOrOpen);
  // Appended at the end as it is now. A failed write loses the lines; the file stays in use.
  // What part of them a full disk took is cut away again, or the next line would be glued to
  // a cut one.
  if (log_stream_) {
    if (const std::optional<uint64_t> end = log_stream_->Size();
        end && !log_stream_->WriteAt(*end, text)) {
      log_stream_->Truncate(*end);
    }
  }

  if (!rows || !db_) return;
  std::unique_ptr<sqlite::Statement> insert =
      db_->Prepare("INSERT INTO `LogMessages` (`Message`, `Timestamp`) VALUES (?, ?)");
  db_->BeginTransaction();
  for (const Line& line : lines) {
    if (!line.row_time) continue;
    BindText(*insert, 0, line.text);
    BindDate(*insert, 1, *line.row_time);
    if (!insert->Execute()) {
      db_->Rollback();
      return;
    }
  }
  db_->Commit();
}

void ServerContext::LogException(const ExceptionReport& exception,
                                 const SessionReport* session) noexcept {
  AssertBatonHeld();
  try {
    const std::shared_ptr<sqlite::Database> db = db_;
    const DateTime now = DateTime::Now();
    std::string stack;
    for (size_t i = 0; i < exception.stack.size(); ++i) {
      if (i > 0) stack += "\r\n";
      stack += exception.stack[i];
    }
    WriteLog("UnhandledException: " + exception.type_name, true);
    // The message may quote text that came from a client.
    WriteLog("ErrorMessage: " + text::EscapeControlCharacters(exception.message), false);
    WriteLog("ErrorNumber: " + std::to_string(exception.error_number), false);
    WriteLog("Stack: " + stack, false);
    WriteLog("Timestamp: " + now.ToText(), true);
    FlushLog();  // an exception may be the process's last act
    if (!db) return;

    std::unique_ptr<sqlite::Statement> insert = db->Prepare(
        "INSERT INTO `Exceptions` (`ExceptionType`, `Timestamp`, `ErrorMessage`, `ErrorNumber`, "
        "`Stack`, `Login`, `IP`, `CurrentPage`, `Browser`, `Platform`) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    BindText(*insert, 0, exception.type_name);
    BindDate(*insert, 1, now);
    BindText(*insert, 2, exception.message);
    BindInteger(*insert, 3, exception.error_number);
    BindText(*insert, 4, stack);
    BindText(*insert, 5, session ? session->login : std::string());
    BindText(*insert, 6, session ? session->remote_address : std::string());
    BindText(*insert, 7, session ? session->current_page.value_or(std::string()) : std::string());
    BindText(*insert, 8, session ? UnknownBrowserInfo() : std::string());
    BindText(*insert, 9, session ? UnknownBrowserInfo() : std::string());
    insert->Execute();
    if (db->Error()) WriteLog("Database Error: " + db->ErrorMessage(), true);
    db->Commit();
    if (db->Error() && !NoTransactionIsActive(*db))
      WriteLog("Database Error: " + db->ErrorMessage(), true);
  } catch (...) {
    // Called from the unhandled-exception handlers: raising here would end the process.
  }
}

void WriteLog(std::string_view message, bool to_database, ClientCharge charge) noexcept {
  ServerContext::Global().WriteLog(message, to_database, charge);
}

void WriteLogFromAnyThread(std::string_view message) noexcept {
  if (Baton::Global().HeldByCurrentThread()) {
    AssertBatonHeld();
    WriteLog(message, true);
  } else {
    BatonHolder hold;
    WriteLog(message, true);
  }
}

void FlushLog() noexcept { ServerContext::Global().FlushLog(); }

std::string ForLog(std::string_view client_text) {
  return text::EscapeControlCharacters(text::CutText(client_text, kLogTextChars));
}

std::string QuotedForLog(std::string_view client_text) {
  std::string quoted = "\"";
  for (char c : ForLog(client_text)) {
    if (c == '"') quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  return quoted;
}

void LogException(const ExceptionReport& exception, const SessionReport* session) noexcept {
  ServerContext::Global().LogException(exception, session);
}

void LogException(const std::exception& exception, const SessionReport* session) noexcept {
  try {
    ServerContext::Global().LogException(ExceptionReport::Of(exception), session);
  } catch (...) {
  }
}

std::string UnknownBrowserInfo() { return "?"; }

}  // namespace tolvane
