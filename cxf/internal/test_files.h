// Test support: a private temporary folder per test for XML files written on the fly, and the
// folder of the checked-in fixtures. Tests only.
#ifndef TOLVANE_CXF_INTERNAL_TEST_FILES_H_
#define TOLVANE_CXF_INTERNAL_TEST_FILES_H_

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace tolvane::cxf_testing {

class TempFolder {
 public:
  TempFolder() {
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    path_ =
        std::filesystem::temp_directory_path() / ("cxf_test_" + std::to_string(::getpid()) + "_" +
                                                  test->test_suite_name() + "_" + test->name());
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~TempFolder() { std::filesystem::remove_all(path_); }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  // Writes `content` as the file `name` in the folder and answers its path.
  std::filesystem::path Write(const std::string& name, const std::string& content) const {
    std::filesystem::path file = path_ / name;
    std::ofstream(file, std::ios::binary) << content;
    return file;
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// A checked-in fixture of cxf/testdata/.
inline std::filesystem::path Fixture(const std::string& name) {
  const char* root = std::getenv("TOLVANE_TEST_DATA");
  std::filesystem::path base = root != nullptr ? root : TOLVANE_SOURCE_DIR;
  return base / "cxf" / "testdata" / name;
}

}  // namespace tolvane::cxf_testing

#endif  // TOLVANE_CXF_INTERNAL_TEST_FILES_H_
