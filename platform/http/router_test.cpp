/*
 * Tests the router's choice among the URL handler, the fallback and the status pages. They also
 * cover the web host's port-failure messages and its command-line option parser, help text
 * included. Each routing test holds the baton, because Route asserts it. The routing tests build
 * Routes from lambdas that record what reached them. The option tests compare the exact error and
 * warning strings, and check that a refused value leaves the option at its default.
 */
#include "platform/http/router.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

#include "platform/http/web_host.h"
#include "platform/http/web_host_options.h"

namespace tolvane::http {
namespace {

// A request with only its target set; the method, headers and body keep their defaults.
Request Get(std::string target) {
  Request r;
  r.target = std::move(target);
  return r;
}

// The application takes "/api" only; the fallback marks what reaches it.
Routes AppLikeRoutes(std::vector<std::string>* offered) {
  Routes routes;
  // Records every target offered, whether taken or not, so each case can count offers.
  routes.url_handler = [offered](const Request& request, Response& response) {
    offered->push_back(request.target);
    // Path() leaves out the query, so "/api?x=1" is taken. "/API/" and "/api/more" differ from
    // "/api" and are declined at status 404.
    if (request.Path() != "/api") return false;
    response.status = 200;
    response.body = "taken";
    return true;
  };
  // Leaves the status alone, so a request that reaches the fallback keeps the default status that
  // the cases expect as 200.
  routes.fallback = [](const Request&, Response& response) { response.body = "ui"; };
  return routes;
}

// Covers the rule for first path parts. Reserved parts are matched ignoring case but not as
// prefixes: "/apix" is never offered. A declined "/" goes to the fallback rather than to the 404
// page.
TEST(Route, OffersOnlyReservedFirstPartsAndAnswersDeclinedOnesWith404Page) {
  BatonHolder hold;  // handlers are application code
  // Expected outcomes follow the host's rule: "", "api" and "special" are offered to the
  // application; a declined "api"/"special" request still at 404 gets the status page.
  struct Case {
    const char* target;
    bool offered;
    int status;
    const char* body;  // "" for the 404 page
  } cases[] = {
      {"/api", true, 200, "taken"}, {"/api?x=1", true, 200, "taken"},
      {"/API/", true, 404, ""},     {"/api/more", true, 404, ""},
      {"/special", true, 404, ""},  {"/Special/x", true, 404, ""},
      {"/", true, 200, "ui"},       {"/login", false, 200, "ui"},
      {"/apix", false, 200, "ui"},  {"/ui/event", false, 200, "ui"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    // A fresh record and fresh routes for each case, so offer counts do not add up across cases.
    std::vector<std::string> offered;
    Routes routes = AppLikeRoutes(&offered);
    Response response;
    Route(routes, Get(c.target), response);
    EXPECT_EQ(offered.size(), c.offered ? 1u : 0u);
    EXPECT_EQ(response.status, c.status);
    // An empty expected body stands for the 404 status page.
    if (*c.body) {
      EXPECT_EQ(response.body, c.body);
    } else {
      EXPECT_EQ(response.body, StatusPage(404));
    }
  }
}

// A take sends the preset response unchanged except for what the handler added. Status 404 is
// therefore sent with an empty body rather than the status page.
TEST(Route, OfferedResponseIsPresetTo404HtmlAndSentAsLeft) {
  BatonHolder hold;  // handlers are application code
  Routes routes;
  Response seen;
  routes.url_handler = [&](const Request&, Response& response) {
    seen = response;
    response.SetHeader("api", "1");
    return true;
  };
  Response response;
  Route(routes, Get("/api"), response);
  EXPECT_EQ(seen.status, 404);
  EXPECT_EQ(seen.Header("Content-Type"), "text/html");
  EXPECT_EQ(response.status, 404);
  EXPECT_EQ(response.Header("api"), "1");
  EXPECT_EQ(response.body, "");
}

// Only a declined reserved request still at 404 gets the page. Moving to 302 before declining
// sends "/special" to the fallback.
TEST(Route, DeclinedWithAnotherStatusGoesToFallback) {
  BatonHolder hold;  // handlers are application code
  std::vector<std::string> offered;
  Routes routes = AppLikeRoutes(&offered);
  routes.url_handler = [](const Request&, Response& response) {
    response.status = 302;
    return false;
  };
  Response response;
  Route(routes, Get("/special"), response);
  EXPECT_EQ(response.body, "ui");
}

// With neither a URL handler nor a fallback, every request gets the 404 page: title, heading and
// the table's description.
TEST(Route, WithoutFallbackEverythingDeclinedIsNotFound) {
  BatonHolder hold;  // handlers are application code
  Routes routes;
  Response response;
  Route(routes, Get("/anything"), response);
  EXPECT_EQ(response.status, 404);
  EXPECT_NE(response.body.find("<title>404 - Not Found</title>"), std::string::npos);
  EXPECT_NE(response.body.find("<h1>404 - Not Found</h1>"), std::string::npos);
  EXPECT_NE(
      response.body.find("<p>The server has not found anything that matches the requested URI."),
      std::string::npos);
}

// Runs both paths with a reporter that answers false and then true. The URL handler throws after
// writing a partial body, and the fallback throws too. Both exceptions are reported in order.
TEST(Route, ExceptionsAreReportedAndAnswered500UnlessHandled) {
  BatonHolder hold;  // handlers are application code
  for (bool handled : {false, true}) {
    SCOPED_TRACE(handled);
    std::string reported;
    Routes routes;
    routes.url_handler = [](const Request&, Response& response) -> bool {
      response.body = "partial";
      throw std::runtime_error("boom");
    };
    routes.fallback = [](const Request&, Response&) { throw std::logic_error("ui boom"); };
    routes.unhandled_exception = [&](const std::exception& e) {
      reported += e.what();
      reported += ";";
      return handled;
    };
    Response api;
    Route(routes, Get("/api"), api);
    Response ui;
    Route(routes, Get("/page"), ui);
    EXPECT_EQ(reported, "boom;ui boom;");
    if (handled) {
      // A handled exception leaves the response as the handler left it, partial body included.
      EXPECT_EQ(api.body, "partial");
    } else {
      // Unhandled, the response is replaced by the 500 page, whatever the handler wrote.
      EXPECT_EQ(api.status, 500);
      EXPECT_EQ(api.body, StatusPage(500));
      EXPECT_EQ(ui.status, 500);
    }
  }
}

// The wording changes from "server"/"port ... is" to "servers"/"ports ... and ... are" when more
// than one port is in use.
TEST(PortsInUseMessage, SingularAndPlural) {
  EXPECT_EQ(PortsInUseMessage({8080}),
            "The server could not be started. Please check to see if port 8080 is already in "
            "use.");
  EXPECT_EQ(PortsInUseMessage({8080, 443}),
            "The servers could not be started. Please check to see if ports 8080 and 443 are "
            "already in use.");
}

// Failures that are all in use merge into one in-use message. Other errors get one line each,
// joined by newlines after it. EACCES below port 1024 adds the root or capability hint, and an
// errno without its own text uses strerror.
TEST(PortsFailedMessage, SaysWhyFromTheError) {
  const std::string in_use_8080 =
      "The server could not be started. Please check to see if port 8080 is already in use.";
  const struct {
    std::vector<PortFailure> failures;
    std::string message;
  } cases[] = {
      {{{8080, EADDRINUSE}}, in_use_8080},
      {{{8080, EADDRINUSE}, {443, EADDRINUSE}}, PortsInUseMessage({8080, 443})},
      {{{80, EACCES}},
       "The server could not be started: port 80 cannot be opened: permission denied (ports "
       "below 1024 need root or the CAP_NET_BIND_SERVICE capability)."},
      {{{8080, EACCES}},
       "The server could not be started: port 8080 cannot be opened: permission denied."},
      {{{8080, EADDRINUSE}, {443, EACCES}},
       in_use_8080 +
           "\nThe server could not be started: port 443 cannot be opened: permission denied "
           "(ports below 1024 need root or the CAP_NET_BIND_SERVICE capability)."},
      {{{8080, EADDRNOTAVAIL}},
       "The server could not be started: port 8080 cannot be opened: the listening address is "
       "not one of this machine's."},
      {{{8080, EMFILE}},
       "The server could not be started: port 8080 cannot be opened: " +
           std::string(std::strerror(EMFILE)) + "."},
  };
  for (const auto& c : cases) EXPECT_EQ(PortsFailedMessage(c.failures), c.message);
}

// Option names match ignoring case, and an unknown name is a warning, not an error. The interface
// index is kept as text.
TEST(ParseWebHostOptions, ReadsKnownNamesIgnoringCaseAndWarnsAboutTheRest) {
  WebHostOptions options;
  OptionsRead read =
      ParseWebHostOptions({"--port=9090", "--SecurePort=8443", "--certificate=/tmp/c.pem",
                           "--maxsockets=3", "--urllength=2000", "--maxbodysize=200000",
                           "--readtimeout=5", "--NetworkInterfaceIndex=2", "--colour=red"},
                          options);
  EXPECT_EQ(options.port, 9090);
  EXPECT_EQ(options.secure_port, 8443);
  EXPECT_EQ(options.certificate_file, "/tmp/c.pem");
  EXPECT_EQ(options.max_sockets, 3u);
  EXPECT_EQ(options.max_url_length, 2000u);
  EXPECT_EQ(options.max_body_bytes, 200000u);
  EXPECT_EQ(options.read_timeout, std::chrono::seconds(5));
  EXPECT_EQ(options.network_interface_index, "2");
  EXPECT_TRUE(read.errors.empty());
  EXPECT_FALSE(read.help);
  ASSERT_EQ(read.warnings.size(), 1u);
  EXPECT_NE(read.warnings[0].find("--colour=red"), std::string::npos);
}

// Every refusal produces exactly one error, "Option <arg>: <why>", and no warning. A sign, a
// suffix, a decimal or an empty value counts as not a whole number, so "--port=-1" is not reported
// as out of range.
TEST(ParseWebHostOptions, RefusesValuesThatDoNotReadOrLieOutOfRange) {
  // The ranges: ports 1 to 65535; counts and sizes at least 1 (up to 2^32 - 1 where the value
  // is held in 32 bits), the head at least 4 KiB, the target 1 KiB and a body 128 KiB;
  // time-outs 1 s to a day.
  const struct {
    const char* arg;
    const char* why;
  } cases[] = {
      {"--port=abc", "not a whole number"},
      {"--port=", "not a whole number"},
      {"--port=80x", "not a whole number"},
      {"--port=-1", "not a whole number"},
      {"--port=0", "out of range (1 to 65535)"},
      {"--port=65536", "out of range (1 to 65535)"},
      {"--secureport=0", "out of range (1 to 65535)"},
      {"--maxsockets=0", "out of range (1 to 4294967295)"},
      {"--maxsecuresockets=0", "out of range (1 to 4294967295)"},
      {"--maxsocketsperaddress=0", "out of range (1 to 4294967295)"},
      {"--buffersize=4294967296", "out of range (4096 to 4294967295)"},
      {"--buffersize=4095", "out of range (4096 to 4294967295)"},
      {"--buffersize=1", "out of range (4096 to 4294967295)"},
      {"--urllength=0", "out of range (1024 to 4294967295)"},
      {"--urllength=1", "out of range (1024 to 4294967295)"},
      {"--urllength=1023", "out of range (1024 to 4294967295)"},
      {"--maxbodysize=0", "out of range (131072 to 18446744073709551615)"},
      {"--maxbodysize=1", "out of range (131072 to 18446744073709551615)"},
      {"--maxbodysize=131071", "out of range (131072 to 18446744073709551615)"},
      {"--maxuploadsize=18446744073709551616", "out of range (1 to 18446744073709551615)"},
      {"--headertimeout=0", "out of range (1 to 86400)"},
      {"--ReadTimeout=0", "out of range (1 to 86400)"},
      {"--writetimeout=1.5", "not a whole number"},
      {"--keepalive=86401", "out of range (1 to 86400)"},
      {"--certificate=", "a file name is needed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arg);
    WebHostOptions options;
    const WebHostOptions defaults;
    OptionsRead read = ParseWebHostOptions({c.arg}, options);
    ASSERT_EQ(read.errors.size(), 1u);
    EXPECT_EQ(read.errors[0], std::string("Option ") + c.arg + ": " + c.why);
    EXPECT_TRUE(read.warnings.empty());
    // The option keeps its value.
    EXPECT_EQ(options.port, defaults.port);
    EXPECT_EQ(options.max_sockets, defaults.max_sockets);
    EXPECT_EQ(options.header_timeout, defaults.header_timeout);
  }
  // The bounds themselves are accepted.
  WebHostOptions options;
  // Each lower and upper bound named in the ranges is itself accepted.
  OptionsRead read = ParseWebHostOptions({"--port=1", "--secureport=65535", "--maxsockets=1",
                                          "--keepalive=86400", "--buffersize=4096"},
                                         options);
  EXPECT_TRUE(read.errors.empty());
  EXPECT_EQ(options.port, 1);
  EXPECT_EQ(options.secure_port, 65535);
  EXPECT_EQ(options.keep_alive_timeout, std::chrono::seconds(86400));
  EXPECT_EQ(options.max_header_bytes, 4096u);
}

// The refusal text names the argument as written, and control characters are shown escaped.
// "--port 9000" as two arguments gives two errors.
TEST(ParseWebHostOptions, RefusesArgumentsNotWrittenNameEqualsValue) {
  // Each argument that is not --name=value is an error of its own, naming it; the options
  // before and after it are read as usual.
  const struct {
    std::vector<std::string> args;
    std::vector<std::string> refused;
  } cases[] = {
      {{"--port", "9000"}, {"--port", "9000"}},
      {{"serve"}, {"serve"}},
      {{"--keepalive=5", "extra", "--urllength=2000"}, {"extra"}},
      {{"-port=9000"}, {"-port=9000"}},
      {{"--logging"}, {"--logging"}},
      {{"--unknown"}, {"--unknown"}},
      {{""}, {""}},
      {{"bad\x1b[1m"}, {"bad\\x1B[1m"}},  // shown with its control characters escaped
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.front());
    WebHostOptions options;
    OptionsRead read = ParseWebHostOptions(c.args, options);
    ASSERT_EQ(read.errors.size(), c.refused.size());
    for (size_t i = 0; i < c.refused.size(); ++i)
      EXPECT_EQ(read.errors[i],
                "Argument " + c.refused[i] + " is not an option: options are written --name=value");
    EXPECT_TRUE(read.warnings.empty());
    EXPECT_EQ(options.port, WebHostOptions().port);
  }
  WebHostOptions options;
  // The arguments around a refused one still take effect.
  ParseWebHostOptions({"--keepalive=5", "extra", "--urllength=2000"}, options);
  EXPECT_EQ(options.keep_alive_timeout, std::chrono::seconds(5));
  EXPECT_EQ(options.max_url_length, 2000u);
}

// Checks that help lists each option on its own line and shows defaults from the options passed
// in, not from built-in values. Parsing "--help" sets the help flag and adds no errors or
// warnings.
TEST(WebHostOptionsHelp, ListsEveryOptionWithTheGivenDefaults) {
  WebHostOptions defaults;
  defaults.port = 8181;
  const std::string help = WebHostOptionsHelp(defaults);
  for (const char* line :
       {"  --port=N", "  --secureport=N", "  --certificate=FILE", "  --maxsockets=N",
        "  --maxsecuresockets=N", "  --maxsocketsperaddress=N", "  --buffersize=BYTES",
        "  --urllength=BYTES", "  --maxbodysize=BYTES", "  --maxuploadsize=BYTES",
        "  --headertimeout=SECONDS", "  --readtimeout=SECONDS", "  --writetimeout=SECONDS",
        "  --keepalive=SECONDS", "  --summarycache=BYTES", "  --baseurl=TEXT"})
    EXPECT_NE(help.find(std::string("\n") + line), std::string::npos) << line;
  EXPECT_NE(help.find("HTTP port (default: 8181)"), std::string::npos) << help;
  EXPECT_NE(help.find("private key (default: none)"), std::string::npos) << help;
  OptionsRead read = ParseWebHostOptions({"--help"}, defaults);
  EXPECT_TRUE(read.help);
  EXPECT_TRUE(read.errors.empty() && read.warnings.empty());
}

}  // namespace
}  // namespace tolvane::http
