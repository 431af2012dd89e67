/*
 * Decides which handler answers a request and builds the host's HTML status pages. Route offers
 * requests whose first path part is empty, "api" or "special" to the URL handler, using a response
 * preset by Offered. Declined requests go to the fallback, or to the 404 page when there is no
 * fallback or a reserved request stays at 404. Guarded wraps each application call so an escaping
 * exception reaches the reporter. OfferTo offers requests to the free and shared handlers and
 * gives up silently on a decline or an exception.
 */
#include "platform/http/router.h"

#include <stdexcept>

#include "platform/text/text.h"

namespace tolvane::http {
namespace {

struct StatusText {
  int status;
  std::string_view title;
  std::string_view description;
};

// Only these statuses have titles and descriptions; any other gets "Unknown" and an empty
// paragraph, so 999 gives the heading "999 - Unknown".
constexpr StatusText kStatusTexts[] = {
    {400, "Bad Request", "The request could not be understood by the server."},
    {404, "Not Found", "The server has not found anything that matches the requested URI."},
    {408, "Request Timeout", "The client did not produce a request in time."},
    {413, "Payload Too Large", "The request body is larger than the server will accept."},
    {414, "URI Too Long", "The requested URI is longer than the server will accept."},
    {431, "Request Header Fields Too Large",
     "The request's header fields are larger than the server will accept."},
    {500, "Internal Server Error",
     "The server encountered an unexpected condition that prevented it from fulfilling the "
     "request."},
    {503, "Service Unavailable", "The server cannot handle the request right now."},
};

const StatusText* FindStatus(int status) {
  for (const StatusText& s : kStatusTexts)
    if (s.status == status) return &s;
  return nullptr;
}

// An exception that left `handler` turned into the routes' answer.
void ReportException(const Routes& routes, const std::exception& e, Response& response) {
  // Stays false when no reporter is set or when the reporter throws, so both cases end in the 500
  // page.
  bool handled = false;
  try {
    if (routes.unhandled_exception) handled = routes.unhandled_exception(e);
  } catch (...) {
    // The reporter failed too; the request still gets its 500 page.
  }
  if (!handled) response = StatusResponse(500);
}

// Runs `f`. An exception that leaves it goes to the reporter and, unless handled, makes
// `response` the 500 page; answers false then.
template <typename F>
bool Guarded(const Routes& routes, Response& response, F&& f) {
  try {
    f();
    return true;
  } catch (const std::exception& e) {
    ReportException(routes, e, response);
  } catch (...) {
    ReportException(routes, std::runtime_error("unknown exception"), response);
  }
  return false;
}

}  // namespace

std::string_view StatusTitle(int status) {
  const StatusText* s = FindStatus(status);
  return s ? s->title : std::string_view("Unknown");
}

std::string StatusPage(int status) {
  const StatusText* s = FindStatus(status);
  // Built from StatusTitle, so 404 gives "404 - Not Found", used both as the title and as the h1.
  std::string heading = std::to_string(status) + " - " + std::string(StatusTitle(status));
  std::string page = "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>" + heading +
                     "</title></head><body><h1>" + heading + "</h1><p>";
  if (s) page += s->description;
  page += "</p></body></html>\n";
  return page;
}

Response StatusResponse(int status) {
  Response response;
  response.status = status;
  response.SetHeader("Content-Type", "text/html; charset=utf-8");
  response.body = StatusPage(status);
  return response;
}

// The response the URL handler is offered.
Response Offered() {
  Response offered;
  offered.status = 404;
  // Plain "text/html" without a charset, unlike StatusResponse: a handler that takes the request
  // without touching the response sends this empty 404.
  offered.SetHeader("Content-Type", "text/html");
  return offered;
}

bool OfferShared(const Routes& routes, const Request& request) {
  return routes.shared_url_handler && text::EqualsIgnoreCase(request.FirstPathPart(), "api") &&
         (!routes.wants_shared || routes.wants_shared(request));
}

bool WorksOnFiles(const Routes& routes, const Request& request) {
  return routes.works_on_files && routes.works_on_files(request);
}

namespace {

// Offers an "api" request to `handler`; on true, `response` holds what it answered.
bool OfferTo(const std::function<bool(const Request&, Response&)>& handler, const Routes& routes,
             const Request& request, Response& response) {
  // Tested against shared_url_handler and wants_shared even for the free handler, so the free
  // handler is offered only what the shared one would be.
  if (!handler || !OfferShared(routes, request)) return false;
  Response offered = Offered();
  try {
    // The handler writes into a local copy, so on false or an exception the caller's response
    // stays untouched.
    if (!handler(request, offered)) return false;
  } catch (...) {
    return false;
  }
  response = std::move(offered);
  return true;
}

}  // namespace

bool RouteFree(const Routes& routes, const Request& request, Response& response) {
  return OfferTo(routes.free_url_handler, routes, request, response);
}

bool RouteShared(const Routes& routes, const Request& request, Response& response) {
  return OfferTo(routes.shared_url_handler, routes, request, response);
}

void Route(const Routes& routes, const Request& request, Response& response) {
  AssertBatonHeld();
  std::string_view first = request.FirstPathPart();
  bool reserved = text::EqualsIgnoreCase(first, "api") || text::EqualsIgnoreCase(first, "special");
  // Requests with any other first part skip the URL handler; "/login" or "/apix" go straight to
  // the fallback.
  if (routes.url_handler && (first.empty() || reserved)) {
    Response offered = Offered();
    bool taken = false;
    // After an exception, offered holds the 500 page, or whatever the handler left if the reporter
    // handled it. Either that or a take sends offered as it stands.
    if (!Guarded(routes, offered, [&] { taken = routes.url_handler(request, offered); }) || taken) {
      response = std::move(offered);
      return;
    }
    // A declined reserved request still at 404 gets the page. Any other status, such as 302, or a
    // declined "/" falls through to the fallback.
    if (offered.status == 404 && reserved) {
      response = StatusResponse(404);
      return;
    }
  }
  if (!routes.fallback) {
    response = StatusResponse(404);
    return;
  }
  Response answer;
  // The fallback's answer is sent even if it threw and the reporter handled it.
  Guarded(routes, answer, [&] { routes.fallback(request, answer); });
  response = std::move(answer);
}

}  // namespace tolvane::http
