// The CxF3 reader on any file content: it answers colours, an empty list, or one of the
// platform's failure kinds, and never crashes or hangs.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "cxf/cxf3.h"
#include "platform/errors/errors.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // One file per process, rewritten for each input: the reader takes a path.
  static const std::filesystem::path file =
      std::filesystem::temp_directory_path() / ("cxf_fuzz_" + std::to_string(getpid()) + ".cxf");
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  try {
    for (const auto& colour : tolvane::CxF3::ImportCxF(file)) {
      if (colour == nullptr) std::abort();
    }
  } catch (const tolvane::Error&) {
  }
  return 0;
}
