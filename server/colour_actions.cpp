// The colour editing actions of the client API: "add_colors" and "delete_colors". Both need
// administrator rights.
#include <algorithm>
#include <cmath>
#include <exception>
#include <functional>
#include <optional>

#include "colour/cm_lab.h"
#include "colour/cm_spectral.h"
#include "colour/color_math.h"
#include "foundation/server_log.h"
#include "foundation/settings.h"
#include "foundation/text_cipher.h"
#include "library/library_files.h"
#include "library/library_publish.h"
#include "platform/errors/errors.h"
#include "platform/text/number_text.h"
#include "platform/text/text.h"
#include "platform/threads/baton.h"
#include "platform/threads/parallel.h"
#include "server/app.h"
#include "server/client_api.h"

namespace tolvane {
namespace {

// A body as a JSON object or array; blank text reads as an empty object. Null for anything
// else: malformed JSON, ill-formed UTF-8, too deep, or a single value.
std::optional<Json> ParseBody(std::string_view text) {
  if (text::Trim(text).empty()) return Json::Object();
  try {
    Json parsed = Json::Parse(text);
    if (parsed.IsObject() || parsed.IsArray()) return parsed;
  } catch (const Error&) {
  }
  return std::nullopt;
}

// Whether the numbers of a colour element say exactly what the colour built from it holds: Lab
// "l", "a" and "b" (when given) each a finite JSON number or a text of one; each factor of a
// spectral "refl" a finite number. Otherwise the colour would hold other values than the client
// sent ("abc" read as 0, "1,5" as 1, an infinity). The library refuses a spectrum of the wrong
// length itself (SpotColorLibrary::IsStorable).
bool SaysExactly(const Json& element, bool lab) {
  if (!lab) return ColorMath::StringToFiniteDoubles(element.TextOr("refl", "")).has_value();
  for (std::string_view key : {"l", "a", "b"}) {
    const Json* value = element.Find(key);
    if (value == nullptr || value->IsInteger()) continue;  // absent: the form's default
    const bool exact = value->IsDouble()   ? std::isfinite(value->AsDouble())
                       : value->IsString() ? text::ReadWholeDecimal(value->AsText()).has_value()
                                           : false;
    if (!exact) return false;
  }
  return true;
}

// A colour built from an element of the body; `exact` as SaysExactly.
struct BuiltColour {
  std::shared_ptr<CMColor> colour;
  bool exact = false;
};

// The Lab and spectral colours of a body's elements, in their order; elements of other types
// are left out. Built on a few threads for a long list. Raises what building the first failing
// element raises (an element that is an array: TypeMismatchError).
std::vector<BuiltColour> ColoursOf(const std::vector<Json>& elements) {
  std::vector<BuiltColour> built(elements.size());
  std::vector<std::exception_ptr> failures(elements.size());
  ForEachIndexInParallel(elements.size(), elements.size() < 64 ? 1 : 4, [&](size_t i) {
    const Json& element = elements[i];
    try {
      if (element.IsArray()) throw TypeMismatchError("a colour is an array");
      if (!element.IsObject()) return;
      const std::string type = element.TextOr("type", "");
      if (text::EqualsIgnoreCase(type, "lab")) {
        built[i] = {std::make_shared<CMLab>(&element), SaysExactly(element, true)};
      } else if (text::EqualsIgnoreCase(type, "spectral")) {
        built[i] = {std::make_shared<cmSpectral>(&element), SaysExactly(element, false)};
      }
    } catch (...) {
      failures[i] = std::current_exception();
    }
  });
  for (const std::exception_ptr& failure : failures)
    if (failure) std::rethrow_exception(failure);
  std::erase_if(built, [](const BuiltColour& b) { return b.colour == nullptr; });
  return built;
}

// What add_colors and delete_colors make of their body without the baton: the body read and the
// colours or names it lists (before the library's lock, so that writers queued on one library
// read theirs at once rather than in turn), then under the lock the change prepared.
struct ColourWork {
  std::optional<Json> body;
  bool listed = false;  // the body is an array whose elements were read
  int64_t total = 0;
  std::vector<std::shared_ptr<CMColor>> colours;  // add: those that say exactly what they hold
  std::vector<std::string> names;                 // delete
  std::exception_ptr failure;                     // raised by reading, raised again by Prepare
  SpotColorLibrary::ColourChange change;
};

// add_colors' body read. Keeps what building a colour raises (an element that is an array).
ColourWork ReadAdd(const std::string& body_text) EXCLUDES(baton) {
  ColourWork work;
  try {
    work.body = ParseBody(DecryptText(body_text, SettingValue(kAddColorsKey)));
    if (!work.body || !work.body->IsArray()) return work;
    work.listed = true;
    // Every colour is built before the first is added, so a bad element adds nothing.
    std::vector<BuiltColour> colours = ColoursOf(work.body->Elements());
    work.total = static_cast<int64_t>(colours.size());
    // A colour that would be stored as other values than it was sent with is an error.
    for (BuiltColour& built : colours)
      if (built.exact) work.colours.push_back(std::move(built.colour));
  } catch (...) {
    work.failure = std::current_exception();
  }
  return work;
}

// delete_colors' body read likewise. Keeps what an element that is an object or an array raises.
ColourWork ReadDelete(const std::string& body_text) EXCLUDES(baton) {
  ColourWork work;
  try {
    work.body = ParseBody(body_text);
    if (!work.body || !work.body->IsArray()) return work;
    for (const Json& element : work.body->Elements()) {
      std::string colour_name = element.AsText();  // objects and arrays raise: "error"
      if (!text::Trim(colour_name).empty()) work.names.push_back(std::move(colour_name));
    }
    work.listed = true;
    work.total = static_cast<int64_t>(work.names.size());
  } catch (...) {
    work.failure = std::current_exception();
  }
  return work;
}

ColourWork ReadColourWork(std::string_view action, const std::string& body_text) EXCLUDES(baton) {
  return action == "add_colors" ? ReadAdd(body_text) : ReadDelete(body_text);
}

// The change of a body read, on a library whose lock the caller holds. Raises what reading it
// raised.
void Prepare(std::string_view action, SpotColorLibrary& library, ColourWork& work)
    EXCLUDES(baton) {
  if (work.failure) std::rethrow_exception(work.failure);
  if (action == "add_colors") {
    if (!work.colours.empty()) work.change = library.PrepareAddColors(work.colours);
  } else if (!work.names.empty()) {
    work.change = library.PrepareDeleteColors(work.names);
  }
}

// The word of a colour write that did not reach the file, or "" when it did.
std::string_view EarlyWord(std::string_view action, const std::string& body_text,
                           const ColourWork& work) {
  const bool add = action == "add_colors";
  if (body_text.empty()) return add ? "no_colors" : "format_error";
  if (!work.body) return "format_error";
  if (!work.listed) return add ? "no_colors" : "error";
  if (work.total == 0) return add ? "no_colors" : "no_references";
  return "";
}

// The log line of a write to the library's file that failed, if the last one did, into `log`.
// REQUIRES: the library's lock, held since the write.
void LogWriteFailure(std::string_view action, const SpotColorLibrary& library,
                     const std::function<void(std::string)>& log) {
  if (library.LastWriteFailure().empty()) return;
  log(ActionFailureLine(action, "the file of library " + QuotedForLog(library.NameUnderLock()) +
                                    " refused the change: " + library.LastWriteFailure()));
}

// The end of a colour write whose library is held: its answer into `response`, its log lines to
// `log`, and what was written published by `publish`, which runs `put` holding the whole baton
// (and must itself answer only after it ran). REQUIRES: the library's lock, held since the write.
void Conclude(std::string_view action, const std::string& body_text, SpotColorLibrary& library,
              ColourWork& work, Json& answer, http::Response& response,
              const std::function<void(std::string)>& log,
              const std::function<void(const std::function<void()>&)>& publish,
              const std::function<void(const std::string&)>& drop_summaries) {
  if (std::string_view word = EarlyWord(action, body_text, work); !word.empty())
    return WriteResult(response, answer, word);
  LogWriteFailure(action, library, log);
  if (work.change.refused) return WriteResult(response, answer, "error");
  if (!work.change.Empty()) {
    publish([&] {
      AssertBatonHeld();
      library.Publish(work.change);
      drop_summaries(library.name());
    });
  }
  const std::vector<bool>& done = work.change.done;
  const int64_t errors = std::count(done.begin(), done.end(), false) +
                         (work.total - static_cast<int64_t>(done.size()));
  answer.Set("total", work.total);
  answer.Set("errors", errors);
  WriteResult(response, answer, "complete");
}

// Runs `change` with the library that `find(name)` finds, holding its lock; with null when
// there is none. A delete or rename of the library that had its lock first (while this request
// waited for it) came first: the name is looked up again, as a serial order would find it.
template <typename Find, typename Change>
void WithLibraryHeld(const std::string& name, Find&& find, Change&& change) REQUIRES(baton) {
  constexpr int kLookUps = 8;
  for (int n = 0; n < kLookUps; ++n) {
    std::shared_ptr<SpotColorLibrary> library = find(name);
    if (!library) break;
    auto hold = library->Hold();
    if (library->LiveUnder(name)) return change(library);
  }
  change(nullptr);
}

// The lines the whole path logs of a colour write before it looks at the caller, after
// "api called".
std::vector<std::string> RequestLines(std::string_view action, const http::Request& request,
                                      const std::string& name) {
  if (action != "delete_colors") return {};
  return {"request delete references from " + request.remote_address, "library=" + ForLog(name)};
}

// The library header of a colour write as each action reads it.
std::string LibraryHeader(std::string_view action, const http::Request& request, int api) {
  return action == "delete_colors" ? TextHeader(request, "library", api, {.trim = true})
                                   : TextHeader(request, "library", api);
}

}  // namespace

void App::ChangeColours(std::string_view action, const http::Request& request,
                        http::Response& response, int api) {
  AssertBatonHeld();
  const std::string name = LibraryHeader(action, request, api);
  for (const std::string& line : RequestLines(action, request, name)) WriteLog(line, true);
  Json answer = Json::Object();
  if (action == "add_colors") answer.Set("action", action);
  AnswerFrame(action, response, answer, [&]() REQUIRES(baton) {
    if (!Validate(request, answer, true)) return WriteResult(response, answer, "denied");
    auto find = [this](const std::string& name) REQUIRES(baton) { return FindLibrary(name); };
    auto change = [&](const std::shared_ptr<SpotColorLibrary>& library) REQUIRES(baton) {
      if (!library) return WriteResult(response, answer, "invalid_library");
      // The library's lock, held from here to the answer: no rename or delete comes in between.
      ColourWork work;
      if (!request.body.empty()) {
        // The body is this request's own, the library's colours change only under its lock: the
        // whole change is made without the baton.
        BatonReleaser release;
        work = ReadColourWork(action, request.body);
        Prepare(action, *library, work);
      }
      Conclude(
          action, request.body, *library, work, answer, response,
          [](std::string line) NO_THREAD_SAFETY_ANALYSIS {
            AssertBatonHeld();
            WriteLog(line, true);
          },
          [](const std::function<void()>& put) { put(); },
          [this](const std::string& name) NO_THREAD_SAFETY_ANALYSIS {
            AssertBatonHeld();
            DropSummaries(name);
          });
    };
    WithLibraryHeld(name, find, change);
  });
}

bool App::ChangeColoursFree(const std::string& word, const http::Request& request,
                            const Caller& caller, http::Response& response) {
  if (!caller.admin || !ServerContext::Global().QueuesClientLines()) return false;
  const int api = ReadApiVersion(request.Header("client_api"));
  const std::string name = LibraryHeader(word, request, api);
  std::shared_ptr<SpotColorLibrary> library;
  if (IsValidLibraryName(name)) {
    ViewReader view;
    library = SpotColorLibrary::FindCachedInView(name);
  }
  if (!library) return false;  // opening its file, or answering that there is none: whole path
  ColourWork work;
  if (!request.body.empty()) work = ReadColourWork(word, request.body);
  auto hold = library->Hold();
  // Deleted or renamed while this waited: the whole path looks again.
  if (!library->LiveUnder(name)) return false;
  std::vector<std::string> lines{std::string(kApiCalledLine)};
  for (std::string& line : RequestLines(word, request, name)) lines.push_back(std::move(line));
  Json answer = Json::Object();
  if (word == "add_colors") answer.Set("action", word);
  if (!caller.token.empty()) answer.Set("token", caller.token);
  auto log = [&lines](std::string line) { lines.push_back(std::move(line)); };
  try {
    if (!request.body.empty()) Prepare(word, *library, work);
    Conclude(
        word, request.body, *library, work, answer, response, log,
        // The whole baton only for the moment readers see the change, shared with other
        // writers publishing then.
        [](const std::function<void()>& put) { PublishQueue::Global().Run(put); },
        [this](const std::string& name) NO_THREAD_SAFETY_ANALYSIS {
          AssertBatonHeld();
          DropSummaries(name);
        });
  } catch (const std::exception& e) {
    WriteFailedAnswer(response, answer);
    log(ActionFailureLine(word, ForLog(e.what())));
  }
  // Should the writer stop meanwhile, the lines are written the slow way.
  if (!ServerContext::Global().QueueClientLines(lines))
    for (const std::string& line : lines) WriteLogFromAnyThread(line);
  response.authenticated = true;
  return true;
}

void App::addColors(const http::Request& request, http::Response& response, int api) {
  ChangeColours("add_colors", request, response, api);
}

void App::DeleteColors(const http::Request& request, http::Response& response, int api) {
  ChangeColours("delete_colors", request, response, api);
}

}  // namespace tolvane
