/*
 * Runs the UI application in-process as a browser for tests. Open sends a first request through
 * the app under a baton and keeps the status, body, cookies, and the session id and ops read from
 * the page's init JSON. The returned Browser then holds a cookie jar and posts batches of events
 * to /ui/event, each tagged with a rising sequence number and the session id. Each event helper
 * names a control found by path in the session, or the id "none" when the path resolves to
 * nothing.
 */
#include "platform/ui/test_driver.h"

#include "platform/threads/baton.h"
#include "platform/ui/cookies.h"

namespace tolvane::ui {
namespace {

// The JSON of the document's "ui-init" element, undoing the layer's script escapes.
Json InitOf(const std::string& document) {
  const std::string open = "<script type=\"application/json\" id=\"ui-init\">";
  size_t start = document.find(open);
  // A page without the element yields an empty Json, so Open falls back to an empty session id and
  // leaves ops unchanged.
  if (start == std::string::npos) return Json();
  start += open.size();
  // If no closing tag follows, end is npos, so end - start wraps and substr takes the rest of the
  // document.
  size_t end = document.find("</script>", start);
  return Json::Parse(document.substr(start, end - start));
}

}  // namespace

TestDriver::Browser TestDriver::Open(const OpenOptions& options) {
  Browser browser(this);
  browser.remote_address_ = options.remote_address;
  browser.secure_ = options.secure;
  // Jar values are stored decoded. BaseRequest encodes them on every request.
  for (const auto& [name, value] : options.cookies) browser.jar_[name] = value;
  http::Request request = browser.BaseRequest();
  request.target = options.url;
  for (const auto& h : options.headers) request.headers.push_back(h);
  http::Response response;
  {
    // The baton is held only while the app handles the request. Reading the response afterwards
    // runs without it.
    BatonHolder baton;
    app_.Handle(request, response);
  }
  browser.status_ = response.status;
  browser.document_ = response.body;
  browser.TakeCookies(response);
  // Only a 200 page carries the init element, so any other status leaves the Browser with an empty
  // session id.
  if (response.status == 200) {
    Json init = InitOf(response.body);
    browser.id_ = init.TextOr("session", "");
    if (const Json* ops = init.Find("ops")) browser.ops_ = *ops;
  }
  return browser;
}

// The request has no cookies, Host or remote address, so it fetches outside any browser session.
http::Response TestDriver::Get(std::string_view target) {
  http::Request request;
  request.target = std::string(target);
  http::Response response;
  BatonHolder baton;
  app_.Handle(request, response);
  return response;
}

http::Request TestDriver::Browser::BaseRequest() const {
  http::Request request;
  request.remote_address = remote_address_;
  request.secure = secure_;
  request.headers.emplace_back("Host", "portal.test");
  std::string cookie;
  // Builds one Cookie header with pairs joined by "; ". With an empty jar, no header is added.
  for (const auto& [name, value] : jar_) {
    if (!cookie.empty()) cookie += "; ";
    cookie += name + "=" + WebCookieManager::Encode(value);
  }
  if (!cookie.empty()) request.headers.emplace_back("Cookie", cookie);
  return request;
}

void TestDriver::Browser::TakeCookies(const http::Response& response) {
  for (const auto& [name, line] : response.headers) {
    if (!text::EqualsIgnoreCase(name, "Set-Cookie")) continue;
    // Every Set-Cookie line is recorded, including ones later dropped as secure or deleted by
    // Max-Age=0.
    set_cookie_lines_.push_back(line);
    size_t eq = line.find('=');
    size_t semi = line.find(';');
    std::string cookie = line.substr(0, eq);
    // For "sid=abc; Path=/", eq is 3 and semi is 7, so the value is substr(4, 3) = "abc". Without
    // a ';', the length is npos and the value runs to the end of the line.
    std::string value = line.substr(eq + 1, semi == std::string::npos ? semi : semi - eq - 1);
    // A secure cookie is kept only from a secure answer, as browsers do.
    if (line.find("; Secure") != std::string::npos && !secure_) continue;
    // The match is a plain substring, so Max-Age=0 anywhere in the line removes the cookie from
    // the jar.
    if (line.find("Max-Age=0") != std::string::npos) {
      jar_.erase(cookie);
    } else {
      jar_[cookie] = WebCookieManager::Decode(value);
    }
  }
}

WebSession* TestDriver::Browser::session() const {
  BatonHolder baton;
  // The session is looked up by the id from Open under the baton. The returned pointer stays owned
  // by the app.
  return driver_->app_.FindSession(id_).get();
}

// Tests read the session between events, on their one thread.
WebPage* TestDriver::Browser::page() const NO_THREAD_SAFETY_ANALYSIS {
  WebSession* s = session();
  return s ? s->CurrentPage() : nullptr;
}

WebControl* TestDriver::Browser::Find(std::string_view path) const {
  WebPage* p = page();
  return p ? p->FindPath(path) : nullptr;
}

// Tests read the session between events, on their one thread.
std::vector<WebMessageDialog*> TestDriver::Browser::messages() const NO_THREAD_SAFETY_ANALYSIS {
  std::vector<WebMessageDialog*> out;
  if (WebSession* s = session())
    for (const auto& m : s->messages_) out.push_back(m.get());
  return out;
}

Json TestDriver::Browser::SentValue(const WebControl& control, std::string_view key) const {
  // A non-object sent state or a missing key both give an empty Json.
  const Json* v = control.sent_state_.IsObject() ? control.sent_state_.Find(key) : nullptr;
  return v ? *v : Json();
}

http::Response TestDriver::Browser::Post(const std::string& session_header,
                                         const std::string& body) {
  http::Request request = BaseRequest();
  request.method = "POST";
  request.target = "/ui/event";
  request.body = body;
  request.headers.emplace_back("Content-Type", "application/json");
  // This carries the id taken from Open's init, which is empty if the first page was not a 200.
  request.headers.emplace_back("X-UI-Session", session_header);
  http::Response response;
  {
    BatonHolder baton;
    driver_->app_.Handle(request, response);
  }
  // Cookies are taken from every event response, whatever its status.
  TakeCookies(response);
  return response;
}

bool TestDriver::Browser::Send(std::vector<Json> events) {
  Json body = Json::Object();
  // The number is raised before posting, so a failed post still uses up its number.
  body.Set("seq", ++sequence_);
  Json list = Json::Array();
  for (auto& e : events) list.Append(std::move(e));
  body.Set("events", std::move(list));
  http::Response response = Post(id_, body.ToText(JsonNumberStyle::kG20));
  if (response.status != 200) return false;
  Json answer = Json::Parse(response.body);
  // A 200 answer replaces ops, with an empty array when it has none. A failed post keeps the
  // previous ops.
  ops_ = answer.IsObject() && answer.HasKey("ops") ? answer.Get("ops") : Json::Array();
  // Success means a 200 answer that is an object and carries neither "reload" nor "refused".
  return answer.IsObject() && !answer.HasKey("reload") && !answer.HasKey("refused");
}

bool TestDriver::Browser::Event(Json event) {
  std::vector<Json> events;
  events.push_back(std::move(event));
  return Send(std::move(events));
}

namespace {
Json MakeEvent(std::string_view type, const WebControl* control) {
  Json e = Json::Object();
  e.Set("type", type);
  // A missing control still sends the event with id "none", so the server's answer decides the
  // result.
  e.Set("id", control ? control->id() : std::string("none"));
  return e;
}
}  // namespace

bool TestDriver::Browser::Type(std::string_view path, std::string_view value) {
  Json e = MakeEvent("text", Find(path));
  e.Set("value", value);
  return Event(std::move(e));
}

bool TestDriver::Browser::Press(std::string_view path) {
  return Event(MakeEvent("press", Find(path)));
}

bool TestDriver::Browser::Enter(std::string_view path) {
  return Event(MakeEvent("enter", Find(path)));
}

// Tests read the session between events, on their one thread.
bool TestDriver::Browser::Escape() NO_THREAD_SAFETY_ANALYSIS {
  WebSession* s = session();
  // Escape targets the session's active root rather than a control found by path.
  return Event(MakeEvent("escape", s ? s->ActiveRoot() : nullptr));
}

bool TestDriver::Browser::Check(std::string_view path, bool value) {
  Json e = MakeEvent("check", Find(path));
  e.Set("value", value);
  return Event(std::move(e));
}

bool TestDriver::Browser::Select(std::string_view path, std::vector<int64_t> rows) {
  Json e = MakeEvent("select", Find(path));
  Json list = Json::Array();
  for (int64_t r : rows) list.Append(r);
  e.Set("rows", std::move(list));
  return Event(std::move(e));
}

bool TestDriver::Browser::DoublePress(std::string_view path, int64_t row, int64_t column) {
  Json e = MakeEvent("dblpress", Find(path));
  e.Set("row", row);
  e.Set("column", column);
  return Event(std::move(e));
}

// Tests read the session between events, on their one thread.
bool TestDriver::Browser::Tick(std::string_view path) NO_THREAD_SAFETY_ANALYSIS {
  // A timer ticks on any page of the session, so look beyond the current one.
  const WebControl* timer = nullptr;
  if (WebSession* s = session()) {
    // Pages are searched in index order, and the first page where the path resolves wins.
    for (int64_t i = 0; i < s->PageCount() && !timer; ++i) timer = s->PageAt(i)->FindPath(path);
  }
  return Event(MakeEvent("run", timer));
}

bool TestDriver::Browser::PressMessage(std::string_view button) {
  auto open = messages();
  // The last entry in messages_ is the one pressed. With none open, the event names "none".
  Json e = MakeEvent("message", open.empty() ? nullptr : open.back());
  e.Set("button", button);
  return Event(std::move(e));
}

bool TestDriver::Browser::ReportScriptError(std::string_view name, std::string_view message,
                                            std::string_view stack) {
  Json e = Json::Object();
  // A script error names no control, so it carries no id field.
  e.Set("type", "jserror");
  e.Set("name", name);
  e.Set("message", message);
  e.Set("stack", stack);
  return Event(std::move(e));
}

}  // namespace tolvane::ui
