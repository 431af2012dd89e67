// Many clients at once add, delete and rename colours and libraries and read them back, for a
// bounded time. Each client works on libraries of its own (so it can predict every answer
// exactly) and on one library that all of them share; afterwards, and after a restart, every
// library holds exactly the colours that the successful answers imply.
#include <signal.h>

#include <atomic>
#include <chrono>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "foundation/settings.h"
#include "foundation/text_cipher.h"
#include "platform/errors/errors.h"
#include "tests/load/load_fixture.h"

namespace tolvane::load {
namespace {

// The one library every client writes to; each client adds and deletes only colours it named
// itself, so the union of the clients' own sets predicts what this library holds.
constexpr char kShared[] = "Shared colours";
constexpr int kClients = 8;
constexpr auto kRunTime = std::chrono::seconds(6);
// The clients run for kRunTime and until they made this many calls together, so that a busy
// machine makes the test longer, not weaker; kMaxRunTime bounds it.
constexpr int kMinCalls = 40 * kClients;
constexpr auto kMaxRunTime = std::chrono::seconds(120);

// The result words each action may answer.
const std::map<std::string, std::set<std::string>> kResultWords = {
    {"library_colors", {"", "denied", "empty", "error"}},
    {"get_color", {"", "denied", "empty", "error"}},
    {"new_library", {"denied", "empty_name", "duplicate_name", "success", "error"}},
    {"delete_library", {"denied", "invalid_library", "ok", "error"}},
    {"rename_library", {"denied", "invalid_library", "library_exists", "ok", "error"}},
    {"add_colors", {"denied", "invalid_library", "no_colors", "format_error", "complete", "error"}},
    {"delete_colors",
     {"denied", "invalid_library", "format_error", "error", "no_references", "complete"}},
    {"library_list", {"", "invalid_user", "error"}},
};

// One client: its own libraries, its own colours in the shared library, and what went wrong.
class Client {
 public:
  // Seeding with 1000 + id gives each client a different, repeatable sequence of choices.
  Client(uint16_t port, int id)
      : api_(port, kAdminUser, kAdminPassword), id_(id), random_(1000 + id) {}

  // Steps until `stop`, adding each step to `steps`.
  void Run(const std::atomic<bool>& stop, std::atomic<int>& steps) {
    // A client stops after 20 failures so that a broken server does not flood the output; `stop`
    // is only read between steps, so a step in progress always finishes.
    while (!stop && failures_.size() < 20) {
      Step();
      ++steps;
    }
  }

  const LibraryModel& libraries() const { return libraries_; }
  const std::set<std::string>& shared_colours() const { return shared_; }
  const std::vector<std::string>& failures() const { return failures_; }
  int calls() const { return calls_; }

 private:
  // The client id and a per-client counter keep every name unique across clients and calls: client
  // 3's first call gives "w3 colour 0", its next "w3 library 1".
  std::string NewName(const char* kind) {
    std::string name = "w";  // appended piecewise: g++ 12 warns falsely on "w" + to_string
    name += std::to_string(id_);
    name += ' ';
    name += kind;
    name += ' ';
    name += std::to_string(next_++);
    return name;
  }
  // Uniform in [0, n - 1]; n must be at least 1, so every caller passes a non-empty container or a
  // positive count.
  int Pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random_); }
  template <typename C>
  auto PickOf(C& c) {
    auto it = c.begin();
    std::advance(it, Pick(static_cast<int>(c.size())));
    return it;
  }

  // Calls the action and checks that its answer is one of the action's words and `expected`.
  ApiAnswer Expect(const std::string& action, const http::HeaderList& headers, std::string body,
                   const std::string& expected) {
    // Mismatches are gathered in failures_ rather than asserted, because this runs on a client
    // thread; the test reports them after the threads are joined.
    ApiAnswer answer = api_.Call(action, headers, std::move(body));
    ++calls_;
    // The first header's value, the library or name, labels the failure.
    const std::string where = action + " " + (headers.empty() ? "" : headers[0].second) + ": ";
    if (answer.status != 200 || !answer.json.IsObject()) {
      failures_.push_back(where + "status " + std::to_string(answer.status) + " " + answer.body);
    } else if (!kResultWords.at(action).contains(answer.Result())) {
      failures_.push_back(where + "undocumented answer " + answer.body);
    } else if (answer.Result() != expected) {
      failures_.push_back(where + "expected \"" + expected + "\", got " + answer.body);
    }
    return answer;
  }
  // Counts are checked only on "complete"; any other result was already recorded by Expect. Adding
  // three new names and one held name expects total 4 and errors 1.
  void ExpectCounts(const ApiAnswer& answer, size_t total, size_t errors, const std::string& what) {
    if (answer.json.IsObject() && answer.Result() == "complete" &&
        (answer.json.IntegerOr("total", -1) != static_cast<int64_t>(total) ||
         answer.json.IntegerOr("errors", -1) != static_cast<int64_t>(errors))) {
      failures_.push_back(what + ": expected total " + std::to_string(total) + " errors " +
                          std::to_string(errors) + ", got " + answer.body);
    }
  }

  void AddColours(const std::string& library, std::set<std::string>& colours) {
    std::vector<std::string> names;
    // Pick(4) is 0 to 3 and the loop runs one time more, so 1 to 4 new names.
    for (int i = Pick(4); i >= 0; --i) names.push_back(NewName("colour"));
    size_t duplicates = 0;
    if (!colours.empty() && Pick(3) == 0) {
      // The duplicate goes last, so `names.end() - duplicates` below leaves it out of the model.
      names.push_back(*PickOf(colours));  // refused: the library holds that name
      ++duplicates;
    }
    ApiAnswer answer =
        Expect("add_colors", {{"library", library}}, LabColoursBody(names), "complete");
    ExpectCounts(answer, names.size(), duplicates, "add_colors " + library);
    if (answer.Result() == "complete") colours.insert(names.begin(), names.end() - duplicates);
  }

  void DeleteColours(const std::string& library, std::set<std::string>& colours) {
    // This name was never added, so every call expects exactly one error.
    std::vector<std::string> names = {NewName("missing")};  // deletes nothing: one error
    for (int i = Pick(3); i > 0 && !colours.empty(); --i) {
      auto it = PickOf(colours);
      names.push_back(*it);
      // The colour leaves the model before the call; if the server does not answer "complete",
      // Expect has already recorded a failure.
      colours.erase(it);
    }
    ApiAnswer answer =
        Expect("delete_colors", {{"library", library}}, NamesBody(names), "complete");
    ExpectCounts(answer, names.size(), 1, "delete_colors " + library);
  }

  void ReadColours(const std::string& library, const std::set<std::string>& colours) {
    ++calls_;
    std::optional<std::vector<std::string>> held = api_.ColourNames(library);
    // Compared as sets, so the order the server lists colours in does not matter.
    if (!held || std::set<std::string>(held->begin(), held->end()) != colours)
      failures_.push_back("library_colors " + library + ": colours differ from the answers");
  }

  void GetColour(const std::string& library, const std::string& colour) {
    ApiAnswer answer = api_.Call("get_color", {{"library", library}, {"reference", colour}});
    ++calls_;
    // The answer's data is decrypted with the get_color setting key and parsed; an Error from
    // either step falls through to the failure below, as does a missing or wrong name.
    const Json* data = answer.json.IsObject() ? answer.json.Find("data") : nullptr;
    try {
      if (data &&
          Json::Parse(DecryptText(data->String(), SettingValue(kGetColorKey))).TextOr("name", "") ==
              colour)
        return;
    } catch (const Error&) {
    }
    failures_.push_back("get_color " + library + "/" + colour + ": " + answer.body);
  }

  void Step() {
    // 0 (or no library yet) creates, 1 deletes, 2 renames, 3 checks refusals, 4–6 touch the shared
    // library, 7–12 this client's own colours, 13 reads one colour, 14 lists, and 15–19 read a
    // library back.
    const int choice = Pick(20);
    if (libraries_.empty() || choice == 0) {
      const std::string name = NewName("library");
      if (Expect("new_library", {{"name", name}}, "", "success").Result() == "success")
        libraries_[name];
      return;
    }
    auto library = PickOf(libraries_);
    const std::string& name = library->first;
    std::set<std::string>& colours = library->second;
    switch (choice) {
      case 1:
        Expect("delete_library", {{"library", name}}, "", "ok");
        // Leaves the model whatever the answer; a wrong answer is already a failure.
        libraries_.erase(library);
        break;
      case 2: {
        const std::string new_name = NewName("library");
        if (Expect("rename_library", {{"original", name}, {"new", new_name}}, "", "ok").Result() ==
            "ok") {
          // The colours move to the new key before the old entry goes; inserting into a std::map
          // does not invalidate the `colours` reference.
          libraries_[new_name] = std::move(colours);
          libraries_.erase(name);
        }
        break;
      }
      case 3:  // answers that refuse, and change nothing
        // The expected answer holds the server to trimming the spaces before comparing names.
        Expect("new_library", {{"name", " " + name + " "}}, "", "duplicate_name");
        Expect("add_colors", {{"library", NewName("nowhere")}}, LabColoursBody({"x"}),
               "invalid_library");
        // A blank name matches no colour, so nothing is deleted.
        Expect("delete_colors", {{"library", name}}, "[\" \"]", "no_references");
        break;
      case 4:
      case 5:
        AddColours(kShared, shared_);
        break;
      case 6:
        DeleteColours(kShared, shared_);
        break;
      case 7:
      case 8:
      case 9:
      case 10:
        AddColours(name, colours);
        break;
      case 11:
      case 12:
        DeleteColours(name, colours);
        break;
      case 13:
        if (!colours.empty()) GetColour(name, *PickOf(colours));
        break;
      case 14: {
        // Counted here because LibraryNames bypasses Expect.
        ++calls_;
        auto names = api_.LibraryNames();
        std::set<std::string> listed;
        if (names) listed.insert(names->begin(), names->end());
        // Only this client's libraries must appear; other clients' libraries in the list are not
        // failures.
        for (const auto& [own, unused] : libraries_) {
          if (!listed.contains(own)) failures_.push_back("library_list lacks " + own);
        }
        break;
      }
      default:
        ReadColours(name, colours);
    }
  }

  ApiClient api_;
  int id_;
  std::mt19937 random_;
  int next_ = 0;
  int calls_ = 0;
  // This client's own libraries and their colours, as the answers imply.
  LibraryModel libraries_;
  // Colours this client added to the shared library and has not deleted.
  std::set<std::string> shared_;
  std::vector<std::string> failures_;
};

class ConcurrentClientsTest : public LoadTest {};

TEST_F(ConcurrentClientsTest, LibrariesHoldWhatTheAnswersImplyAlsoAfterARestart) {
  ASSERT_EQ(AdminClient().Call("new_library", {{"name", kShared}}).Result(), "success");
  std::vector<std::unique_ptr<Client>> clients;
  // The lambdas below capture elements of `clients` by reference, which holds because the vector
  // is not changed while the threads run.
  for (int i = 0; i < kClients; ++i) clients.push_back(std::make_unique<Client>(port_, i));
  std::atomic<bool> stop = false;
  std::atomic<int> steps = 0;
  std::vector<std::thread> threads;
  for (auto& client : clients) threads.emplace_back([&] { client->Run(stop, steps); });
  const auto start = std::chrono::steady_clock::now();
  // Runs at least kRunTime, then on while the steps are fewer than kMinCalls (320), but never past
  // kMaxRunTime: with 200 steps at 6 s it keeps waiting.
  while (std::chrono::steady_clock::now() - start < kRunTime ||
         (steps < kMinCalls && std::chrono::steady_clock::now() - start < kMaxRunTime)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  stop = true;
  for (auto& thread : threads) thread.join();

  LibraryModel model;
  int calls = 0;
  for (const auto& client : clients) {
    for (const std::string& failure : client->failures()) ADD_FAILURE() << failure;
    // Names carry the client id, so the libraries of different clients never collide in the merged
    // model.
    model.insert(client->libraries().begin(), client->libraries().end());
    model[kShared].insert(client->shared_colours().begin(), client->shared_colours().end());
    calls += client->calls();
  }
  // Compares with the server only when every client's answers matched.
  ASSERT_FALSE(HasFailure());
  EXPECT_GE(steps, kMinCalls) << "the clients hardly ran";
  RecordProperty("calls", calls);
  ExpectLibraries(model);

  // The same model must hold after a stop by SIGINT and a new start.
  StopServer(SIGINT);
  StartServer();
  ExpectLibraries(model);
}

}  // namespace
}  // namespace tolvane::load
