#include "server/app.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "foundation/server_database.h"
#include "foundation/well_known_password.h"
#include "library/library_test_fixture.h"
#include "platform/http/router.h"
#include "platform/http/web_host.h"
#include "platform/text/text.h"
#include "server/app_test_support.h"
#include "server/client_api.h"

namespace tolvane {
namespace {

// Records opening's steps; `fail_at` makes that step raise.
class StepRecordingApp : public App {
 public:
  std::string steps;
  std::string fail_at;

 protected:
  void Step(const std::string& name) {
    steps += name + ";";
    if (name == fail_at) throw std::runtime_error("step failed");
  }
  void OpenDataFolder() override { Step("folder"); }
  void LoadSettings() override { Step("settings"); }
  void SetUpColourManagement() override { Step("colour"); }
  void OpenServerDatabaseStep() override { Step("database"); }
  void OpenLibraries() override { Step("libraries"); }
  void StartDiscovery() override { Step("discovery"); }
};

TEST_F(AppTest, OpeningRunsItsStepsInOrderAndEndsSilentlyAtAFailure) {
  // Order: folder, token table, start time, settings, colour management, database, library
  // store, discovery.
  struct Case {
    const char* fail_at;
    const char* steps;
  } cases[] = {
      {"", "folder;settings;colour;database;libraries;discovery;"},
      {"settings", "folder;settings;"},
      {"colour", "folder;settings;colour;"},
      {"discovery", "folder;settings;colour;database;libraries;discovery;"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fail_at);
    StepRecordingApp app;
    app.fail_at = c.fail_at;
    EXPECT_EQ(app.verified(), nullptr);
    EXPECT_FALSE(app.StartDate().has_value());
    Open(app);
    EXPECT_EQ(app.steps, c.steps);
    // The token table and start time come before the settings, so they exist whatever fails.
    EXPECT_NE(app.verified(), nullptr);
    EXPECT_TRUE(app.StartDate().has_value());
  }
}

TEST_F(AppTest, OpeningCreatesTheDataFolderDatabaseAndLog) {
  App app;
  EXPECT_EQ(app.db(), nullptr);
  EXPECT_EQ(CurrentApp(), &app);
  Open(app);
  EXPECT_TRUE(files::IsFolder(DataFolder()));
  EXPECT_EQ(app.folder(), DataFolder());
  ASSERT_NE(app.db(), nullptr);
  EXPECT_TRUE(files::Exists(DataFolder() / "tolvaneserver.sqlite"));
  EXPECT_NE(app.myBroadcast(), nullptr);
  {
    BatonHolder hold;
    WriteLog("after opening", true);
  }
  EXPECT_EQ(CountLogLines("after opening"), 1);
}

// Every account that can log in with the earlier versions' built-in password is named at start,
// and each client API login with it is logged.
TEST_F(AppTest, TheBuiltInPasswordOfEarlierVersionsIsNamedAtStartAndAtEachLogin) {
  WellKnownPasswordAccounts::Global().ResetForTesting();
  {
    App app;
    Open(app);
    BatonHolder hold;
    ASSERT_TRUE(CreateUser(ServerContext::Global(), *app.db(), "veteran", "Kelpy", false));
  }
  App app;
  Open(app);
  EXPECT_EQ(CountLogLines(WellKnownPasswordWarning({"veteran"})), 1);
  const std::string line = WellKnownPasswordLoginLine("veteran", "client API", "192.0.2.7");
  for (int login = 1; login <= 2; ++login) {
    http::Response answer =
        Handle(app, ApiRequest({{"action", "login"}, {"user", "veteran"}, {"pass", "Kelpy"}}));
    EXPECT_NE(answer.body.find("accepted"), std::string::npos) << answer.body;
    EXPECT_EQ(CountLogLines(line), login);
  }
  WellKnownPasswordAccounts::Global().ResetForTesting();
}

// An upload whose head was checked before its body streamed in (as the web host streams
// uploads) names its login with the built-in password once, from the head.
TEST_F(AppTest, AStreamedUploadWithTheBuiltInPasswordIsNamedOnce) {
  WellKnownPasswordAccounts::Global().ResetForTesting();
  App app;
  Open(app);
  {
    BatonHolder hold;
    ASSERT_TRUE(CreateUser(ServerContext::Global(), *app.db(), "veteran", "Kelpy", true));
  }
  http::Request request = ApiRequest(
      {{"action", "upload_library"}, {"user", "veteran"}, {"pass", "Kelpy"}, {"name", "Up"}});
  {
    BatonHolder hold;
    http::HeadDecision decision = app.CheckUploadHead(request);
    ASSERT_FALSE(decision.refuse.has_value());
    request.body_sink = decision.sink;
  }
  ASSERT_NE(request.body_sink, nullptr);
  ASSERT_TRUE(request.body_sink->Write("not a library"));
  ASSERT_TRUE(request.body_sink->Finish());
  const http::Response answer = Handle(app, request);
  EXPECT_NE(answer.body.find("upload_library"), std::string::npos) << answer.body;
  EXPECT_EQ(CountLogLines(WellKnownPasswordLoginLine("veteran", "client API", "192.0.2.7")), 1);
  WellKnownPasswordAccounts::Global().ResetForTesting();
}

TEST_F(AppTest, UnreadableSettingsFileDoesNotKeepTheDatabaseClosed) {
  // Nothing reads the settings, so a damaged file must not leave the server without its users.
  ASSERT_TRUE(files::ReplaceFile(shared_.path() / "Tolvane Pro.prefs", "this is not json"));
  App app;
  Open(app);
  EXPECT_TRUE(app.StartDate().has_value());
  EXPECT_NE(app.db(), nullptr);
  EXPECT_NE(app.myBroadcast(), nullptr);
}

TEST_F(AppTest, RoutesOnlyThePathApiAndLeavesTheRestToTheHost) {
  App app;
  Open(app);
  http::Routes routes;
  routes.url_handler = [&](const http::Request& request, http::Response& response) {
    return app.Event_HandleURL(request, response);
  };
  routes.fallback = [](const http::Request&, http::Response& response) { response.body = "ui"; };
  // Expected answers: "api" (any case) with an action is answered by the app with status 200
  // and "api: 1"; without an action, or on another path under "api"/"special", the host's 404
  // page; everything else goes to the browser UI.
  struct Case {
    std::string target;
    std::string action;
    int status;
    std::string body;  // "404" for the host's page
    bool api_header;
  } cases[] = {
      {"/api", "nonsense", 200, "", true},      {"/API", " NoNsEnSe ", 200, "", true},
      {"/api", "   ", 200, "", true},           {"/api", "", 404, "404", false},
      {"/api/", "login", 404, "404", false},    {"/api/x", "login", 404, "404", false},
      {"/special", "login", 404, "404", false}, {"/", "login", 200, "ui", false},
      {"/portal", "login", 200, "ui", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target + " [" + c.action + "]");
    std::vector<std::pair<std::string, std::string>> headers;
    if (!c.action.empty()) headers.emplace_back("action", c.action);
    http::Response response;
    {
      BatonHolder hold;
      http::Route(routes, ApiRequest(headers, "", c.target), response);
    }
    EXPECT_EQ(response.status, c.status);
    EXPECT_EQ(response.body, c.body == "404" ? http::StatusPage(404) : c.body);
    EXPECT_EQ(response.Header("api"), c.api_header ? "1" : "");
  }
}

// The same token text wherever a login hands one out, so that two answers compare.
std::string WithoutToken(const std::string& body) {
  return std::regex_replace(body, std::regex("\"token\":\"[0-9A-F]{64}\""), "\"token\":\"T\"");
}

// A request answered without the whole baton (a login without any baton, a reader holding it
// shared, offered in that order as the web host offers them) gets the bytes, but for a new
// token's digits, and leaves the log lines that the whole path gives; a token it hands out
// works. What it cannot answer it leaves untouched, logging nothing.
TEST_F(AppTest, ReadsAnsweredSharedMatchTheWholePathOrAreLeftToIt) {
  App app;
  Open(app);
  app.SetClockForTesting([] { return 1e9; });
  {
    BatonHolder hold;
    auto library = SpotColorLibrary::createLibrary("Spots");
    ASSERT_NE(library, nullptr);
    ASSERT_FALSE(library->addColor(Lab("Red", 40, 60, 30)).empty());
    ASSERT_FALSE(library->addColor(Spectral("Paper", 0.9)).empty());
    app.verified()->Add("ABCDEF", 1e9, false, "reader");
    app.verified()->Add("OLD", 1e9 - 4000, false, "reader");
    ASSERT_TRUE(CreateUser(ServerContext::Global(), *app.db(), "reader", "secret", false));
    ASSERT_TRUE(CreateUser(ServerContext::Global(), *app.db(), "Chief", "boss", true));
    // The earlier versions' published password: its logins are logged, shared or whole.
    ASSERT_TRUE(CreateUser(ServerContext::Global(), *app.db(), "veteran", "Kelpy", false));
  }
  WellKnownPasswordAccounts::Global().ResetForTesting();
  using Headers = std::vector<std::pair<std::string, std::string>>;
  const std::string hex_spots = text::HexEncode("Spots"), hex_red = text::HexEncode("Red");
  struct Case {
    std::string label;
    Headers headers;
    bool shared;  // answered on the shared path
  } cases[] = {
      // clang-format off
      {"lab colour", {{"action", "get_color"}, {"token", " abcdef "}, {"library", " spots "},
                      {"reference", "RED"}}, true},
      {"spectral colour", {{"action", " GET_COLOR "}, {"token", "ABCDEF"}, {"library", "Spots"},
                           {"reference", "Paper"}}, true},
      {"hexadecimal headers", {{"action", "get_color"}, {"client_api", "1"}, {"token", "ABCDEF"},
                               {"library", hex_spots}, {"reference", hex_red}}, true},
      {"no such colour", {{"action", "get_color"}, {"token", "ABCDEF"}, {"library", "Spots"},
                          {"reference", "Pink"}}, true},
      {"invalid library name", {{"action", "get_color"}, {"token", "ABCDEF"},
                                {"library", "../Spots"}, {"reference", "Red"}}, true},
      // A name the kept list lacks names no library: answered shared.
      {"no such library", {{"action", "get_color"}, {"token", "ABCDEF"}, {"library", "Nope"},
                           {"reference", "Red"}}, true},
      {"unknown token", {{"action", "get_color"}, {"token", "FEDCBA"}, {"library", "Spots"},
                         {"reference", "Red"}}, false},
      {"expired token", {{"action", "get_color"}, {"token", "OLD"}, {"library", "Spots"},
                         {"reference", "Red"}}, false},
      {"name and password", {{"action", "get_color"}, {"user", " reader "}, {"pass", "secret"},
                             {"library", "Spots"}, {"reference", "Red"}}, true},
      {"name and password, no such colour", {{"action", "get_color"}, {"user", "reader"},
                                             {"pass", "secret"}, {"library", "Spots"},
                                             {"reference", "Pink"}}, true},
      {"wrong password", {{"action", "get_color"}, {"user", "reader"}, {"pass", "x"},
                          {"library", "Spots"}, {"reference", "Red"}}, false},
      {"no such account", {{"action", "get_color"}, {"user", "nobody"}, {"pass", "secret"},
                           {"library", "Spots"}, {"reference", "Red"}}, false},
      {"unknown token beside a right password", {{"action", "get_color"}, {"token", "FEDCBA"},
                                                 {"user", "reader"}, {"pass", "secret"},
                                                 {"library", "Spots"}, {"reference", "Red"}},
       false},
      {"another action", {{"action", "add_colors"}, {"token", "ABCDEF"}}, false},
      // The list of libraries: answered from the kept list, made by the walk of the opening.
      {"library list", {{"action", "library_list"}, {"token", "ABCDEF"}}, true},
      {"library list by name and password", {{"action", "LIBRARY_LIST"}, {"user", "reader"},
                                             {"pass", "secret"}}, true},
      {"library list, wrong password", {{"action", "library_list"}, {"user", "reader"},
                                        {"pass", "wrong"}}, false},
      {"library list, expired token", {{"action", "library_list"}, {"token", "OLD"}}, false},
      {"library list, no credentials", {{"action", "library_list"}}, false},
      // Summaries: the first of each is built under the whole baton and cached, so the second
      // (the same key) is answered shared; a key nobody asked for is left to the whole baton.
      {"summary, first",
       {{"action", "library_colors"}, {"token", "ABCDEF"}, {"library", "Spots"}},
       false},
      {"summary, cached",
       {{"action", "Library_Colors"}, {"token", " abcdef "}, {"library", " SPOTS "}},
       true},
      {"summary with a filter and illuminant, first",
       {{"action", "library_colors"},
        {"token", "ABCDEF"},
        {"library", "Spots"},
        {"filter", "RE"},
        {"ill", "D65"}},
       false},
      {"summary with a filter and illuminant, cached",
       {{"action", "library_colors"},
        {"token", "ABCDEF"},
        {"library", "Spots"},
        {"filter", "re"},
        {"ill", "D65"}},
       true},
      {"summary of no library", {{"action", "library_colors"}, {"token", "ABCDEF"}}, true},
      {"summary of a library not open", {{"action", "library_colors"}, {"token", "ABCDEF"},
                                         {"library", "Nope"}}, false},
      {"summary, unknown token", {{"action", "library_colors"}, {"token", "FEDCBA"},
                                  {"library", "Spots"}}, false},
      {"summary by name and password", {{"action", "library_colors"}, {"user", "reader"},
                                        {"pass", "secret"}, {"library", "Spots"}}, true},
      {"summary of no library by name and password", {{"action", "library_colors"},
                                                      {"user", "reader"}, {"pass", "secret"}},
       true},
      // Logins: accepted ones without any baton; the rest are the whole path's.
      {"login", {{"action", "login"}, {"user", "reader"}, {"pass", "secret"}}, true},
      {"login, blanks around", {{"action", " Login "}, {"user", " reader "},
                                {"pass", " secret "}}, true},
      {"login with a valid token", {{"action", "login"}, {"token", "abcdef"}}, true},
      {"login as an administrator", {{"action", "login"}, {"user", "Chief"}, {"pass", "boss"}},
       true},
      {"login, wrong password", {{"action", "login"}, {"user", "reader"}, {"pass", "Secret"}},
       false},
      {"login, no such account", {{"action", "login"}, {"user", "nobody"}, {"pass", "secret"}},
       false},
      {"login, expired token", {{"action", "login"}, {"token", "OLD"}}, false},
      {"login, unknown token beside a right password", {{"action", "login"}, {"token", "FEDCBA"},
                                                        {"user", "reader"}, {"pass", "secret"}},
       false},
      {"login, no password", {{"action", "login"}, {"user", "reader"}}, false},
      {"login with the published password", {{"action", "login"}, {"user", "veteran"},
                                             {"pass", "Kelpy"}}, true},
      {"reader with the published password", {{"action", "get_color"}, {"user", "veteran"},
                                              {"pass", "Kelpy"}, {"library", "Spots"},
                                              {"reference", "Red"}}, true},
      {"library list with the published password", {{"action", "library_list"},
                                                    {"user", "veteran"}, {"pass", "Kelpy"}},
       true},
  };  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const http::Request request = ApiRequest(c.headers);
    const size_t before = LogLines().size();
    http::Response shared;
    shared.status = 404;
    shared.SetHeader("Content-Type", "text/html");
    bool taken = app.WantsShared(request) && app.Event_HandleURLFree(request, shared);
    if (!taken) {
      SharedBatonHolder hold;
      taken = app.WantsShared(request) && app.Event_HandleURLShared(request, shared);
    }
    EXPECT_EQ(taken, c.shared);
    if (taken && text::ToLower(text::Trim(request.Header("action"))) == "login") {
      // The web host's shares of connections go by whose credentials they were.
      std::string account;
      bool administrator = false;
      NameCaller(app, request, account, administrator);
      EXPECT_TRUE(shared.authenticated);
      EXPECT_FALSE(account.empty());
      EXPECT_EQ(shared.account, account);
      EXPECT_EQ(shared.administrator, administrator);
    }
    std::vector<std::string> lines = LogLines();
    const std::vector<std::string> shared_lines(lines.begin() + before, lines.end());
    if (!taken) {
      EXPECT_TRUE(shared_lines.empty());
      Handle(app, request);  // as the web host would next (it caches a summary)
      continue;
    }
    if (const std::string token = Json::Parse(shared.BodyText()).TextOr("token", "");
        !token.empty()) {
      BatonHolder hold;
      EXPECT_EQ(app.verified()->Use(token, 1e9, nullptr), SessionTokenTable::Check::kValid);
    }
    http::Response whole = Handle(app, request);
    lines = LogLines();
    const std::vector<std::string> whole_lines(lines.begin() + before + shared_lines.size(),
                                               lines.end());
    EXPECT_EQ(shared.status, whole.status);
    EXPECT_EQ(shared.headers, whole.headers);
    EXPECT_EQ(WithoutToken(shared.BodyText()), WithoutToken(whole.BodyText()));
    EXPECT_NE(shared.BodyText(), "");
    EXPECT_EQ(shared_lines, whole_lines);
  }
  WellKnownPasswordAccounts::Global().ResetForTesting();
}

// A login needs no baton: it is answered while another thread holds the baton whole. Were it to
// wait for the baton, the holder would let go only at its deadline, and the test fails.
TEST_F(AppTest, ALoginIsAnsweredWhileAnotherThreadHoldsTheBatonWhole) {
  App app;
  Open(app);
  {
    BatonHolder hold;
    ASSERT_TRUE(CreateUser(ServerContext::Global(), *app.db(), "reader", "secret", false));
  }
  std::mutex mu;
  std::condition_variable changed;
  bool holding = false, done = false, held_to_deadline = false;
  std::thread holder([&] {
    BatonHolder hold;
    std::unique_lock<std::mutex> lock(mu);
    holding = true;
    changed.notify_all();
    held_to_deadline = !changed.wait_for(lock, std::chrono::seconds(10), [&] { return done; });
  });
  {
    std::unique_lock<std::mutex> lock(mu);
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return holding; }));
  }
  http::Response response;
  response.status = 404;
  const bool answered = app.Event_HandleURLFree(
      ApiRequest({{"action", "login"}, {"user", "reader"}, {"pass", "secret"}}), response);
  {
    std::lock_guard<std::mutex> lock(mu);
    done = true;
    changed.notify_all();
  }
  holder.join();
  EXPECT_TRUE(answered);
  EXPECT_FALSE(held_to_deadline) << "the login waited for the baton";
  EXPECT_NE(response.BodyText().find(R"("result":"accepted")"), std::string::npos);
}

// A request refused for what it asked gets its usual "error", and the log says why in the
// client's terms (the cases come from the README's name rule and the weighting tables).
TEST_F(AppTest, ARefusedRequestSaysWhyInTheLog) {
  setenv("TOLVANE_INITIAL_ADMIN_PASSWORD", "admin-secret", 1);
  App app;
  Open(app);
  unsetenv("TOLVANE_INITIAL_ADMIN_PASSWORD");
  auto act = [&](std::vector<std::pair<std::string, std::string>> headers, std::string body = "") {
    headers.insert(headers.begin(), {{"user", "Admin"}, {"pass", "admin-secret"}});
    return Json::Parse(Handle(app, ApiRequest(std::move(headers), std::move(body))).BodyText())
        .TextOr("result", "");
  };
  ASSERT_EQ(act({{"action", "new_library"}, {"name", "Spectra"}}), "success");
  std::string reflectance;
  for (int i = 0; i < 36; ++i) reflectance += i ? " 0.5" : "0.5";
  ASSERT_EQ(act({{"action", "add_colors"}, {"library", "Spectra"}},
                R"([{"type":"spectral","name":"Grey","refl":")" + reflectance + R"("}])"),
            "complete");
  const std::string long_name(300, 'n');
  const struct {
    const char* what;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string line;  // in one log line
  } cases[] = {
      {"new name with a slash",
       {{"action", "new_library"}, {"name", "a/b"}},
       R"(new_library failed: the name "a/b" cannot name a library: it holds "/" or "\")"},
      {"new name too long",
       {{"action", "new_library"}, {"name", long_name}},
       "cannot name a library: it takes 300 bytes, more than the 241 a library name may take"},
      // The log escapes the backslash of client text.
      {"rename to a backslash",
       {{"action", "rename_library"}, {"original", "Spectra"}, {"new", R"(a\b)"}},
       R"(rename_library failed: the name "a\\b" cannot name a library: it holds "/" or "\")"},
      {"unknown illuminant",
       {{"action", "library_colors"}, {"library", "Spectra"}, {"ill", "E"}},
       R"(library_colors failed: no CIELAB values for the illuminant "E" and the observer "": )"
       "spectral colours convert only for the illuminants A, C, D50, D55, D65, D75 and F1 to F12 "
       "with the observer 2 or 10"},
      {"unknown observer",
       {{"action", "library_colors"}, {"library", "Spectra"}, {"obs", "5"}},
       R"(library_colors failed: no CIELAB values for the illuminant "" and the observer "5": )"
       "spectral colours convert only for the illuminants A, C, D50, D55, D65, D75 and F1 to F12 "
       "with the observer 2 or 10"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(act(c.headers), "error");
    const std::vector<std::string> lines = LogLines();
    EXPECT_EQ(
        std::ranges::count_if(
            lines, [&](const std::string& line) { return line.find(c.line) != std::string::npos; }),
        1);
  }
}

TEST_F(AppTest, EveryApiRequestIsLoggedAndAMissingActionToo) {
  App app;
  Open(app);
  Handle(app, ApiRequest({{"action", "nonsense"}}));
  EXPECT_EQ(CountLogLines("api called"), 1);
  EXPECT_EQ(CountLogLines("No action declared"), 0);
  bool taken = true;
  http::Response response = Handle(app, ApiRequest({}), &taken);
  EXPECT_FALSE(taken);
  EXPECT_EQ(response.status, 404);
  EXPECT_EQ(CountLogLines("api called"), 2);
  EXPECT_EQ(CountLogLines("No action declared"), 1);
}

TEST_F(AppTest, StopLogsAppCloseThreeTimesAndClosedResumeAnnounces) {
  App app;
  app.web_options().address = "127.0.0.1";
  app.web_options().port = 0;
  service::ControlQueue controls(/*service_mode=*/true);
  std::ostringstream out, err;
  std::thread stopper([&] {
    while (app.http_port() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    controls.Post(service::Control::kContinue);
    controls.Post(service::Control::kStop);
  });
  EXPECT_EQ(app.Run({}, controls, out, err), 0);
  stopper.join();
  EXPECT_EQ(CountLogLines("App close"), 3);
  EXPECT_EQ(out.str(), "Application is ready\nApp is shutting down: Request shutdown\n");
  // Each "App close" also went to LogMessages.
  auto rows = app.db()->SelectSQL("SELECT COUNT(*) FROM LogMessages WHERE Message = 'App close'");
  ASSERT_NE(rows, nullptr);
  EXPECT_EQ(rows->ColumnInteger(0), 3);
}

TEST_F(AppTest, PortInUseGivesStatus255AfterOpening) {
  http::WebHostOptions holder_options;
  holder_options.address = "127.0.0.1";
  holder_options.port = 0;
  http::WebHost holder(holder_options, http::Routes());
  ASSERT_TRUE(holder.Start().ok);
  App app;
  app.web_options().address = "127.0.0.1";
  service::ControlQueue controls(false);
  std::ostringstream out, err;
  int status = app.Run({"--port=" + std::to_string(holder.http_port())}, controls, out, err);
  EXPECT_EQ(status, 255);
  EXPECT_EQ(err.str(), "The server could not be started. Please check to see if port " +
                           std::to_string(holder.http_port()) + " is already in use.\n");
  EXPECT_NE(app.db(), nullptr);  // opening ran first
  EXPECT_EQ(CountLogLines("App close"), 0);
}

// A discovery responder that cannot be made the first time.
class DiscoveryFailsOnceApp : public App {
 protected:
  void StartDiscovery() override {
    if (!failed_) {
      failed_ = true;
      throw std::runtime_error("port trouble");
    }
    App::StartDiscovery();
  }
  bool failed_ = false;
};

TEST_F(AppTest, ResumingMakesTheResponderThatOpeningCouldNotMake) {
  DiscoveryFailsOnceApp app;
  Open(app);
  EXPECT_NE(app.db(), nullptr);  // everything before the last step was done
  EXPECT_EQ(app.myBroadcast(), nullptr);
  BatonHolder hold;
  app.Event_Stopping(false);  // logs, sends nothing
  EXPECT_EQ(CountLogLines("App close"), 1);
  app.Event_Resumed();
  EXPECT_NE(app.myBroadcast(), nullptr);
}

TEST_F(AppTest, UnhandledExceptionsAreLoggedOnceAndNeverHandled) {
  App app;
  Open(app);
  std::runtime_error seen_by_session("from a session");
  std::runtime_error other("from elsewhere");
  app.SetExceptionHandled(&seen_by_session);
  BatonHolder hold;
  EXPECT_FALSE(app.Event_UnhandledException(seen_by_session));
  EXPECT_FALSE(app.Event_UnhandledException(other));
  int messages = 0;
  for (const std::string& line : LogLines()) messages += line.starts_with("ErrorMessage: ");
  EXPECT_EQ(messages, 1);
  EXPECT_EQ(CountLogLines("ErrorMessage: from elsewhere"), 1);
}

}  // namespace
}  // namespace tolvane
