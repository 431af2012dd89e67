// Runs a UI application on the web host for browser tests: serves until standard input closes,
// then stops the host and closes every session. Test programs only.
#ifndef TOLVANE_PLATFORM_UI_TESTING_SERVE_FOR_TESTING_H_
#define TOLVANE_PLATFORM_UI_TESTING_SERVE_FOR_TESTING_H_

#include <cstdio>
#include <functional>
#include <iostream>
#include <string>

#include "platform/http/web_host.h"
#include "platform/threads/baton.h"
#include "platform/ui/web_app.h"

namespace tolvane::ui {

// Prints "listening on <port>" once the host listens. `at_close` runs under the baton after the
// sessions are closed. Returns the program's exit status.
inline int ServeUntilStdinClosesForTesting(WebApp& app, const http::WebHostOptions& options,
                                           const std::function<void()>& at_close = nullptr) {
  http::Routes routes;
  routes.fallback = app.Handler();
  http::WebHost host(options, routes);
  auto started = host.Start();
  if (!started.ok) {
    std::fprintf(stderr, "%s\n", started.error.c_str());
    return 1;
  }
  std::printf("listening on %u\n", unsigned(host.http_port()));
  std::fflush(stdout);
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  host.Stop();
  BatonHolder baton;
  app.CloseAll();
  if (at_close) at_close();
  return 0;
}

}  // namespace tolvane::ui

#endif  // TOLVANE_PLATFORM_UI_TESTING_SERVE_FOR_TESTING_H_
