// The colour editing actions of the client API: "add_colors" and "delete_colors". Both need
// administrator rights.
#include <algorithm>
#include <cmath>
#include <exception>
#include <optional>

#include "colour/cm_lab.h"
#include "colour/cm_spectral.h"
#include "colour/color_math.h"
#include "foundation/server_log.h"
#include "foundation/settings.h"
#include "foundation/text_cipher.h"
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

}  // namespace

void App::addColors(const http::Request& request, http::Response& response, int api) {
  AssertBatonHeld();
  Json answer = Json::Object();
  answer.Set("action", "add_colors");
  AnswerFrame("add_colors", response, answer, [&]() REQUIRES(baton) {
    if (!Validate(request, answer, true)) return WriteResult(response, answer, "denied");
    std::shared_ptr<SpotColorLibrary> library = FindLibrary(TextHeader(request, "library", api));
    if (!library) return WriteResult(response, answer, "invalid_library");
    // No rename or delete of the library comes in between the colours.
    auto hold = library->Hold();
    if (request.body.empty()) return WriteResult(response, answer, "no_colors");
    const std::string key = SettingValue(kAddColorsKey);
    std::optional<Json> body;
    std::vector<BuiltColour> colours;
    {
      // The body and the colours made from it are this request's own: no shared state.
      BatonReleaser release;
      body = ParseBody(DecryptText(request.body, key));
      // Every colour is built before the first is added, so a bad element adds nothing.
      if (body && body->IsArray()) colours = ColoursOf(body->Elements());
    }
    if (!body) return WriteResult(response, answer, "format_error");
    if (colours.empty()) return WriteResult(response, answer, "no_colors");
    // A colour that would be stored as other values than it was sent with is an error.
    std::vector<std::shared_ptr<CMColor>> exact;
    for (const BuiltColour& built : colours)
      if (built.exact) exact.push_back(built.colour);
    const std::vector<bool> added = library->addColors(exact);
    LogWriteFailure("add_colors", *library);
    const int64_t errors =
        static_cast<int64_t>(colours.size()) - std::count(added.begin(), added.end(), true);
    DropSummaries(library->name());
    answer.Set("total", static_cast<int64_t>(colours.size()));
    answer.Set("errors", errors);
    WriteResult(response, answer, "complete");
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
    std::shared_ptr<SpotColorLibrary> library = FindLibrary(name);
    if (!library) return WriteResult(response, answer, "invalid_library");
    // No rename or delete of the library comes in between the colours.
    auto hold = library->Hold();
    if (request.body.empty()) return WriteResult(response, answer, "format_error");
    std::optional<Json> body = ParseBody(request.body);
    if (!body) return WriteResult(response, answer, "format_error");
    if (!body->IsArray()) return WriteResult(response, answer, "error");
    std::vector<std::string> names;
    for (const Json& element : body->Elements()) {
      std::string colour_name = element.AsText();  // objects and arrays raise: "error"
      if (!text::Trim(colour_name).empty()) names.push_back(std::move(colour_name));
      Yield();
    }
    if (names.empty()) return WriteResult(response, answer, "no_references");
    const std::vector<bool> deleted = library->DeleteColorsWithNames(names);
    LogWriteFailure("delete_colors", *library);
    const int64_t errors = std::count(deleted.begin(), deleted.end(), false);
    DropSummaries(library->name());
    answer.Set("total", static_cast<int64_t>(names.size()));
    answer.Set("errors", errors);
    WriteResult(response, answer, "complete");
  });
}

}  // namespace tolvane
