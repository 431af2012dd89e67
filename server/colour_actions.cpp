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

// The log line of a write to the library's file that failed, if the last one did. REQUIRES:
// the library's lock, held since the write.
void LogWriteFailure(std::string_view action, const SpotColorLibrary& library) REQUIRES(baton) {
  if (library.LastWriteFailure().empty()) return;
  LogActionFailure(action, "the file of library \"" + ForLog(library.name()) +
                               "\" refused the change: " + library.LastWriteFailure());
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

// The answer of a colour write that reached the file: "complete" with its counts, or "error"
// when the file refused it (nothing changed). Publishes what was written. REQUIRES: the
// library's lock, held since the write.
void Conclude(std::string_view action, SpotColorLibrary& library,
              SpotColorLibrary::ColourChange& change, int64_t total, Json& answer,
              http::Response& response, const std::function<void(const std::string&)>& dropped)
    REQUIRES(baton) {
  LogWriteFailure(action, library);
  if (change.refused) return WriteResult(response, answer, "error");
  library.Publish(change);
  const int64_t errors = std::count(change.done.begin(), change.done.end(), false) +
                         (total - static_cast<int64_t>(change.done.size()));
  if (!change.Empty()) dropped(library.name());
  answer.Set("total", total);
  answer.Set("errors", errors);
  WriteResult(response, answer, "complete");
}

}  // namespace

void App::addColors(const http::Request& request, http::Response& response, int api) {
  AssertBatonHeld();
  Json answer = Json::Object();
  answer.Set("action", "add_colors");
  AnswerFrame("add_colors", response, answer, [&]() REQUIRES(baton) {
    if (!Validate(request, answer, true)) return WriteResult(response, answer, "denied");
    auto find = [this](const std::string& name) REQUIRES(baton) { return FindLibrary(name); };
    auto add = [&](const std::shared_ptr<SpotColorLibrary>& library) REQUIRES(baton) {
      if (!library) return WriteResult(response, answer, "invalid_library");
      // The library's lock, held from here to the answer: no rename or delete comes in between.
      if (request.body.empty()) return WriteResult(response, answer, "no_colors");
      const std::string key = SettingValue(kAddColorsKey);
      std::optional<Json> body;
      std::vector<BuiltColour> colours;
      SpotColorLibrary::ColourChange change;
      {
        // The body and the colours made from it are this request's own, the library's colours
        // change only under its lock: the whole change is made without the baton.
        BatonReleaser release;
        body = ParseBody(DecryptText(request.body, key));
        // Every colour is built before the first is added, so a bad element adds nothing.
        if (body && body->IsArray()) colours = ColoursOf(body->Elements());
        // A colour that would be stored as other values than it was sent with is an error.
        std::vector<std::shared_ptr<CMColor>> exact;
        for (const BuiltColour& built : colours)
          if (built.exact) exact.push_back(built.colour);
        if (!exact.empty()) change = library->PrepareAddColors(exact);
      }
      if (!body) return WriteResult(response, answer, "format_error");
      if (colours.empty()) return WriteResult(response, answer, "no_colors");
      Conclude("add_colors", *library, change, static_cast<int64_t>(colours.size()), answer,
               response, [this](const std::string& name) REQUIRES(baton) { DropSummaries(name); });
    };
    WithLibraryHeld(TextHeader(request, "library", api), find, add);
  });
}

void App::DeleteColors(const http::Request& request, http::Response& response, int api) {
  AssertBatonHeld();
  std::string name = TextHeader(request, "library", api, {.trim = true});
  WriteLog("request delete references from " + request.remote_address, true);
  WriteLog("library=" + ForLog(name), true);
  Json answer = Json::Object();
  AnswerFrame("delete_colors", response, answer, [&]() REQUIRES(baton) {
    if (!Validate(request, answer, true)) return WriteResult(response, answer, "denied");
    auto find = [this](const std::string& name) REQUIRES(baton) { return FindLibrary(name); };
    auto remove = [&](const std::shared_ptr<SpotColorLibrary>& library) REQUIRES(baton) {
      if (!library) return WriteResult(response, answer, "invalid_library");
      // The library's lock, held from here to the answer: no rename or delete comes in between.
      if (request.body.empty()) return WriteResult(response, answer, "format_error");
      std::optional<Json> body;
      std::vector<std::string> names;
      bool names_read = false;
      SpotColorLibrary::ColourChange change;
      {
        // The body is this request's own, the library's colours change only under its lock:
        // the whole change is made without the baton.
        BatonReleaser release;
        body = ParseBody(request.body);
        if (body && body->IsArray()) {
          for (const Json& element : body->Elements()) {
            std::string colour_name = element.AsText();  // objects and arrays raise: "error"
            if (!text::Trim(colour_name).empty()) names.push_back(std::move(colour_name));
          }
          names_read = true;
          if (!names.empty()) change = library->PrepareDeleteColors(names);
        }
      }
      if (!body) return WriteResult(response, answer, "format_error");
      if (!names_read) return WriteResult(response, answer, "error");
      if (names.empty()) return WriteResult(response, answer, "no_references");
      Conclude("delete_colors", *library, change, static_cast<int64_t>(names.size()), answer,
               response, [this](const std::string& name) REQUIRES(baton) { DropSummaries(name); });
    };
    WithLibraryHeld(name, find, remove);
  });
}

}  // namespace tolvane
