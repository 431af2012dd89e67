// Test fixture for the application object: a fresh shared application-data folder, discovery
// kept on this machine, and helpers to read the log and make requests.
#ifndef TOLVANE_SERVER_APP_TEST_SUPPORT_H_
#define TOLVANE_SERVER_APP_TEST_SUPPORT_H_

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "foundation/server_log.h"
#include "foundation/server_log_budget.h"
#include "library/spot_color_library.h"
#include "platform/files/files.h"
#include "platform/files/temp_folder.h"
#include "platform/http/http_message.h"
#include "platform/threads/baton.h"
#include "server/app.h"

namespace tolvane {

class AppTest : public testing::Test {
 protected:
  AppTest() {
    // Every test's clients start with a fresh budget for what they log without login.
    ClientWriteBudget::Global().ResetForTesting();
    setenv("TOLVANE_SHARED_DATA", shared_.path().c_str(), 1);
    setenv("TOLVANE_DISCOVERY_PORT", "0", 1);
    setenv("TOLVANE_DISCOVERY_INTERFACE", "127.0.0.1", 1);
  }
  ~AppTest() override {
    BatonHolder hold;
    // The process-wide context must not keep this test's folder or connection.
    ServerContext::Global().SetDatabase(nullptr);
    ServerContext::Global().SetFolder(std::filesystem::path());
    SpotColorLibrary::ResetForTesting();
  }

  // Runs opening holding the baton, as the web host does.
  void Open(App& app) {
    BatonHolder hold;
    app.Event_Opening({});
  }

  std::filesystem::path DataFolder() const { return shared_.path() / "Tolvane Server"; }

  // The lines of log.txt.
  std::vector<std::string> LogLines() const {
    std::vector<std::string> lines;
    FlushLog();
    auto content = files::ReadFile(DataFolder() / "log.txt");
    if (!content) return lines;
    size_t start = 0;
    for (size_t end; (end = content->find("\r\n", start)) != std::string::npos; start = end + 2)
      lines.push_back(content->substr(start, end - start));
    return lines;
  }
  int CountLogLines(const std::string& line) const {
    int n = 0;
    for (const std::string& l : LogLines()) n += l == line;
    return n;
  }

  static http::Request ApiRequest(std::vector<std::pair<std::string, std::string>> headers,
                                  std::string body = "", std::string target = "/api") {
    http::Request request;
    request.method = "POST";
    request.target = std::move(target);
    request.headers = std::move(headers);
    request.body = std::move(body);
    request.remote_address = "192.0.2.7";
    return request;
  }

  // Offers a request to the app as the web host does (preset 404 "text/html"), holding the baton.
  static http::Response Handle(App& app, const http::Request& request, bool* taken = nullptr) {
    http::Response response;
    response.status = 404;
    response.SetHeader("Content-Type", "text/html");
    BatonHolder hold;
    bool t = app.Event_HandleURL(request, response);
    if (taken) *taken = t;
    return response;
  }

  files::TempFolder shared_{"app-test"};
};

}  // namespace tolvane

#endif  // TOLVANE_SERVER_APP_TEST_SUPPORT_H_
