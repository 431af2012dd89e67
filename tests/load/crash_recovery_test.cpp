// The server killed with SIGKILL while clients write, and started again, a few times: every
// library file and the server database pass SQLite's integrity check, and every change the
// server acknowledged is there; a change whose answer never came may or may not be.
#include <signal.h>

#include <atomic>
#include <chrono>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "library/library_files.h"
#include "platform/files/files.h"
#include "platform/sqlite/sqlite.h"
#include "tests/load/load_fixture.h"

namespace tolvane::load {
namespace {

// The number of writer threads, each with its own map of libraries.
constexpr int kWriters = 4;
// How many times the server is killed and started again.
constexpr int kRounds = 3;

// What the writers know of one library.
struct Known {
  // Set false before new_library is sent, so a call that dies with the server leaves the library
  // possibly created.
  bool surely_exists = true;        // false: its creation or deletion got no answer
  std::set<std::string> present;    // acknowledged as added and not deleted since
  std::set<std::string> uncertain;  // in a request that got no answer
};

// One writer per thread per round; it shares nothing with other writers, since each gets its own
// entry of per_writer.
class Writer {
 public:
  // The prefix holds round and id, such as "1w2 " for round 1 writer 2, so names never repeat
  // across writers or rounds.
  Writer(uint16_t port, int id, int round, std::map<std::string, Known>& libraries)
      : api_(port, kAdminUser, kAdminPassword),
        prefix_(std::to_string(round) + "w" + std::to_string(id) + " "),
        random_(id * 100 + round),
        libraries_(libraries) {}

  // Writes until a request gets no answer: the server has gone.
  void Run() {
    while (Step()) {
    }
  }

 private:
  bool Step() {
    const int choice = std::uniform_int_distribution<int>(0, 9)(random_);
    if (libraries_.empty() || choice == 0) {
      const std::string name = prefix_ + "library " + std::to_string(next_++);
      libraries_[name].surely_exists = false;
      ApiAnswer answer = api_.Call("new_library", {{"name", name}});
      // Status 0 means no answer came: the server is gone and the writer stops.
      if (answer.status == 0) return false;
      if (answer.Result() == "success") {
        libraries_[name].surely_exists = true;
      } else {
        libraries_.erase(name);
      }
      return true;
    }
    auto library = libraries_.begin();
    std::advance(library, std::uniform_int_distribution<size_t>(0, libraries_.size() - 1)(random_));
    Known& known = library->second;
    // A library in doubt is not written to until the next round settles it.
    if (!known.surely_exists) return true;
    if (choice == 1 && !known.present.empty()) {
      std::vector<std::string> names(known.present.begin(), known.present.end());
      // At most three names, the first ones in set order.
      names.resize(std::min<size_t>(names.size(), 3));
      for (const auto& name : names) {
        // Moved to uncertain before the call, since a deletion that gets no answer may or may not
        // have happened.
        known.present.erase(name);
        known.uncertain.insert(name);
      }
      ApiAnswer answer =
          api_.Call("delete_colors", {{"library", library->first}}, NamesBody(names));
      if (answer.status == 0) return false;
      for (const auto& name : names) known.uncertain.erase(name);
      return true;
    }
    std::vector<std::string> names;
    for (int i = 0; i < 5; ++i) names.push_back(prefix_ + "colour " + std::to_string(next_++));
    known.uncertain.insert(names.begin(), names.end());
    ApiAnswer answer =
        api_.Call("add_colors", {{"library", library->first}}, LabColoursBody(names));
    if (answer.status == 0) return false;
    for (const auto& name : names) known.uncertain.erase(name);
    // Colours count as present only when all five were added without an error.
    if (answer.Result() == "complete" && answer.json.IntegerOr("errors", -1) == 0)
      known.present.insert(names.begin(), names.end());
    return true;
  }

  ApiClient api_;
  std::string prefix_;
  std::mt19937 random_;
  std::map<std::string, Known>& libraries_;
  int next_ = 0;
};

class CrashRecoveryTest : public LoadTest {
 protected:
  // SQLite's own check of one file; "ok" when sound.
  static std::string IntegrityCheck(const std::filesystem::path& file, const std::string& key) {
    sqlite::Database db(file);
    // The key is set before Connect; the server database is opened with an empty key.
    db.SetEncryptionKey(key);
    if (!db.Connect()) return "does not open: " + db.ErrorMessage();
    auto rows = db.SelectSQL("PRAGMA integrity_check");
    if (!rows || rows->AfterLastRow()) return "no answer: " + db.ErrorMessage();
    return rows->ColumnText(0);
  }

  int TemporaryFiles() const {
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(DataFolder() / "Libraries"))
      count += files::IsTemporaryName(entry.path().filename().string());
    return count;
  }
};

TEST_F(CrashRecoveryTest, KilledDuringWritesLosesNothingAcknowledged) {
  std::vector<std::map<std::string, Known>> per_writer(kWriters);
  // Fixed seed, so each round's kill delay of 500 to 1500 ms repeats from run to run.
  std::mt19937 random(7);
  int left_over = 0;
  for (int round = 0; round < kRounds; ++round) {
    std::vector<std::thread> threads;
    for (int i = 0; i < kWriters; ++i) {
      threads.emplace_back(
          [this, i, round, &per_writer] { Writer(port_, i, round, per_writer[i]).Run(); });
    }
    std::this_thread::sleep_for(
        std::chrono::milliseconds(std::uniform_int_distribution<int>(500, 1500)(random)));
    // SIGKILL gives the server no chance to finish; each writer's next call gets status 0, so the
    // joins return.
    StopServer(SIGKILL);
    for (auto& thread : threads) thread.join();

    // Checked while the server is down, so the files are exactly as the kill left them.
    for (const auto& entry : std::filesystem::directory_iterator(DataFolder() / "Libraries")) {
      if (entry.path().extension() == ".tolva") {
        EXPECT_EQ(IntegrityCheck(entry.path(), LibraryKey()), "ok") << entry.path();
      }
    }
    EXPECT_EQ(IntegrityCheck(DataFolder() / "tolvaneserver.sqlite", ""), "ok");
    // Counted before the restart, which must remove them all.
    left_over += TemporaryFiles();

    StartServer();
    EXPECT_EQ(TemporaryFiles(), 0) << "hidden temporary files outlive a restart";
    ApiClient client = AdminClient();
    std::optional<std::vector<std::string>> listed = client.LibraryNames();
    ASSERT_TRUE(listed.has_value()) << "the server database or its users were lost";
    const std::set<std::string> names(listed->begin(), listed->end());
    for (auto& writer : per_writer) {
      for (auto it = writer.begin(); it != writer.end();) {
        auto& [library, known] = *it;
        // A missing library is acceptable only when its creation or deletion got no answer.
        if (!names.contains(library)) {
          EXPECT_FALSE(known.surely_exists) << library << " was lost";
          it = writer.erase(it);
          continue;
        }
        std::optional<std::vector<std::string>> held = client.ColourNames(library);
        ASSERT_TRUE(held.has_value()) << library << " does not open";
        std::set<std::string> colours(held->begin(), held->end());
        for (const auto& colour : known.present)
          EXPECT_TRUE(colours.contains(colour)) << library << " lost " << colour;
        for (const auto& colour : colours) {
          EXPECT_TRUE(known.present.contains(colour) || known.uncertain.contains(colour))
              << library << " holds " << colour << ", which was deleted or never added";
        }
        // What the server holds now is what the next round starts from.
        known = Known{true, colours, {}};
        ++it;
      }
    }
    // Stops at the end of any round with a failure, since later rounds start from its state.
    ASSERT_FALSE(HasFailure()) << "after round " << round;
  }
  // Reports, without judging, how many temporary files the kills left behind.
  std::cout << left_over << " hidden temporary files were left by " << kRounds << " kills\n";
}

}  // namespace
}  // namespace tolvane::load
