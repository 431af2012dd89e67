// A small blocking HTTP/HTTPS client for tests and demo programs: sends one request to a local
// port and reads the answer. Certificates are not verified (tests use self-signed ones).
//
// Distinct objects: safe. Shared objects: unsafe.
#ifndef TOLVANE_PLATFORM_HTTP_TEST_CLIENT_H_
#define TOLVANE_PLATFORM_HTTP_TEST_CLIENT_H_

#include <cstdint>
#include <string>

#include "platform/http/http_message.h"

namespace tolvane::http {

struct TestClientOptions {
  std::string address = "127.0.0.1";
  uint16_t port = 0;
  bool secure = false;
};

// Sends `request` (method, target, headers, body) on a new connection and returns the answer.
// A connection that fails or closes without an answer gives status 0 and the error in the body.
Response SendForTesting(const TestClientOptions& options, const Request& request);

}  // namespace tolvane::http

#endif  // TOLVANE_PLATFORM_HTTP_TEST_CLIENT_H_
