#include "server/client_api.h"

#include <climits>
#include <cstdint>
#include <string_view>

#include "foundation/server_log.h"
#include "foundation/server_log_budget.h"
#include "platform/text/text.h"
#include "server/app.h"

namespace tolvane {
namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Accumulates digits without overflowing: values saturate at the 64-bit limit.
struct Accumulator {
  int64_t value = 0;
  void Add(int base, int digit) {
    if (value > (INT64_MAX - digit) / base) {
      value = INT64_MAX;
    } else {
      value = value * base + digit;
    }
  }
};

int Saturate(int64_t v) {
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return static_cast<int>(v);
}

}  // namespace

int ReadApiVersion(std::string_view text) {
  if (text::Trim(text).empty()) return 0;
  size_t i = 0;
  while (i < text.size() &&
         (text[i] == '\t' || text[i] == '\n' || text[i] == '\r' || text[i] == ' '))
    ++i;
  Accumulator n;
  if (i < text.size() && text[i] == '&') {
    char kind = i + 1 < text.size() ? static_cast<char>(text[i + 1] | 0x20) : '\0';
    int base = kind == 'h' ? 16 : kind == 'o' ? 8 : kind == 'b' ? 2 : 0;
    if (base == 0) return 0;
    for (char c : text.substr(i + 2)) {
      int d = HexValue(c);
      if (d >= 0 && d < base) n.Add(base, d);
    }
    // Hexadecimal texts name the bits of a 32-bit integer: &hFFFFFFFF is -1.
    return static_cast<int>(static_cast<uint32_t>(n.value));
  }
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  while (i < text.size() && IsDigit(text[i])) n.Add(10, text[i++] - '0');
  std::string_view fraction;
  if (i < text.size() && text[i] == '.') {
    size_t start = ++i;
    while (i < text.size() && IsDigit(text[i])) ++i;
    fraction = text.substr(start, i - start);
  }
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    size_t j = i + 1;
    bool negative_exponent = false;
    if (j < text.size() && (text[j] == '-' || text[j] == '+')) negative_exponent = text[j++] == '-';
    int64_t exponent = 0;
    while (j < text.size() && IsDigit(text[j])) {
      exponent = std::min<int64_t>(exponent * 10 + (text[j] - '0'), 1000);
      ++j;
    }
    for (int64_t e = 0; e < exponent; ++e) {
      if (negative_exponent) {
        n.value /= 10;
      } else {
        size_t k = static_cast<size_t>(e);
        n.Add(10, k < fraction.size() ? fraction[k] - '0' : 0);
      }
    }
  }
  return Saturate(negative ? -n.value : n.value);
}

std::string DecodeHexText(std::string_view hex) {
  std::string bytes;
  size_t i = 0;
  while (i < hex.size()) {
    int high = HexValue(hex[i]);
    if (high < 0) {
      ++i;
      continue;
    }
    if (i + 1 >= hex.size()) break;
    int low = HexValue(hex[i + 1]);
    bytes.push_back(static_cast<char>(high * 16 + (low < 0 ? 0 : low)));
    i += 2;
  }
  return bytes;
}

std::string TextHeader(const http::Request& request, std::string_view name, int api,
                       HeaderForm form) {
  std::string value = request.Header(name);
  if (form.lower_case) value = text::ToLower(value);
  if (form.trim) value = text::Trim(value);
  return api > 0 ? DecodeHexText(value) : value;
}

void WriteAnswer(http::Response& response, const Json& answer) {
  response.body = answer.ToText(JsonNumberStyle::kFixed15);
  response.shared_body.clear();
}

void WriteAnswer(http::Response& response, const Json& answer, std::string_view name,
                 std::shared_ptr<const std::string> json_value) {
  static const auto closing = std::make_shared<const std::string>("}");
  std::string head = answer.ToText(JsonNumberStyle::kFixed15);
  head.pop_back();  // the object's closing brace: the member goes before it
  if (head.size() > 1) head += ',';
  head += JsonStringText(name);
  head += ':';
  response.body = std::move(head);
  response.shared_body = {std::move(json_value), closing};
}

void WriteResult(http::Response& response, Json& answer, std::string_view word) {
  answer.Set("result", word);
  WriteAnswer(response, answer);
}

void WriteFailedAnswer(http::Response& response, Json& answer) {
  response.ClearBody();
  WriteResult(response, answer, "error");
}

std::string ActionFailureLine(std::string_view action, std::string_view what) {
  std::string line(action);
  line.append(" failed: ").append(what);
  return line;
}

void LogActionFailure(std::string_view action, std::string_view what) {
  WriteLog(ActionFailureLine(action, what), true);
}

// --- The entry of the client API

namespace {

struct ActionRow {
  std::string_view word;
  void (*run)(App& app, const http::Request& request, http::Response& response, int api);
  // It reads the request's body; the others are refused one beyond a few bytes at the head.
  bool takes_body = false;
};

// The client actions, by lower-cased word. A word not listed gets an empty answer.
constexpr ActionRow kActions[] = {
    {"login", [](App& app, const http::Request& rq, http::Response& rs, int)
                  REQUIRES(baton) { app.login(rq, rs); }},
    {"library_list", [](App& app, const http::Request& rq, http::Response& rs, int)
                         REQUIRES(baton) { app.ListLibraries(rq, rs); }},
    {"library_colors", [](App& app, const http::Request& rq, http::Response& rs, int api)
                           REQUIRES(baton) { app.ListLibraryColors(rq, rs, api); }},
    {"get_color", [](App& app, const http::Request& rq, http::Response& rs, int api)
                      REQUIRES(baton) { app.GetColorFromLibrary(rq, rs, api); }},
    {"new_library", [](App& app, const http::Request& rq, http::Response& rs, int api)
                        REQUIRES(baton) { app.NewLibrary(rq, rs, api); }},
    {"delete_library", [](App& app, const http::Request& rq, http::Response& rs, int api)
                           REQUIRES(baton) { app.DeleteLibrary(rq, rs, api); }},
    {"rename_library", [](App& app, const http::Request& rq, http::Response& rs, int api)
                           REQUIRES(baton) { app.RenameLibrary(rq, rs, api); }},
    {"upload_library", [](App& app, const http::Request& rq, http::Response& rs, int api)
                           REQUIRES(baton) { app.UploadLibrary(rq, rs, api); },
     true},
    {"add_colors", [](App& app, const http::Request& rq, http::Response& rs, int api)
                       REQUIRES(baton) { app.addColors(rq, rs, api); },
     true},
    {"delete_colors", [](App& app, const http::Request& rq, http::Response& rs, int api)
                          REQUIRES(baton) { app.DeleteColors(rq, rs, api); },
     true},
};

// The path "api", in any letter case, with or without its slash.
bool IsApiPath(const http::Request& request) {
  std::string_view path = request.Path();
  if (path.starts_with('/')) path.remove_prefix(1);
  return text::EqualsIgnoreCase(path, "api");
}

// The word of the action a request names: trimmed and lower-cased.
std::string ActionWord(const http::Request& request) {
  return text::ToLower(text::Trim(request.Header("action")));
}

// The actions that change a library's colours: made without the baton, published under it.
bool IsColourWrite(const std::string& word) {
  return word == "add_colors" || word == "delete_colors";
}

// How every action's answer starts.
void StartAnswer(http::Response& response) {
  response.status = 200;
  response.SetHeader("api", "1");
}

constexpr std::string_view kApiCalled = kApiCalledLine;

}  // namespace

bool TakesBody(const http::Request& head) {
  if (!IsApiPath(head)) return true;
  const std::string word = ActionWord(head);
  for (const ActionRow& row : kActions)
    if (word == row.word) return row.takes_body;
  return false;
}

void NameCaller(App& app, const http::Request& request, std::string& account,
                bool& administrator) {
  const std::string token = text::Trim(request.Header("token"));
  SessionTokenTable* tokens = app.TokensWithoutBaton();
  if (!token.empty() && tokens != nullptr && tokens->Identify(token, &account, &administrator))
    return;
  const std::string user = text::Trim(request.Header("user"));
  if (user.empty()) return;
  if (std::optional<AccountReader::Answer> found = app.AccountsWithoutBaton().Find(user);
      found && found->found) {
    account = text::ToUpper(found->row.login);
    administrator = found->row.admin;
  }
}

bool App::WantsShared(const http::Request& head) const {
  if (!IsApiPath(head)) return false;
  // A token, or a name and password: without either every action is denied at once.
  if (text::Trim(head.Header("token")).empty() &&
      (text::Trim(head.Header("user")).empty() || text::Trim(head.Header("pass")).empty()))
    return false;
  const std::string word = ActionWord(head);
  return word == "get_color" || word == "library_colors" || word == "library_list" ||
         word == "login" || IsColourWrite(word);
}

bool App::WorksOnFiles(const http::Request& head) const {
  if (!IsApiPath(head)) return false;
  const std::string word = ActionWord(head);
  return word == "new_library" || word == "rename_library" || word == "delete_library" ||
         word == "upload_library" || IsColourWrite(word);
}

bool App::Event_HandleURLFree(const http::Request& request, http::Response& response) {
  if (!WantsShared(request)) return false;
  const std::string word = ActionWord(request);
  if (word == "login") {
    http::Response answer = response;
    StartAnswer(answer);
    std::vector<std::string> lines{std::string(kApiCalled)};
    if (!LoginWithoutBaton(request, answer, lines) ||
        !ServerContext::Global().QueueClientLines(lines))
      return false;
    response = std::move(answer);
    return true;
  }
  if (IsColourWrite(word)) {
    // The caller's token is checked without the baton, the change made under the library's lock
    // alone. A name and password are the whole path's, whose check also writes the lines the
    // login throttle holds back.
    if (text::Trim(request.Header("token")).empty()) return false;
    const std::optional<Caller> caller = CallerWithoutBaton(request);
    if (!caller) return false;
    http::Response answer = response;
    StartAnswer(answer);
    if (!ChangeColoursFree(word, request, *caller, answer)) return false;
    response = std::move(answer);
    return true;
  }
  // A reader: answered from the library view, holding no baton. A summary that is not cached is
  // built holding the baton shared: a caller with a token goes on to Event_HandleURLShared, one
  // with a name and password (whose password is checked here, once) takes the baton shared here
  // when it is free at once. Otherwise the whole path answers, so that the thread never waits
  // for the baton here (it may be an I/O lane's).
  const std::optional<Caller> caller = CallerWithoutBaton(request);
  if (!caller) return false;
  if (AnswerReader(word, request, *caller, /*baton_shared=*/false, response)) return true;
  if (word != "library_colors" || !caller->token.empty() || !baton.TryAcquireShared())
    return false;
  const bool answered = AnswerReader(word, request, *caller, /*baton_shared=*/true, response);
  baton.ReleaseShared();
  return answered;
}

bool App::Event_HandleURLShared(const http::Request& request, http::Response& response) {
  if (!WantsShared(request)) return false;
  // Only a summary that is not cached needs the shared hold; the other readers were answered
  // without it or are the whole path's, as are a login, a colour write and a reader by name and
  // password.
  if (ActionWord(request) != "library_colors" || text::Trim(request.Header("token")).empty())
    return false;
  const std::optional<Caller> caller = CallerWithoutBaton(request);
  if (!caller) return false;
  return AnswerReader("library_colors", request, *caller, /*baton_shared=*/true, response);
}

bool App::AnswerReader(const std::string& word, const http::Request& request,
                       const Caller& caller, bool baton_shared, http::Response& response) {
  const int api = ReadApiVersion(request.Header("client_api"));
  http::Response answer = response;
  StartAnswer(answer);
  std::vector<std::string> lines{std::string(kApiCalled)};
  const bool answered =
      word == "get_color" ? GetColorReader(request, caller, api, answer, lines)
      : word == "library_colors"
          ? ListLibraryColorsReader(request, caller, api, baton_shared, answer, lines)
          : ListLibrariesReader(request, caller, answer, lines);
  // The whole path checks the password after the action's own lines.
  if (!caller.login_line.empty()) lines.push_back(caller.login_line);
  // The lines are queued only once nothing can fail, so a request left to the whole baton logs
  // them once.
  if (!answered || !ServerContext::Global().QueueClientLines(lines)) return false;
  answer.authenticated = true;  // the token was valid
  NameCaller(*this, request, answer.account, answer.administrator);
  response = std::move(answer);
  return true;
}

bool App::Event_HandleURL(const http::Request& request, http::Response& response) {
  AssertBatonHeld();
  if (!IsApiPath(request)) return false;
  // Until the caller's credentials prove valid, its lines are charged to its address.
  ClientLogScope log_scope(request.remote_address);
  try {
    WriteLog(kApiCalled, true);
    std::string action = request.Header("action");
    int api = ReadApiVersion(request.Header("client_api"));
    if (action.empty()) {
      WriteLog("No action declared", true);
      return false;
    }
    StartAnswer(response);
    std::string word = ActionWord(request);
    for (const ActionRow& row : kActions) {
      if (word == row.word) {
        row.run(*this, request, response, api);
        break;
      }
    }
  } catch (...) {
    // Dropped: the response goes out in the state it has reached.
  }
  response.authenticated = log_scope.authenticated();
  if (response.authenticated) NameCaller(*this, request, response.account, response.administrator);
  return true;
}

}  // namespace tolvane
