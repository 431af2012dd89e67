// Linked into every test program: the TOLVANE_ variables of the shell that runs the tests (an
// initial administrator's password, a shared data folder, a discovery port) are cleared before
// the first test, so that each test meets only those it sets itself. Those that CTest sets for a
// test, where its data and the programs it runs lie, stay.
#include <stdlib.h>

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace {

const bool cleared = [] {
  std::vector<std::string> names;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view entry(*e);
    if (!entry.starts_with("TOLVANE_")) continue;
    const std::string_view name = entry.substr(0, entry.find('='));
    if (name != "TOLVANE_TEST_DATA" && name != "TOLVANE_SERVER_BINARY" && name != "TOLVANE_SERVER")
      names.emplace_back(name);
  }
  for (const std::string& name : names) ::unsetenv(name.c_str());
  return true;
}();

}  // namespace
