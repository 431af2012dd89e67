// The answers of "library_colors" kept ready to send: each library summary enciphered and written
// as JSON string text once, shared by every answer that sends it, within a budget of bytes.
//
// Safe from any thread: own lock (never held across a yield, a wait or a step of other work;
// nothing is called under it). The texts it hands out are immutable and may be read anywhere.
//
// Costs: Find, Put and Drop take time logarithmic in the number of texts kept, plus a constant
// for each text they let go of; none of them walks the other texts.
//
// The budget follows the texts clients use. Texts asked for once share a room of twice the
// largest such text of each library, at least kFloorBytes. A text asked for again (found here,
// or made anew after it had to leave) is in use and is kept beside them with room of its own.
// All stay within the ceiling (the "--summarycache" option, by default an eighth of the
// machine's memory, at least kFloorBytes). So four large libraries, or four variants of one
// (illuminants, observers, filters), asked for in turn all stay from their second round on,
// while thirty variants asked for once each hold no more than the floor. Each text is counted
// with the memory of its entry (the key, the nodes, the string's header), which for a small
// filtered summary is most of it.
//
// At the ceiling the texts asked for once leave first, then those in use, least recently used
// first: clients who take turns over more than the ceiling holds find none of them here. A
// machine of 640 MiB or less has a ceiling of 80 MiB: three summaries of 100,000 colours
// (23 MB each) in turn, not four.
#ifndef TOLVANE_SERVER_SUMMARY_CACHE_H_
#define TOLVANE_SERVER_SUMMARY_CACHE_H_

#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/threads/mutex.h"

namespace tolvane {

class SummaryCache {
 public:
  struct Key {
    std::string library;  // the name, upper-cased
    uint64_t change_count;
    std::string filter, ill, obs;
    auto operator<=>(const Key&) const = default;
  };

  // The least the budget allows, whatever the libraries: three variants (illuminants,
  // observers, filters) of a library of 100,000 colours (23 MB each) stay at once. Each MiB
  // more is a MiB of resident memory when large summaries of one library are in use: with
  // 80 MiB the growth after 30 filtered summaries of 100,000 colours was 188 MiB, within its
  // 200 (bench/README.md).
  static constexpr size_t kFloorBytes = 80 * 1024 * 1024;

  // The default ceiling ("--summarycache" unset): an eighth of the machine's physical memory,
  // at least kFloorBytes. Reached only when clients use the summaries of many large libraries at
  // once; the floor holds everything else.
  static size_t DefaultCeiling();
  static size_t DefaultCeiling(int64_t physical_bytes);

  // The keys of texts that had to leave, kept to know them when they return: at most this many,
  // and this much memory (a filter may be long).
  static constexpr size_t kReturnKeys = 1024;
  static constexpr size_t kReturnKeyBytes = 1024 * 1024;

  // A budget between `floor` and `ceiling` (a ceiling below the floor is the budget).
  explicit SummaryCache(size_t ceiling = DefaultCeiling(), size_t floor = kFloorBytes)
      : floor_(floor), ceiling_(ceiling) {}
  SummaryCache(const SummaryCache&) = delete;
  SummaryCache& operator=(const SummaryCache&) = delete;

  // Sets the ceiling (at start, from the options); texts over it leave at the next Put.
  void SetCeiling(size_t ceiling);

  // The text kept for `key`, when it was made of this very `library` object (a library deleted
  // and made again under its name starts its count afresh); else null. Counts as a use.
  std::shared_ptr<const std::string> Find(const Key& key,
                                          const std::shared_ptr<const void>& library);

  // Keeps `text` for `key`, made of `library`, beside the library's other variants of the same
  // change count (filters, illuminants, observers); texts of the library made before a change
  // go. A text that had to leave lately comes back in use. Texts used least recently leave
  // first while the budget is exceeded. A text larger than the whole budget is still kept,
  // alone, until the next text comes: a client that asks for the same large summary again gets
  // it without a rebuild.
  void Put(Key key, const std::shared_ptr<const void>& library,
           std::shared_ptr<const std::string> text);

  // Forgets every text of the library of that upper-cased name.
  void Drop(const std::string& library);

  // The memory `text` kept under `key` is counted for.
  static size_t Cost(const Key& key, const std::string& text);

  size_t bytes() const;
  size_t size() const;
  // The budget as the texts kept now make it.
  size_t limit() const;
  // Texts looked at by Put and Drop so far, each let go of or checked: the work they did (tests).
  uint64_t LookedAtForTesting() const;

 private:
  struct Item {
    Key key;
    std::weak_ptr<const void> library;  // identity only
    std::shared_ptr<const std::string> text;
    size_t cost;
    bool in_use;  // asked for again
  };
  // Most recently used first.
  using Lru = std::list<Item>;
  using Index = std::map<std::reference_wrapper<const Key>, Lru::iterator, std::less<Key>>;
  // The texts of one library, all of one change count and one library object.
  struct Library {
    uint64_t change_count;
    std::weak_ptr<const void> object;
    size_t texts = 0;
    std::multiset<size_t> once;  // the costs of its texts asked for once, for the largest
  };
  // The keys of texts that had to leave, oldest first.
  using Left = std::list<Key>;

  // The room of texts asked for once.
  size_t OnceLimitLocked() const REQUIRES(mu_);
  size_t LimitLocked() const REQUIRES(mu_);
  // Counts `item`, new in its list, as asked for once or in use.
  void CountLocked(Item& item) REQUIRES(mu_);
  void UncountLocked(const Item& item) REQUIRES(mu_);
  // Lets the least recently used text of `list` go for the budget, remembering its key.
  void EvictLocked(Lru& list, std::shared_ptr<const std::string>& dropped) REQUIRES(mu_);
  void ForgetOldestLeftLocked() REQUIRES(mu_);
  // Unlinks the text; its string goes to `dropped`, to be let go of without mu_.
  void EraseLocked(Index::iterator it, std::shared_ptr<const std::string>& dropped) REQUIRES(mu_);
  void DropLocked(const std::string& library, std::vector<std::shared_ptr<const std::string>>&
                                                  dropped) REQUIRES(mu_);
  // Twice the largest text of `library` asked for once, 0 without such texts.
  static size_t Allowance(const Library& library);

  mutable Mutex mu_;
  // Guarded by mu_
  Lru once_ GUARDED_BY(mu_);    // texts asked for once
  Lru in_use_ GUARDED_BY(mu_);  // texts asked for again
  Index index_ GUARDED_BY(mu_);
  std::map<std::string, Library> libraries_ GUARDED_BY(mu_);
  Left left_ GUARDED_BY(mu_);
  std::map<std::reference_wrapper<const Key>, Left::iterator, std::less<Key>> left_index_
      GUARDED_BY(mu_);
  size_t bytes_ GUARDED_BY(mu_) = 0;
  size_t in_use_bytes_ GUARDED_BY(mu_) = 0;
  size_t left_bytes_ GUARDED_BY(mu_) = 0;  // the memory of left_, counted as Cost counts keys
  size_t allowance_ GUARDED_BY(mu_) = 0;  // the sum of Allowance over libraries_
  size_t floor_ GUARDED_BY(mu_);
  size_t ceiling_ GUARDED_BY(mu_);
  uint64_t looked_at_ GUARDED_BY(mu_) = 0;
};

}  // namespace tolvane

#endif  // TOLVANE_SERVER_SUMMARY_CACHE_H_
