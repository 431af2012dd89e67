// Where a request goes: the application's URL handler first for the paths it may take, then the
// web host's status pages or the fallback handler (the browser UI layer).
//
// Routes: immutable after construction; Route may be called from any thread with the baton held.
#ifndef TOLVANE_PLATFORM_HTTP_ROUTER_H_
#define TOLVANE_PLATFORM_HTTP_ROUTER_H_

#include <exception>
#include <functional>
#include <string>
#include <string_view>

#include "platform/http/http_message.h"
#include "platform/threads/baton.h"

namespace tolvane::http {

// The title of a status ("Not Found" for 404); "Unknown" for statuses the host never sends.
std::string_view StatusTitle(int status);
// The web host's page for a status: title and first heading "404 - Not Found", then one
// paragraph with the status's description.
std::string StatusPage(int status);
// A response that carries StatusPage(status) as "text/html".
Response StatusResponse(int status);

struct Routes {
  // The application's URL handler. It is offered requests whose first path part is "", "api" or
  // "special" (ignoring letter case), with a response preset to status 404 and "Content-Type:
  // text/html". Answers true when it took the request.
  std::function<bool(const Request&, Response&)> url_handler;
  // Gets every request that the URL handler declines, except a declined "api" or "special" one
  // still at 404 (which gets the 404 page). Unset: the 404 page.
  Handler fallback;
  // Told of an exception that left a handler; answers whether it was handled. When not (or
  // unset), the response becomes the 500 page.
  std::function<bool(const std::exception&)> unhandled_exception;
};

// Answers `request` into `response` by the routes. Never throws. REQUIRES: baton held (the
// handlers are application code). May yield the baton (through the handlers).
void Route(const Routes& routes, const Request& request, Response& response) REQUIRES(baton);

}  // namespace tolvane::http

#endif  // TOLVANE_PLATFORM_HTTP_ROUTER_H_
