// The library reading actions of the client API: "library_list", "library_colors" and
// "get_color". None needs administrator rights.
#include <map>
#include <optional>
#include <unordered_set>
#include <vector>

#include "colour/cm_lab.h"
#include "colour/cm_spectral.h"
#include "foundation/server_log.h"
#include "foundation/settings.h"
#include "foundation/text_cipher.h"
#include "library/library_files.h"
#include "library/library_list.h"
#include "library/library_summary.h"
#include "platform/errors/errors.h"
#include "platform/files/files.h"
#include "platform/sysinfo/allocator.h"
#include "platform/text/names.h"
#include "platform/text/text.h"
#include "platform/threads/baton.h"
#include "platform/threads/blocking_wait.h"
#include "platform/threads/mutex.h"
#include "platform/threads/ordered_worker.h"
#include "server/app.h"
#include "server/client_api.h"
#include "server/summary_flight.h"
#include "tristimulus/weighting_tables.h"

namespace tolvane {
namespace {

// A colour's JSON form; the library holds only Lab and spectral colours.
Json ColourForm(const CMColor& colour) {
  if (auto* lab = dynamic_cast<const CMLab*>(&colour)) return lab->toJson();
  if (auto* spectral = dynamic_cast<const cmSpectral*>(&colour)) return spectral->toJson();
  throw TypeMismatchError("a library colour is neither Lab nor spectral");
}

constexpr size_t kLargeSummaryBytes = 4 * 1024 * 1024;

// Enciphers a summary on a thread of its own while the summary is still being written under the
// baton, so that a long one costs little more than its enciphering: the pieces are worked in
// order there. Only long summaries come in pieces; a short one is enciphered by Finish on the
// calling thread.
class SummaryEncipherer {
 public:
  explicit SummaryEncipherer(const std::string& key)
      : encipherer_(key, TextEncipherer::Form::kJsonString,
                    TextEncipherer::OuterLines::kOwnThread) {}

  void Add(std::string&& piece, size_t expected_size) {
    if (!aside_) {
      encipherer_.Reserve(expected_size);
      // The encipherer is the thread's alone until Finish joins it.
      aside_.emplace([this](std::string& piece) { encipherer_.Add(piece); }, 0);
    }
    aside_->Add(std::move(piece));
  }

  // The JSON string text of the enciphered summary, `rest` its last piece. Run it without the
  // baton.
  std::string Finish(std::string&& rest) {
    if (aside_) {
      aside_->Add(std::move(rest));
      aside_->Finish();
    } else {
      encipherer_.Reserve(rest.size());
      encipherer_.Add(rest);
    }
    return encipherer_.Finish();
  }

 private:
  TextEncipherer encipherer_;
  // Before Finish (the summary failed), its destruction drops the pieces left.
  std::optional<OrderedWorker> aside_;
};

// The work of a summary after its copy was taken: written and enciphered in steps, without the
// baton, by whichever request of its flight runs it.
class SummaryWork : public SummaryFlight::Work {
 public:
  SummaryWork(std::unique_ptr<LibrarySummary> summary, const std::string& cipher_key,
              std::function<void(const void*)> step_hook)
      : summary_(std::move(summary)), step_hook_(std::move(step_hook)) {
    if (cipher_key.empty()) return;
    encipherer_.emplace(cipher_key);
    sink_ = [this](std::string&& piece, size_t expected_size) {
      encipherer_->Add(std::move(piece), expected_size);
    };
  }

  bool Step() override {
    if (step_hook_) step_hook_(this);
    return summary_->WriteStep(sink_);
  }

  std::shared_ptr<const std::string> Text() override {
    auto text =
        std::make_shared<const std::string>(encipherer_ ? encipherer_->Finish(summary_->TakeRest())
                                                        : JsonStringText(summary_->TakeRest()));
    encipherer_.reset();
    summary_.reset();
    // A summary of megabytes leaves as much free memory behind in the heap.
    if (text->size() >= kLargeSummaryBytes) sysinfo::ReturnFreeMemory();
    return text;
  }

 private:
  std::unique_ptr<LibrarySummary> summary_;
  std::optional<SummaryEncipherer> encipherer_;
  SpotColorLibrary::SummarySink sink_;
  std::function<void(const void*)> step_hook_;  // tests
};

// Writes and enciphers a finished JSON value. Raises when the value holds a number that is not
// finite.
std::string Encipher(const Json& value, const std::string& key) {
  return EncryptText(value.ToText(JsonNumberStyle::kFixed15), key);
}

// Encipher without the baton: no one else can touch the value.
std::string EncipherOutsideBaton(const Json& value, const std::string& key) REQUIRES(baton) {
  BatonReleaser release;
  return Encipher(value, key);
}

// The lines "get_color" logs of its request.
std::vector<std::string> ColourRequestLines(const http::Request& request,
                                            const std::string& library_name,
                                            const std::string& colour_name) {
  return {"request color download from " + request.remote_address,
          "library=" + ForLog(library_name), "name=" + ForLog(colour_name)};
}

// The line "library_list" logs of its request.
std::string LibraryListingLine(const http::Request& request) {
  return "library list called from " + request.remote_address;
}

// The kept list of library names as a JSON array, when there is one; null otherwise (the list
// is forgotten when its folder goes, which the walk then reports).
std::shared_ptr<const std::string> KeptListing() {
  std::shared_ptr<const LibraryList::Snapshot> listed = LibraryList::Global().Current();
  if (!listed || !listed->json) return nullptr;
  return listed->json;
}

// Whether the kept list of library names holds one that matches `name`; nothing when there is
// no list to go by (none yet, or its folder is gone). The keys of a list are made once, on the
// first lookup after it changed.
std::optional<bool> KeptListHolds(const std::string& name) {
  std::shared_ptr<const LibraryList::Snapshot> listed = LibraryList::Global().Current();
  if (!listed || !files::IsFolder(listed->folder)) return std::nullopt;
  struct Keys {
    Mutex mu;
    std::shared_ptr<const LibraryList::Snapshot> of GUARDED_BY(mu);
    std::shared_ptr<const std::unordered_set<std::string>> keys GUARDED_BY(mu);
  };
  static Keys* const made = new Keys();  // lives as the list does
  std::shared_ptr<const std::unordered_set<std::string>> keys;
  {
    MutexLock lock(&made->mu);
    if (made->of == listed) keys = made->keys;
  }
  if (!keys) {
    auto fresh = std::make_shared<std::unordered_set<std::string>>();
    for (const std::string& listed_name : listed->names) fresh->insert(text::NameKey(listed_name));
    keys = fresh;
    MutexLock lock(&made->mu);
    made->of = listed;
    made->keys = keys;
  }
  return keys->contains(text::NameKey(name));
}

// The line "library_colors" logs of its request.
std::string ColourListingLine(const http::Request& request, const std::string& library_name,
                              const std::string& filter) {
  return "color listing of " + ForLog(library_name) + " called from " + request.remote_address +
         " - filter = " + ForLog(filter);
}

// The line "library_colors" logs when its client has gone before the summary was ready.
std::string AbandonedListingLine(const http::Request& request, const std::string& library_name) {
  return "color listing of " + ForLog(library_name) + " for " + request.remote_address +
         " stopped: the client has gone or the server is stopping";
}

}  // namespace

std::shared_ptr<SpotColorLibrary> App::FindLibrary(const std::string& name) {
  if (!IsValidLibraryName(name)) return nullptr;
  return SpotColorLibrary::GetLibrary(name);
}

void App::ListLibraries(const http::Request& request, http::Response& response) {
  AssertBatonHeld();
  WriteLog(LibraryListingLine(request), true);
  Json answer = Json::Object();
  AnswerFrame("library_list", response, answer, [&]() REQUIRES(baton) {
    if (!Validate(request, answer, false)) {
      answer.Set("result", "invalid_user");
      return WriteAnswer(response, answer);
    }
    // The list is forgotten whenever the store's folder is set, so it lists that folder.
    if (auto kept = KeptListing()) return WriteAnswer(response, answer, "list", kept);
    // No list yet (or the folder changed): the walk makes one, and publishes it for the next.
    Json list = Json::Array();
    for (const std::string& name : SpotColorLibrary::ListLibraries()) list.Append(name);
    answer.Set("list", std::move(list));
    WriteAnswer(response, answer);
  });
}

bool App::ListLibrariesReader(const http::Request& request, const Caller& caller,
                              http::Response& answer, std::vector<std::string>& lines) {
  std::shared_ptr<const std::string> kept = KeptListing();
  if (!kept) return false;
  Json body = Json::Object();
  if (!caller.token.empty()) body.Set("token", caller.token);
  WriteAnswer(answer, body, "list", std::move(kept));
  lines.push_back(LibraryListingLine(request));
  return true;
}

void App::ListLibraryColors(const http::Request& request, http::Response& response, int api) {
  AssertBatonHeld();
  std::string filter = TextHeader(request, "filter", api, {.trim = true, .lower_case = true});
  std::string library_name = TextHeader(request, "library", api, {.trim = true});
  WriteLog(ColourListingLine(request, library_name, filter), true);
  Json answer = Json::Object();
  AnswerFrame("library_colors", response, answer, [&]() REQUIRES(baton) {
    if (!Validate(request, answer, false)) {
      return WriteResult(response, answer, "denied");
    }
    std::shared_ptr<SpotColorLibrary> library =
        library_name.empty() ? nullptr : FindLibrary(library_name);
    if (!library) {
      return WriteResult(response, answer, "empty");
    }
    std::string ill = request.Header("ill"), obs = request.Header("obs");
    try {
      WriteAnswer(response, answer, "list",
                  SummaryText(library, filter, ill, obs, request.abandoned));
    } catch (const SummaryAbandoned&) {
      WriteLog(AbandonedListingLine(request, library_name), true);
      throw;
    } catch (const OutOfBoundsError&) {
      // A spectral colour met a pair without weighting table: say which, not where it failed.
      if (FindWeightingTable(ill.empty() ? "D50" : ill, obs.empty() ? "2" : obs)) throw;
      throw InvalidArgumentError(
          "no CIELAB values for the illuminant \"" + ForLog(ill) + "\" and the observer \"" +
          ForLog(obs) +
          "\": spectral colours convert only for the illuminants A, C, D50, D55, D65, D75 and "
          "F1 to F12 with the observer 2 or 10");
    }
  });
}

std::shared_ptr<const std::string> App::SummaryText(
    const std::shared_ptr<SpotColorLibrary>& library, const std::string& filter,
    const std::string& ill, const std::string& obs, const std::function<bool()>& abandoned) {
  SummaryCache::Key key{text::ToUpper(library->name()), library->change_count(), filter, ill, obs};
  if (auto cached = summary_cache_.Find(key, library)) return cached;
  bool started = false;
  std::shared_ptr<SummaryFlight> flight = summary_flights_.JoinOrStart(key, library, &started);
  if (started) {
    try {
      // The copy is made here, under the baton (shared or whole); it cannot pass to a waiter, so
      // this request leaves only when no other wants the summary.
      std::unique_ptr<LibrarySummary> summary =
          LibrarySummary::Take(*library, filter, ill, obs,
                               [&] { return abandoned && abandoned() && flight->LeaveIfAlone(); });
      flight->Begin(std::make_unique<SummaryWork>(
          std::move(summary), SettingValue(kLibraryColorsKey), summary_step_hook_));
    } catch (...) {
      flight->Fail(std::current_exception());
      summary_flights_.Settle(key, flight);
      throw;
    }
  }
  return AwaitSummary(std::move(key), library, flight, abandoned);
}

std::shared_ptr<const std::string> App::AwaitSummary(
    SummaryCache::Key key, const std::shared_ptr<SpotColorLibrary>& library,
    const std::shared_ptr<SummaryFlight>& flight, const std::function<bool()>& abandoned) {
  std::shared_ptr<const std::string> text;
  try {
    BatonReleaserIfHeld release;  // the rest of the work holds no one up
    text = flight->Await(abandoned);
  } catch (...) {
    summary_flights_.Settle(key, flight);
    throw;
  }
  summary_flights_.Settle(key, flight);
  // Cache only a summary that no change overtook while it was built or enciphered; the first of
  // the requests that shared it does.
  if (*text != "\"\"" && library->change_count() == key.change_count &&
      text::EqualsIgnoreCase(library->name(), key.library) && !summary_cache_.Find(key, library)) {
    summary_cache_.Put(std::move(key), library, text);
  }
  return text;
}

int App::SummaryRequestsForTesting(const std::string& library_name) {
  return summary_flights_.WantedForTesting(text::ToUpper(library_name));
}

void App::DropSummaries(const std::string& library_name) {
  summary_cache_.Drop(text::ToUpper(library_name));
}

bool App::GetColorReader(const http::Request& request, const Caller& caller, int api,
                         http::Response& answer, std::vector<std::string>& lines) {
  std::string library_name = TextHeader(request, "library", api, {.trim = true});
  std::string colour_name = TextHeader(request, "reference", api, {.trim = true});
  std::optional<Json> form;
  if (IsValidLibraryName(library_name)) {
    bool cached = false;
    {
      ViewReader view;
      if (std::shared_ptr<SpotColorLibrary> library =
              SpotColorLibrary::FindCachedInView(library_name)) {
        cached = true;
        if (std::shared_ptr<CMColor> colour = library->ColourInView(colour_name))
          form = ColourForm(*colour);
      }
    }
    // Opening its file is for the whole baton; a name the kept list lacks names no library.
    if (!cached && KeptListHolds(library_name).value_or(true)) return false;
  }
  Json body = Json::Object();
  if (form) {
    body.Set("data", Encipher(*form, SettingValue(kGetColorKey)));
  } else {
    if (!caller.token.empty()) body.Set("token", caller.token);
    body.Set("result", "empty");
  }
  WriteAnswer(answer, body);
  for (std::string& line : ColourRequestLines(request, library_name, colour_name))
    lines.push_back(std::move(line));
  return true;
}

bool App::ListLibraryColorsReader(const http::Request& request, const Caller& caller, int api,
                                  bool baton_shared, http::Response& answer,
                                  std::vector<std::string>& lines) {
  std::string filter = TextHeader(request, "filter", api, {.trim = true, .lower_case = true});
  std::string library_name = TextHeader(request, "library", api, {.trim = true});
  std::shared_ptr<SpotColorLibrary> library;
  std::optional<SummaryCache::Key> key;
  if (!library_name.empty() && IsValidLibraryName(library_name)) {
    ViewReader view;
    library = SpotColorLibrary::FindCachedInView(library_name);
    if (!library) return false;  // opening its file is for the whole baton
    key = SummaryCache::Key{text::ToUpper(library->NameInView()), library->ChangeCountInView(),
                            filter, request.Header("ill"), request.Header("obs")};
  }
  Json body = Json::Object();
  if (!caller.token.empty()) body.Set("token", caller.token);
  if (!library) {
    WriteResult(answer, body, "empty");
  } else {
    std::shared_ptr<const std::string> text = summary_cache_.Find(*key, library);
    if (!text) {
      // A build is started (its copy of the colours made under the caller's shared hold, which
      // keeps the library as the view showed it) or joined, and awaited here, on a thread that
      // may wait, without the baton.
      if (!baton_shared || !CurrentThreadMayWait()) return false;
      try {
        text = SummaryUnderSharedBaton(library, filter, request);
      } catch (const SummaryAbandoned&) {
        // As the whole path logs it; the client has gone and is sent nothing more.
        lines.push_back(ColourListingLine(request, library_name, filter));
        lines.push_back(AbandonedListingLine(request, library_name));
        return true;
      } catch (...) {
        return false;  // the whole path answers the failure as it does its own
      }
    }
    WriteAnswer(answer, body, "list", std::move(text));
  }
  lines.push_back(ColourListingLine(request, library_name, filter));
  return true;
}

std::shared_ptr<const std::string> App::SummaryUnderSharedBaton(
    const std::shared_ptr<SpotColorLibrary>& library, const std::string& filter,
    const http::Request& request) NO_THREAD_SAFETY_ANALYSIS {
  AssertBatonHeldShared();
  return SummaryText(library, filter, request.Header("ill"), request.Header("obs"),
                     request.abandoned);
}

void App::GetColorFromLibrary(const http::Request& request, http::Response& response, int api) {
  AssertBatonHeld();
  std::string library_name = TextHeader(request, "library", api, {.trim = true});
  std::string colour_name = TextHeader(request, "reference", api, {.trim = true});
  for (const std::string& line : ColourRequestLines(request, library_name, colour_name))
    WriteLog(line, true);
  Json answer = Json::Object();
  AnswerFrame("get_color", response, answer, [&]() REQUIRES(baton) {
    if (!Validate(request, answer, false)) {
      return WriteResult(response, answer, "denied");
    }
    std::shared_ptr<SpotColorLibrary> library = FindLibrary(library_name);
    std::shared_ptr<CMColor> colour = library ? library->getColorWithName(colour_name) : nullptr;
    if (!colour) {
      return WriteResult(response, answer, "empty");
    }
    Json data = Json::Object();
    data.Set("data", EncipherOutsideBaton(ColourForm(*colour), SettingValue(kGetColorKey)));
    WriteAnswer(response, data);
  });
}

}  // namespace tolvane
