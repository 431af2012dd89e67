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
  // Offered first, holding the baton shared, the requests whose first path part is "api": answers
  // those it can from state that only the whole baton changes (actions that only read). False
  // leaves the request, with nothing done or logged, to url_handler under the whole baton. Never
  // throws. Unset: nothing is answered shared.
  std::function<bool(const Request&, Response&)> shared_url_handler;
  // Offered before shared_url_handler the same requests, holding no baton at all: answers those
  // whose state has locks of its own (a login). It may try for the baton shared, never wait for
  // it: it may run on an I/O lane. False leaves the request, with nothing done or logged, to
  // shared_url_handler. Never throws. Unset: nothing is answered without the baton.
  std::function<bool(const Request&, Response&)> free_url_handler;
  // Tells from the head, without the baton, the requests worth offering to shared_url_handler, so
  // that others do not queue for the baton twice. Unset: every "api" request.
  std::function<bool(const Request&)> wants_shared;
  // Tells from the head, without the baton, the requests that may work on files (create, move,
  // remove or sync them): these are answered on a worker, never on an I/O lane, whose other
  // sockets would wait meanwhile. Unset: none.
  std::function<bool(const Request&)> works_on_files;
  // Told of an exception that left a handler; answers whether it was handled. When not (or
  // unset), the response becomes the 500 page.
  std::function<bool(const std::exception&)> unhandled_exception;
};

// Answers `request` into `response` by the routes. Never throws. REQUIRES: baton held (the
// handlers are application code). May yield the baton (through the handlers).
void Route(const Routes& routes, const Request& request, Response& response) REQUIRES(baton);

// Whether `request` is to be offered to the shared URL handler. Needs no baton.
bool OfferShared(const Routes& routes, const Request& request);

// Whether `request` may work on files (Routes::works_on_files). Needs no baton.
bool WorksOnFiles(const Routes& routes, const Request& request);

// Offers `request` to the free URL handler, as RouteShared does to the shared one. Needs no
// baton, and must be called without it.
bool RouteFree(const Routes& routes, const Request& request, Response& response);

// Offers `request` to the shared URL handler; when it takes the request, `response` holds the
// answer that Route would have given and this answers true. Never throws. REQUIRES: baton held
// shared.
bool RouteShared(const Routes& routes, const Request& request, Response& response)
    REQUIRES_SHARED(baton);

}  // namespace tolvane::http

#endif  // TOLVANE_PLATFORM_HTTP_ROUTER_H_
