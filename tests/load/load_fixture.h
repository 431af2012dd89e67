// The fixture of the load and fault tests: a server run on its own data folder that a test can
// restart or kill, an administrator's client, and the check that the server's libraries hold
// exactly the colours a test expects.
#ifndef TOLVANE_TESTS_LOAD_LOAD_FIXTURE_H_
#define TOLVANE_TESTS_LOAD_LOAD_FIXTURE_H_

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/files/temp_folder.h"
#include "tests/load/api_client.h"
#include "tests/load/server_process.h"

namespace tolvane::load {

// Library name -> the names of its colours.
using LibraryModel = std::map<std::string, std::set<std::string>>;

class LoadTest : public testing::Test {
 protected:
  void SetUp() override { StartServer(); }

  // Starts the program on the fixture's data folder and waits until it is ready.
  void StartServer();
  // Ends the run with `signal` (SIGINT: the console's Ctrl-C; SIGKILL: a crash).
  void StopServer(int signal);

  ApiClient AdminClient() const { return ApiClient(port_, kAdminUser, kAdminPassword); }

  // Adds `count` spectral colours to `library` as the administrator, a thousand a request;
  // `name(i)` names colour i. Asserts that each is added.
  void AddSpectralColours(const std::string& library, int count,
                          const std::function<std::string(int)>& name);

  // The running server's resident size in KiB.
  long ServerResidentKib() const;
  // Raises this process's open-file limit to its hard limit; before the server starts, so that
  // it inherits the limit: an attack of many connections needs thousands of descriptors, the
  // server those of every slot.
  static void RaiseDescriptorLimit();
  // Whether this process may hold `sockets` more descriptors, with some to spare.
  static bool HasDescriptorsFor(size_t sockets);

  // Adds an enabled account to the server database while the server runs, as another program
  // writing it would (the server reads accounts as they are).
  void AddAccount(const std::string& name, const std::string& password, bool admin);

  // Asserts that the server lists exactly the libraries of `model` and that each holds exactly
  // its colours.
  void ExpectLibraries(const LibraryModel& model);

  std::filesystem::path DataFolder() const { return shared_.path() / "Tolvane Server"; }

  files::TempFolder shared_{"load-test"};
  // Options the next StartServer passes to the program.
  std::vector<std::string> server_args_;
  uint16_t port_ = 0;
  uint16_t discovery_port_ = 0;
  std::unique_ptr<ServerProcess> server_;
};

}  // namespace tolvane::load

#endif  // TOLVANE_TESTS_LOAD_LOAD_FIXTURE_H_
