// The ordered worker: pieces worked in the order given, and a failure of the work raised by
// Finish with the later pieces dropped.
#include "platform/threads/ordered_worker.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace tolvane {
namespace {

TEST(OrderedWorkerTest, WorksPiecesInOrderAndRaisesTheWorksFailureAtFinish) {
  for (size_t ahead : {size_t{0}, size_t{2}}) {
    SCOPED_TRACE(ahead);
    std::vector<std::string> worked;  // the worker's alone until Finish
    OrderedWorker worker(
        [&](std::string& piece) {
          if (piece == "bad") throw std::runtime_error("refused");
          worked.push_back(piece);
        },
        ahead);
    for (int i = 0; i < 50; ++i) {
      std::string piece = worker.Spare();
      piece.assign(std::to_string(i));
      worker.Add(std::move(piece));
    }
    worker.Add("bad");
    worker.Add("after");
    EXPECT_THROW(worker.Finish(), std::runtime_error);
    ASSERT_EQ(worked.size(), 50u);
    for (int i = 0; i < 50; ++i) EXPECT_EQ(worked[i], std::to_string(i));
  }
}

}  // namespace
}  // namespace tolvane
