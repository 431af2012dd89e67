// The pieces of the client API that every action shares: the API version, the text header rule
// (hexadecimal UTF-8 from version 1 on) and the answer frame.
//
// Free functions: safe from any thread.
#ifndef TOLVANE_SERVER_CLIENT_API_H_
#define TOLVANE_SERVER_CLIENT_API_H_

#include <exception>
#include <memory>
#include <string>
#include <string_view>

#include "foundation/server_log.h"
#include "platform/http/http_message.h"
#include "platform/json/json.h"
#include "platform/threads/baton.h"

namespace tolvane {

// The integer value of a "client_api" header. Blank gives 0; otherwise leading tabs, line feeds,
// carriage returns and spaces are skipped; "&h", "&o", "&b" read the rest as hexadecimal, octal
// or binary digits (skipping other characters); else an optional sign, decimal digits, an
// optional fraction and an optional exponent that moves the point ("1e1" is 10, "1.9" is 1,
// "abc" is 0). Never fails; values beyond int saturate.
int ReadApiVersion(std::string_view text);

// Decodes hexadecimal digit pairs left to right: a non-digit where a pair would begin is
// skipped, a non-digit in second place counts as 0, a lone digit at the end is dropped ("x41"
// and "414" give "A", "5G" gives "P"). The bytes are the text's UTF-8.
std::string DecodeHexText(std::string_view hex);

// How an action reads one of its text headers before the hexadecimal rule.
struct HeaderForm {
  bool trim = false;
  bool lower_case = false;
};
// A text header ("name", "library", "filter", "reference", "original", "new"): read, trimmed or
// lower-cased as `form` says, then decoded with DecodeHexText when `api` is 1 or more.
std::string TextHeader(const http::Request& request, std::string_view name, int api,
                       HeaderForm form = {});

class App;

// Whether a request's kind takes a body, judged from its head: the client actions that send
// colours or a library file, and every request outside "/api" (the portal's events). Others may
// carry a few stray bytes at most (WebHostOptions::takes_body).
bool TakesBody(const http::Request& head);

// Whose valid credentials `request` carries, for the web host's shares of connections: the
// account of its token, else of its name, upper-cased, and whether it is an administrator's.
// Leaves both as they are when neither names an account. Needs no baton.
void NameCaller(App& app, const http::Request& request, std::string& account,
                bool& administrator);

// Writes `answer` as compact JSON text into the response body (one write; the system's number
// style). Raises InvalidArgumentError for a number that is not finite.
void WriteAnswer(http::Response& response, const Json& answer);

// Writes `answer` with one more member, `name`, last, whose value is `json_value`: JSON text
// written already (an enciphered summary, quoted and escaped once when it was cached). That text
// goes out as it is and is shared, not copied. Raises as WriteAnswer does.
void WriteAnswer(http::Response& response, const Json& answer, std::string_view name,
                 std::shared_ptr<const std::string> json_value);

// Sets "result" to `word` and writes the answer.
void WriteResult(http::Response& response, Json& answer, std::string_view word);

// Writes `answer` as a failed action's: "result" set to "error", the members already set kept,
// whatever the body held before.
void WriteFailedAnswer(http::Response& response, Json& answer);

// Writes the one log line of a failed action: "<action> failed: <what>". `what` says what
// failed, with client text in it passed through ForLog. REQUIRES: baton held.
void LogActionFailure(std::string_view action, std::string_view what) REQUIRES(baton);
// The line LogActionFailure logs.
std::string ActionFailureLine(std::string_view action, std::string_view what);

// The first line of every client API call.
inline constexpr std::string_view kApiCalledLine = "api called";

// Runs the body of the action `action` inside the answer frame's catch-all: a failure sets
// "result" to "error" on `answer`, keeping the members already set, writes that instead and
// logs it (LogActionFailure). REQUIRES: baton held (the actions' bodies need it).
template <typename F>
void AnswerFrame(std::string_view action, http::Response& response, Json& answer, F&& body)
    REQUIRES(baton) {
  std::string what;
  try {
    body();
    return;
  } catch (const std::exception& e) {
    what = e.what();
  } catch (...) {
    what = "an unknown failure";
  }
  WriteFailedAnswer(response, answer);
  LogActionFailure(action, ForLog(what));
}

}  // namespace tolvane

#endif  // TOLVANE_SERVER_CLIENT_API_H_
