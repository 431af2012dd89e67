// SpotColorLibrary::RowMaker: the stored rows of new colours, made on a few threads while the
// library writes them (addColors, ImportCXF).
//
// Made and used by one thread; its own threads only read the colours.
#ifndef TOLVANE_LIBRARY_ROW_MAKER_H_
#define TOLVANE_LIBRARY_ROW_MAKER_H_

#include <atomic>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "colour/cm_color.h"
#include "library/spot_color_library.h"

namespace tolvane {

// The rows of a list of new colours, made in order on a few threads of their own, without the
// baton, from construction on; the caller writes each as it comes (Row), so making rows and
// writing them overlap. A few rows are made at once by the constructing thread instead.
class SpotColorLibrary::RowMaker {
 public:
  // Starts making the rows of `colours`, which no one may change until the maker is gone.
  explicit RowMaker(std::vector<const CMColor*> colours);
  // Stops making rows not asked for yet, and waits for the threads.
  ~RowMaker();
  RowMaker(const RowMaker&) = delete;
  RowMaker& operator=(const RowMaker&) = delete;

  // Row n, once made; null when it cannot be written (a number that is not finite). Waits for
  // it: call without the baton.
  const std::optional<std::string>& Row(size_t n);

 private:
  void Make();

  const std::vector<const CMColor*> colours_;
  std::vector<std::optional<std::string>> rows_;
  std::unique_ptr<std::atomic<bool>[]> ready_;
  std::atomic<size_t> next_{0};
  std::vector<std::thread> makers_;
};

}  // namespace tolvane

#endif  // TOLVANE_LIBRARY_ROW_MAKER_H_
