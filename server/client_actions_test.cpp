// The ten client actions against a real server on a loopback port: login and tokens, the
// reading, management and colour editing actions as administrator and as regular user, the
// version and hexadecimal header rules, limits and malformed bodies.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "colour/color_math.h"
#include "foundation/server_common.h"
#include "foundation/server_database.h"
#include "foundation/settings.h"
#include "foundation/text_cipher.h"
#include "library/library_test_fixture.h"
#include "platform/errors/errors.h"
#include "platform/http/router.h"
#include "platform/http/test_client.h"
#include "platform/text/text.h"
#include "platform/threads/mutex.h"
#include "server/app_test_support.h"
#include "server/client_api.h"

namespace tolvane {
namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

constexpr char kAdminPassword[] = "admin-secret";
constexpr char kReaderPassword[] = "reader-secret";
constexpr size_t kBodyLimit = 64 * 1024;

class ClientApiTest : public AppTest {
 protected:
  void SetUp() override {
    setenv("TOLVANE_INITIAL_ADMIN_PASSWORD", kAdminPassword, 1);
    app_.web_options().address = "127.0.0.1";
    app_.web_options().port = 0;
    app_.web_options().max_body_bytes = kBodyLimit;
    app_.SetClockForTesting([this] { return now_.load(); });
    run_ = std::thread([this] { status_ = app_.Run({}, controls_, out_, err_); });
    while (app_.http_port() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    BatonHolder hold;
    ASSERT_NE(app_.db(), nullptr);
    ASSERT_TRUE(CreateUser(ServerContext::Global(), *app_.db(), "reader", kReaderPassword, false));
  }
  void TearDown() override {
    controls_.Post(service::Control::kInterrupt);
    run_.join();
    unsetenv("TOLVANE_INITIAL_ADMIN_PASSWORD");
  }

  http::Response Send(Headers headers, std::string body = "") {
    http::Request request;
    request.method = "POST";
    request.target = "/api";
    request.headers = std::move(headers);
    request.body = std::move(body);
    return http::SendForTesting({"127.0.0.1", app_.http_port(), false}, request);
  }
  // The answer body of an action.
  std::string Call(Headers headers, std::string body = "") {
    http::Response response = Send(std::move(headers), std::move(body));
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.Header("api"), "1");
    return response.BodyText();
  }
  static Headers Admin(Headers more) {
    return With({{"user", "Admin"}, {"pass", kAdminPassword}}, more);
  }
  static Headers Reader(Headers more) {
    return With({{"user", "reader"}, {"pass", kReaderPassword}}, more);
  }
  static Headers Token(const std::string& token, Headers more) {
    return With({{"token", token}}, more);
  }
  static Headers With(Headers base, const Headers& more) {
    base.insert(base.end(), more.begin(), more.end());
    return base;
  }
  static std::string Hex(std::string_view text) { return text::HexEncode(text, false); }

  // Logs in and returns the token.
  std::string Login(Headers credentials) {
    Json answer = Json::Parse(Call(With(credentials, {{"action", "login"}})));
    return answer.TextOr("token", "");
  }
  // A library's summary, deciphered; "" when the answer holds none.
  std::string SummaryText(const std::string& library) {
    Json answer = Json::Parse(Call(Admin({{"action", "library_colors"}, {"library", library}})));
    return DecryptText(answer.TextOr("list", ""), SettingValue(kLibraryColorsKey));
  }
  // The names in a library's enciphered summary.
  std::vector<std::string> SummaryNames(const std::string& library) {
    Json summary = Json::Parse(SummaryText(library));
    std::vector<std::string> names;
    for (const Json& colour : summary.Get("colors").Elements())
      names.push_back(colour.TextOr("name", ""));
    return names;
  }
  std::string ColourArray(std::vector<Json> colours) {
    Json array = Json::Array();
    for (Json& c : colours) array.Append(std::move(c));
    return array.ToText(JsonNumberStyle::kG20);
  }
  void AddLibrary(const std::string& name) {
    ASSERT_EQ(Call(Admin({{"action", "new_library"}, {"name", name}})),
              R"({"action":"new_library","result":"success"})");
  }

  App app_;
  service::ControlQueue controls_{false};
  std::ostringstream out_, err_;
  std::thread run_;
  int status_ = -1;
  std::atomic<double> now_{1'000'000.0};
};

TEST_F(ClientApiTest, LoginHandsOutTokensByNameAndPassword) {
  std::string token = Login(Admin({}));
  ASSERT_EQ(token.size(), 64u);
  EXPECT_EQ(token.find_first_not_of("0123456789ABCDEF"), std::string::npos);
  // Expected answers: member order action, result, token, admin; refusals carry admin false.
  EXPECT_EQ(Call(Token(token, {{"action", "LOGIN"}})),
            R"({"action":"login","result":"accepted","token":")" + token + R"(","admin":true})");
  EXPECT_EQ(Call(Token(text::ToLower(token), {{"action", " login "}})),
            R"({"action":"login","result":"accepted","token":")" + text::ToLower(token) +
                R"(","admin":true})");
  std::string reader = Login({{"user", " reader "}, {"pass", kReaderPassword}});
  EXPECT_EQ(reader.size(), 64u);
  EXPECT_NE(Call(Token(reader, {{"action", "login"}})).find(R"("admin":false)"), std::string::npos);
  const std::string denied = R"({"action":"login","result":"denied","admin":false})";
  for (Headers bad : {Headers{{"user", "Admin"}, {"pass", "wrong"}},
                      Headers{{"user", "admin"}, {"pass", kAdminPassword}},
                      Headers{{"user", "Admin"}}, Headers{{"token", "FEED"}}}) {
    EXPECT_EQ(Call(With(bad, {{"action", "login"}})), denied);
  }
  // An unknown token with the right name and password: a new token.
  std::string fresh = Login(Admin({{"token", "FEED"}}));
  EXPECT_EQ(fresh.size(), 64u);
  EXPECT_NE(fresh, token);
}

TEST_F(ClientApiTest, TokensExpireAfter1800SecondsAndDieWithAUserChange) {
  std::string token = Login(Admin({}));
  now_ = now_ + 1800;  // exactly 1800 s after the last use: still valid, and renewed
  EXPECT_EQ(Call(Token(token, {{"action", "library_list"}})),
            R"({"token":")" + token + R"(","list":[]})");
  now_ = now_ + 1801;
  // Expired: refused even with the right password, and forgotten...
  EXPECT_EQ(Call(Admin({{"token", token}, {"action", "login"}})),
            R"({"action":"login","result":"denied","admin":false})");
  // ...so the same request now passes by name and password and gets a new token.
  std::string renewed = Login(Admin({{"token", token}}));
  EXPECT_EQ(renewed.size(), 64u);
  EXPECT_NE(renewed, token);

  {
    BatonHolder hold;
    app_.invalidateTokens();
  }
  EXPECT_EQ(Call(Token(renewed, {{"action", "login"}})),
            R"({"action":"login","result":"denied","admin":false})");
  EXPECT_EQ(Call(Token(renewed, {{"action", "library_list"}})), R"({"result":"invalid_user"})");
}

TEST_F(ClientApiTest, AFailingAccountQueryIsLoggedWithTheDatabaseMessage) {
  std::string message;
  {
    BatonHolder hold;
    ASSERT_TRUE(app_.db()->ExecuteSQL("ALTER TABLE `Users` RENAME TO `UsersAway`"));
    // The message the account query gets from the database.
    EXPECT_THROW(app_.db()->Prepare("SELECT `Login` FROM `Users`"), DatabaseError);
    message = app_.db()->ErrorMessage();
  }
  ASSERT_FALSE(message.empty());
  EXPECT_EQ(Call(Admin({{"action", "login"}})),
            R"({"action":"login","result":"denied","admin":false})");
  EXPECT_EQ(CountLogLines(message), 1);
  EXPECT_EQ(Call(Admin({{"action", "library_list"}})), R"({"result":"invalid_user"})");
  EXPECT_EQ(CountLogLines(message), 2);
}

TEST_F(ClientApiTest, RegularUsersReadButCannotChangeLibraries) {
  AddLibrary("Spots");
  std::string token = Login(Reader({}));
  EXPECT_EQ(Call(Token(token, {{"action", "library_list"}})),
            R"({"token":")" + token + R"(","list":["Spots"]})");
  EXPECT_EQ(Call(Reader({{"action", "library_list"}})), R"({"list":["Spots"]})");
  // Expected: each administrator action answers "denied", with "token" when one was given;
  // "delete_colors" carries no "action".
  for (const char* action : {"new_library", "delete_library", "rename_library", "upload_library",
                             "add_colors", "delete_colors"}) {
    SCOPED_TRACE(action);
    std::string prefix = std::string(action) == "delete_colors"
                             ? "{"
                             : R"({"action":")" + std::string(action) + R"(",)";
    Headers inputs = {{"action", action},
                      {"name", "X"},
                      {"library", "Spots"},
                      {"original", "Spots"},
                      {"new", "Other"}};
    EXPECT_EQ(Call(Token(token, inputs), "[]"),
              prefix + R"("token":")" + token + R"(","result":"denied"})");
    EXPECT_EQ(Call(Reader(inputs), "[]"), prefix + R"("result":"denied"})");
    EXPECT_EQ(Call(inputs, "[]"), prefix + R"("result":"denied"})");
  }
  EXPECT_EQ(Call(Admin({{"action", "library_list"}})), R"({"list":["Spots"]})");
}

TEST_F(ClientApiTest, ReadingActionsRefuseCallersWithTheirOwnWords) {
  Headers no_password = {{"user", "Admin"}, {"pass", " "}};
  EXPECT_EQ(Call(With(no_password, {{"action", "library_list"}})), R"({"result":"invalid_user"})");
  EXPECT_EQ(Call(With(no_password, {{"action", "library_colors"}, {"library", "X"}})),
            R"({"result":"denied"})");
  EXPECT_EQ(Call(With(no_password, {{"action", "get_color"}, {"library", "X"}})),
            R"({"result":"denied"})");
  EXPECT_EQ(Call(Admin({{"action", "library_colors"}, {"library", ""}})), R"({"result":"empty"})");
  EXPECT_EQ(Call(Admin({{"action", "get_color"}, {"library", "None"}, {"reference", "x"}})),
            R"({"result":"empty"})");
}

// However much callers without valid credentials send, what they add to the log stays within
// their address's budget; signed-in calls from the same address are logged in full, and every
// answer is the usual one.
TEST_F(ClientApiTest, CallersWithoutLoginAddABoundedAmountToTheLog) {
  auto log_bytes = [this] {
    FlushLog();
    return files::ReadFile(DataFolder() / "log.txt").value_or("").size();
  };
  const size_t before = log_bytes();
  const std::string long_name(7000, 'n');  // two of them fill most of a request head
  for (int i = 0; i < 100; ++i) {
    for (const Headers& caller : {Headers{}, Headers{{"token", "FEED"}}}) {
      EXPECT_EQ(Call(With(caller, {{"action", "library_colors"}, {"library", long_name}})),
                R"({"result":"denied"})");
      EXPECT_EQ(
          Call(With(caller,
                    {{"action", "rename_library"}, {"original", long_name}, {"new", long_name}})),
          R"({"action":"rename_library","result":"denied"})");
    }
  }
  const size_t charged = log_bytes() - before;
  // The lines' rows count against the budget too: the file holds less than the budget.
  EXPECT_LE(charged, static_cast<size_t>(ClientWriteBudget::kBytesPerMinute));
  EXPECT_GT(charged, static_cast<size_t>(ClientWriteBudget::kBytesPerMinute) / 4);

  const int listings = CountLogLines("api called");
  EXPECT_EQ(Call(Admin({{"action", "library_colors"}, {"library", long_name}})),
            R"({"result":"empty"})");
  std::string token = Login(Admin({}));
  EXPECT_EQ(Call(Token(token, {{"action", "library_list"}})),
            R"({"token":")" + token + R"(","list":[]})");
  EXPECT_EQ(CountLogLines("api called"), listings + 3);
  EXPECT_EQ(CountLogLines("library list called from 127.0.0.1"), 1);
}

TEST_F(ClientApiTest, ColoursAreAddedListedFetchedAndDeleted) {
  AddLibrary("Spots");
  Json red = Lab("Red", 40, 60, 30)->toJson();
  Json blue = Lab("Blue", 30, 10, -50)->toJson();
  Json paper = Spectral("Paper", 0.9)->toJson();
  paper.Set("type", "Spectral");
  Json density = Json::Object();
  density.Set("type", "density");
  std::string body = ColourArray({red, density, Json(5), paper, blue, red});
  // Expected: the density and the number are skipped; the second "Red" is refused.
  EXPECT_EQ(Call(Admin({{"action", "add_colors"}, {"library", "Spots"}}), body),
            R"({"action":"add_colors","total":4,"errors":1,"result":"complete"})");
  EXPECT_EQ(SummaryNames("Spots"), (std::vector<std::string>{"Red", "Paper", "Blue"}));

  // An enciphered body is deciphered with the add-colours key.
  std::string enciphered =
      EncryptText(ColourArray({Lab("Green", 60, -50, 20)->toJson()}), SettingValue(kAddColorsKey));
  EXPECT_EQ(Call(Admin({{"action", "add_colors"}, {"library", "spots"}}), enciphered),
            R"({"action":"add_colors","total":1,"errors":0,"result":"complete"})");
  // The cached summary is dropped with the change.
  EXPECT_EQ(SummaryNames("Spots"), (std::vector<std::string>{"Red", "Paper", "Blue", "Green"}));

  std::string token = Login(Reader({}));
  Json fetched = Json::Parse(
      Call(Token(token, {{"action", "get_color"}, {"library", " Spots "}, {"reference", "red"}})));
  ASSERT_EQ(fetched.Members().size(), 1u);  // "data" alone, no "token"
  Json red_form = Json::Parse(DecryptText(fetched.TextOr("data", ""), SettingValue(kGetColorKey)));
  EXPECT_EQ(red_form.TextOr("name", ""), "Red");
  EXPECT_EQ(red_form.TextOr("type", ""), "lab");
  EXPECT_EQ(
      Call(Token(token, {{"action", "get_color"}, {"library", "Spots"}, {"reference", "Pink"}})),
      R"({"token":")" + token + R"(","result":"empty"})");

  EXPECT_EQ(Call(Admin({{"action", "delete_colors"}, {"library", "Spots"}}),
                 R"(["Red","red"," ","Blue"])"),
            R"({"total":3,"errors":1,"result":"complete"})");
  EXPECT_EQ(SummaryNames("Spots"), (std::vector<std::string>{"Paper", "Green"}));
}

TEST_F(ClientApiTest, ACachedSummaryIsNeverServedForAnotherLibraryOfTheSameName) {
  AddLibrary("Source");
  ASSERT_EQ(Call(Admin({{"action", "add_colors"}, {"library", "Source"}}),
                 ColourArray({Lab("Red", 40, 60, 30)->toJson()})),
            R"({"action":"add_colors","total":1,"errors":0,"result":"complete"})");
  auto source = files::ReadFile(DataFolder() / "Libraries" / "Source.tolva");
  ASSERT_TRUE(source.has_value());
  AddLibrary("Spots");
  EXPECT_EQ(SummaryNames("Spots"), std::vector<std::string>{});  // now cached
  {
    // The library is replaced behind the actions' back: the new object has the old one's name
    // and, being fresh, the same change count as the cached summary's.
    BatonHolder hold;
    std::shared_ptr<SpotColorLibrary> spots = SpotColorLibrary::GetLibrary("Spots");
    ASSERT_TRUE(spots);
    spots->Delete();
    std::shared_ptr<SpotColorLibrary> fresh =
        SpotColorLibrary::StoreUploadedLibrary("Spots", *source);
    ASSERT_TRUE(fresh);
    ASSERT_EQ(fresh->name(), "Spots");
  }
  EXPECT_EQ(SummaryNames("Spots"), std::vector<std::string>{"Red"});
}

// Requests for a summary while it is being built wait for that one build and share its text;
// meanwhile another library is written and read. The build's first step waits at a gate until
// all the requests want it.
TEST_F(ClientApiTest, RequestsForASummaryBeingBuiltShareItsBuild) {
  constexpr int kColours = 3000;  // three steps
  constexpr int kRequests = 3;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  AddLibrary("Shared");
  AddLibrary("Other");
  std::vector<std::string> names;
  {
    BatonHolder hold;
    std::shared_ptr<SpotColorLibrary> library = SpotColorLibrary::GetLibrary("Shared");
    ASSERT_TRUE(library);
    std::vector<std::shared_ptr<CMColor>> colours;
    for (int i = 0; i < kColours; ++i) {
      names.push_back("Colour " + std::to_string(i));
      colours.push_back(Lab(names.back(), i % 100));
    }
    ASSERT_EQ(library->addColors(colours), std::vector<bool>(colours.size(), true));
  }
  Mutex mu;
  CondVar changed(&mu);
  const void* gated = nullptr;  // the first build: Shared's
  std::set<const void*> builds;
  bool open = false;
  {
    BatonHolder hold;
    app_.SetSummaryStepHookForTesting([&](const void* build) {
      MutexLock lock(&mu);
      builds.insert(build);
      if (!gated) gated = build;
      while (build == gated && !open) {
        if (!changed.WaitUntil(deadline)) break;
      }
    });
  }
  std::vector<std::future<std::vector<std::string>>> listed;
  for (int i = 0; i < kRequests; ++i)
    listed.push_back(std::async(std::launch::async, [&] { return SummaryNames("Shared"); }));
  for (;;) {
    {
      BatonHolder hold;
      if (app_.SummaryRequestsForTesting("Shared") == kRequests) break;
    }
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the requests never met";
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(Call(Admin({{"action", "add_colors"}, {"library", "Other"}}),
                 ColourArray({Lab("Red")->toJson()})),
            R"({"action":"add_colors","total":1,"errors":0,"result":"complete"})");
  EXPECT_EQ(SummaryNames("Other"), std::vector<std::string>{"Red"});
  {
    MutexLock lock(&mu);
    open = true;
    changed.SignalAll();
  }
  for (auto& one : listed) {
    ASSERT_EQ(one.wait_until(deadline), std::future_status::ready);
    EXPECT_EQ(one.get(), names);
  }
  {
    BatonHolder hold;
    app_.SetSummaryStepHookForTesting({});
  }
  MutexLock lock(&mu);
  EXPECT_EQ(builds.size(), 2u) << "one for each library";
}

// A summary of megabytes is enciphered in pieces while it is written: the answer is the one the
// whole text gives, and is kept for the next request under each illuminant.
TEST_F(ClientApiTest, ALongSummaryIsTheEncipheredTextOfTheWholeList) {
  AddLibrary("Long");
  std::shared_ptr<SpotColorLibrary> library;
  {
    BatonHolder hold;
    library = SpotColorLibrary::GetLibrary("Long");
    ASSERT_TRUE(library);
    std::vector<std::shared_ptr<CMColor>> colours;
    for (int i = 0; i < 20'000; ++i) {
      colours.push_back(i % 3 ? std::shared_ptr<CMColor>(Lab("Lab " + std::to_string(i), i % 100))
                              : Spectral("Spectral " + std::to_string(i), 0.1 + i % 8 * 0.1));
    }
    ASSERT_EQ(library->addColors(colours), std::vector<bool>(colours.size(), true));
  }
  for (const char* ill : {"D50", "D65", "D50"}) {
    std::string whole;
    {
      BatonHolder hold;
      whole = library->LightWeightList("", ill, "");
    }
    ASSERT_GT(whole.size(), 3u << 19);  // in more than one piece
    const std::string answer =
        Call(Admin({{"action", "library_colors"}, {"library", "Long"}, {"ill", ill}}));
    EXPECT_NE(answer.find(EncryptTextAsJsonString(whole, SettingValue(kLibraryColorsKey))),
              std::string::npos)
        << ill;
  }
}

// Summaries asked for while another request deletes colours one by one and adds others: every
// answer lists each colour nobody touched, once and in its place. Each delete moves the kept
// colours after it within the library's list while a summary is being written.
TEST_F(ClientApiTest, ASummaryListsTheColoursAsTheyWereWhateverChangesBeside) {
  constexpr int kKept = 10'000;
  AddLibrary("Busy");
  std::shared_ptr<SpotColorLibrary> library;
  std::vector<std::string> kept;
  {
    BatonHolder hold;
    library = SpotColorLibrary::GetLibrary("Busy");
    ASSERT_TRUE(library);
    std::vector<std::shared_ptr<CMColor>> colours;
    for (int i = 0; i < kKept; ++i) {
      colours.push_back(Lab("Drop " + std::to_string(i)));
      colours.push_back(Lab("Keep " + std::to_string(i)));
      kept.push_back(colours.back()->name);
    }
    ASSERT_EQ(library->addColors(colours), std::vector<bool>(colours.size(), true));
  }
  std::atomic<bool> stop{false};
  std::atomic<int> changes{0};
  std::thread writer([&] {
    for (int i = 0; i < kKept && !stop; ++i) {
      BatonHolder hold;
      EXPECT_TRUE(library->DeleteColorWithName("Drop " + std::to_string(i)));
      EXPECT_TRUE(library->addColor(Lab("New " + std::to_string(i)), false));
      ++changes;
    }
  });
  // Until five summaries had changes made beside them (or the deadline).
  int overlapped = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (overlapped < 5 && std::chrono::steady_clock::now() < deadline) {
    const int before = changes;
    std::vector<std::string> listed;
    for (std::string& name : SummaryNames("Busy"))
      if (name.starts_with("Keep ")) listed.push_back(std::move(name));
    if (changes != before) ++overlapped;
    if (listed != kept) {
      ADD_FAILURE() << listed.size() << " of " << kKept << " kept colours listed, after " << before
                    << " changes";
      break;
    }
  }
  stop = true;
  writer.join();
  EXPECT_EQ(overlapped, 5) << "the summaries never ran beside a change";
}

// A colour write that waited for its library while another request deleted or renamed it
// answers as if that request had come first: the name no longer names a library. Nothing is
// written to the library under its new name.
TEST_F(ClientApiTest, AColourWriteThatFindsItsLibraryGoneAnswersInvalidLibrary) {
  enum Change { kDelete, kRename };
  struct Request {
    Headers inputs;
    std::string body;
    std::string answer;
  } requests[] = {
      {{{"action", "add_colors"}, {"library", "Spots"}},
       ColourArray({Lab("Blue")->toJson()}),
       R"({"action":"add_colors","result":"invalid_library"})"},
      {{{"action", "delete_colors"}, {"library", "Spots"}},
       R"(["Red"])",
       R"({"result":"invalid_library"})"},
  };
  struct Case {
    const Request& request;
    Change change;
    bool by_token;  // a token's writes go without the baton until they publish
  };
  std::vector<Case> cases;
  for (bool by_token : {false, true})
    for (Change change : {kDelete, kRename})
      for (const Request& request : requests) cases.push_back({request, change, by_token});
  const std::string token = Login(Admin({}));
  ASSERT_FALSE(token.empty());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request.inputs[0].second +
                 (c.change == kDelete ? " beside a delete" : " beside a rename") +
                 (c.by_token ? ", by token" : ""));
    const Headers inputs = c.by_token ? Token(token, c.request.inputs) : Admin(c.request.inputs);
    std::string expected = c.request.answer;
    if (c.by_token) expected.insert(expected.find(R"("result")"), R"("token":")" + token + R"(",)");
    AddLibrary("Spots");
    ASSERT_EQ(Call(Admin({{"action", "add_colors"}, {"library", "Spots"}}),
                   ColourArray({Lab("Red")->toJson()})),
              R"({"action":"add_colors","total":1,"errors":0,"result":"complete"})");
    std::shared_ptr<SpotColorLibrary> library;
    {
      BatonHolder hold;
      library = SpotColorLibrary::GetLibrary("Spots");
    }
    ASSERT_TRUE(library);
    std::future<std::string> answer;
    {
      // Held as a delete or rename holds it while it works on the file.
      auto held = library->Hold();
      answer = std::async(std::launch::async, [&] { return Call(inputs, c.request.body); });
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while (library->LockWaitersForTesting() == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      ASSERT_EQ(library->LockWaitersForTesting(), 1);
      BatonHolder hold;
      if (c.change == kDelete) {
        ASSERT_TRUE(library->Delete());
      } else {
        library->rename("Moved");
        ASSERT_EQ(library->name(), "Moved");
      }
    }
    EXPECT_EQ(answer.get(), expected);
    if (c.change == kRename) {
      EXPECT_EQ(SummaryNames("Moved"), std::vector<std::string>{"Red"});
      ASSERT_EQ(Call(Admin({{"action", "delete_library"}, {"library", "Moved"}})),
                R"({"action":"delete_library","result":"ok"})");
    }
    EXPECT_EQ(Call(Admin({{"action", "library_list"}})), R"({"list":[]})");
  }
}

// get_color of a library that does not exist is answered beside a holder of the baton shared,
// as one of a library that does: neither waits for the whole baton.
// Readers with a token are answered from the library view, whatever holds the baton: a page
// load, a library's file work or a publish no longer hold them up.
TEST_F(ClientApiTest, ReadersAreAnsweredWhileAnotherHoldsTheBatonWhole) {
  AddLibrary("Spots");
  ASSERT_EQ(Call(Admin({{"action", "add_colors"}, {"library", "Spots"}}),
                 ColourArray({Lab("Red")->toJson()})),
            R"({"action":"add_colors","total":1,"errors":0,"result":"complete"})");
  const std::string token = Login(Reader({}));
  ASSERT_FALSE(token.empty());
  const Headers summary{{"action", "library_colors"}, {"library", "Spots"}};
  const std::string cached = Call(Token(token, summary));  // cached from here on
  const std::string listed = Call(Token(token, {{"action", "library_list"}}));
  struct Case {
    Headers request;
    std::string answer;  // "" for a colour's data
  } cases[] = {
      {{{"action", "get_color"}, {"library", "Spots"}, {"reference", "red"}}, ""},
      {{{"action", "get_color"}, {"library", "Missing"}, {"reference", "Red"}},
       R"({"token":")" + token + R"(","result":"empty"})"},
      {summary, cached},
      {{{"action", "library_list"}}, listed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request.front().second + " " + c.answer);
    std::future<std::string> answer;
    {
      BatonHolder whole;
      answer = std::async(std::launch::async, [&] { return Call(Token(token, c.request)); });
      ASSERT_EQ(answer.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    }
    const std::string body = answer.get();
    if (c.answer.empty()) {
      EXPECT_NE(body.find(R"("data":)"), std::string::npos) << body;
    } else {
      EXPECT_EQ(body, c.answer);
    }
  }
}

TEST_F(ClientApiTest, MalformedColourBodiesGetTheirWordsAndChangeNothing) {
  AddLibrary("Spots");
  std::string red = ColourArray({Lab("Red")->toJson()});
  // Expected words: add_colors answers no_colors for empty or colourless bodies, format_error
  // for text that is not a JSON object or array, error for an inner array (nothing added);
  // delete_colors answers format_error, error for an object, no_references for blanks.
  struct Case {
    const char* action;
    std::string body;
    const char* result;
  } cases[] = {
      {"add_colors", "", "no_colors"},
      {"add_colors", "{}", "no_colors"},
      {"add_colors", "[]", "no_colors"},
      {"add_colors", "   ", "no_colors"},
      {"add_colors", R"({"type":"lab","name":"Red"})", "no_colors"},
      {"add_colors", "qelAAAA", "no_colors"},
      {"add_colors", "[1,", "format_error"},
      {"add_colors", "5", "format_error"},
      {"add_colors", "[\"\xC3\x28\"]", "format_error"},
      {"add_colors", std::string(100, '[') + std::string(100, ']'), "format_error"},
      {"add_colors", "[" + red.substr(1, red.size() - 2) + ",[]]", "error"},
      {"delete_colors", "", "format_error"},
      {"delete_colors", "red", "format_error"},
      {"delete_colors", "\"Red\"", "format_error"},
      {"delete_colors", R"({"a":1})", "error"},
      {"delete_colors", R"([" ",""])", "no_references"},
      {"delete_colors", R"(["Red",{}])", "error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.action) + " " + c.body.substr(0, 40));
    Json answer = Json::Parse(Call(Admin({{"action", c.action}, {"library", "Spots"}}), c.body));
    EXPECT_EQ(answer.TextOr("result", ""), c.result);
  }
  EXPECT_EQ(SummaryNames("Spots"), std::vector<std::string>{});
  EXPECT_EQ(Call(Admin({{"action", "add_colors"}, {"library", "Nowhere"}}), red),
            R"({"action":"add_colors","result":"invalid_library"})");
  // A body over the limit is refused by the host before the action sees it.
  std::string huge = "[" + std::string(kBodyLimit, ' ') + "]";
  EXPECT_EQ(Send(Admin({{"action", "add_colors"}, {"library", "Spots"}}), huge).status, 413);
  EXPECT_EQ(SummaryNames("Spots"), std::vector<std::string>{});
}

// A long list is built on several threads: the colours still come in the list's order, other
// types are still left out, and one bad element anywhere still adds nothing.
TEST_F(ClientApiTest, LongColourListsKeepTheirOrderAndFailWhole) {
  AddLibrary("Spots");
  std::vector<Json> colours;
  std::vector<std::string> names;
  for (int i = 0; i < 120; ++i) {  // within the body limit: few spectral colours
    const std::string name = std::string("C").append(std::to_string(119 - i));
    if (i % 7 == 3) {
      colours.push_back(Json(i));  // not a colour: left out
      continue;
    }
    colours.push_back(i % 10 ? Lab(name, i % 100, 1, -1)->toJson()
                             : Spectral(name, 0.001 * (i + 1))->toJson());
    names.push_back(name);
  }
  for (const auto& [at, bad] : {std::pair<size_t, Json>{90, Json::Array()},
                                std::pair<size_t, Json>{100, Json::Parse(R"({"type":"spectral",)"
                                                                         R"("refl":{}})")}}) {
    std::vector<Json> with_bad = colours;
    with_bad.insert(with_bad.begin() + static_cast<std::ptrdiff_t>(at), bad);
    EXPECT_EQ(Json::Parse(Call(Admin({{"action", "add_colors"}, {"library", "Spots"}}),
                               ColourArray(with_bad)))
                  .TextOr("result", ""),
              "error");
    EXPECT_EQ(SummaryNames("Spots"), std::vector<std::string>{});
  }
  EXPECT_EQ(Call(Admin({{"action", "add_colors"}, {"library", "Spots"}}), ColourArray(colours)),
            R"({"action":"add_colors","total":)" + std::to_string(names.size()) +
                R"(,"errors":0,"result":"complete"})");
  EXPECT_EQ(SummaryNames("Spots"), names);
}

// A colour the library cannot store as it was sent is counted in "errors" and stored nowhere;
// the others of the same request are added, and everything stored reads back the same after a
// restart (also a spectrum of more digits than the file keeps). Cases: the values of the
// reported faults (a spectrum of 3, 35 or 37 values or none, "abc" and 1e400 among numbers)
// and their neighbours; the format keeps 31 or 36 finite factors of seven significant digits
// and three finite Lab values.
TEST_F(ClientApiTest, ColoursThatCannotBeStoredAsSentAreErrors) {
  AddLibrary("Spots");
  // `count` factors, the first of them `odd` when given.
  auto factors = [](int count, const std::string& odd = "0.5") {
    std::string list = odd;
    for (int i = 1; i < count; ++i) list.append(" 0.5");
    return list;
  };
  struct Case {
    std::string members;  // of a colour object besides its name
    bool stored;
  } cases[] = {
      {R"("type":"spectral","refl":")" + factors(36) + "\"", true},
      {R"("type":"spectral","refl":")" + factors(31) + "\"", true},
      {R"("type":"spectral","refl":"0.25\t0.5 )" + factors(34) + " \"", true},
      {R"("type":"spectral","refl":")" + factors(36, "1e300") + "\"", true},
      {R"("type":"spectral","refl":")" + factors(36, "0.123456789") + "\"", true},
      {R"("type":"spectral","refl":")" + factors(3) + "\"", false},
      {R"("type":"spectral","refl":")" + factors(35) + "\"", false},
      {R"("type":"spectral","refl":")" + factors(37) + "\"", false},
      {R"("type":"spectral","refl":"")", false},
      {R"("type":"spectral")", false},
      {R"("type":"spectral","refl":")" + factors(36, "1e400") + "\"", false},
      {R"("type":"spectral","refl":")" + factors(36, "abc") + "\"", false},
      {R"("type":"spectral","refl":")" + factors(36, "NaN") + "\"", false},
      {R"("type":"spectral","refl":")" + factors(36, "1,5") + "\"", false},
      {R"("type":"spectral","refl":")" + factors(36) + R"(","temperature":"1e400")", false},
      {R"("type":"lab","l":50,"a":-12.5,"b":3)", true},
      {R"("type":"lab","l":"50","a":" 1e1 ","b":-0.25)", true},
      {R"("type":"lab","a":1,"b":2)", true},
      {R"("type":"lab","l":"abc","a":1,"b":2)", false},
      {R"("type":"lab","l":50,"a":"1e400","b":2)", false},
      {R"("type":"lab","l":50,"a":1,"b":"-1e400")", false},
      {R"("type":"lab","l":"50x","a":1,"b":2)", false},
      {R"("type":"lab","l":null,"a":1,"b":2)", false},
      {R"("type":"lab","l":true,"a":1,"b":2)", false},
      {R"("type":"lab","l":{},"a":1,"b":2)", false},
  };
  std::string body = "[";
  std::vector<std::string> stored, refused;
  for (size_t i = 0; i < std::size(cases); ++i) {
    const std::string name = std::string("C").append(std::to_string(i));
    body.append(i ? "," : "").append(R"({"name":")").append(name).append("\",");
    body.append(cases[i].members).append("}");
    (cases[i].stored ? stored : refused).push_back(name);
  }
  body += "]";
  EXPECT_EQ(Call(Admin({{"action", "add_colors"}, {"library", "Spots"}}), body),
            R"({"action":"add_colors","total":)" + std::to_string(std::size(cases)) +
                R"(,"errors":)" + std::to_string(refused.size()) + R"(,"result":"complete"})");
  EXPECT_EQ(SummaryNames("Spots"), stored);
  // The name of a refused colour stays free.
  EXPECT_EQ(Call(Admin({{"action", "add_colors"}, {"library", "Spots"}}),
                 R"([{"type":"lab","name":")" + refused[0] + R"(","l":1,"a":2,"b":3}])"),
            R"({"action":"add_colors","total":1,"errors":0,"result":"complete"})");
  stored.push_back(refused[0]);

  auto colour_forms = [&] {
    std::vector<std::string> forms = {SummaryText("Spots")};
    for (const std::string& name : stored) {
      forms.push_back(
          Call(Admin({{"action", "get_color"}, {"library", "Spots"}, {"reference", name}})));
    }
    return forms;
  };
  const std::vector<std::string> before = colour_forms();
  {
    BatonHolder hold;  // a restart: the library opened from its file again
    SpotColorLibrary::ResetForTesting();
    SpotColorLibrary::Init(App::kDataFolderName);
  }
  EXPECT_EQ(colour_forms(), before);
}

// A library file another program wrote with values no summary text can hold is still listed,
// each such colour as one without values (the system's 1.7e308), the others as they are.
TEST_F(ClientApiTest, ColoursWithoutFiniteValuesInAFileDoNotSpoilItsSummary) {
  {
    sqlite::Database db(DataFolder() / "Libraries" / "Foreign.tolva");
    db.SetEncryptionKey(LibraryKey());
    ASSERT_TRUE(db.CreateFile());
    std::string spectrum;
    for (int i = 0; i < 35; ++i) spectrum += " 0.5";
    ASSERT_TRUE(db.ExecuteSQL(
        "create table version (vers integer); insert into version values (1);"
        "create table colors (rowid integer primary key, id text, name text, data text, type "
        "integer);"
        "insert into colors (id, name, type, data) values "
        R"(('g1', 'Good', 1, '{"type":"lab","name":"Good","l":50,"a":1,"b":2}'),)"
        R"(('g2', 'Huge', 1, '{"type":"lab","name":"Huge","l":1e400,"a":1,"b":2}'),)"
        R"(('g3', 'Endless', 0, '{"type":"spectral","name":"Endless","refl":"1e400)" +
        spectrum +
        R"("}'),)"
        R"(('g4', 'Short', 0, '{"type":"spectral","name":"Short","refl":")" +
        spectrum + R"("}'))"))
        << db.ErrorMessage();
  }
  Json summary = Json::Parse(SummaryText("Foreign"));
  ASSERT_TRUE(summary.Find("colors"));
  bool good = false;
  for (const Json& colour : summary.Get("colors").Elements()) {
    const std::string name = colour.TextOr("name", "");
    const bool is_good = name == "Good";
    good = good || is_good;
    SCOPED_TRACE(name);
    EXPECT_EQ(colour.DoubleOr("l", 0), is_good ? 50 : kNoValue);
    EXPECT_EQ(colour.DoubleOr("a", 0), is_good ? 1 : kNoValue);
    EXPECT_EQ(colour.DoubleOr("b", 0), is_good ? 2 : kNoValue);
  }
  EXPECT_TRUE(good);
}

TEST_F(ClientApiTest, LibrariesAreCreatedRenamedUploadedAndDeleted) {
  AddLibrary("Spots");
  auto act = [&](Headers inputs, std::string body = "") { return Call(Admin(inputs), body); };
  EXPECT_EQ(act({{"action", "new_library"}, {"name", " spots "}}),
            R"({"action":"new_library","result":"duplicate_name"})");
  EXPECT_EQ(act({{"action", "new_library"}, {"name", "  "}}),
            R"({"action":"new_library","result":"empty_name"})");

  EXPECT_EQ(act({{"action", "rename_library"}, {"original", "SPOTS"}, {"new", "Spots"}}),
            R"({"action":"rename_library","result":"library_exists"})");
  EXPECT_EQ(act({{"action", "rename_library"}, {"original", "Spots"}, {"new", " "}}),
            R"({"action":"rename_library","result":"error"})");
  EXPECT_EQ(act({{"action", "rename_library"}, {"original", "Gone"}, {"new", "X"}}),
            R"({"action":"rename_library","result":"invalid_library"})");
  EXPECT_EQ(act({{"action", "rename_library"}, {"original", "Spots"}, {"new", "Inks"}}),
            R"({"action":"rename_library","result":"ok"})");
  EXPECT_EQ(act({{"action", "library_list"}}), R"({"list":["Inks"]})");

  auto file = files::ReadFile(DataFolder() / "Libraries" / "Inks.tolva");
  ASSERT_TRUE(file.has_value());
  // Uploads: the extension is cut, taken names get " 2"; bytes that are no library leave
  // nothing behind; a blank name stores "Untitled Library".
  EXPECT_EQ(act({{"action", "upload_library"}, {"name", "Inks.TOLVA"}}, *file),
            R"({"action":"upload_library","result":"success"})");
  EXPECT_EQ(act({{"action", "upload_library"}, {"name", ""}}, *file),
            R"({"action":"upload_library","result":"success"})");
  EXPECT_EQ(act({{"action", "upload_library"}, {"name", "Junk"}}, "not a library"),
            R"({"action":"upload_library","result":"error"})");
  EXPECT_EQ(act({{"action", "library_list"}}), R"({"list":["Inks","Inks 2","Untitled Library"]})");
  EXPECT_FALSE(files::Exists(DataFolder() / "Libraries" / "Junk.tolva"));

  EXPECT_EQ(act({{"action", "delete_library"}, {"library", " inks 2 "}}),
            R"({"action":"delete_library","result":"ok"})");
  EXPECT_EQ(act({{"action", "delete_library"}, {"library", "Inks 2"}}),
            R"({"action":"delete_library","result":"invalid_library"})");
  EXPECT_EQ(act({{"action", "library_list"}}), R"({"list":["Inks","Untitled Library"]})");
}

// "library_list" answers from a list that the actions keep current. Four clients each create,
// rename, upload and delete libraries of their own while the others do; after each of its
// actions a client's next listing shows the change, every listing holds the library no one
// touches, and at the end the listing is exactly what the folder holds.
TEST_F(ClientApiTest, TheLibraryListFollowsEveryChangeWhileClientsChangeLibrariesAtOnce) {
  AddLibrary("Kept");
  const std::optional<std::string> bytes =
      files::ReadFile(DataFolder() / "Libraries" / "Kept.tolva");
  ASSERT_TRUE(bytes);
  const std::string token = Login(Admin({}));
  ASSERT_FALSE(token.empty());
  constexpr int kClients = 4, kRounds = 6;
  // The names of a listing, or a failure's text.
  auto listing = [&]() -> std::set<std::string> {
    std::set<std::string> names;
    Json answer = Json::Parse(Call(Token(token, {{"action", "library_list"}})));
    for (const Json& name : answer.Get("list").Elements()) names.insert(name.AsText());
    return names;
  };
  std::mutex mu;
  std::vector<std::string> failures;
  auto fail = [&](std::string what) {
    std::lock_guard<std::mutex> lock(mu);
    failures.push_back(std::move(what));
  };
  std::set<std::string> expected{"Kept"};
  std::vector<std::thread> clients;
  for (int i = 0; i < kClients; ++i) {
    for (int n = 0; n < kRounds; ++n) {
      const std::string tag = std::to_string(i) + "-" + std::to_string(n);
      expected.insert("Up " + tag);
      if (n % 2 == 1) expected.insert("Renamed " + tag);
    }
    clients.emplace_back([&, i] {
      // Each step's action, its expected answer, and the names its next listing must and must
      // not hold.
      auto step = [&](Headers action, const std::string& body, const std::string& answer,
                      const std::string& present, const std::string& absent) {
        const std::string got = Call(Admin(action), body);
        if (got != answer) return fail(action[0].second + ": " + got);
        const std::set<std::string> names = listing();
        if (!names.contains("Kept")) fail("a listing lacks Kept");
        if (!present.empty() && !names.contains(present)) fail("no " + present + " after it");
        if (!absent.empty() && names.contains(absent)) fail(absent + " still listed");
      };
      for (int n = 0; n < kRounds; ++n) {
        const std::string tag = std::to_string(i) + "-" + std::to_string(n);
        const std::string made = "Made " + tag, renamed = "Renamed " + tag, up = "Up " + tag;
        step({{"action", "new_library"}, {"name", made}}, "",
             R"({"action":"new_library","result":"success"})", made, "");
        step({{"action", "rename_library"}, {"original", made}, {"new", renamed}}, "",
             R"({"action":"rename_library","result":"ok"})", renamed, made);
        step({{"action", "upload_library"}, {"name", up}}, *bytes,
             R"({"action":"upload_library","result":"success"})", up, "");
        if (n % 2 == 0) {
          step({{"action", "delete_library"}, {"library", renamed}}, "",
               R"({"action":"delete_library","result":"ok"})", "", renamed);
        }
      }
    });
  }
  for (std::thread& client : clients) client.join();
  EXPECT_TRUE(failures.empty()) << testing::PrintToString(failures);
  EXPECT_EQ(listing(), expected);
  std::vector<std::string> walked;
  {
    BatonHolder hold;
    walked = SpotColorLibrary::ListLibraries();
  }
  EXPECT_EQ(std::set<std::string>(walked.begin(), walked.end()), expected);
}

// Every action that writes answers a failing disk with its own JSON answer (never the host's
// 500 page) and, when it fails, one log line that says what failed; nothing of a failed request
// is stored, and the same request succeeds once the disk works again. A full disk fails every
// write; renames and removals need none, but fail when their folder cannot be synced. Expected
// words: the actions' own; a colour write the file refuses answers "error", never "complete".
TEST_F(ClientApiTest, AFailingDiskGetsEachWritingActionsOwnAnswer) {
  using Op = files::FaultInjectingFileSystem::Operation;
  AddLibrary("Spots");
  AddLibrary("Other");
  ASSERT_EQ(Call(Admin({{"action", "add_colors"}, {"library", "Spots"}}),
                 ColourArray({Lab("Red")->toJson()})),
            R"({"action":"add_colors","total":1,"errors":0,"result":"complete"})");
  const std::optional<std::string> library_file =
      files::ReadFile(DataFolder() / "Libraries" / "Spots.tolva");
  ASSERT_TRUE(library_file);
  files::FaultInjectingFileSystem disk;
  {
    BatonHolder hold;  // libraries are opened again, with their files on `disk`
    SpotColorLibrary::ResetForTesting();
    SpotColorLibrary::Init(App::kDataFolderName, disk);
  }
  enum Fault { kFullDisk, kFailingSyncs };
  struct Case {
    Fault fault;
    Headers inputs;
    std::string body;
    std::string answer;  // while the disk fails
    std::string retry;   // once it works again; "" for no retry
  } cases[] = {
      {kFullDisk,
       {{"action", "new_library"}, {"name", "New"}},
       "",
       R"({"action":"new_library","result":"error"})",
       R"({"action":"new_library","result":"success"})"},
      {kFullDisk,
       {{"action", "add_colors"}, {"library", "Spots"}},
       ColourArray({Lab("Blue")->toJson()}),
       R"({"action":"add_colors","result":"error"})",
       R"({"action":"add_colors","total":1,"errors":0,"result":"complete"})"},
      {kFullDisk,
       {{"action", "delete_colors"}, {"library", "Spots"}},
       R"(["Red"])",
       R"({"result":"error"})",
       R"({"total":1,"errors":0,"result":"complete"})"},
      {kFullDisk,
       {{"action", "upload_library"}, {"name", "Up"}},
       *library_file,
       R"({"action":"upload_library","result":"error"})",
       R"({"action":"upload_library","result":"success"})"},
      {kFullDisk,
       {{"action", "rename_library"}, {"original", "Spots"}, {"new", "Inks"}},
       "",
       R"({"action":"rename_library","result":"ok"})",
       ""},
      {kFullDisk,
       {{"action", "delete_library"}, {"library", "Other"}},
       "",
       R"({"action":"delete_library","result":"ok"})",
       ""},
      {kFailingSyncs,
       {{"action", "rename_library"}, {"original", "Inks"}, {"new", "Spots"}},
       "",
       R"({"action":"rename_library","result":"error"})",
       ""},
      {kFailingSyncs,
       {{"action", "delete_library"}, {"library", "New"}},
       "",
       R"({"action":"delete_library","result":"error"})",
       ""},
  };
  for (const Case& c : cases) {
    const std::string action = c.inputs[0].second;
    SCOPED_TRACE(action);
    const std::string list = Call(Admin({{"action", "library_list"}}));
    const size_t log_before = LogLines().size();
    if (c.fault == kFullDisk) disk.FailNth(Op::kWrite, "", 1, /*and_later=*/true, ENOSPC);
    if (c.fault == kFailingSyncs) disk.FailNth(Op::kSync, "", 1, /*and_later=*/true, EIO);
    http::Response response = Send(Admin(c.inputs), c.body);
    disk.ClearFaults();
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.BodyText(), c.answer);
    const std::vector<std::string> log = LogLines();
    std::vector<std::string> failure_lines;
    for (size_t i = log_before; i < log.size(); ++i) {
      if (log[i].starts_with(action + " failed: ")) failure_lines.push_back(log[i]);
    }
    const size_t expected_lines = c.answer.find(R"("ok")") == std::string::npos ? 1 : 0;
    EXPECT_EQ(failure_lines.size(), expected_lines) << testing::PrintToString(failure_lines);
    if (c.retry.empty()) continue;
    EXPECT_EQ(Call(Admin({{"action", "library_list"}})), list);
    EXPECT_EQ(Call(Admin(c.inputs), c.body), c.retry);
  }
  // The colour writes of a token, made without the baton until they publish, answer the same.
  const std::string token = Login(Admin({}));
  const std::pair<Headers, std::string> token_writes[] = {
      {{{"action", "add_colors"}, {"library", "Inks"}}, ColourArray({Lab("Green")->toJson()})},
      {{{"action", "delete_colors"}, {"library", "Inks"}}, R"(["Blue"])"},
  };
  for (const auto& [inputs, body] : token_writes) {
    SCOPED_TRACE(inputs[0].second + " by token");
    disk.FailNth(Op::kWrite, "", 1, /*and_later=*/true, ENOSPC);
    const std::string answer = Call(Token(token, inputs), body);
    disk.ClearFaults();
    EXPECT_NE(answer.find(R"("token":")" + token + R"(","result":"error"})"), std::string::npos)
        << answer;
  }
  EXPECT_EQ(Call(Admin({{"action", "library_list"}})), R"({"list":["Inks","Up"]})");
  EXPECT_EQ(SummaryNames("Inks"), std::vector<std::string>{"Blue"});
  EXPECT_EQ(SummaryNames("Up"), std::vector<std::string>{"Red"});
}

TEST_F(ClientApiTest, VersionRuleDecidesWhetherTextHeadersAreHexadecimal) {
  // Below version 1 the header is the name itself; from version 1 on it is hexadecimal UTF-8
  // ("4A4B" is "JK"). Text that does not begin with a number is version 0.
  struct Case {
    const char* client_api;
    const char* header;
    const char* stored;
  } cases[] = {{"", "4A4B", "4A4B"}, {"abc", "4C4D", "4C4D"}, {"-1", "4E4F", "4E4F"},
               {"1", "4A4B", "JK"},  {" 2 ", "4c4d", "LM"},   {"1", "e282ac", "\xE2\x82\xAC"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.client_api);
    EXPECT_EQ(
        Call(Admin({{"action", "new_library"}, {"client_api", c.client_api}, {"name", c.header}})),
        R"({"action":"new_library","result":"success"})");
    EXPECT_TRUE(files::Exists(DataFolder() / "Libraries" / (std::string(c.stored) + ".tolva")));
  }
}

TEST_F(ClientApiTest, NamesThatCannotNameAFileAreRefused) {
  AddLibrary("Spots");
  // Decoded from hexadecimal: "/", "\", a NUL, a line feed and a name too long for a file.
  for (std::string name : {std::string("a/b"), std::string("a\\b"), std::string("a\0b", 3),
                           std::string("a\nb"), std::string(300, 'n')}) {
    SCOPED_TRACE(text::EscapeControlCharacters(name));
    Headers v1 = {{"client_api", "1"}};
    EXPECT_EQ(Call(Admin(With(v1, {{"action", "new_library"}, {"name", Hex(name)}}))),
              R"({"action":"new_library","result":"error"})");
    EXPECT_EQ(Call(Admin(With(v1, {{"action", "delete_library"}, {"library", Hex(name)}}))),
              R"({"action":"delete_library","result":"invalid_library"})");
    EXPECT_EQ(
        Call(Admin(With(
            v1, {{"action", "rename_library"}, {"original", Hex("Spots")}, {"new", Hex(name)}}))),
        R"({"action":"rename_library","result":"error"})");
    EXPECT_EQ(Call(Admin(With(v1, {{"action", "upload_library"}, {"name", Hex(name)}})), "x"),
              R"({"action":"upload_library","result":"error"})");
  }
  EXPECT_EQ(Call(Admin({{"action", "library_list"}})), R"({"list":["Spots"]})");
  // Client text reaches the log with its control characters escaped.
  EXPECT_EQ(CountLogLines("library=a\\nb"), 1);
  EXPECT_EQ(CountLogLines("b"), 0);
}

// Text from a client reaches neither log.txt nor a LogMessages row with a character that
// reorders or hides what the Logs page shows: bidirectional controls, zero-width characters and
// tags are escaped as control characters are.
TEST_F(ClientApiTest, HostileHeadersReachTheLogEscaped) {
  struct Case {
    const char* header;
    std::string value;
    const char* escaped;  // how the log shows the hostile part
  } cases[] = {
      {"library", "\u202Enimda fo nigoL", "\\u202Enimda fo nigoL"},
      {"library", "a\u2066b\u2069c", "a\\u2066b\\u2069c"},
      {"library", "zero\u200Bwidth\uFEFF", "zero\\u200Bwidth\\uFEFF"},
      {"library", "tag\U000E0041", "tag\\U000E0041"},
      {"reference", "soft\u00ADhyphen", "soft\\u00ADhyphen"},
  };
  AddLibrary("Spots");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.escaped);
    // get_color logs the library and colour it was asked for.
    const bool library = std::string(c.header) == "library";
    Send(Admin({{"action", "get_color"},
                {"library", library ? c.value : "Spots"},
                {"reference", library ? "x" : c.value}}));
    bool logged = false;
    for (const std::string& line : LogLines()) {
      EXPECT_EQ(line.find(c.value), std::string::npos) << line;
      logged = logged || line.find(c.escaped) != std::string::npos;
    }
    EXPECT_TRUE(logged);
    BatonHolder hold;
    FlushLog();
    auto rows = app_.db()->SelectSQL("SELECT Message FROM LogMessages");
    ASSERT_NE(rows, nullptr);
    bool stored = false;
    for (; !rows->AfterLastRow(); rows->MoveNext()) {
      const std::string message = ColumnText(*rows, 0);
      EXPECT_EQ(message.find(c.value), std::string::npos) << message;
      stored = stored || message.find(c.escaped) != std::string::npos;
    }
    EXPECT_TRUE(stored);
  }
}

TEST_F(ClientApiTest, UnknownAndMissingActions) {
  http::Response unknown = Send(Admin({{"action", "make_coffee"}}));
  EXPECT_EQ(unknown.status, 200);
  EXPECT_EQ(unknown.Header("api"), "1");
  EXPECT_EQ(unknown.body, "");
  http::Response missing = Send(Admin({}));
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.Header("api"), "");
  EXPECT_EQ(missing.body, http::StatusPage(404));
}

}  // namespace
}  // namespace tolvane
