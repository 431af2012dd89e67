// Test support: a temporary folder for XML files written on the fly, and the checked-in
// fixtures. For the tests of the reader and of the library store's import only.
#ifndef TOLVANE_CXF_INTERNAL_TEST_FILES_H_
#define TOLVANE_CXF_INTERNAL_TEST_FILES_H_

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/files/temp_folder.h"

namespace tolvane::cxf_testing {

// A private temporary folder in which tests write XML files.
class TempFolder {
 public:
  // Writes `content` as the file `name` in the folder and answers its path.
  std::filesystem::path Write(const std::string& name, const std::string& content) const {
    std::filesystem::path file = folder_ / name;
    std::ofstream(file, std::ios::binary) << content;
    return file;
  }
  const std::filesystem::path& path() const { return folder_.path(); }

 private:
  files::TempFolder folder_{"cxf_test"};
};

// A checked-in fixture of cxf/testdata/.
inline std::filesystem::path Fixture(const std::string& name) {
  const char* root = std::getenv("TOLVANE_TEST_DATA");
  std::filesystem::path base = root != nullptr ? root : TOLVANE_SOURCE_DIR;
  return base / "cxf" / "testdata" / name;
}

// The checked-in fixtures that are no well-formed XML document the reader takes: malformed,
// carrying a document type, in an encoding it would decode wrongly, breaking XML's rules.
inline std::vector<std::filesystem::path> UnreadableFixtures() {
  std::vector<std::filesystem::path> files;
  for (const char* name : {"malformed.cxf", "entities.cxf", "invalid_utf8.cxf", "windows_1252.cxf",
                           "undeclared_entity.cxf", "nul_reference.cxf", "after_root.cxf"}) {
    files.push_back(Fixture(name));
  }
  return files;
}

}  // namespace tolvane::cxf_testing

#endif  // TOLVANE_CXF_INTERNAL_TEST_FILES_H_
