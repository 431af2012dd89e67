#include "foundation/server_log.h"

#include "foundation/server_common.h"
#include "platform/datetime/datetime.h"
#include "platform/errors/errors.h"
#include "platform/text/text.h"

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

void ServerContext::SetFolder(std::filesystem::path folder) {
  if (folder != folder_) log_stream_.reset();
  folder_ = std::move(folder);
}

void ServerContext::WriteLog(std::string_view message, bool to_database) noexcept {
  try {
    const std::string line = NormalizeToUTF8(message);
    if (!log_stream_ && !folder_.empty())
      log_stream_ = files::AppendFile::Open(folder_ / "log.txt");
    // A failed write loses the line; the stream stays in use.
    if (log_stream_) log_stream_->Write(line + "\r\n");

    if (!to_database || !db_) return;
    std::unique_ptr<sqlite::Statement> insert =
        db_->Prepare("INSERT INTO `LogMessages` (`Message`, `Timestamp`) VALUES (?, ?)");
    BindText(*insert, 0, line);
    BindDate(*insert, 1, DateTime::Now());
    insert->Execute();
    if (db_->Error()) {
      db_->Rollback();
    } else {
      db_->Commit();
    }
  } catch (...) {
    // The logger reports nothing about itself: logging a failure here would recurse.
  }
}

void ServerContext::LogException(const ExceptionReport& exception,
                                 const SessionReport* session) noexcept {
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

void WriteLog(std::string_view message, bool to_database) noexcept {
  ServerContext::Global().WriteLog(message, to_database);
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
