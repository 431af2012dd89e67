// Drives browser sessions in-process, through the same requests a browser sends, so page logic
// is tested without a browser: open a page load with cookies, URL parameters and a remote
// address; type, press, select, tick timers; read the control tree, the operations of the last
// answer and the cookie jar.
//
// For tests only. Not thread-safe; takes the global baton around each request.
#ifndef TOLVANE_PLATFORM_UI_TEST_DRIVER_H_
#define TOLVANE_PLATFORM_UI_TEST_DRIVER_H_

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http/http_message.h"
#include "platform/json/json.h"
#include "platform/ui/session.h"
#include "platform/ui/web_app.h"

namespace tolvane::ui {

class TestDriver {
 public:
  struct OpenOptions {
    std::string url = "/";
    std::map<std::string, std::string> cookies;  // sent encoded, as the layer sets them
    std::string remote_address = "192.0.2.10";
    http::HeaderList headers;
    bool secure = false;
  };

  // One page load and the browser's side of it.
  class Browser {
   public:
    // The session of this page load; null once it has ended. REQUIRES: single-threaded test.
    WebSession* session() const;
    int status() const { return status_; }
    const std::string& document() const { return document_; }
    // Operations of the last answer (the page load's initial ones after Open).
    const Json& ops() const { return ops_; }
    // The cookie jar after the answers so far; values decoded.
    const std::map<std::string, std::string>& cookies() const { return jar_; }
    // Set-Cookie lines of all answers so far.
    const std::vector<std::string>& set_cookie_lines() const { return set_cookie_lines_; }

    // A control by name path ("LoginContainer1.Login") on the current page; null when absent.
    WebControl* Find(std::string_view path) const;
    template <typename T>
    T* Get(std::string_view path) const {
      return dynamic_cast<T*>(Find(path));
    }
    WebPage* page() const;
    // The open message dialogs, oldest first.
    std::vector<WebMessageDialog*> messages() const;
    // The value the browser was last sent for a key of a control's state (see ops()), or null.
    Json SentValue(const WebControl& control, std::string_view key) const;

    // Browser actions; each is one request. True when the server accepted every event.
    bool Type(std::string_view path, std::string_view text);
    bool Press(std::string_view path);
    bool Enter(std::string_view path);  // Enter in a text field
    bool Escape();                      // Escape in the active page or dialog
    bool Check(std::string_view path, bool value);
    bool Select(std::string_view path, std::vector<int64_t> rows);
    bool DoublePress(std::string_view path, int64_t row, int64_t column);
    bool Tick(std::string_view path);
    bool PressMessage(std::string_view button);  // "action", "cancel" or "alternate"
    bool ReportScriptError(std::string_view name, std::string_view message, std::string_view stack);
    // Raw events (objects with "type", "id", ...); true when none was refused.
    bool Send(std::vector<Json> events);
    // A raw request to /ui/event with this session header and body.
    http::Response Post(const std::string& session_header, const std::string& body);

   private:
    friend class TestDriver;
    Browser(TestDriver* driver) : driver_(driver) {}
    http::Request BaseRequest() const;
    void TakeCookies(const http::Response& response);
    bool Event(Json event);

    TestDriver* driver_;
    std::string id_;
    int status_ = 0;
    std::string document_;
    std::string remote_address_;
    bool secure_ = false;
    int64_t sequence_ = 0;
    Json ops_ = Json::Array();
    std::map<std::string, std::string> jar_;
    std::vector<std::string> set_cookie_lines_;
  };

  explicit TestDriver(WebApp& app) : app_(app) {}

  // A page load. The browser's later requests send the jar's cookies.
  Browser Open(const OpenOptions& options);
  Browser Open() { return Open(OpenOptions()); }
  // A GET of any path, answered by the web app.
  http::Response Get(std::string_view target);
  WebApp& app() { return app_; }

 private:
  WebApp& app_;
};

}  // namespace tolvane::ui

#endif  // TOLVANE_PLATFORM_UI_TEST_DRIVER_H_
