#include "platform/ui/web_app.h"

#include <algorithm>
#include <cstdio>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <utility>

#include "platform/crypto/crypto.h"
#include "platform/errors/errors.h"
#include "platform/limits/network_prefix.h"
#include "platform/threads/baton.h"
#include "platform/ui/internal/assets.h"
#include "platform/ui/internal/html.h"
#include "platform/ui/internal/static_files.h"
#include "platform/ui/picture.h"

namespace tolvane::ui {
namespace {

constexpr char kEventPath[] = "/ui/event";
constexpr char kPicturePrefix[] = "/ui/picture/";
constexpr char kSessionHeader[] = "X-UI-Session";

int64_t SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void SetSafetyHeaders(http::Response& response, const std::string& nonce = {}) {
  std::string csp =
      "default-src 'none'; script-src 'self'; img-src 'self'; connect-src 'self'; "
      "base-uri 'none'; form-action 'none'; frame-ancestors 'none'; style-src 'self'";
  if (!nonce.empty()) csp += " 'nonce-" + nonce + "'";
  response.SetHeader("Content-Security-Policy", csp);
  response.SetHeader("X-Content-Type-Options", "nosniff");
  response.SetHeader("Referrer-Policy", "no-referrer");
  response.SetHeader("Cache-Control", "no-store");
}

void Answer(http::Response& response, int status, std::string_view type, std::string body) {
  response.status = status;
  response.SetHeader("Content-Type", type);
  response.body = std::move(body);
}

// Whether a person made the event: the runtime sends its pings, script-error reports and timer
// ticks by itself.
bool IsPersonsInput(const Json& event) {
  const std::string type = event.TextOr("type", "");
  return type != "ping" && type != "jserror" && type != "run";
}

void AddCookies(WebSession& session, http::Response& response) REQUIRES(baton) {
  for (auto& line : session.Cookies().TakeSetCookieLines()) response.AddHeader("Set-Cookie", line);
}

}  // namespace

WebApp::WebApp(SessionFactory factory, WebAppOptions options)
    : factory_(std::move(factory)), options_(options), clock_(SteadyMs) {}

WebApp::~WebApp() = default;

void WebApp::SetDefaultPage(std::function<WebPage*(WebSession&)> default_page) {
  default_page_ = std::move(default_page);
}

void WebApp::SetUnhandledException(std::function<bool(const std::exception&)> handler) {
  unhandled_ = std::move(handler);
}

bool WebApp::HandleUnhandled(const std::exception& e) {
  if (unhandled_) {
    try {
      if (unhandled_(e)) return true;
    } catch (...) {
    }
  }
  std::fprintf(stderr, "An exception of class %s was not handled in a browser session: %s\n",
               std::string(ExceptionClassName(e)).c_str(), e.what());
  return false;
}

http::Handler WebApp::Handler() {
  return [this](const http::Request& request, http::Response& response) {
    AssertBatonHeld();
    Handle(request, response);
  };
}

void WebApp::Handle(const http::Request& request, http::Response& response) {
  AssertBatonHeld();
  EndIdleSessions();
  SetSafetyHeaders(response);
  std::string_view path = request.Path();
  bool get = request.method == "GET" || request.method == "HEAD";
  if (path == kEventPath) {
    if (request.method != "POST") return Answer(response, 405, "text/plain", "Method Not Allowed");
    return HandleEvents(request, response);
  }
  // Pages link the hashed addresses, which are cached for good; the plain ones stay for
  // anything that asks for them by name.
  for (const internal::StaticFile* file : {&internal::RuntimeFile(), &internal::StyleSheetFile()}) {
    if (get && path == file->path)
      return internal::AnswerStaticFile(request, response, file->type, file->body, file->gzipped);
  }
  if (get && path == "/ui/runtime.js")
    return Answer(response, 200, "text/javascript; charset=utf-8", internal::kRuntimeJs);
  if (get && path == "/ui/ui.css")
    return Answer(response, 200, "text/css; charset=utf-8", internal::kUiCss);
  if (get && path.starts_with(kPicturePrefix)) {
    auto picture = WebPicture::Find(std::string(path.substr(sizeof kPicturePrefix - 1)));
    if (!picture) return Answer(response, 404, "text/plain", "Not Found");
    // A picture's address names its content.
    return internal::AnswerStaticFile(request, response, picture->mime_type(), picture->bytes(),
                                      picture->gzipped());
  }
  if (get && path == "/") {
    // Only a real page load opens a session.
    if (request.method == "HEAD") return Answer(response, 200, "text/html; charset=utf-8", "");
    return OpenSession(request, response);
  }
  // Browsers ask for it on every page load; no icon is better than a logged 404.
  if (get && path == "/favicon.ico") return Answer(response, 204, "image/x-icon", "");
  Answer(response, 404, "text/html; charset=utf-8", "<h1>Not Found</h1>");
}

void WebApp::OpenSession(const http::Request& request, http::Response& response) {
  const std::string& address = request.remote_address;
  size_t anonymous_here =
      std::count_if(sessions_.begin(), sessions_.end(), [&](const auto& s) REQUIRES(baton) {
        return !s->HasLogin() && s->RemoteAddress() == address;
      });
  if (anonymous_here >= options_.max_anonymous_sessions_per_address)
    EndAnonymousSession(address, true);
  // Sessions with a login never make room for one without.
  if (sessions_.size() >= options_.max_sessions && !EndAnonymousSession(address, false))
    return Answer(response, 503, "text/plain", "Too many sessions; try again later.");
  std::shared_ptr<WebSession> session = factory_(request, internal::RandomHex(32));
  if (!session) return Answer(response, 500, "text/plain", "No session");
  session->app_ = this;
  session->loaded_ms_ = session->last_contact_ms_ = clock_();
  sessions_.push_back(session);
  std::unique_lock lock(session->event_mu_);
  {
    SessionScope scope(session.get());
    try {
      session->Event_Opening();
    } catch (const std::exception& e) {
      session->ReportException(e);
    }
    session->RunDeferred();
    if (!session->CurrentPage() && default_page_) {
      try {
        if (WebPage* page = default_page_(*session)) page->Show();
      } catch (const std::exception& e) {
        session->ReportException(e);
      }
      session->RunDeferred();
    }
  }
  std::string nonce = internal::RandomHex(16);
  Answer(response, 200, "text/html; charset=utf-8", session->RenderDocument(nonce));
  SetSafetyHeaders(response, nonce);
  AddCookies(*session, response);
}

std::shared_ptr<WebSession> WebApp::FindSession(const std::string& id) const {
  // Every id is compared in full, so the time taken tells nothing of how much of one matched.
  std::shared_ptr<WebSession> found;
  for (const auto& s : sessions_)
    if (crypto::ConstantTimeEquals(s->identifier(), id) && !id.empty()) found = s;
  return found;
}

bool WebApp::AllowScriptError(const std::string& address) {
  return script_errors_.Add(address, double(clock_()) / 1000) <=
         options_.max_script_errors_per_address;
}

bool WebApp::EndAnonymousSession(const std::string& newcomer, bool own_only) {
  const int64_t now = clock_();
  // Sessions without a login per network (network_prefix.h: one machine may hold every
  // address of its subnet) and per address. The newcomer counts with its network: pages loaded
  // again and again from held networks end their own. Its address has a cap of its own.
  std::unordered_map<std::string_view, size_t> held;
  std::unordered_map<std::string, size_t> held_by_network;
  if (!own_only) {
    ++held_by_network[limits::NetworkPrefix(newcomer)];
    for (const auto& s : sessions_) {
      if (s->HasLogin()) continue;
      ++held[s->RemoteAddress()];
      ++held_by_network[limits::NetworkPrefix(s->RemoteAddress())];
    }
  }
  // How much the page looks like a person's, least first: a page load that no browser runs, a
  // page loaded past the typing grace that nobody typed into, a page just loaded, a page a
  // person types into.
  auto person = [&](const WebSession& s) REQUIRES(baton) {
    if (s.announced_ms_ < 0 && now - s.loaded_ms_ >= options_.announce_grace.count()) return 0;
    if (s.typed_) return 3;
    return now - s.loaded_ms_ < options_.typing_grace.count() ? 2 : 1;
  };
  // Smallest first: the network holding the most, the address holding the most in it, the
  // page least like a person's, then the least recently used (a page's load counts as a use).
  // A page just loaded counts by when it announced itself: a script that pings its pages buys
  // them nothing over a person's page that waits to be typed into.
  auto rank = [&](const WebSession& s) REQUIRES(baton) {
    const int64_t network =
        own_only ? 0 : -int64_t(held_by_network[limits::NetworkPrefix(s.RemoteAddress())]);
    const int tier = person(s);
    const int64_t used = tier != 2             ? s.last_contact_ms_
                         : s.announced_ms_ < 0 ? s.loaded_ms_
                                               : s.announced_ms_;
    return std::tuple(network, own_only ? 0 : -int64_t(held[s.RemoteAddress()]), tier, used);
  };
  std::shared_ptr<WebSession> chosen;
  for (const auto& s : sessions_) {
    if (s->HasLogin() || (own_only && s->RemoteAddress() != newcomer)) continue;
    if (chosen && rank(*s) >= rank(*chosen)) continue;
    // A session busy with an event is in use.
    if (!s->event_mu_.try_lock()) continue;
    s->event_mu_.unlock();
    chosen = s;
  }
  if (!chosen) return false;
  EndSession(chosen, true);
  return true;
}

void WebApp::HandleEvents(const http::Request& request, http::Response& response) {
  const std::string reload = "{\"reload\":true}";
  std::string id = request.Header(kSessionHeader);
  auto find = [&]() REQUIRES(baton) { return FindSession(id); };
  std::shared_ptr<WebSession> session = find();
  if (!session) return Answer(response, 200, "application/json", reload);
  if (!request.Header("Content-Type").starts_with("application/json"))
    return Answer(response, 415, "text/plain", "Unsupported Media Type");
  Json body;
  try {
    body = Json::Parse(request.body);
  } catch (const std::exception&) {
    return Answer(response, 400, "text/plain", "Bad Request");
  }
  const Json* events = body.IsObject() ? body.Find("events") : nullptr;
  if (!events || !events->IsArray() || events->Size() > options_.max_events)
    return Answer(response, 400, "text/plain", "Bad Request");
  int64_t sequence = body.IntegerOr("seq", -1);

  // One event of a session at a time; wait for the earlier one without the baton.
  std::unique_lock lock(session->event_mu_, std::defer_lock);
  {
    BatonReleaser release;
    lock.lock();
  }
  if (session != find()) return Answer(response, 200, "application/json", reload);
  session->Touch(request);
  const int64_t now = clock_();
  session->last_contact_ms_ = now;
  if (session->announced_ms_ < 0) session->announced_ms_ = now;
  if (sequence == session->last_sequence_ && !session->last_answer_.empty())
    return Answer(response, 200, "application/json", session->last_answer_);
  if (sequence != session->last_sequence_ + 1)
    return Answer(response, 200, "application/json", reload);

  int refused = 0;
  for (const Json& event : events->Elements()) {
    if (!session->HandleEvent(event)) {
      ++refused;  // earns the page nothing
      continue;
    }
    if (!IsPersonsInput(event)) continue;
    if (session->first_input_ms_ < 0) session->first_input_ms_ = now;
    if (now - session->first_input_ms_ >= options_.typing_spread.count()) session->typed_ = true;
  }
  Json answer = Json::Object();
  answer.Set("ops", session->Flush());
  if (refused) answer.Set("refused", refused);
  session->last_sequence_ = sequence;
  session->last_answer_ = answer.ToText(JsonNumberStyle::kG20);
  Answer(response, 200, "application/json", session->last_answer_);
  AddCookies(*session, response);
  // A logged-in browser keeps its connection before strangers when the host must make room.
  response.authenticated = session->HasLogin();
  // Only administrators log into the portal; one browser session is one person, whose
  // connections share one account's share of the slots (lower case: no login name's form).
  response.administrator = response.authenticated;
  if (response.authenticated) response.account = "portal session " + session->identifier();
}

void WebApp::EndSession(const std::shared_ptr<WebSession>& session, bool timed_out) {
  std::erase(sessions_, session);
  SessionScope scope(session.get());
  try {
    if (timed_out) session->Event_UserTimedOut();
    session->Event_Closing(!timed_out);
  } catch (const std::exception& e) {
    session->ReportException(e);
  }
  session->RunDeferred();
}

void WebApp::EndIdleSessions() {
  AssertBatonHeld();
  int64_t now = clock_();
  std::vector<std::shared_ptr<WebSession>> idle;
  for (const auto& s : sessions_) {
    int64_t limit_ms = int64_t(options_.idle_timeout.count()) * 1000;
    if (s->user_timeout > 0) limit_ms = std::min<int64_t>(limit_ms, s->user_timeout * 1000LL);
    if (now - s->last_contact_ms_ < limit_ms) continue;
    // A session busy with an event is not idle.
    if (!s->event_mu_.try_lock()) continue;
    s->event_mu_.unlock();
    idle.push_back(s);
  }
  for (const auto& s : idle) EndSession(s, true);
}

size_t WebApp::EndSessions(const std::function<bool(WebSession&)>& which) {
  AssertBatonHeld();
  std::vector<std::shared_ptr<WebSession>> ending;
  size_t busy = 0;
  for (const auto& s : sessions_) {
    if (!which(*s)) continue;
    // An event that yielded the baton must not find its session closed under it.
    if (!s->event_mu_.try_lock()) {
      ++busy;
      continue;
    }
    s->event_mu_.unlock();
    ending.push_back(s);
  }
  for (const auto& s : ending) EndSession(s, false);
  return busy;
}

void WebApp::CloseAll() {
  AssertBatonHeld();
  for (const auto& s : std::vector(sessions_)) EndSession(s, false);
}

}  // namespace tolvane::ui
