// LibrarySummary: a library summary (SpotColorLibrary::LightWeightList) made in two parts, so
// that the longer one holds no one up: the values of the colours it lists are copied under the
// baton (Take), then written as JSON text from that copy without the baton (WriteStep), a step
// at a time, so that whoever runs the steps can look between them at whether it is still
// wanted.
//
// Take runs under the baton, held shared at least: a change of the library's list is published
// whole under the whole baton (library/library_publish.h), and the CIELAB caches it fills have a
// lock of their own (cmSpectral::ToLab). The object it answers shares nothing with the library: one thread
// at a time may run its steps, and it may change threads between steps.
// Distinct objects: safe. Shared objects: unsafe.
#ifndef TOLVANE_LIBRARY_LIBRARY_SUMMARY_H_
#define TOLVANE_LIBRARY_LIBRARY_SUMMARY_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "library/spot_color_library.h"
#include "platform/threads/baton.h"

namespace tolvane {

class LibrarySummary {
 public:
  // Colours written by one WriteStep; between steps a request looks at whether it is still
  // wanted (a system call).
  static constexpr size_t kColoursPerStep = 1024;

  // Copies what the summary of `library` lists: the colours of its list as it is now that
  // `filter` (trimmed, lower-cased; blank lists all) finds in their trimmed name or comment,
  // each with its CIELAB values under `illuminant` and `observer` (cmSpectral::ToLab, whose
  // cache it fills). Asks `abandoned` (when given) every kColoursPerStep colours and raises
  // SummaryAbandoned when it answers true; raises the failure of any colour's conversion.
  // REQUIRES: baton held (shared at least). May yield the baton: a change beside it changes the
  // library's list, not the one it walks.
  static std::unique_ptr<LibrarySummary> Take(const SpotColorLibrary& library,
                                              std::string_view filter,
                                              const std::string& illuminant,
                                              const std::string& observer,
                                              const std::function<bool()>& abandoned = {})
      REQUIRES_SHARED(baton);

  // Writes the next kColoursPerStep colours; true once the text is whole. With `sink`, the text
  // goes to it in pieces of about a megabyte as it grows (each with a guess of the whole text's
  // length). Needs no baton.
  bool WriteStep(const SpotColorLibrary::SummarySink& sink = {});
  // The text written and not handed to a sink (all of it without one). After the last step.
  std::string TakeRest() { return std::move(out_); }

 private:
  // One listed colour, as the summary writes it. Its name follows the one before in names_;
  // its illuminant, observer and measurement mode are styles_[style], shared by the colours
  // around it (a copy of half a million colours is written without a string of its own each).
  struct Entry {
    double L, a, b;
    uint32_t name_size;
    uint32_t style;
  };
  struct Style {
    std::string illuminant, observer, mode;
  };

  LibrarySummary() = default;

  // The whole text's length, guessed from what the colours written so far took beside their
  // names and from the names still to come, on the large side: the text is reserved (or its
  // enciphered form) once at that size, and a guess too small copies the whole text again.
  size_t GuessSize() const;

  std::vector<Entry> entries_;
  std::string names_;
  std::vector<Style> styles_;
  size_t next_ = 0;
  size_t name_at_ = 0;  // in names_, of entries_[next_]
  size_t head_size_ = 0;  // of the text before the first colour
  std::string out_;
  size_t written_size_ = 0;  // handed to the sink
  size_t expected_size_ = 0;
  bool written_ = false;
};

}  // namespace tolvane

#endif  // TOLVANE_LIBRARY_LIBRARY_SUMMARY_H_
