// The answers of "library_colors" kept ready to send: each library summary enciphered and written
// as JSON string text once, shared by every answer that sends it, within a budget of bytes.
//
// Guarded by the baton (the App's state); the texts it hands out are immutable and may be read
// anywhere.
#ifndef TOLVANE_SERVER_SUMMARY_CACHE_H_
#define TOLVANE_SERVER_SUMMARY_CACHE_H_

#include <atomic>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "platform/threads/baton.h"

namespace tolvane {

class SummaryCache {
 public:
  struct Key {
    std::string library;  // the name, upper-cased
    uint64_t change_count;
    std::string filter, ill, obs;
    auto operator<=>(const Key&) const = default;
  };

  // Three variants (illuminants, observers, filters) of a library of 100,000 colours (23 MB
  // each) stay at once, so clients that ask for them in turn are answered from here; with
  // 64 MiB they rebuilt each time (0.6 s, 42 x nginx sending the bytes). Each MiB more is a
  // MiB of resident memory when large summaries are in use: with 80 MiB the growth after 30
  // filtered summaries of 100,000 colours was 188 MiB, within its 200 (bench/README.md).
  static constexpr size_t kDefaultBytes = 80 * 1024 * 1024;

  explicit SummaryCache(size_t byte_limit = kDefaultBytes) : limit_(byte_limit) {}

  // The text kept for `key`, when it was made of this very `library` object (a library deleted
  // and made again under its name starts its count afresh); else null. Counts as a use. Readers
  // holding the baton shared may call it side by side (the use is counted atomically).
  std::shared_ptr<const std::string> Find(const Key& key,
                                          const std::shared_ptr<const void>& library)
      REQUIRES_SHARED(baton);

  // Keeps `text` for `key`, made of `library`, beside the library's other variants of the same
  // change count (filters, illuminants, observers); texts of the library made before a change
  // go. Texts used least recently leave first while the budget is exceeded. A text larger than
  // the whole budget is still kept, alone, until the next text comes: a client that asks for
  // the same large summary again gets it without a rebuild.
  void Put(Key key, const std::shared_ptr<const void>& library,
           std::shared_ptr<const std::string> text) REQUIRES(baton);

  // Forgets every text of the library of that upper-cased name.
  void Drop(const std::string& library) REQUIRES(baton);

  size_t bytes() const REQUIRES(baton) { return bytes_; }
  size_t size() const REQUIRES(baton) { return entries_.size(); }

 private:
  struct Entry {
    Entry(std::weak_ptr<const void> library, std::shared_ptr<const std::string> text, uint64_t used)
        : library(std::move(library)), text(std::move(text)), used(used) {}
    std::weak_ptr<const void> library;  // identity only
    std::shared_ptr<const std::string> text;
    std::atomic<uint64_t> used;  // counted by Find beside other readers
  };
  void Erase(std::map<Key, Entry>::iterator it) REQUIRES(baton);

  std::map<Key, Entry> entries_ GUARDED_BY(baton);
  size_t limit_ GUARDED_BY(baton);
  size_t bytes_ GUARDED_BY(baton) = 0;
  // Counted by Find beside other readers; everything else above changes under the whole baton.
  std::atomic<uint64_t> clock_{0};
};

}  // namespace tolvane

#endif  // TOLVANE_SERVER_SUMMARY_CACHE_H_
